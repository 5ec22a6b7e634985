// The detection rule tuned for a shoot: levels, lengths, window grid, the
// unused share and the mix channels, each worked out by hand on small
// takes; and the settings' ranges, texts and words.

#include "analysis/measure/detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/scan/scan.h"
#include "collecting_sink.h"
#include "record_texts.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;

TEST(Detection, LevelsAsGains) {
    EXPECT_EQ(level_gain(-60.0), DEAD_THRESHOLD);  // the float nearest to 0.001, as the standard rule has it
    EXPECT_EQ(level_gain(-60.0), ACTIVE_THRESHOLD);
    EXPECT_EQ(level_gain(0.0), 1.0f);
    EXPECT_EQ(level_gain(-120.0), 1e-6f);
    EXPECT_EQ(level_gain(-20.0), 0.1f);
    EXPECT_EQ(level_gain(-66.0), static_cast<float>(std::pow(10.0L, -3.3L)));
    EXPECT_LT(level_gain(-60.5), level_gain(-60.0));
}

TEST(Detection, MixChoices) {
    struct Case {
        const char* text;
        std::optional<MixChoice> choice;
        const char* shown;  // as mix_choice_text writes it back
    };
    using Kind = MixChoice::Kind;
    const Case cases[] = {
        {"1,2", MixChoice{Kind::channels, {1, 2}}, "1,2"},
        {" 9, 10 ", MixChoice{Kind::channels, {9, 10}}, "9,10"},
        {"3", MixChoice{Kind::channels, {3}}, "3"},
        {"1,1,2", std::nullopt, ""},  // a channel named twice is a slip
        {"1,2,2", std::nullopt, ""},
        {"none", MixChoice{Kind::none, {}}, "none"},
        {"AUTO", MixChoice{Kind::automatic, {}}, "auto"},
        {"0", std::nullopt, ""},
        {"1,", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"1;2", std::nullopt, ""},
        {"-1", std::nullopt, ""},
        {"mix", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_mix_choice(c.text), c.choice);
        if (c.choice) {
            EXPECT_EQ(mix_choice_text(*c.choice), c.shown);
        }
    }
}

TEST(Detection, RangesNameTheSettingAndItsRange) {
    const auto with = [](auto change) {
        DetectionSettings s;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        DetectionSettings settings;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"defaults", DetectionSettings{}, std::nullopt},
        {"the lowest level", with([](auto& s) { s.dead_level_db = -120; }), std::nullopt},
        {"below it", with([](auto& s) { s.dead_level_db = -120.5; }),
         "--dead-level must be from -120 to 0 dBFS (not -120.5)"},
        {"above full scale", with([](auto& s) { s.mix_level_db = 1; }),
         "--mix-level must be from -120 to 0 dBFS (not 1)"},
        {"a window too long", with([](auto& s) { s.window_ms = 1001; }),
         "--window-ms must be from 1 to 1000 ms (not 1001)"},
        {"a dropout shorter than a window", with([](auto& s) { s.min_dropout_sec = 0.01; }),
         "--min-dropout must be from 0.02 to 3600 s (not 0.01)"},
        {"one window", with([](auto& s) { s.min_dropout_sec = 0.02; }), std::nullopt},
        {"an hour and more", with([](auto& s) { s.min_dropout_sec = 3601; }),
         "--min-dropout must be from 0.02 to 3600 s (not 3601)"},
        {"a share over all", with([](auto& s) { s.unused_percent = 101; }),
         "--unused-percent must be from 0 to 100 % (not 101)"},
        {"not a number", with([](auto& s) { s.dead_level_db = std::nan(""); }),
         "--dead-level must be from -120 to 0 dBFS (not nan)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detection_problem(c.settings, SettingNaming::option), c.problem);
    }
    // The dialog names the setting as its problems do; a window out of its
    // range is the problem before the dropout it makes too short.
    DetectionSettings both;
    both.window_ms = 0;
    both.min_dropout_sec = 0;
    EXPECT_EQ(detection_problem(both, SettingNaming::dialog), "The window length must be from 1 to 1000 ms (not 0)");
}

// The one table of the rule's numbers: every setting once, under the keys
// the settings file and the JSON report use, its default within its range,
// and its range the same for every place that checks it.
TEST(Detection, TheTableOfSettings) {
    std::vector<std::string> keys;
    std::set<std::string_view> options;
    std::vector<double DetectionSettings::*> members;
    for (const DetectionSetting& setting : DETECTION_SETTINGS) {
        SCOPED_TRACE(std::string(setting.key));
        keys.emplace_back(setting.key);
        EXPECT_TRUE(options.insert(setting.option).second);
        EXPECT_EQ(std::count(members.begin(), members.end(), setting.member), 0);
        members.push_back(setting.member);
        EXPECT_EQ(setting.option.substr(0, 2), "--");
        EXPECT_FALSE(setting.label.empty());
        EXPECT_FALSE(setting.name.empty());
        EXPECT_FALSE(setting.unit.empty());
        EXPECT_LT(setting.minimum, setting.maximum);
        EXPECT_GT(setting.step, 0.0);
        EXPECT_GE(setting.decimals, 0);
        const DetectionSettings standard;
        EXPECT_EQ(standard.*setting.member, setting.fallback);
        EXPECT_EQ(setting_problem(setting, standard, setting.option), std::nullopt);
        // A rule whose shortest dropout is as long as any window may be.
        DetectionSettings base;
        base.min_dropout_sec = 1.0;

        // At each end and just beyond it; the message names the range as
        // the command's help gives it.
        const SettingRange range = setting_range(setting, base);
        const double beyond = setting.step / 10;
        for (const double value : {range.low, range.high, range.low - beyond, range.high + beyond}) {
            DetectionSettings s = base;
            s.*setting.member = value;
            const bool inside = value >= range.low && value <= range.high;
            const std::string expected = std::string(setting.option) + " must be from " +
                                         setting_range_text(setting, s) + " (not " + setting_value_text(value) + ")";
            EXPECT_EQ(detection_problem(s, SettingNaming::option),
                      inside ? std::nullopt : std::optional<std::string>(expected))
                << value;
        }
        const std::string help = setting_help(setting);
        EXPECT_NE(help.find("(default " + setting_value_text(setting.fallback) + ")"), std::string::npos) << help;
        EXPECT_NE(help.find(" to " + setting_value_text(setting.maximum)), std::string::npos) << help;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"dead_level_db", "mix_level_db", "min_dropout_sec", "window_ms",
                                              "unused_percent", "clip_run"}));
    EXPECT_FALSE(options.count(MIX_SETTING.option));
    // Every number of the rule is in the table.
    for (double DetectionSettings::*member :
         {&DetectionSettings::dead_level_db, &DetectionSettings::mix_level_db, &DetectionSettings::min_dropout_sec,
          &DetectionSettings::window_ms, &DetectionSettings::unused_percent, &DetectionSettings::clip_run})
        EXPECT_EQ(std::count(members.begin(), members.end(), member), 1);
    EXPECT_EQ(setting_range_text(DETECTION_SETTINGS[0], DetectionSettings{}), "-120 to 0 dBFS");
}

TEST(Detection, TheRuleInWords) {
    DetectionSettings s;
    s.dead_level_db = -66;
    s.min_dropout_sec = 0.15;
    EXPECT_EQ(describe_detection(s),
              "Detection: input \u2264 \u221266 dBFS for \u2265 0.15 s while channels 1,2 > \u221260 dBFS");
    s.mix = *parse_mix_choice("none");
    s.window_ms = 10;
    s.unused_percent = 90;
    EXPECT_EQ(
        describe_detection(s),
        "Detection: input \u2264 \u221266 dBFS for \u2265 0.15 s, no mix condition; 10 ms windows; unused above 90 % "
        "dead");
    s.mix = *parse_mix_choice("auto");
    EXPECT_EQ(describe_detection(s),
              "Detection: input \u2264 \u221266 dBFS for \u2265 0.15 s while the channels named as the mix (else, "
              "where tracks are named, the loudest other input; else 1,2) > \u221260 dBFS; 10 ms windows; unused "
              "above 90 % dead");
}

// ---------------------------------------------------------------------------
// The rule at work

constexpr int RATE = 48000;

std::size_t at(double seconds) { return static_cast<std::size_t>(std::llround(seconds * RATE)); }

// Two seconds, float samples so that levels are exact: the mix (channels 1-2)
// a tone at 0.5, the input (channel 3) at 0.5 except from `from` for
// `length`, where it holds `level`.
Samples take(double from, double length, float level) {
    Samples s = Samples::zeros(at(2.0), 3);
    s.fill(0, 0, s.frames(), 0.5).fill(1, 0, s.frames(), 0.5).fill(2, 0, s.frames(), 0.5);
    s.fill(2, at(from), at(length), level);
    return s;
}

std::vector<RecordTexts> dropouts_of(const Samples& samples, const DetectionSettings& settings,
                                     const std::string& ixml = "") {
    TempDir dir;
    WavSpec spec;
    spec.encoding = Encoding::float32;
    if (!ixml.empty()) spec.before_data.push_back(ixml_chunk(ixml));
    write_wav(dir.file("take.wav"), spec, samples);
    const FileAnalysis analysis = analyse_file(dir.file("take.wav"), 25.0, settings);
    EXPECT_TRUE(analysis.notes.empty()) << analysis.notes.front();
    std::vector<RecordTexts> texts = texts_of(analysis.dropouts);
    for (RecordTexts& t : texts) t.track_name.clear();
    return texts;
}

TEST(Detection, LevelsLengthsAndWindowsWorkedOutByHand) {
    const auto with = [](auto change) {
        DetectionSettings s;
        change(s);
        return s;
    };
    constexpr float MINUS_68 = 0.0004f;  // about -68 dBFS
    struct Case {
        const char* name;
        Samples samples;
        DetectionSettings settings;
        std::vector<RecordTexts> expected;
    };
    const Case cases[] = {
        {"standard: -68 dBFS for 0.5 s",
         take(1.0, 0.5, MINUS_68),
         {},
         {{"Ch 3", "", "00:00:01:00", "00:00:01:13", 0.5, 1.0, 1.5, ""}}},
        {"dead only below -70: not dead", take(1.0, 0.5, MINUS_68), with([](auto& s) { s.dead_level_db = -70; }), {}},
        {"at least 0.6 s: too short", take(1.0, 0.5, MINUS_68), with([](auto& s) { s.min_dropout_sec = 0.6; }), {}},
        {"at least 0.15 s: a 0.2 s hit",
         take(1.0, 0.2, 0.0f),
         with([](auto& s) { s.min_dropout_sec = 0.15; }),
         {{"Ch 3", "", "00:00:01:00", "00:00:01:05", 0.2, 1.0, 1.2, ""}}},
        {"standard: the 0.2 s hit is too short", take(1.0, 0.2, 0.0f), {}, {}},
        // 1.03 s to 1.53 s on a 100 ms grid: only the windows from 1.1 s to
        // 1.5 s are dead throughout.
        {"100 ms windows",
         take(1.03, 0.5, 0.0f),
         with([](auto& s) { s.window_ms = 100; }),
         {{"Ch 3", "", "00:00:01:03", "00:00:01:13", 0.4, 1.1, 1.5, ""}}},
        // On the standard 20 ms grid, 1.04 s to 1.52 s.
        {"20 ms windows",
         take(1.03, 0.5, 0.0f),
         {},
         {{"Ch 3", "", "00:00:01:01", "00:00:01:13", 0.48, 1.04, 1.52, ""}}},
        // 5 ms windows fall on 1.03 s and 1.53 s.
        {"5 ms windows",
         take(1.03, 0.5, 0.0f),
         with([](auto& s) { s.window_ms = 5; }),
         {{"Ch 3", "", "00:00:01:01", "00:00:01:13", 0.5, 1.03, 1.53, ""}}},
        // An input dead 60 % of the time: analysed at 95 %, unused at 50 %.
        {"unused above 50 %", take(0.0, 1.2, 0.0f), with([](auto& s) { s.unused_percent = 50; }), {}},
        {"analysed up to 95 %",
         take(0.0, 1.2, 0.0f),
         {},
         {{"Ch 3", "", "00:00:00:00", "00:00:01:05", 1.2, 0.0, 1.2, ""}}},
        // A peak exactly at the level is dead: -40 dBFS is the float 0.01.
        {"a peak at the dead level is dead",
         take(1.0, 0.5, level_gain(-40)),
         with([](auto& s) { s.dead_level_db = -40; }),
         {{"Ch 3", "", "00:00:01:00", "00:00:01:13", 0.5, 1.0, 1.5, ""}}},
        {"a peak just above it is not",
         take(1.0, 0.5, std::nextafter(level_gain(-40), 1.0f)),
         with([](auto& s) { s.dead_level_db = -40; }),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dropouts_of(c.samples, c.settings), c.expected);
    }
}

TEST(Detection, MixLevelAtItsBoundary) {
    // The mix falls to exactly -20 dBFS (the float 0.1) while the input drops out.
    Samples s = take(1.0, 0.5, 0.0f);
    s.fill(0, at(1.0), at(0.5), level_gain(-20)).fill(1, at(1.0), at(0.5), level_gain(-20));
    DetectionSettings live_above_20;
    live_above_20.mix_level_db = -20;
    EXPECT_TRUE(dropouts_of(s, live_above_20).empty()) << "a mix exactly at the level is not live";
    DetectionSettings live_above_21 = live_above_20;
    live_above_21.mix_level_db = -21;
    EXPECT_EQ(dropouts_of(s, live_above_21).size(), 1u);
    EXPECT_EQ(dropouts_of(s, {}).size(), 1u);
}

// Ten channels with the mix on 9 and 10: channels 1 and 2 silent, channel 3
// dropping out.
Samples mix_on_9_and_10() {
    Samples s = Samples::zeros(at(2.0), 10);
    for (std::size_t c = 2; c < 10; ++c) s.fill(c, 0, s.frames(), 0.5);
    s.silence(2, at(1.0), at(0.5));
    return s;
}

TEST(Detection, MixChannelsChosenByNumberOrName) {
    const std::string names =
        ixml_with_tracks({"Lav 1", "Lav 2", "Boom", "Lav 3", "Lav 4", "Lav 5", "Lav 6", "Lav 7", "Mix-L", "Mix-R"});
    const RecordTexts boom{"Ch 3", "", "00:00:01:00", "00:00:01:13", 0.5, 1.0, 1.5, ""};
    DetectionSettings by_number;
    by_number.mix = *parse_mix_choice("9,10");
    EXPECT_EQ(dropouts_of(mix_on_9_and_10(), by_number), std::vector<RecordTexts>{boom});
    DetectionSettings by_name;
    by_name.mix = *parse_mix_choice("auto");
    EXPECT_EQ(dropouts_of(mix_on_9_and_10(), by_name, names), std::vector<RecordTexts>{boom});
    // The standard mix on 1 and 2 is silent here: nothing is found.
    EXPECT_TRUE(dropouts_of(mix_on_9_and_10(), {}).empty());

    // auto without a name that says mix takes 1 and 2, and says so.
    TempDir dir;
    WavSpec spec;
    spec.encoding = Encoding::float32;
    write_wav(dir.file("take.wav"), spec, mix_on_9_and_10());
    const FileAnalysis analysis = analyse_file(dir.file("take.wav"), 25.0, by_name);
    EXPECT_TRUE(analysis.dropouts.empty());
    EXPECT_EQ(analysis.remarks, std::vector<std::string>{"No track named as the mix; channels 1,2 are the mix"});

    // A mix channel the file does not have: not checked, and why.
    DetectionSettings beyond;
    beyond.mix = *parse_mix_choice("11,12");
    EXPECT_EQ(
        analyse_file(dir.file("take.wav"), 25.0, beyond).notes,
        std::vector<std::string>{"Could not analyse file: the mix channel 11 is not in the file (10 channel(s))"});
}

// Without a mix condition every channel is an input, so a stereo pair of
// lavaliers has something to check and every silence counts.
TEST(Detection, NoMixConditionOnAFileWithoutAMix) {
    Samples lavs = Samples::zeros(at(2.0), 2);
    lavs.fill(0, 0, lavs.frames(), 0.5).fill(1, 0, lavs.frames(), 0.5);
    lavs.silence(1, at(0.5), at(0.4));
    DetectionSettings none;
    none.mix = *parse_mix_choice("none");
    EXPECT_EQ(dropouts_of(lavs, none),
              (std::vector<RecordTexts>{{"Ch 2", "", "00:00:00:12", "00:00:00:22", 0.4, 0.5, 0.9, ""}}));
    TempDir dir;
    WavSpec spec;
    spec.encoding = Encoding::float32;
    write_wav(dir.file("lavs.wav"), spec, lavs);
    EXPECT_EQ(analyse_file(dir.file("lavs.wav"), 25.0).inputs, 0u);  // the standard rule: all mix
}

// A tuned scan says so at the start of its log; a standard one does not.
TEST(Detection, TheLogStartsWithTheRuleWhenItIsNotTheStandardOne) {
    TempDir dir;
    WavSpec spec;
    spec.encoding = Encoding::float32;
    write_wav(dir.file("take.wav"), spec, take(1.0, 0.2, 0.0f));
    DetectionSettings tuned;
    tuned.min_dropout_sec = 0.15;
    CollectingSink sink;
    ASSERT_TRUE(run_scan(dir.path(), 25.0, sink, {}, 1, tuned));
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_EQ(sink.lines.front(),
              (LogLine{"Detection: input \u2264 \u221260 dBFS for \u2265 0.15 s while channels 1,2 > \u221260 dBFS",
                       LogTag::dim}));
    EXPECT_EQ(sink.records.size(), 1u);
    CollectingSink standard;
    ASSERT_TRUE(run_scan(dir.path(), 25.0, standard));
    EXPECT_EQ(standard.lines.front().text.rfind("Found 1 WAV file(s).", 0), 0u);
}

}  // namespace
}  // namespace gapwarden

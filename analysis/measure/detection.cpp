// Checking, describing and applying the detection settings.
#include "analysis/measure/detection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "analysis/text/ascii_text.h"
#include "analysis/text/utf8_text.h"

namespace gapwarden {

// Checks the detection settings, puts them into words and turns them into the rules the measuring
// code works by. The numeric settings are handled through the DETECTION_SETTINGS table and its
// member pointers, so defaults, range checks and help texts share one source. Callers can test a
// settings object with detection_problem before passing it on, because finder_rule, fault_rule and
// choose_roles do not check the ranges themselves. From there finder_rule and fault_rule convert
// decibels, seconds and percent for one sample rate, while choose_roles sorts the channels of one
// recording into mix and inputs.
bool is_mix_track_name(std::string_view name) {
    const std::string trimmed = strip_white_space(name);
    for (const std::string_view mix : {"mix", "mix-l", "mix-r", "mixl", "mixr", "mix l", "mix r", "lr"})
        if (equals_ignoring_case(trimmed, mix)) return true;
    return false;
}

namespace {

// A number as few digits as say it: -66, 0.15, 20.
std::string short_number(double x) {
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // at most 24 characters, so the buffer has room to spare.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, x);
    return ec == std::errc{} ? std::string(text, end) : std::to_string(x);
}

// A level as the log writes it, with a real minus sign.
std::string level_text(double db) {
    const std::string text = short_number(db);
    return text.front() == '-' ? "\u2212" + text.substr(1) : text;
}

// Commas without blanks, in the order given: {9, 10} gives "9,10", a form parse_mix_choice reads
// back.
std::string channels_text(const std::vector<std::size_t>& channels) {
    std::string text;
    for (std::size_t i = 0; i < channels.size(); ++i) text += (i ? "," : "") + std::to_string(channels[i]);
    return text;
}

// NaN fails both comparisons, so a setting that is not a number counts as out of range.
bool within(double x, double low, double high) { return x >= low && x <= high; }

}  // namespace

DetectionSettings::DetectionSettings() {
    // This loop is what sets the double fields, which have no initialisers of their own. A new
    // numeric field needs an entry in the table, or it starts out indeterminate.
    for (const DetectionSetting& setting : DETECTION_SETTINGS) this->*setting.member = setting.fallback;
}

SettingRange setting_range(const DetectionSetting& setting, const DetectionSettings& rule) {
    SettingRange range{setting.minimum, setting.maximum};
    // The window is in milliseconds and the range in seconds: a 50 ms window raises the low end
    // from 0.001 to 0.05 s. The larger of the two wins, so the table's minimum still holds for
    // very short windows.
    if (setting.at_least_one_window) range.low = std::max(range.low, rule.window_ms / 1000.0);
    return range;
}

std::string setting_value_text(double value) { return short_number(value); }

std::string setting_range_text(const DetectionSetting& setting, const DetectionSettings& rule) {
    const SettingRange range = setting_range(setting, rule);
    return short_number(range.low) + " to " + short_number(range.high) + " " + std::string(setting.unit);
}

std::optional<std::string> setting_problem(const DetectionSetting& setting, const DetectionSettings& rule,
                                           std::string_view name) {
    const double value = rule.*setting.member;
    const SettingRange range = setting_range(setting, rule);
    if (within(value, range.low, range.high)) return std::nullopt;
    return std::string(name) + " must be from " + setting_range_text(setting, rule) + " (not " + short_number(value) +
           ")";
}

std::string setting_help(const DetectionSetting& setting) {
    // The help is written without a rule at hand, so the low end that depends on the window length
    // is given in words instead of as a number.
    const std::string low = setting.at_least_one_window ? "from one window" : short_number(setting.minimum);
    return std::string(setting.help) + ", " + low + " to " + short_number(setting.maximum) + " (default " +
           short_number(setting.fallback) + ")";
}

// Reports one problem at a time, in table order, with the exception made below for the window
// length. The naming picks whether the text speaks of the command's option or of the dialog's name
// for the setting.
std::optional<std::string> detection_problem(const DetectionSettings& s, SettingNaming naming) {
    const auto problem_of = [&](const DetectionSetting& setting) {
        return setting_problem(setting, s, naming == SettingNaming::option ? setting.option : setting.name);
    };
    for (const DetectionSetting& setting : DETECTION_SETTINGS) {
        // A window length out of its range is the problem, not the dropout
        // it makes too short.
        if (setting.at_least_one_window)
            for (const DetectionSetting& window : DETECTION_SETTINGS)
                if (window.member == &DetectionSettings::window_ms)
                    if (std::optional<std::string> problem = problem_of(window)) return problem;
        if (std::optional<std::string> problem = problem_of(setting)) return problem;
    }
    return std::nullopt;
}

std::optional<MixChoice> parse_mix_choice(std::string_view text) {
    const std::string_view trimmed = trim_ascii_blanks(text);
    if (equals_ignoring_case(trimmed, "none")) return MixChoice{MixChoice::Kind::none, {}};
    if (equals_ignoring_case(trimmed, "auto")) return MixChoice{MixChoice::Kind::automatic, {}};
    MixChoice choice{MixChoice::Kind::channels, {}};
    std::string_view rest = trimmed;
    // Takes one item per turn up to the next comma. A text without a comma is a single item, since
    // substr accepts npos as its length.
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim_ascii_blanks(rest.substr(0, comma));
        std::size_t channel = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), channel);
        // from_chars stops at the first character that is no digit, so the end check refuses "1x"
        // and "1 2". A sign is refused too, as the type is unsigned. An empty item covers empty
        // text, "1,,2" and the end of "1,".
        if (item.empty() || ec != std::errc{} || end != item.data() + item.size() || channel == 0 || channel > 1024)
            return std::nullopt;
        // A channel named twice is a slip, not a mix.
        if (std::find(choice.channels.begin(), choice.channels.end(), channel) != choice.channels.end())
            return std::nullopt;
        choice.channels.push_back(channel);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return choice;
}

std::string mix_choice_text(const MixChoice& choice) {
    switch (choice.kind) {
        case MixChoice::Kind::none: return "none";
        case MixChoice::Kind::automatic: return "auto";
        case MixChoice::Kind::channels: break;
    }
    return channels_text(choice.channels);
}

float level_gain(double db) {
    // A whole number of 20 dB steps is a power of ten: read from its
    // decimal text, it rounds once, to the float nearest to it, as 0.001f
    // does; anything else rounds once from long double.
    const double steps = db / 20.0;
    // For -60 dB, steps is -3 and the text "1e-3" is read as 0.001f; -66 dB gives -3.3 and takes
    // the pow below. The limit of 40 keeps the cast to int in range, and an infinite level fails
    // it.
    if (steps == std::floor(steps) && std::fabs(steps) < 40) {
        const std::string power = "1e" + std::to_string(static_cast<int>(steps));
        return std::strtof(power.c_str(), nullptr);
    }
    return static_cast<float>(std::pow(10.0L, static_cast<long double>(db) / 20.0L));
}

std::uint64_t window_samples_for(const DetectionSettings& settings, int sample_rate) {
    return window_samples(sample_rate, settings.window_ms);
}

FinderRule finder_rule(const DetectionSettings& settings, int sample_rate) {
    FinderRule rule;
    rule.dead_level = level_gain(settings.dead_level_db);
    rule.active_level = level_gain(settings.mix_level_db);
    rule.min_dead_windows = min_dead_windows(sample_rate, settings.min_dropout_sec, settings.window_ms);
    // From percent to the share that RunFinder::finish compares with: 95 becomes 0.95.
    rule.max_dead_fraction = settings.unused_percent / 100.0;
    return rule;
}

FaultRule fault_rule(const DetectionSettings& settings, int sample_rate) {
    // Starts from the standard rule for the rate, so whatever the settings do not cover keeps its
    // standard value.
    FaultRule rule = standard_fault_rule(sample_rate);
    rule.clipping = settings.clipping;
    rule.write_gaps = settings.write_gaps;
    rule.held_samples = settings.held_samples;
    // The setting is a double but the rule counts whole samples: 2.5 rounds to 3. The floor of 1
    // keeps zero or a negative value from reaching the unsigned cast.
    rule.clip_run = static_cast<std::uint64_t>(std::max(1.0, std::round(settings.clip_run)));
    return rule;
}

std::size_t track_number(const std::vector<std::optional<std::uint64_t>>& channel_indices, std::size_t channel) {
    // The list may be shorter than the channel count, or empty as it is by default; such channels
    // fall through to their position, so index 0 is track 1.
    if (channel < channel_indices.size() && channel_indices[channel])
        return static_cast<std::size_t>(*channel_indices[channel]);
    return channel + 1;
}

RolesChoice choose_roles(const DetectionSettings& settings, std::size_t n_channels,
                         const std::vector<std::string>& track_names, const std::vector<bool>& named,
                         const std::vector<std::optional<std::uint64_t>>& channel_indices) {
    RolesChoice choice;
    std::vector<std::size_t> mix;  // 0-based
    switch (settings.mix.kind) {
        // The mix list stays empty, so the code after the switch makes every channel an input.
        // mix_level_of then gives infinity for the empty mix, which passes as live in every
        // window.
        case MixChoice::Kind::none: break;
        case MixChoice::Kind::channels:
            // The default choice goes by position and looks up no track numbers, so a file whose
            // track numbers lack 1 or 2 is not refused for it.
            if (settings.mix == DetectionSettings{}.mix) return {standard_roles(n_channels), {}, {}};
            for (const std::size_t channel : settings.mix.channels) {
                // Turns the track number into a position: with track numbers 9, 10, 11, a listed
                // 10 is found at c = 1. If two channels carry the same number, the first is taken.
                std::size_t c = 0;
                while (c < n_channels && track_number(channel_indices, c) != channel) ++c;
                if (c == n_channels) {
                    // The roles are still empty on this return, so a caller has to look at problem
                    // before using them.
                    choice.problem = "the mix channel " + std::to_string(channel) + " is not in the file (" +
                                     std::to_string(n_channels) + " channel(s))";
                    return choice;
                }
                mix.push_back(c);
            }
            break;
        case MixChoice::Kind::automatic:
            // The bounds checks let both lists be shorter than the channel count; a channel beyond
            // them counts as unnamed.
            for (std::size_t c = 0; c < n_channels; ++c)
                if (c < named.size() && named[c] && c < track_names.size() && is_mix_track_name(track_names[c]))
                    mix.push_back(c);
            if (mix.empty() && std::any_of(named.begin(), named.end(), [](bool n) { return n; })) {
                // Named tracks, none of them the mix: a recording without one.
                choice.remark = NO_TRACK_NAMED_MIX;
                for (std::size_t c = 0; c < n_channels; ++c) choice.roles.inputs.push_back(c);
                // Tells DropoutFinder to work out a separate level for each input from the other
                // inputs, instead of one level from the mix, which stays empty here.
                choice.roles.against_others = true;
                return choice;
            }
            if (mix.empty()) {
                choice.remark = "No track named as the mix; channels 1,2 are the mix";
                return {standard_roles(n_channels), choice.remark, {}};
            }
            break;
    }
    // binary_search below needs ascending order, and a listed choice such as "2,1" arrives in the
    // order it was typed.
    std::sort(mix.begin(), mix.end());
    choice.roles.mix = mix;
    for (std::size_t c = 0; c < n_channels; ++c)
        if (!std::binary_search(mix.begin(), mix.end(), c)) choice.roles.inputs.push_back(c);
    return choice;
}

std::string describe_detection(const DetectionSettings& s) {
    std::string text = "Detection: input \u2264 " + level_text(s.dead_level_db) + " dBFS for \u2265 " +
                       short_number(s.min_dropout_sec) + " s";
    switch (s.mix.kind) {
        case MixChoice::Kind::none: text += ", no mix condition"; break;
        case MixChoice::Kind::automatic:
            text +=
                " while the channels named as the mix (else, where tracks are named, the loudest other input; else "
                "1,2) > " +
                level_text(s.mix_level_db) + " dBFS";
            break;
        case MixChoice::Kind::channels:
            text += " while channel" + std::string(s.mix.channels.size() > 1 ? "s " : " ") +
                    channels_text(s.mix.channels) + " > " + level_text(s.mix_level_db) + " dBFS";
            break;
    }
    // From here on a part is added only where it departs from the default, so the standard rule
    // gives just the first sentence.
    if (s.window_ms != DetectionSettings{}.window_ms) text += "; " + short_number(s.window_ms) + " ms windows";
    if (s.unused_percent != DetectionSettings{}.unused_percent)
        text += "; unused above " + short_number(s.unused_percent) + " % dead";
    // With clipping off the run length has no effect, so it is mentioned only while the check is
    // on.
    const DetectionSettings standard;
    if (!s.clipping)
        text += "; clipping off";
    else if (s.clip_run != standard.clip_run)
        text += "; clipping from runs of " + short_number(s.clip_run);
    if (!s.write_gaps) text += "; write gaps off";
    if (!s.held_samples) text += "; held samples off";
    return text;
}

}  // namespace gapwarden

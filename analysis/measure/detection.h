// The rule a dropout is found by, as the user tunes it for a shoot: levels,
// lengths, the window grid, the unused share and which channels are the
// mix. The defaults are the recorder's standard rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/measure/dropout_finder.h"
#include "analysis/measure/fault_scan.h"

namespace gapwarden {

// Whether a track name says the track is the mix: trimmed and in any case,
// Mix, Mix-L, Mix-R, MixL, MixR, Mix L, Mix R or LR.
bool is_mix_track_name(std::string_view name);

// Which channels of a polyphonic recording carry the mix.
struct MixChoice {
    enum class Kind {
        channels,   // the listed channels
        none,       // no mix condition: every channel is an input, always held against a live mix
        automatic,  // the channels whose iXML track names say mix; 1 and 2 when none does
    };
    Kind kind = Kind::channels;
    std::vector<std::size_t> channels = {1, 2};  // 1-based; for Kind::channels
    bool operator==(const MixChoice&) const = default;
};

// The rule. A default-made one is the standard rule: every number at its
// default in DETECTION_SETTINGS, the mix on channels 1 and 2.
struct DetectionSettings {
    double dead_level_db;    // an input window is dead at or below
    double mix_level_db;     // the mix is live strictly above
    double min_dropout_sec;  // shortest dropout reported
    double window_ms;        // the grid of the measurement
    double unused_percent;   // an input dead in more of its windows is unused
    double clip_run;         // shortest run of samples at a PCM limit that is clipping
    MixChoice mix;
    // The checks beside the dropouts, each on unless turned off.
    bool clipping = true;
    bool write_gaps = true;
    bool held_samples = true;

    DetectionSettings();
    bool is_default() const { return *this == DetectionSettings{}; }
    bool operator==(const DetectionSettings&) const = default;
};

// One number of the rule, as every place that shows, checks, takes or
// keeps it knows it: the dialog's field, the command's option, the
// settings file and the JSON report.
struct DetectionSetting {
    double DetectionSettings::*member;
    std::string_view key;         // in the settings file and the JSON report
    std::string_view option;      // the command's option
    std::string_view value_name;  // the option's value in the command's help
    std::string_view help;        // what the option sets, for the command's help
    std::string_view label;       // the dialog's label for the field
    std::string_view name;        // the setting in the dialog's problems
    std::string_view unit;        // after the value: "dBFS", "s", "ms", "%"
    double minimum;               // inclusive
    double maximum;               // inclusive
    double fallback;              // the default
    int decimals;                 // shown in the dialog
    double step;                  // of the dialog's arrows
    // The minimum is also one window of the rule: a dropout is at least
    // one window long.
    bool at_least_one_window = false;
};

// The numbers of the rule, in the order the dialog and the JSON list them.
inline constexpr DetectionSetting DETECTION_SETTINGS[] = {
    {&DetectionSettings::dead_level_db, "dead_level_db", "--dead-level", "DB",
     "an input window is dead at or below this peak level", "Input dead at or below", "The input's dead level", "dBFS",
     -120.0, 0.0, -60.0, 1, 1.0},
    {&DetectionSettings::mix_level_db, "mix_level_db", "--mix-level", "DB", "the mix is live above this peak level",
     "Mix live above", "The mix's live level", "dBFS", -120.0, 0.0, -60.0, 1, 1.0},
    {&DetectionSettings::min_dropout_sec, "min_dropout_sec", "--min-dropout", "SEC", "shortest dropout reported",
     "Shortest dropout", "The shortest dropout", "s", 0.001, 3600.0, 0.3, 3, 0.05, true},
    {&DetectionSettings::window_ms, "window_ms", "--window-ms", "MS", "length of the measuring windows",
     "Window length", "The window length", "ms", 1.0, 1000.0, 20.0, 1, 1.0},
    {&DetectionSettings::unused_percent, "unused_percent", "--unused-percent", "P",
     "an input dead in more than this share of its windows is unused", "Unused when dead in more than",
     "The unused share", "%", 0.0, 100.0, 95.0, 1, 1.0},
    {&DetectionSettings::clip_run, "clip_run", "--clip-run", "N",
     "shortest run of samples at the highest or lowest PCM code that is clipping", "Clipping from runs of",
     "The clipping run", "samples", 1.0, 1000.0, 3.0, 0, 1.0},
};

// The mix channels, the one setting of the rule that is not a number.
struct MixSetting {
    std::string_view key;
    std::string_view option;
    std::string_view value_name;
    std::string_view help;
    std::string_view label;
};
inline constexpr MixSetting MIX_SETTING = {
    "mix", "--mix", "LIST|none|auto",
    "the mix channels of a polyphonic file: numbers such as 1,2 (the default) or 9,10; none for no mix condition "
    "(every channel an input); auto for the channels whose iXML track names say mix, else, where tracks are named, "
    "each input held against the loudest of the others, else 1,2",
    "Mix channels"};

// The range a setting may take under a rule, inclusive: for the shortest
// dropout, from the rule's window length up.
struct SettingRange {
    double low;
    double high;
};
SettingRange setting_range(const DetectionSetting& setting, const DetectionSettings& rule);
// The range in words: "-120 to 0 dBFS", "0.02 to 3600 s".
std::string setting_range_text(const DetectionSetting& setting, const DetectionSettings& rule);
// The value as the texts write it: as few digits as say it (-66, 0.15).
std::string setting_value_text(double value);
// What is wrong with one setting's value under the rule, naming it by
// `name` (its option, or its name in the dialog), or nullopt: "--dead-level
// must be from -120 to 0 dBFS (not -130)".
std::optional<std::string> setting_problem(const DetectionSetting& setting, const DetectionSettings& rule,
                                           std::string_view name);
// The command's help for an option: what it sets, its range and default.
std::string setting_help(const DetectionSetting& setting);

// Which of a setting's names a problem gives it.
enum class SettingNaming { option, dialog };
// What is wrong with the settings, naming the first setting out of its
// range and the range, or nullopt when every value is within its range.
// The window length is checked before the shortest dropout, whose range
// it sets.
std::optional<std::string> detection_problem(const DetectionSettings& settings, SettingNaming naming);

// Reads a mix choice: "none", "auto" (any case), or 1-based channel numbers
// separated by commas ("1,2", "9, 10"), each once. nullopt for anything else.
std::optional<MixChoice> parse_mix_choice(std::string_view text);
// The choice as parse_mix_choice reads it: "1,2", "none", "auto".
std::string mix_choice_text(const MixChoice& choice);

// A level in dBFS as the 32-bit float gain the peaks are compared with:
// the float nearest to 10^(dB/20), so that -60 dBFS gives 0.001 exactly as
// the float nearest to 0.001.
float level_gain(double db);

// The window length in samples at a sample rate: rate x ms / 1000 with the
// fraction cut off, at least 1 (20 ms at 48 kHz: 960).
std::uint64_t window_samples_for(const DetectionSettings& settings, int sample_rate);

// The finder's rule for a recording at sample_rate.
FinderRule finder_rule(const DetectionSettings& settings, int sample_rate);
// The rule the other faults are found by at sample_rate.
FaultRule fault_rule(const DetectionSettings& settings, int sample_rate);

// Which channels of a polyphonic recording are the mix and which the
// inputs, by the settings. `track_names` and `named` are the iXML's (for the
// automatic choice), `channel_indices` its track numbers (a listed choice
// names channels by them). Under the automatic choice a recording whose
// tracks are named, none as the mix, holds each input against the loudest
// of the others; one with no names falls back to channels 1 and 2. A remark
// for the log comes back for either; a problem when a listed mix channel is
// not in the file.
struct RolesChoice {
    ChannelRoles roles;
    std::optional<std::string> remark;
    std::optional<std::string> problem;
};
RolesChoice choose_roles(const DetectionSettings& settings, std::size_t n_channels,
                         const std::vector<std::string>& track_names, const std::vector<bool>& named,
                         const std::vector<std::optional<std::uint64_t>>& channel_indices = {});

// A channel's track number, by which a listed mix choice names it: its iXML
// CHANNEL_INDEX, else its 1-based position.
std::size_t track_number(const std::vector<std::optional<std::uint64_t>>& channel_indices, std::size_t channel);

// The remark of a recording whose iXML names its tracks, none of them as
// the mix, under the automatic choice: each input is held against the
// loudest of the others.
inline constexpr const char* NO_TRACK_NAMED_MIX =
    "No track named as the mix: each input is held against the loudest of the other inputs";

// The settings in words, for the log's start and the window: "Detection:
// input ≤ −66 dBFS for ≥ 0.15 s while channels 1,2 > −60 dBFS", with the
// window length, the unused share and the other checks added where they
// differ ("; clipping off", "; clipping from runs of 5").
std::string describe_detection(const DetectionSettings& settings);

}  // namespace gapwarden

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

#include "analysis/dropout_finder.h"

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

struct DetectionSettings {
    double dead_level_db = -60.0;  // an input window is dead at or below
    double mix_level_db = -60.0;   // the mix is live strictly above
    double min_dropout_sec = 0.3;  // shortest dropout reported
    double window_ms = 20.0;       // the grid of the measurement
    double unused_percent = 95.0;  // an input dead in more of its windows is unused
    MixChoice mix;

    bool is_default() const { return *this == DetectionSettings{}; }
    bool operator==(const DetectionSettings&) const = default;
};

// The ranges each setting may take, inclusive.
inline constexpr double MIN_LEVEL_DB = -120.0;
inline constexpr double MAX_LEVEL_DB = 0.0;
inline constexpr double MIN_WINDOW_MS = 1.0;
inline constexpr double MAX_WINDOW_MS = 1000.0;
inline constexpr double MAX_DROPOUT_SEC = 3600.0;

// What is wrong with the settings, naming the setting and its range, or
// nullopt when every value is within its range. `names` gives the name each
// setting goes by for the one who typed it (the command's options, the
// dialog's labels), in the order dead level, mix level, shortest dropout,
// window length, unused share.
std::optional<std::string> detection_problem(const DetectionSettings& settings, const std::vector<std::string>& names);

// Reads a mix choice: "none", "auto" (any case), or 1-based channel numbers
// separated by commas ("1,2", "9, 10"). nullopt for anything else.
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

// Which channels of a polyphonic recording are the mix and which the
// inputs, by the settings. `track_names` and `named` are the iXML's (for the
// automatic choice). A remark for the log comes back when the automatic
// choice fell back to channels 1 and 2; a problem when a listed mix
// channel is not in the file.
struct RolesChoice {
    ChannelRoles roles;
    std::optional<std::string> remark;
    std::optional<std::string> problem;
};
RolesChoice choose_roles(const DetectionSettings& settings, std::size_t n_channels,
                         const std::vector<std::string>& track_names, const std::vector<bool>& named);

// The settings in words, for the log's start and the window: "Detection:
// input ≤ −66 dBFS for ≥ 0.15 s while channels 1,2 > −60 dBFS", with the
// window length and the unused share added where they differ.
std::string describe_detection(const DetectionSettings& settings);

}  // namespace gapwarden

// A small generated card as a sound mixer hands it on: four takes of a
// six-track recorder with their slates in the iXML and the bext
// Description, a circled take, a take whose bext disagrees with its iXML,
// one with hostile names, dropouts on several tracks, a clipped stretch, and
// a file that is no recording. For the QC report's and the sound report's tests and pictures.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace gapwarden::test {

// One dropout the card holds: the channel's track (0-based) and its span.
struct CardDropout {
    std::size_t channel;
    double start_sec;
    double end_sec;
};

struct CardTake {
    std::string file;   // the name in the card's folder
    std::string scene;  // as the iXML gives it
    std::string take;
    bool circled;
    std::string bext_scene;  // as the bext Description gives it
    std::string note;
    std::string take_type;  // empty for none
    double start_sec;       // time of day
    double seconds;         // length
    std::vector<std::string> tracks;
    std::vector<CardDropout> dropouts;
    // Stretches of the track held at full scale: clipping.
    std::vector<CardDropout> clipped = {};
};

// The card's takes, in recording order.
const std::vector<CardTake>& card_takes();
// Its file that is no recording.
inline constexpr const char* CARD_BROKEN_FILE = "broken.WAV";
inline constexpr const char* CARD_PROJECT = "Night Shoot";
inline constexpr const char* CARD_ROLL = "R007";
inline constexpr const char* CARD_RECORDER = "GW-8 Recorder";
inline constexpr const char* CARD_DATE = "2024-05-17";

// Writes the card's files into folder.
void write_sound_card(const std::filesystem::path& folder);

}  // namespace gapwarden::test

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gapwarden {

// The bext TimeReference (samples since midnight), or 0 when the file has
// none or anything goes wrong. Never throws.
std::uint64_t read_bwf_time_reference(const std::filesystem::path& filepath);

// Exactly n_channels names: "Ch 1", "Ch 2", ... replaced by the iXML
// TRACK_LIST/TRACK/NAME texts where present. Never throws.
std::vector<std::string> read_ixml_track_names(const std::filesystem::path& filepath,
                                               std::size_t n_channels);

// "Ch " followed by the 1-based number of a 0-based channel index.
std::string channel_label(std::size_t channel_index);

}  // namespace gapwarden

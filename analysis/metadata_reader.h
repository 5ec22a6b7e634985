// The bext time reference, the iXML track names and the take facts of a recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/byte_source.h"
#include "analysis/riff_chunks.h"
#include "analysis/timecode.h"

namespace gapwarden {

// The bext TimeReference (samples since midnight), or 0 when the file has
// none or anything goes wrong. Never throws.
std::uint64_t read_bwf_time_reference(const std::filesystem::path& filepath);

// Exactly n_channels names: "Ch 1", "Ch 2", ... replaced by the iXML
// TRACK_LIST/TRACK/NAME texts where present. Never throws.
std::vector<std::string> read_ixml_track_names(const std::filesystem::path& filepath, std::size_t n_channels);

// Everything a recording says about itself beside the audio.
struct RecordingMetadata {
    std::uint64_t time_reference = 0;      // as read_bwf_time_reference
    std::vector<std::string> track_names;  // as read_ixml_track_names
    // Per channel: whether the iXML named it, and the recorder's track
    // number its TRACK gives as CHANNEL_INDEX (1-based), if it gives one.
    std::vector<bool> named;
    std::vector<std::optional<std::uint64_t>> channel_indices;
    // The iXML FILE_SET/FAMILY_UID shared by the files of one take; empty
    // when the file states none.
    std::string family_uid;
    // The timecode rate the recorder ran at, from the iXML SPEED element
    // (TIMECODE_RATE as a fraction such as 24000/1001, TIMECODE_FLAG DF or
    // NDF); nullopt when the file states no usable rate.
    std::optional<FrameRate> frame_rate;
};

// Reads all of it from a file that is already open and walked, so that the
// metadata and the samples read through the same open file come from one
// and the same recording even if the name is given to another file
// meanwhile. Metadata that is missing or broken gives the defaults; a read
// error is thrown as std::system_error, and a file cut short since it was
// opened as BytesCutShort, since defaults would then pass for what the file
// says.
RecordingMetadata read_recording_metadata(const ByteSource& bytes, const ChunkList& chunks, std::size_t n_channels);
// The bext time reference alone, read the same way.
std::uint64_t read_time_reference(const ByteSource& bytes, const ChunkList& chunks);

// "Ch " followed by a 1-based channel number: the name of a track without one.
std::string channel_label(std::size_t channel_number);

}  // namespace gapwarden

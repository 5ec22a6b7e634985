// The bext time reference, the iXML track names and the take facts of a recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/text/byte_source.h"
#include "analysis/text/timecode.h"
#include "analysis/wav/riff_chunks.h"

namespace gapwarden {

// Where the bext TimeReference (8 bytes, little-endian) sits in the chunk's
// data: after Description (256 bytes), Originator (32), OriginatorReference
// (32), OriginationDate (10) and OriginationTime (8).
inline constexpr std::uint64_t BEXT_TIME_REFERENCE_OFFSET = 256 + 32 + 32 + 10 + 8;

// The bext TimeReference (samples since midnight), or 0 when the file has
// none or anything goes wrong. Never throws.
std::uint64_t read_bwf_time_reference(const std::filesystem::path& filepath);

// Exactly n_channels names: "Ch 1", "Ch 2", ... replaced by the iXML
// TRACK_LIST/TRACK/NAME texts where present. Never throws.
std::vector<std::string> read_ixml_track_names(const std::filesystem::path& filepath, std::size_t n_channels);

// What a take's sound report carries and the file itself says: the slate
// (project, roll, scene, take, circled, take type, note) from the iXML, or
// from the bext Description's KEY=value lines where the iXML has no value,
// the recorder from the bext Originator, and how the samples are stored.
// Texts are as written, trimmed; a fact the file does not give, or gives in
// a form that cannot be read, is left empty.
struct SoundReportFacts {
    std::optional<std::string> project;
    std::optional<std::string> tape;  // the roll
    std::optional<std::string> scene;
    std::optional<std::string> take;
    std::optional<bool> circled;
    // The iXML TAKE_TYPE as written ("NO_GOOD,WILD_TRACK"), or else the older
    // NO_GOOD, FALSE_START and WILD_TRACK flags that are TRUE, joined the same way.
    std::optional<std::string> take_type;
    std::optional<std::string> note;
    std::optional<std::string> recorder;
    // The bext OriginationDate, as YYYY-MM-DD where it reads as a date.
    std::optional<std::string> date;
    std::optional<int> bit_depth;  // the fmt chunk's (valid) bits per sample
    // "PCM", "float", or "format 0x0055" for another fmt tag; empty when the
    // fmt chunk could not be read.
    std::string sample_format;
    bool has_time_reference = false;  // the file has a bext chunk to give its start
    // Where the bext Description says otherwise than the iXML (which stands):
    // "scene: iXML 12, bext 12A", in the order of the facts above.
    std::vector<std::string> disagreements;

    bool operator==(const SoundReportFacts&) const = default;
};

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
    SoundReportFacts facts;
    // Why the file's iXML chunk could not be read ("not well-formed (invalid
    // token) at line 1"), its names and facts then the defaults; nothing
    // when there is no iXML or it was read.
    std::optional<std::string> ixml_problem;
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

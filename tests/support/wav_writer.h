// Builds WAV files for tests, byte by byte: RIFF or RF64 containers, PCM
// (8-bit unsigned, 16, 24, 32), IEEE float (32, 64), plain or
// WAVE_FORMAT_EXTENSIBLE headers, any extra chunks before or after the audio,
// and size fields that can be made to lie for malformed-input tests.
//
//   Samples s = Samples::zeros(48000, 3);     // one second, three channels
//   s.tone(0, 0, s.frames(), 0.5, 440.0, 48000);
//   WavSpec spec;                              // RIFF, 16-bit PCM, 48 kHz
//   spec.after_data.push_back(bext_chunk(1728000000));
//   write_wav(dir.path() / "take.wav", spec, s);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gapwarden::test {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Samples: a frames x channels matrix, stored frame after frame.

struct Samples {
    std::size_t channels = 1;
    std::vector<double> values;  // interleaved: frame 0 channel 0, frame 0 channel 1, ...

    static Samples zeros(std::size_t frames, std::size_t channels);
    // One row per frame, every row with the same number of columns.
    static Samples from_rows(const std::vector<std::vector<double>>& rows);

    std::size_t frames() const { return channels == 0 ? 0 : values.size() / channels; }
    double& at(std::size_t frame, std::size_t channel) { return values[frame * channels + channel]; }
    double at(std::size_t frame, std::size_t channel) const { return values[frame * channels + channel]; }

    // The setters clip the range to the matrix and return *this for chaining.
    Samples& fill(std::size_t channel, std::size_t first, std::size_t count, double value);
    // A sine of the given amplitude; the phase counts from frame 0 of the file.
    Samples& tone(std::size_t channel, std::size_t first, std::size_t count, double amplitude, double frequency_hz,
                  int sample_rate);
    Samples& silence(std::size_t channel, std::size_t first, std::size_t count) {
        return fill(channel, first, count, 0.0);
    }
};

// Sample values written to the file unconverted: the integer as stored (for
// 8-bit PCM the unsigned byte 0..255, for the others the signed value).
struct RawSamples {
    std::size_t channels = 1;
    std::vector<std::int64_t> values;  // interleaved, like Samples

    static RawSamples from_rows(const std::vector<std::vector<std::int64_t>>& rows);
    std::size_t frames() const { return channels == 0 ? 0 : values.size() / channels; }
};

// ---------------------------------------------------------------------------
// File layout.

enum class Encoding { pcm_u8, pcm16, pcm24, pcm32, float32, float64 };

int bytes_per_sample(Encoding encoding);

// One chunk. The size field holds data.size() unless size_field says
// otherwise; a pad byte follows odd-sized data unless pad is false.
struct Chunk {
    std::string id;  // four characters
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> size_field;
    bool pad = true;
};

struct WavSpec {
    bool rf64 = false;  // "RF64" with a ds64 chunk; 32-bit sizes hold 0xFFFFFFFF
    // "RIFX": every size, the fmt fields and the samples big-endian (the
    // chunks' own data, bext and iXML, as given).
    bool rifx = false;
    Encoding encoding = Encoding::pcm16;
    int sample_rate = 48000;
    bool extensible = false;  // fmt as WAVE_FORMAT_EXTENSIBLE (40 bytes)

    std::vector<Chunk> before_fmt;   // right after the header (and ds64)
    std::vector<Chunk> before_data;  // between fmt and data
    std::vector<Chunk> after_data;   // after data and its pad byte

    // Lies, for malformed files. Each replaces the value the writer would put.
    std::optional<std::string> container_id;       // "RIFF" / "RF64" otherwise, e.g. "RIFX"
    std::optional<std::uint32_t> container_size;   // bytes 4-7
    std::optional<std::uint32_t> data_size_field;  // the data chunk's 32-bit size
    std::optional<std::uint64_t> ds64_data_size;   // the data size held in ds64
    std::optional<int> fmt_sample_rate;            // the rate written in fmt (e.g. 0)
    std::optional<int> fmt_channels;               // the channel count written in fmt
};

// The complete file. Samples are scaled to the encoding's full scale:
// 8-bit as v*128+128, 16-bit v*32768, 24-bit v*8388608, 32-bit v*2147483648,
// rounded to nearest and clipped to the type's range; floats as they are.
std::vector<std::uint8_t> wav_bytes(const WavSpec& spec, const Samples& samples);
std::vector<std::uint8_t> wav_bytes(const WavSpec& spec, const RawSamples& samples);

void write_wav(const std::filesystem::path& path, const WavSpec& spec, const Samples& samples);
void write_wav(const std::filesystem::path& path, const WavSpec& spec, const RawSamples& samples);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_text(const std::filesystem::path& path, std::string_view text);

// An RF64 take whose header announces data_bytes of audio in channels
// channels, followed by a hole of that size in a sparse file: hours of
// silence that take no disk space. spec gives the rest of the header; it may
// have no chunks after the data.
void write_sparse_take(const std::filesystem::path& path, WavSpec spec, std::size_t channels, std::uint64_t data_bytes);

// ---------------------------------------------------------------------------
// Takes the scan tests share.

// Two seconds at 48 kHz (a hundred 20 ms windows): a 1 kHz tone at half
// scale on channel 0 and a 500 Hz tone at quarter scale on channel 2, which
// falls silent from 0.3 s to 1.3 s when with_dropout; every other channel
// silent throughout.
Samples dropout_take(std::size_t channels, bool with_dropout = true);

// ---------------------------------------------------------------------------
// Metadata chunks as recorders write them.

// A 602-byte bext chunk (version 1 layout) with the time reference at data
// offset 338; data_size shortens or lengthens it (zero-filled).
Chunk bext_chunk(std::uint64_t time_reference, std::size_t data_size = 602);

// A bext chunk as bext_chunk makes it, with the given Description (up to 256
// bytes: recorders' KEY=value lines), Originator (up to 32) and
// OriginationDate (10, such as "2024-05-17").
struct BextTexts {
    std::string description;
    std::string originator;
    std::string date;
};
Chunk bext_chunk(std::uint64_t time_reference, const BextTexts& texts);

// An iXML chunk holding text followed by nul_padding NUL bytes.
Chunk ixml_chunk(std::string_view xml, std::size_t nul_padding = 0);

// A BWF iXML document whose TRACK_LIST names the tracks in order, with the
// CHANNEL_INDEX and INTERLEAVE_INDEX children recorders write.
std::string ixml_with_tracks(const std::vector<std::string>& names);

// The iXML of one file of a take recorded as one file per track: the take's
// FILE_SET/FAMILY_UID (left out when empty) and each track's CHANNEL_INDEX
// (the recorder's track number) and NAME.
struct IxmlTrack {
    std::size_t channel_index;
    std::string name;
};
std::string ixml_for_take(const std::string& family_uid, const std::vector<IxmlTrack>& tracks);

// Little-endian helpers for hand-built chunk data.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);

// ---------------------------------------------------------------------------
// A chain of depth folders, each called name, under parent: parent/name/name/...
// Made through descriptors, so the chain may be deeper than the system lets a
// path name; returns the path of the deepest folder as text would spell it.
std::filesystem::path make_nested_folders(const std::filesystem::path& parent, const std::string& name,
                                          std::size_t depth);
// Removes such a chain, however deep, one level at a time from the top.
void remove_nested_folders(const std::filesystem::path& parent, const std::string& name);

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / relative, with its parent folders created.
    std::filesystem::path file(const std::filesystem::path& relative) const;

private:
    std::filesystem::path path_;
};

}  // namespace gapwarden::test

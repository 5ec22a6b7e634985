// Writing RIFF and RF64 files with any chunks, samples and faults.
#include "wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include <sys/stat.h>

namespace gapwarden::test {

// ---------------------------------------------------------------------------
// Samples

Samples Samples::zeros(std::size_t frames, std::size_t channels) {
    Samples s;
    s.channels = channels;
    s.values.assign(frames * channels, 0.0);
    return s;
}

// The first row sets the width for all. No rows at all give one channel and zero frames, not an
// error.
Samples Samples::from_rows(const std::vector<std::vector<double>>& rows) {
    Samples s;
    s.channels = rows.empty() ? 1 : rows.front().size();
    for (const auto& row : rows) {
        if (row.size() != s.channels) throw std::invalid_argument("rows of different widths");
        s.values.insert(s.values.end(), row.begin(), row.end());
    }
    return s;
}

// Covers frames first to first + count - 1, cut at the end of the matrix; a start beyond the end
// changes nothing. Only the frames are clipped: channel has to be below channels, because at()
// would otherwise land in a later frame. With two channels, channel 2 of frame 0 is channel 0 of
// frame 1.
Samples& Samples::fill(std::size_t channel, std::size_t first, std::size_t count, double value) {
    const std::size_t end = std::min(frames(), first + count);
    for (std::size_t f = first; f < end; ++f) at(f, channel) = value;
    return *this;
}

Samples& Samples::tone(std::size_t channel, std::size_t first, std::size_t count, double amplitude, double frequency_hz,
                       int sample_rate) {
    const std::size_t end = std::min(frames(), first + count);
    const double step = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
    // Replaces what was there instead of mixing with it. As the phase depends on f alone, two
    // adjoining calls with the same pitch and amplitude join without a jump.
    for (std::size_t f = first; f < end; ++f) at(f, channel) = amplitude * std::sin(step * static_cast<double>(f));
    return *this;
}

// Follows the same rules as Samples::from_rows, but the integers are kept as they are and later go
// through put_raw without scaling.
RawSamples RawSamples::from_rows(const std::vector<std::vector<std::int64_t>>& rows) {
    RawSamples s;
    s.channels = rows.empty() ? 1 : rows.front().size();
    for (const auto& row : rows) {
        if (row.size() != s.channels) throw std::invalid_argument("rows of different widths");
        s.values.insert(s.values.end(), row.begin(), row.end());
    }
    return s;
}

// ---------------------------------------------------------------------------
// Little-endian output

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Lowest byte first: 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

namespace {

void put_id(std::vector<std::uint8_t>& out, std::string_view id) {
    // Shorter ids need their trailing space, as in "fmt ". A wrong length throws here, since it
    // would shift every byte after it.
    if (id.size() != 4) throw std::invalid_argument("chunk id must have four characters");
    out.insert(out.end(), id.begin(), id.end());
}

void put_chunk(std::vector<std::uint8_t>& out, const Chunk& chunk) {
    put_id(out, chunk.id);
    // Only the number changes with size_field; the data written below stays whole. Five bytes of
    // data take 14 in the file: eight of header, five of data and one pad byte.
    put_u32(out, chunk.size_field.value_or(static_cast<std::uint32_t>(chunk.data.size())));
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    // The pad byte after odd-sized data is not counted in the size field.
    if (chunk.pad && chunk.data.size() % 2 == 1) out.push_back(0);
}

bool is_float(Encoding e) { return e == Encoding::float32 || e == Encoding::float64; }

// Gives 16 bytes for plain PCM, 18 for plain float and 40 for the extensible form. Byte rate and
// block align are computed from the overridden rate and channel count, so a false fmt_channels or
// fmt_sample_rate still yields a header that agrees with itself. Stereo 24-bit at 48000 Hz gives
// block align 6 and byte rate 288000.
std::vector<std::uint8_t> fmt_data(const WavSpec& spec, std::size_t channels) {
    const int bytes = bytes_per_sample(spec.encoding);
    const auto ch = static_cast<std::uint16_t>(spec.fmt_channels.value_or(static_cast<int>(channels)));
    const auto rate = static_cast<std::uint32_t>(spec.fmt_sample_rate.value_or(spec.sample_rate));
    const std::uint16_t tag = is_float(spec.encoding) ? 3 : 1;

    std::vector<std::uint8_t> d;
    put_u16(d, spec.extensible ? 0xFFFE : tag);
    put_u16(d, ch);
    put_u32(d, rate);
    put_u32(d, rate * ch * static_cast<std::uint32_t>(bytes));  // byte rate
    put_u16(d, static_cast<std::uint16_t>(ch * bytes));         // block align
    put_u16(d, static_cast<std::uint16_t>(8 * bytes));          // bits per sample
    if (spec.extensible) {
        // Counts what follows this field: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
        put_u16(d, 22);                                     // extension size
        put_u16(d, static_cast<std::uint16_t>(8 * bytes));  // valid bits
        put_u32(d, 0);                                      // channel mask: none assigned
        // Sub-format GUID {tag-0000-0010-8000-00AA00389B71}
        put_u16(d, tag);
        // The 14 GUID bytes after the tag. The GUID's first three fields are stored little-endian,
        // its last eight bytes in reading order.
        const std::uint8_t rest[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        d.insert(d.end(), std::begin(rest), std::end(rest));
    } else if (is_float(spec.encoding)) {
        put_u16(d, 0);  // extension size
    }
    return d;
}

// Clamps while the value is still a double, because casting an out-of-range double to an integer
// is undefined. With scale 32768, 1.0 becomes 32768 and is cut to 32767, while -1.0 fits exactly
// as -32768. NaN passes through the clamp, so it belongs only with the float encodings.
template <typename Int>
Int clip_round(double v, double scale) {
    const double x = std::nearbyint(v * scale);
    const double lo = static_cast<double>(std::numeric_limits<Int>::min());
    const double hi = static_cast<double>(std::numeric_limits<Int>::max());
    return static_cast<Int>(std::clamp(x, lo, hi));
}

// Keeps the low bytes of v and drops the rest, so -2 as pcm24 becomes FE FF FF. For a float
// encoding the integer is the bit pattern itself: 0x3F800000 as float32 reads back as 1.0.
void put_raw(std::vector<std::uint8_t>& out, Encoding e, std::int64_t v) {
    const int bytes = bytes_per_sample(e);
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
}

void put_sample(std::vector<std::uint8_t>& out, Encoding e, double v) {
    switch (e) {
        case Encoding::pcm_u8: {
            // Unsigned with its middle at 128: 0.0 gives 128, -1.0 gives 0, and 1.0 gives 256,
            // which is cut to 255.
            const double x = std::clamp(std::nearbyint(v * 128.0 + 128.0), 0.0, 255.0);
            out.push_back(static_cast<std::uint8_t>(x));
            break;
        }
        case Encoding::pcm16: put_raw(out, e, clip_round<std::int16_t>(v, 32768.0)); break;
        case Encoding::pcm24: {
            // There is no 24-bit integer type for clip_round to take its limits from, so they are
            // spelled out here.
            const double x = std::clamp(std::nearbyint(v * 8388608.0), -8388608.0, 8388607.0);
            put_raw(out, e, static_cast<std::int64_t>(x));
            break;
        }
        case Encoding::pcm32: put_raw(out, e, clip_round<std::int32_t>(v, 2147483648.0)); break;
        case Encoding::float32: {
            const float f = static_cast<float>(v);
            std::uint32_t bits;
            static_assert(sizeof bits == sizeof f);
            // Copies the bits without converting to an integer. Nothing is clipped on the float
            // paths, so values above 1.0, infinities and NaN reach the file.
            std::memcpy(&bits, &f, sizeof f);
            put_u32(out, bits);
            break;
        }
        case Encoding::float64: {
            std::uint64_t bits;
            static_assert(sizeof bits == sizeof v);
            std::memcpy(&bits, &v, sizeof v);
            put_u64(out, bits);
            break;
        }
    }
}

// A field that would run past the end is left as it is, which lets callers pass positions in a
// cut-off chunk.
void reverse_field(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width) {
    if (at + width <= bytes.size())
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + width));
}

// Turns a little-endian file as assemble() wrote it into RIFX: the
// container's size, each chunk's size, the fmt fields and every sample.
void make_big_endian(std::vector<std::uint8_t>& out, const WavSpec& spec) {
    reverse_field(out, 4, 4);
    const auto sample_bytes = static_cast<std::size_t>(bytes_per_sample(spec.encoding));
    // The first chunk follows the 4-byte container id, the 4-byte size and "WAVE".
    std::size_t pos = 12;
    while (pos + 8 <= out.size()) {
        const std::string_view id(reinterpret_cast<const char*>(out.data() + pos), 4);
        // Has to be read before the next statement reverses these four bytes, since the walk needs
        // the size in its little-endian form.
        const std::size_t size = static_cast<std::size_t>(out[pos + 4]) | static_cast<std::size_t>(out[pos + 5]) << 8 |
                                 static_cast<std::size_t>(out[pos + 6]) << 16 |
                                 static_cast<std::size_t>(out[pos + 7]) << 24;
        reverse_field(out, pos + 4, 4);
        const std::size_t data = pos + 8;
        // A size field may announce more than the file holds; the bound keeps the field and sample
        // loops inside the buffer.
        const std::size_t end = std::min(out.size(), data + size);
        if (id == "fmt ") {
            // Offset and width of the fmt fields in the order fmt_data writes them. A 16-byte fmt
            // ends after {14, 2} and an 18-byte one after {16, 2}; the check against end skips the
            // rest.
            for (const auto& [at, width] :
                 {std::pair{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 4}, {24, 2}})
                if (data + static_cast<std::size_t>(at + width) <= end)
                    reverse_field(out, data + static_cast<std::size_t>(at), static_cast<std::size_t>(width));
        } else if (id == "data") {
            // A trailing piece shorter than one sample stays untouched, and for 8-bit audio the
            // reversal changes nothing.
            for (std::size_t at = data; at + sample_bytes <= end; at += sample_bytes)
                reverse_field(out, at, sample_bytes);
        }
        // Steps by the size field and not by the bytes really written, adding the pad byte when
        // the size is odd. A chunk with an overridden size therefore moves the place where the
        // next header is looked for.
        pos = data + size + (size & 1u);
    }
}

// Lays the file out front to back with zeros where sizes are not yet known, then patches them once
// every chunk is in place. The conversion to big-endian comes last, because the chunks and patches
// are all written little-endian.
std::vector<std::uint8_t> assemble(const WavSpec& spec, std::size_t channels, std::vector<std::uint8_t> audio) {
    // Taken now because audio is moved into the data chunk below, while the ds64 fields still need
    // its length.
    const std::uint64_t real_data_size = audio.size();
    std::vector<std::uint8_t> out;
    // container_id swaps only these four letters: "RIFX" given there without spec.rifx leaves the
    // contents little-endian. With both rf64 and rifx set, the id is "RF64".
    put_id(out, spec.container_id.value_or(spec.rf64 ? "RF64" : spec.rifx ? "RIFX" : "RIFF"));
    put_u32(out, 0);  // patched below
    put_id(out, "WAVE");

    std::size_t ds64_at = 0;
    if (spec.rf64) {
        // 28 bytes: three 64-bit values (RIFF size, data size, sample count) and a 32-bit table
        // length. The length is even, so no pad byte follows and the payload starts 28 bytes
        // before the current end.
        Chunk ds64{"ds64", std::vector<std::uint8_t>(28, 0), std::nullopt, true};
        put_chunk(out, ds64);
        ds64_at = out.size() - 28;
    }
    for (const auto& c : spec.before_fmt) put_chunk(out, c);
    put_chunk(out, Chunk{"fmt ", fmt_data(spec, channels), std::nullopt, true});
    for (const auto& c : spec.before_data) put_chunk(out, c);

    Chunk data{"data", std::move(audio), std::nullopt, true};
    // An explicit size goes first, even in RF64, where the field would otherwise hold the marker
    // sending readers to ds64.
    if (spec.data_size_field)
        data.size_field = spec.data_size_field;
    else if (spec.rf64)
        data.size_field = 0xFFFFFFFFu;
    put_chunk(out, data);
    for (const auto& c : spec.after_data) put_chunk(out, c);

    // Leaves out the container id and the size field itself. A plain PCM file with no audio and no
    // extra chunks is 44 bytes long and gives 36.
    const std::uint64_t riff_size = out.size() - 8;
    std::vector<std::uint8_t> size_field;
    put_u32(size_field, spec.container_size.value_or(spec.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riff_size)));
    std::copy(size_field.begin(), size_field.end(), out.begin() + 4);

    if (spec.rf64) {
        const std::size_t bytes = static_cast<std::size_t>(bytes_per_sample(spec.encoding));
        std::vector<std::uint8_t> d;
        put_u64(d, riff_size);
        put_u64(d, spec.ds64_data_size.value_or(real_data_size));
        // Counts frames, not single values: 576000 bytes of stereo 24-bit audio are 96000. It
        // comes from the audio passed in, whatever ds64_data_size says, and the test for zero
        // channels avoids a division by zero.
        put_u64(d, channels == 0 ? 0 : real_data_size / (bytes * channels));  // sample count
        put_u32(d, 0);                                                        // no table entries
        std::copy(d.begin(), d.end(), out.begin() + static_cast<std::ptrdiff_t>(ds64_at));
    }
    if (spec.rifx) make_big_endian(out, spec);
    return out;
}

}  // namespace

int bytes_per_sample(Encoding encoding) {
    switch (encoding) {
        case Encoding::pcm_u8: return 1;
        case Encoding::pcm16: return 2;
        case Encoding::pcm24: return 3;
        case Encoding::pcm32: return 4;
        case Encoding::float32: return 4;
        case Encoding::float64: return 8;
    }
    // Reached only by a value outside the enumeration, as each encoding returns above.
    return 0;
}

std::vector<std::uint8_t> wav_bytes(const WavSpec& spec, const Samples& samples) {
    std::vector<std::uint8_t> audio;
    audio.reserve(samples.values.size() * static_cast<std::size_t>(bytes_per_sample(spec.encoding)));
    for (double v : samples.values) put_sample(audio, spec.encoding, v);
    return assemble(spec, samples.channels, std::move(audio));
}

std::vector<std::uint8_t> wav_bytes(const WavSpec& spec, const RawSamples& samples) {
    std::vector<std::uint8_t> audio;
    audio.reserve(samples.values.size() * static_cast<std::size_t>(bytes_per_sample(spec.encoding)));
    for (std::int64_t v : samples.values) put_raw(audio, spec.encoding, v);
    return assemble(spec, samples.channels, std::move(audio));
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check so that an error while flushing the last buffered bytes is also
    // reported.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void write_wav(const std::filesystem::path& path, const WavSpec& spec, const Samples& samples) {
    write_bytes(path, wav_bytes(spec, samples));
}

void write_wav(const std::filesystem::path& path, const WavSpec& spec, const RawSamples& samples) {
    write_bytes(path, wav_bytes(spec, samples));
}

void write_sparse_take(const std::filesystem::path& path, WavSpec spec, std::size_t channels,
                       std::uint64_t data_bytes) {
    // The file is lengthened at its end, so chunks placed there would end up inside the stretch
    // that counts as audio.
    if (!spec.after_data.empty()) throw std::invalid_argument("a sparse take has no chunks after its data");
    spec.rf64 = true;
    spec.ds64_data_size = data_bytes;
    // With zero frames the bytes stop right after the data chunk's own header, which is exactly
    // where the audio has to begin.
    const auto header = wav_bytes(spec, Samples::zeros(0, channels));
    write_bytes(path, header);
    // The added bytes read as zeros. That is silence in signed PCM and float, but not in pcm_u8,
    // whose silence is 128.
    std::filesystem::resize_file(path, header.size() + data_bytes);
}

// Needs at least three channels, because channel 2 is written without a check. The length is 100
// windows of 960 frames, 96000 in all.
Samples dropout_take(std::size_t channels, bool with_dropout) {
    Samples s = Samples::zeros(100 * 960, channels);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
    s.tone(2, 0, s.frames(), 0.25, 500.0, 48000);
    // Frames 14400 to 62399. The 500 Hz tone repeats every 96 frames and both edges fall on whole
    // cycles (150 and 650), so it stops and resumes at a zero crossing.
    if (with_dropout) s.silence(2, 15 * 960, 50 * 960);
    return s;
}

// ---------------------------------------------------------------------------
// Metadata chunks

Chunk bext_chunk(std::uint64_t time_reference, std::size_t data_size) {
    // Holds at least 346 bytes while the fields are filled, so the time reference at 338 to 345
    // always fits; the resize below then cuts to the requested length, even in the middle of a
    // field.
    std::vector<std::uint8_t> d(std::max<std::size_t>(data_size, 346), 0);
    const char description[] = "gapwarden test";
    std::copy(std::begin(description), std::end(description) - 1, d.begin());
    for (int i = 0; i < 8; ++i)
        d[338 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(time_reference >> (8 * i));
    // The version takes two bytes, 346 and 347, and is set only if both are kept.
    if (data_size >= 348) d[346] = 1;  // version
    d.resize(data_size);
    return Chunk{"bext", std::move(d), std::nullopt, true};
}

Chunk bext_chunk(std::uint64_t time_reference, const BextTexts& texts) {
    Chunk chunk = bext_chunk(time_reference);
    // Clears the whole field first, or a Description shorter than "gapwarden test" would keep the
    // tail of that default. Longer text is cut at width, and text that fills the field has no NUL
    // after it.
    const auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
        std::fill(chunk.data.begin() + static_cast<std::ptrdiff_t>(at),
                  chunk.data.begin() + static_cast<std::ptrdiff_t>(at + width), 0);
        std::copy_n(text.begin(), std::min(text.size(), width), chunk.data.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0, 256, texts.description);
    put(256, 32, texts.originator);
    // Starts at 320 because the 32 bytes from 288, after the originator, stay zero.
    put(320, 10, texts.date);
    return chunk;
}

Chunk ixml_chunk(std::string_view xml, std::size_t nul_padding) {
    std::vector<std::uint8_t> d(xml.begin(), xml.end());
    // The padding is part of the data and counts in the size field, unlike the pad byte put_chunk
    // may add.
    d.resize(d.size() + nul_padding, 0);
    return Chunk{"iXML", std::move(d), std::nullopt, true};
}

// Names are copied in as they stand, so any escaping is up to the caller.
std::string ixml_with_tracks(const std::vector<std::string>& names) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<BWFXML>\n  <IXML_VERSION>1.5</IXML_VERSION>\n  <PROJECT>TEST</PROJECT>\n"
        "  <TRACK_LIST>\n    <TRACK_COUNT>" +
        std::to_string(names.size()) + "</TRACK_COUNT>\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        xml += "    <TRACK>\n      <CHANNEL_INDEX>" + n +
               "</CHANNEL_INDEX>\n"
               "      <INTERLEAVE_INDEX>" +
               n +
               "</INTERLEAVE_INDEX>\n"
               "      <NAME>" +
               names[i] + "</NAME>\n    </TRACK>\n";
    }
    xml += "  </TRACK_LIST>\n</BWFXML>\n";
    return xml;
}

// CHANNEL_INDEX comes from the caller while INTERLEAVE_INDEX is the position in this file: a lone
// track with channel_index 5 is written as 5 and 1. TOTAL_FILES is a fixed 9, however many files a
// test writes.
std::string ixml_for_take(const std::string& family_uid, const std::vector<IxmlTrack>& tracks) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n  <IXML_VERSION>1.5</IXML_VERSION>\n";
    if (!family_uid.empty())
        xml += "  <FILE_SET>\n    <TOTAL_FILES>9</TOTAL_FILES>\n    <FAMILY_UID>" + family_uid +
               "</FAMILY_UID>\n  </FILE_SET>\n";
    xml += "  <TRACK_LIST>\n    <TRACK_COUNT>" + std::to_string(tracks.size()) + "</TRACK_COUNT>\n";
    for (std::size_t i = 0; i < tracks.size(); ++i)
        xml += "    <TRACK>\n      <CHANNEL_INDEX>" + std::to_string(tracks[i].channel_index) +
               "</CHANNEL_INDEX>\n      <INTERLEAVE_INDEX>" + std::to_string(i + 1) +
               "</INTERLEAVE_INDEX>\n      <NAME>" + tracks[i].name + "</NAME>\n    </TRACK>\n";
    return xml + "  </TRACK_LIST>\n</BWFXML>\n";
}

// ---------------------------------------------------------------------------
// TempDir

std::filesystem::path make_nested_folders(const std::filesystem::path& parent, const std::string& name,
                                          std::size_t depth) {
    // Each level is created and opened relative to the descriptor of the one above, so no call
    // sees a long path and at most two of these descriptors are open at once. Depth 0 returns
    // parent itself.
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), parent.string());
    std::filesystem::path deepest = parent;
    for (std::size_t level = 0; level < depth; ++level) {
        // A level that already exists is reused; if it is not a folder, the openat below fails and
        // throws.
        if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "mkdirat " + name);
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Saved before the close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (next < 0) throw std::system_error(error, std::generic_category(), "openat " + name);
        fd = next;
        deepest /= name;
    }
    ::close(fd);
    return deepest;
}

// Best effort: a parent that cannot be opened means a silent return, and failures further on are
// not reported. The chain must hold nothing but its own folders, since AT_REMOVEDIR removes only
// empty ones.
void remove_nested_folders(const std::filesystem::path& parent, const std::string& name) {
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Lift the second level into the first one's place until one is left:
    // every call names a path two levels long, whatever the depth.
    const std::string inner = name + "/" + name;
    const std::string lifted = name + ".lifted";
    // With a depth of 3, the first pass moves the second folder out with the third inside it,
    // removes the emptied top and gives the moved one its name, leaving 2. The next pass leaves 1;
    // then inner no longer exists, the rename fails and the last folder is removed after the loop.
    while (::renameat(fd, inner.c_str(), fd, lifted.c_str()) == 0) {
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        ::renameat(fd, lifted.c_str(), fd, name.c_str());
    }
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    ::close(fd);
}

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("gapwarden-test-" + std::to_string(gen()));
        // Returns false when the name is already taken, and another is tried; other failures throw
        // from here.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::file(const std::filesystem::path& relative) const {
    // An absolute argument would replace path_ altogether, so relative has to be a relative path.
    // The file itself is not created.
    auto p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    return p;
}

}  // namespace gapwarden::test

// The sample readers: the data chunk read directly, and libsndfile over the same bytes.
#include "analysis/wav/sample_source.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <sndfile.h>

#include "analysis/wav/file_access.h"

namespace gapwarden {

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_ALAW = 6;
constexpr std::uint16_t FORMAT_ULAW = 7;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

[[noreturn]] void fail(const std::string& reason) { throw SampleReadError(reason); }

// Runs a read of the bytes, turning a disk error into the reader's own.
template <class Read>
auto reading(Read&& read) {
    try {
        return read();
    } catch (const std::system_error& e) {
        fail(e.code().message());
    }
}

// The stored layout the engine reads itself, if any: plain interleaved
// samples whose container width matches the frame size the header gives.
std::optional<RawSampleFormat> raw_layout(std::uint16_t tag, std::uint16_t bits, std::uint16_t block_align,
                                          int channels) {
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    std::optional<RawSampleFormat> format;
    if (tag == FORMAT_PCM) {
        switch ((bits + 7) / 8) {
            case 1: format = RawSampleFormat::pcm8; break;
            case 2: format = RawSampleFormat::pcm16; break;
            case 3: format = RawSampleFormat::pcm24; break;
            case 4: format = RawSampleFormat::pcm32; break;
            default: break;
        }
    } else if (tag == FORMAT_FLOAT) {
        if (bits == 32) format = RawSampleFormat::float32;
        if (bits == 64) format = RawSampleFormat::float64;
    }
    if (!format || bits == 0) return std::nullopt;
    // A width the frame size does not bear out is left to the library.
    if (static_cast<std::uint64_t>(block_align) != raw_bytes_per_sample(*format) * static_cast<std::uint64_t>(channels))
        return std::nullopt;
    return format;
}

// The companded encoding the engine decodes itself, if any: one byte a
// sample, as the frame size bears out.
std::optional<CompandedFormat> companded_layout(std::uint16_t tag, std::uint16_t bits, std::uint16_t block_align,
                                                int channels) {
    if (bits != 8 || static_cast<int>(block_align) != channels) return std::nullopt;
    if (tag == FORMAT_ALAW) return CompandedFormat::alaw;
    if (tag == FORMAT_ULAW) return CompandedFormat::ulaw;
    return std::nullopt;
}

}  // namespace

SampleLayout read_sample_layout(const ByteSource& bytes, const ChunkList& chunks) {
    if (!chunks.wave_form()) fail("not a WAV file");
    const auto& fmt = chunks.find(ChunkId::fmt);
    if (!fmt) fail("no 'fmt ' chunk");
    // The common fields, then cbSize, wValidBitsPerSample, dwChannelMask and
    // the SubFormat GUID of an extensible header.
    std::array<unsigned char, 40> field{};
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(fmt->size, field.size()));
    const std::size_t got = reading([&] { return read_held(bytes, fmt->data_offset, field.data(), want); });
    if (got < 16) fail("the 'fmt ' chunk is cut short");
    const bool big = chunks.container() == Container::rifx;
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(big ? field[at] << 8 | field[at + 1] : field[at] | field[at + 1] << 8);
    };
    const auto u32 = [&](std::size_t at) { return big ? be32(field.data() + at) : le32(field.data() + at); };

    std::uint16_t tag = u16(0);
    const std::uint16_t channels = u16(2);
    const std::uint32_t rate = u32(4);
    const std::uint16_t block_align = u16(12);
    const std::uint16_t bits = u16(14);
    // The GUID's first field holds the format tag the extensible header stands for.
    if (tag == FORMAT_EXTENSIBLE && got >= 26) tag = u16(24);
    if (rate == 0) fail("Sample rate is 0.");
    if (rate > static_cast<std::uint32_t>(INT_MAX)) fail("Sample rate is out of range.");
    if (channels == 0) fail("No channels.");

    const auto& data = chunks.find(ChunkId::data);
    if (!data) fail("no 'data' chunk");

    SampleLayout layout;
    layout.sample_rate = static_cast<int>(rate);
    layout.channels = channels;
    layout.big_endian = big;
    layout.data_offset = data->data_offset;
    layout.raw_format = raw_layout(tag, bits, block_align, channels);
    if (!layout.raw_format) layout.companded = companded_layout(tag, bits, block_align, channels);
    if (const std::uint64_t frame_bytes = layout.stored_bytes_per_frame(); frame_bytes > 0) {
        const std::uint64_t held =
            data->data_offset < bytes.size() ? std::min(data->size, bytes.size() - data->data_offset) : 0;
        layout.header_frames = data->size / frame_bytes;
        layout.frames = held / frame_bytes;
    }
    return layout;
}

// ---------------------------------------------------------------------------
// The library, for the compressed encodings

namespace {

// The file as the library sees it: every byte read through the engine's
// ByteSource, so that a read error is remembered and reported instead of
// being taken for the end of the file; and in an RF64 file whose ds64 data
// size disagrees with a valid 32-bit size, the ds64 field shown holding the
// valid one (the library always takes ds64).
struct LibraryView {
    const ByteSource* bytes = nullptr;
    std::uint64_t position = 0;
    std::optional<Ds64DataSizeFix> fix;
    std::optional<std::system_error> error;
};

sf_count_t view_length(void* user) { return static_cast<sf_count_t>(static_cast<LibraryView*>(user)->bytes->size()); }

sf_count_t view_seek(sf_count_t offset, int whence, void* user) {
    auto* view = static_cast<LibraryView*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<sf_count_t>(view->position);
    if (whence == SEEK_END) base = static_cast<sf_count_t>(view->bytes->size());
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    view->position = static_cast<std::uint64_t>(target);
    return target;
}

sf_count_t view_read(void* buffer, sf_count_t count, void* user) {
    auto* view = static_cast<LibraryView*>(user);
    if (count <= 0 || view->error) return 0;
    std::size_t got = 0;
    try {
        got = view->bytes->read_at(view->position, buffer, static_cast<std::size_t>(count));
    } catch (const std::system_error& e) {
        view->error = e;  // reported by the caller once the library returns
        return 0;
    }
    if (view->fix) {
        auto* out = static_cast<unsigned char*>(buffer);
        for (std::size_t i = 0; i < 8; ++i) {
            const std::uint64_t at = view->fix->field_offset + i;
            if (at >= view->position && at < view->position + got)
                out[at - view->position] = static_cast<unsigned char>(view->fix->data_size >> (8 * i));
        }
    }
    view->position += got;
    return static_cast<sf_count_t>(got);
}

sf_count_t view_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t view_tell(void* user) { return static_cast<sf_count_t>(static_cast<LibraryView*>(user)->position); }

// libsndfile keeps the error of a failed open in one slot for the whole
// process: files opened on several threads at once would report each
// other's errors (or "No Error."). Closing shares that state too.
std::mutex& library_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The library's container types that are WAV: plain, extensible and RF64.
bool is_wav_type(int format) {
    const int type = format & SF_FORMAT_TYPEMASK;
    return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64;
}

}  // namespace

struct SampleSource::Library {
    LibraryView view;  // outlives the handle that reads through it
    SNDFILE* handle = nullptr;

    ~Library() {
        if (!handle) return;
        const std::lock_guard lock(library_mutex());
        sf_close(handle);
    }
    // A read error the view met while the library read.
    void throw_view_error() const {
        if (view.error) fail(view.error->code().message());
    }
};

// ---------------------------------------------------------------------------

SampleSource::SampleSource(const std::filesystem::path& path) : SampleSource(path, OpenBytes{}) {}

SampleSource::SampleSource(const std::filesystem::path& path, const OpenBytes& open_bytes) {
    try {
        if (open_bytes) {
            owned_ = open_bytes(path);
        } else {
            auto file = std::make_unique<ReadOnlyFile>(path);
            file->advise_sequential();
            owned_ = std::move(file);
        }
    } catch (const std::system_error& e) {
        fail(e.code().message());
    }
    bytes_ = owned_.get();
    open();
}

SampleSource::SampleSource(const ByteSource& bytes) : bytes_(&bytes) { open(); }

SampleSource::~SampleSource() = default;

void SampleSource::open() {
    // The container is checked before anything else: the library also reads
    // AIFF, FLAC, Ogg, AU and more, whose metadata the chunk walk cannot see.
    std::optional<ChunkList> chunks = reading([&] { return ChunkList::walk(*bytes_); });
    if (!chunks) fail("not a WAV file");
    chunks_ = std::move(*chunks);
    layout_ = read_sample_layout(*bytes_, chunks_);
    sample_rate_ = layout_.sample_rate;
    channels_ = layout_.channels;
    if (layout_.stored_bytes_per_frame() > 0) {
        frames_ = layout_.frames;
        header_frames_ = layout_.header_frames;
    } else {
        open_library();
    }
}

void SampleSource::open_library() {
    library_ = std::make_unique<Library>();
    library_->view.bytes = bytes_;
    library_->view.fix = rf64_data_size_fix(chunks_);
    SF_INFO info{};
    {
        const std::lock_guard lock(library_mutex());
        static SF_VIRTUAL_IO io{&view_length, &view_seek, &view_read, &view_write, &view_tell};
        library_->handle = sf_open_virtual(&io, SFM_READ, &info, &library_->view);
        if (!library_->handle) {
            library_->throw_view_error();
            fail(sf_strerror(nullptr));
        }
    }
    if (!is_wav_type(info.format)) fail("not a WAV file");
    if (info.samplerate <= 0) fail("Sample rate is 0.");
    if (info.channels <= 0) fail("No channels.");
    sample_rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    header_frames_ = frames_;
}

std::size_t SampleSource::raw_bytes_per_frame() const {
    return layout_.raw_format ? raw_bytes_per_sample(*layout_.raw_format) * static_cast<std::size_t>(channels_) : 0;
}

void SampleSource::seek(std::uint64_t frame) {
    const auto refuse = [frame] { fail("Cannot seek to frame " + std::to_string(frame) + "."); };
    if (library_) {
        if (frame > static_cast<std::uint64_t>(INT64_MAX) ||
            sf_seek(library_->handle, static_cast<sf_count_t>(frame), SEEK_SET) < 0) {
            library_->throw_view_error();
            refuse();
        }
        return;
    }
    if (frame > frames_) refuse();
    next_frame_ = frame;
}

namespace {

// A RIFX file's samples turned round to little-endian, in place.
void swap_bytes(unsigned char* bytes, std::size_t n_bytes, std::size_t width) {
    if (width < 2) return;
    for (std::size_t at = 0; at + width <= n_bytes; at += width) std::reverse(bytes + at, bytes + at + width);
}

}  // namespace

std::size_t SampleSource::read_raw(unsigned char* out, std::size_t max_frames) {
    if (!layout_.raw_format) return 0;
    return read_stored(out, max_frames);
}

std::size_t SampleSource::read_stored(unsigned char* out, std::size_t max_frames) {
    const std::size_t frame_bytes = layout_.stored_bytes_per_frame();
    if (frame_bytes == 0 || max_frames == 0 || next_frame_ >= frames_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max_frames, frames_ - next_frame_));
    const std::uint64_t offset = layout_.data_offset + next_frame_ * frame_bytes;
    const std::size_t got = reading([&] { return bytes_->read_at(offset, out, n * frame_bytes); });
    // Fewer bytes than the file held at its opening: it has been cut short
    // since. Whole frames only; the caller sees the end come early.
    const std::size_t whole = got / frame_bytes;
    next_frame_ += whole;
    if (layout_.big_endian && layout_.raw_format)
        swap_bytes(out, whole * frame_bytes, raw_bytes_per_sample(*layout_.raw_format));
    return whole;
}

namespace {

// One stored sample on the scale where full scale is 1.0. PCM of every width
// is taken left-justified into 32 bits and scaled by 2^-31: exactly
// value / 2^(bits-1), and for 32-bit the same rounding as the peak meter's.
template <RawSampleFormat F>
float sample_value(const unsigned char* p) {
    if constexpr (F == RawSampleFormat::float32) {
        return std::bit_cast<float>(stored_word<F>(p));
    } else if constexpr (F == RawSampleFormat::float64) {
        return static_cast<float>(std::bit_cast<double>(stored_double_word(p)));
    } else {
        return static_cast<float>(static_cast<std::int32_t>(stored_word<F>(p))) * (1.0f / 2147483648.0f);
    }
}

template <RawSampleFormat F>
void convert(const unsigned char* bytes, std::size_t n_samples, float* out) {
    for (std::size_t i = 0; i < n_samples; ++i) out[i] = sample_value<F>(bytes + i * raw_bytes_per_sample(F));
}

constexpr std::array<float, 256> ALAW_VALUES = companded_table(CompandedFormat::alaw);
constexpr std::array<float, 256> ULAW_VALUES = companded_table(CompandedFormat::ulaw);

// Every code's value as a 16-bit sample (stored as the machine stores it:
// the meter takes these only on little-endian machines).
constexpr std::array<std::uint16_t, 256> pcm16_table(CompandedFormat format) {
    std::array<std::uint16_t, 256> table{};
    for (unsigned code = 0; code < 256; ++code)
        table[code] = static_cast<std::uint16_t>(companded_code_value(format, code));
    return table;
}

constexpr std::array<std::uint16_t, 256> ALAW_PCM16 = pcm16_table(CompandedFormat::alaw);
constexpr std::array<std::uint16_t, 256> ULAW_PCM16 = pcm16_table(CompandedFormat::ulaw);

}  // namespace

std::optional<RawSampleFormat> SampleSource::meter_format() const {
    if (layout_.companded && std::endian::native == std::endian::little) return RawSampleFormat::pcm16;
    return layout_.raw_format;
}

std::size_t SampleSource::meter_bytes_per_frame() const {
    const std::optional<RawSampleFormat> format = meter_format();
    return format ? raw_bytes_per_sample(*format) * static_cast<std::size_t>(channels_) : 0;
}

std::size_t SampleSource::read_meter(unsigned char* out, std::size_t max_frames) {
    if (!layout_.companded) return read_raw(out, max_frames);
    // The codes are read into a block of their own: turned in place, with
    // the samples' stores landing just behind the codes' loads, a scan took
    // about 1.4 times as long.
    const std::size_t n_samples = max_frames * static_cast<std::size_t>(channels_);
    if (raw_block_.size() < n_samples) raw_block_.resize(n_samples);
    unsigned char* codes = raw_block_.data();
    const std::size_t got = read_stored(codes, max_frames);
    const std::array<std::uint16_t, 256>& table = *layout_.companded == CompandedFormat::alaw ? ALAW_PCM16 : ULAW_PCM16;
    const std::size_t n = got * static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t v = table[codes[i]];
        std::memcpy(out + 2 * i, &v, 2);
    }
    return got;
}

std::size_t SampleSource::read(float* out, std::size_t max_frames) {
    if (library_) return read_library(out, max_frames);
    const std::size_t frame_bytes = layout_.stored_bytes_per_frame();
    if (raw_block_.size() < max_frames * frame_bytes) raw_block_.resize(max_frames * frame_bytes);
    const std::size_t got = read_stored(raw_block_.data(), max_frames);
    const std::size_t n = got * static_cast<std::size_t>(channels_);
    if (layout_.companded) {
        const std::array<float, 256>& values = *layout_.companded == CompandedFormat::alaw ? ALAW_VALUES : ULAW_VALUES;
        for (std::size_t i = 0; i < n; ++i) out[i] = values[raw_block_[i]];
        return got;
    }
    switch (*layout_.raw_format) {
        case RawSampleFormat::pcm8: convert<RawSampleFormat::pcm8>(raw_block_.data(), n, out); break;
        case RawSampleFormat::pcm16: convert<RawSampleFormat::pcm16>(raw_block_.data(), n, out); break;
        case RawSampleFormat::pcm24: convert<RawSampleFormat::pcm24>(raw_block_.data(), n, out); break;
        case RawSampleFormat::pcm32: convert<RawSampleFormat::pcm32>(raw_block_.data(), n, out); break;
        case RawSampleFormat::float32: convert<RawSampleFormat::float32>(raw_block_.data(), n, out); break;
        case RawSampleFormat::float64: convert<RawSampleFormat::float64>(raw_block_.data(), n, out); break;
    }
    return got;
}

std::size_t SampleSource::read_library(float* out, std::size_t max_frames) {
    const sf_count_t got = sf_readf_float(library_->handle, out, static_cast<sf_count_t>(max_frames));
    library_->throw_view_error();
    if ((got <= 0 || static_cast<std::size_t>(got) < max_frames) && sf_error(library_->handle) != SF_ERR_NO_ERROR)
        fail(sf_strerror(library_->handle));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace gapwarden

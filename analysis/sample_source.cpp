#include "sample_source.h"

#include <sndfile.h>

#include <array>
#include <bit>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <mutex>
#include <system_error>

#include "riff_chunks.h"

namespace gapwarden {

// The file as the library sees it when its RF64 ds64 data size has to be
// corrected: every byte as stored except the eight of that field.
struct PatchedView {
    const ReadOnlyFile* file = nullptr;
    std::uint64_t position = 0;
    std::uint64_t patch_offset = 0;
    std::array<unsigned char, 8> patch{};
};

struct SampleSource::SndfileHandle {
    std::optional<PatchedView> view;  // outlives the handle that reads through it
    SNDFILE* handle = nullptr;
    ~SndfileHandle();
};

namespace {

sf_count_t view_length(void* user) {
    return static_cast<sf_count_t>(static_cast<PatchedView*>(user)->file->size());
}

sf_count_t view_seek(sf_count_t offset, int whence, void* user) {
    auto* view = static_cast<PatchedView*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<sf_count_t>(view->position);
    if (whence == SEEK_END) base = static_cast<sf_count_t>(view->file->size());
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    view->position = static_cast<std::uint64_t>(target);
    return target;
}

sf_count_t view_read(void* buffer, sf_count_t count, void* user) {
    auto* view = static_cast<PatchedView*>(user);
    if (count <= 0) return 0;
    std::size_t got = 0;
    try {
        got = view->file->read_at(view->position, buffer, static_cast<std::size_t>(count));
    } catch (const std::system_error&) {
        return 0;  // the library reports a short read
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < view->patch.size(); ++i) {
        const std::uint64_t at = view->patch_offset + i;
        if (at >= view->position && at < view->position + got) bytes[at - view->position] = view->patch[i];
    }
    view->position += got;
    return static_cast<sf_count_t>(got);
}

sf_count_t view_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t view_tell(void* user) {
    return static_cast<sf_count_t>(static_cast<PatchedView*>(user)->position);
}

// The library takes the ds64 data size even where the data chunk's own
// 32-bit size is valid; such a file is read through a view that shows the
// valid size in both places, so that the samples end where the chunk walk
// says the data chunk ends.
SNDFILE* open_library(const ReadOnlyFile& file, std::optional<PatchedView>& view, SF_INFO& info) {
    if (const auto fix = rf64_data_size_fix(file)) {
        view.emplace();
        view->file = &file;
        view->patch_offset = fix->field_offset;
        for (std::size_t i = 0; i < 8; ++i)
            view->patch[i] = static_cast<unsigned char>(fix->data_size >> (8 * i));
        static SF_VIRTUAL_IO io{&view_length, &view_seek, &view_read, &view_write, &view_tell};
        return sf_open_virtual(&io, SFM_READ, &info, &*view);
    }
    // The library closes the descriptor it was given when an open fails,
    // even when told to leave it open; another thread may have been handed
    // the same number by then. It gets a duplicate of its own to close.
    int own = -1;
    try {
        own = file.duplicate_descriptor();
    } catch (const std::system_error& e) {
        throw SampleReadError(e.code().message());
    }
    return sf_open_fd(own, SFM_READ, &info, SF_TRUE);
}

// libsndfile keeps the error of a failed open in one slot for the whole
// process: files opened on several threads at once would report each
// other's errors (or "No Error.").
std::mutex& sndfile_open_mutex() {
    static std::mutex mutex;
    return mutex;
}

ReadOnlyFile open_file(const std::filesystem::path& path) {
    try {
        return ReadOnlyFile(path);
    } catch (const std::system_error& e) {
        throw SampleReadError(e.code().message());
    }
}

// The library's container types that are WAV: plain, extensible and RF64.
bool is_wav_type(int format) {
    const int type = format & SF_FORMAT_TYPEMASK;
    return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64;
}

// The stored layout the raw reader can hand over, if any. Only containers whose
// data chunk holds plain interleaved samples, and only when the bytes are in
// the order this processor reads them (a RIFX file on a little-endian machine
// is not).
std::optional<RawSampleFormat> raw_layout(SNDFILE* handle, int format) {
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    if (!is_wav_type(format)) return std::nullopt;
    if (sf_command(handle, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE) return std::nullopt;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8: return RawSampleFormat::pcm8;
        case SF_FORMAT_PCM_16: return RawSampleFormat::pcm16;
        case SF_FORMAT_PCM_24: return RawSampleFormat::pcm24;
        case SF_FORMAT_PCM_32: return RawSampleFormat::pcm32;
        case SF_FORMAT_FLOAT: return RawSampleFormat::float32;
        case SF_FORMAT_DOUBLE: return RawSampleFormat::float64;
        default: return std::nullopt;
    }
}

// Only WAV containers are recordings: the library also reads AIFF, FLAC,
// Ogg, AU and more, whose metadata the chunk walk cannot see. The container
// id is checked as well as the library's verdict.
bool is_wav_container(const ReadOnlyFile& file, int format) {
    if (!is_wav_type(format)) return false;
    std::array<char, 4> id{};
    if (file.read_at(0, id.data(), id.size()) != id.size()) return false;
    return is_wav_container_id(std::string_view(id.data(), id.size()));
}

}  // namespace

SampleSource::SampleSource(const std::filesystem::path& path)
    : file_(open_file(path)), sndfile_(std::make_unique<SndfileHandle>()) {
    SF_INFO info{};
    {
        const std::lock_guard lock(sndfile_open_mutex());
        sndfile_->handle = open_library(file_, sndfile_->view, info);
        if (!sndfile_->handle) throw SampleReadError(sf_strerror(nullptr));
    }
    if (!is_wav_container(file_, info.format)) throw SampleReadError("not a WAV file");
    if (info.samplerate <= 0) throw SampleReadError("Sample rate is 0.");
    if (info.channels <= 0) throw SampleReadError("No channels.");
    sample_rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            encoding_ = Encoding::pcm;
            break;
        case SF_FORMAT_FLOAT:
            encoding_ = Encoding::float32;
            break;
        case SF_FORMAT_DOUBLE:
            encoding_ = Encoding::float64;
            break;
        default:
            encoding_ = Encoding::other;
            break;
    }
    raw_format_ = raw_layout(sndfile_->handle, info.format);
    file_.advise_sequential();
}

// Closing shares the library's process-wide state with opening.
SampleSource::SndfileHandle::~SndfileHandle() {
    if (!handle) return;
    const std::lock_guard lock(sndfile_open_mutex());
    sf_close(handle);
}

SampleSource::~SampleSource() = default;

std::size_t SampleSource::read(float* out, std::size_t max_frames) {
    const auto samples = max_frames * static_cast<std::size_t>(channels_);
    sf_count_t got = 0;
    switch (encoding_) {
        case Encoding::pcm: {
            // The library hands every PCM width over left-justified in 32 bits,
            // so one scale serves them all: 16-bit v arrives as v * 2^16 and
            // v * 2^16 / 2^31 is v / 32768, exactly.
            if (ints_.size() < samples) ints_.resize(samples);
            got = sf_readf_int(sndfile_->handle, ints_.data(), static_cast<sf_count_t>(max_frames));
            const auto n = static_cast<std::size_t>(got) * static_cast<std::size_t>(channels_);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(ints_[i]) * (1.0f / 2147483648.0f);
            break;
        }
        case Encoding::float64: {
            if (doubles_.size() < samples) doubles_.resize(samples);
            got = sf_readf_double(sndfile_->handle, doubles_.data(), static_cast<sf_count_t>(max_frames));
            const auto n = static_cast<std::size_t>(got) * static_cast<std::size_t>(channels_);
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(doubles_[i]);
            break;
        }
        case Encoding::float32:
        case Encoding::other:
            got = sf_readf_float(sndfile_->handle, out, static_cast<sf_count_t>(max_frames));
            break;
    }
    check_short_read(got, max_frames);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void SampleSource::seek(std::uint64_t frame) {
    if (frame > static_cast<std::uint64_t>(INT64_MAX) ||
        sf_seek(sndfile_->handle, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
        throw SampleReadError("Cannot seek to frame " + std::to_string(frame) + ".");
}

std::size_t SampleSource::raw_bytes_per_frame() const {
    return raw_format_ ? raw_bytes_per_sample(*raw_format_) * static_cast<std::size_t>(channels_) : 0;
}

std::size_t SampleSource::read_raw(unsigned char* out, std::size_t max_frames) {
    if (!raw_format_ || max_frames == 0) return 0;
    // The library stops at the frame count it worked out when it opened the
    // file (the data chunk, cut to what the file holds), as it does for
    // converted reads; whole frames only.
    const std::size_t frame_bytes = raw_bytes_per_frame();
    const sf_count_t got_bytes = sf_read_raw(sndfile_->handle, out,
                                             static_cast<sf_count_t>(max_frames * frame_bytes));
    const sf_count_t got = got_bytes > 0 ? got_bytes / static_cast<sf_count_t>(frame_bytes) : 0;
    check_short_read(got, max_frames);
    return static_cast<std::size_t>(got);
}

void SampleSource::check_short_read(std::int64_t got, std::size_t max_frames) const {
    if (got <= 0 || static_cast<std::size_t>(got) < max_frames) {
        if (sf_error(sndfile_->handle) != SF_ERR_NO_ERROR)
            throw SampleReadError(sf_strerror(sndfile_->handle));
    }
}

}  // namespace gapwarden

#include "sample_source.h"

#include <sndfile.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

namespace gapwarden {

struct SampleSource::SndfileHandle {
    SNDFILE* handle = nullptr;
    ~SndfileHandle() {
        if (handle) sf_close(handle);
    }
};

namespace {

ReadOnlyFile open_file(const std::filesystem::path& path) {
    try {
        return ReadOnlyFile(path);
    } catch (const std::system_error& e) {
        throw SampleReadError(e.code().message());
    }
}

// The stored layout the raw reader can hand over, if any. Only containers whose
// data chunk holds plain interleaved samples, and only when the bytes are in
// the order this processor reads them (a RIFX file on a little-endian machine
// is not).
std::optional<RawSampleFormat> raw_layout(SNDFILE* handle, int format) {
    if constexpr (std::endian::native != std::endian::little) return std::nullopt;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
            break;
        default:
            return std::nullopt;
    }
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

}  // namespace

SampleSource::SampleSource(const std::filesystem::path& path)
    : file_(open_file(path)), sndfile_(std::make_unique<SndfileHandle>()) {
    SF_INFO info{};
    sndfile_->handle = sf_open_fd(file_.descriptor(), SFM_READ, &info, SF_FALSE);
    if (!sndfile_->handle) throw SampleReadError(sf_strerror(nullptr));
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

// The fixture writer's files, read back through libsndfile: every other test
// trusts them to hold what they were asked to hold.

#include "wav_writer.h"

#include <vector>

#include <sndfile.h>

#include <gtest/gtest.h>

namespace gapwarden::test {
namespace {

TEST(WavWriter, LibsndfileReadsBackEveryLayout) {
    TempDir dir;
    // 1001 frames of 3 channels make an odd number of bytes at 8 bits (3003) and 24 bits (9009),
    // so those layouts also need a pad byte before the chunk that follows the data.
    Samples s = Samples::zeros(1001, 3);
    // Each channel holds something different, so swapped or shifted channels cannot compare equal.
    s.tone(0, 0, s.frames(), 0.5, 440.0, 44100).fill(1, 0, s.frames(), -0.25).fill(2, 10, 5, 0.75);
    struct Case {
        Encoding encoding;
        int format;
        double tolerance;  // half a step of the encoding
    };
    const Case cases[] = {
        {Encoding::pcm_u8, SF_FORMAT_PCM_U8, 0.5 / 128},    {Encoding::pcm16, SF_FORMAT_PCM_16, 0.5 / 32768},
        {Encoding::pcm24, SF_FORMAT_PCM_24, 0.5 / 8388608}, {Encoding::pcm32, SF_FORMAT_PCM_32, 0.5 / 2147483648.0},
        {Encoding::float32, SF_FORMAT_FLOAT, 1e-7},         {Encoding::float64, SF_FORMAT_DOUBLE, 0.0},
    };
    for (const bool rf64 : {false, true}) {
        for (const bool extensible : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << "rf64=" << rf64 << " extensible=" << extensible << " subtype=" << c.format);
                WavSpec spec;
                spec.rf64 = rf64;
                spec.extensible = extensible;
                spec.encoding = c.encoding;
                spec.sample_rate = 44100;
                // One chunk on either side of the samples: the data no longer starts at byte 44,
                // and a wrong data size or missing pad would misplace the chunk after it.
                spec.before_data.push_back(ixml_chunk(ixml_with_tracks({"A", "B", "C"}), 3));
                spec.after_data.push_back(bext_chunk(12345));
                const auto path = dir.file("x.wav");
                write_wav(path, spec, s);

                // libsndfile expects the format field to be zero when it opens a file for reading.
                SF_INFO info{};
                SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
                ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
                EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.format);
                // RF64 takes precedence: with both flags set, the container is still expected to
                // report as RF64.
                EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, rf64         ? SF_FORMAT_RF64
                                                            : extensible ? SF_FORMAT_WAVEX
                                                                         : SF_FORMAT_WAV);
                EXPECT_EQ(info.channels, 3);
                EXPECT_EQ(info.samplerate, 44100);
                // Fatal, because the buffer below is sized from the samples written and a larger
                // count would read past its end.
                ASSERT_EQ(info.frames, 1001);
                std::vector<double> back(s.values.size());
                // Counts frames, not values: 1001 here for 3003 doubles, with integer encodings
                // scaled to the -1 to 1 range of the source samples.
                EXPECT_EQ(sf_readf_double(f, back.data(), info.frames), info.frames);
                sf_close(f);
                for (std::size_t i = 0; i < back.size(); ++i) {
                    ASSERT_NEAR(back[i], s.values[i], c.tolerance) << "sample " << i;
                }
            }
        }
    }
}

TEST(WavWriter, RawValuesAreStoredAsGiven) {
    WavSpec spec;
    spec.encoding = Encoding::pcm24;
    // Negative values are stored in two's complement, so -2 becomes FE FF FF.
    const auto bytes = wav_bytes(spec, RawSamples::from_rows({{-2}, {0x123456}, {1}}));
    // 44-byte header, then 24-bit little-endian samples and the pad byte.
    ASSERT_EQ(bytes.size(), 44u + 9u + 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()),
              (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes[40], 9u);  // the data size does not count the pad byte
    // 54 bytes in all, less the 8 of the RIFF identifier and size field.
    EXPECT_EQ(bytes[4], 46u);  // nor does the container size leave it out
}

}  // namespace
}  // namespace gapwarden::test

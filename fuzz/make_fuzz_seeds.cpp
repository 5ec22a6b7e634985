// Writes the seed corpora for the fuzz targets: short recordings in the
// shapes the engine meets, valid and subtly broken.
//
//   make_fuzz_seeds DIR
//
// creates DIR/time_reference, DIR/track_names and DIR/analyse_file. The
// track name target takes the channel count from a first byte ahead of the
// file, so its seeds carry one. DIR/take_grouping holds folders of files as
// recorders name them (fuzz_take_grouping.cpp), and DIR/otio, DIR/edl,
// DIR/avid_markers and DIR/audacity_labels the same dropouts with plain and
// hostile names (fuzz_records.h).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_fields.h"
#include "wav_writer.h"

namespace fs = std::filesystem;
using namespace gapwarden::test;

namespace {

// A low rate keeps the seeds small: 20-sample windows, 15 of them to a
// dropout, a second of three 16-bit channels in 6 kB.
constexpr int RATE = 1000;

struct Seed {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint8_t channels_byte;
};

Samples three_channels_with_dropout(std::size_t frames = 1000) {
    Samples s = Samples::zeros(frames, 3);
    s.tone(0, 0, frames, 0.5, 50.0, RATE);
    s.tone(1, 0, frames, 0.25, 70.0, RATE);
    s.tone(2, 0, frames, 0.5, 90.0, RATE);
    s.silence(2, 300, 400);  // 0.4 s of silence on the first input
    return s;
}

Chunk odd_chunk(const std::string& id, std::size_t size, bool pad) {
    Chunk c{id, std::vector<std::uint8_t>(size, 0x41), std::nullopt, pad};
    return c;
}

std::vector<Seed> seeds() {
    std::vector<Seed> out;
    const std::string ixml3 = ixml_with_tracks({"MixL", "MixR", "Boom"});
    auto add = [&](std::string name, const WavSpec& spec, const Samples& s, std::uint8_t ch = 3) {
        out.push_back({std::move(name), wav_bytes(spec, s), ch});
    };
    const Samples audio = three_channels_with_dropout();

    {
        WavSpec spec;
        spec.sample_rate = RATE;
        spec.after_data = {bext_chunk(3600ull * RATE), ixml_chunk(ixml3, 7)};
        add("riff_pcm16_meta_after", spec, audio);
    }
    {
        WavSpec spec;
        spec.sample_rate = RATE;
        spec.before_data = {bext_chunk(42), ixml_chunk(ixml3)};
        add("riff_pcm16_meta_before", spec, audio);
    }
    {
        WavSpec spec;
        spec.rf64 = true;
        spec.sample_rate = RATE;
        spec.after_data = {bext_chunk(123456789), ixml_chunk(ixml3, 3)};
        add("rf64_meta_after", spec, audio);
    }
    const struct {
        const char* name;
        Encoding encoding;
        bool extensible;
    } encodings[] = {
        {"u8", Encoding::pcm_u8, false},       {"pcm24_ext", Encoding::pcm24, true},
        {"pcm32", Encoding::pcm32, false},     {"float32_ext", Encoding::float32, true},
        {"float64", Encoding::float64, false},
    };
    for (const auto& e : encodings) {
        WavSpec spec;
        spec.sample_rate = RATE;
        spec.encoding = e.encoding;
        spec.extensible = e.extensible;
        spec.after_data = {bext_chunk(7), ixml_chunk(ixml3)};
        add(std::string("riff_") + e.name, spec, three_channels_with_dropout(400));
    }
    {
        // Odd sizes: a padded and an unpadded odd chunk, an odd data size.
        WavSpec spec;
        spec.sample_rate = RATE;
        spec.encoding = Encoding::pcm_u8;
        spec.before_fmt = {odd_chunk("JUNK", 13, true)};
        spec.before_data = {odd_chunk("LIST", 5, false)};
        spec.after_data = {bext_chunk(99, 345), ixml_chunk(ixml_with_tracks({"A", " B ", "  "}))};
        add("odd_sizes", spec, three_channels_with_dropout(333));
    }
    {
        // Sizes that lie: data past the end, a huge chunk, rate 0, many channels.
        WavSpec spec;
        spec.sample_rate = RATE;
        spec.data_size_field = 0x7FFFFFF0u;
        add("data_past_end", spec, three_channels_with_dropout(200));
        WavSpec huge;
        huge.sample_rate = RATE;
        huge.before_data = {Chunk{"iXML", std::vector<std::uint8_t>(ixml3.begin(), ixml3.end()), 0xFFFFFFF0u, true}};
        add("ixml_claims_gigabytes", huge, three_channels_with_dropout(200));
        WavSpec zero_rate;
        zero_rate.fmt_sample_rate = 0;
        add("rate_zero", zero_rate, three_channels_with_dropout(100));
        WavSpec many;
        many.sample_rate = RATE;
        many.fmt_channels = 65535;
        add("channels_65535", many, three_channels_with_dropout(100));
        WavSpec fast;
        fast.fmt_sample_rate = 0x7FFFFFFF;
        add("rate_huge", fast, three_channels_with_dropout(100));
        WavSpec rf64_lie;
        rf64_lie.rf64 = true;
        rf64_lie.sample_rate = RATE;
        rf64_lie.ds64_data_size = 0xFFFFFFFFFFFFull;
        rf64_lie.after_data = {bext_chunk(5)};
        add("rf64_ds64_lies", rf64_lie, three_channels_with_dropout(100));
    }
    {
        // XML shapes: entities, a doctype, nesting, NUL padding and junk.
        const char* documents[] = {
            ("<?xml version=\"1.0\"?><!DOCTYPE B [<!ENTITY e \"Boom\">]>"
             "<BWFXML><TRACK_LIST><TRACK><NAME>&e;</NAME></TRACK><TRACK><NAME>&#x263A;</NAME>"
             "</TRACK></TRACK_LIST></BWFXML>"),
            ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><BWFXML><X><TRACK_LIST><TRACK>"
             "<NAME>L\xE9o</NAME></TRACK><TRACK><NAME><![CDATA[a<b]]></NAME></TRACK>"
             "</TRACK_LIST></X></BWFXML>"),
            "<TRACK_LIST><TRACK><NAME>root</NAME></TRACK></TRACK_LIST>",
            ("<BWFXML><TRACK_LIST><TRACK><NAME>x<I/>y</NAME><NAME>z</NAME></TRACK>"
             "<TRACK></TRACK><TRACK><NAME/></TRACK></TRACK_LIST><TRACK_LIST/></BWFXML>"),
            "<BWFXML><TRACK_LIST><TRACK><NAME>one</NAME></TRACK></TRACK_LIST></BWFXML>junk",
        };
        int i = 0;
        for (const char* xml : documents) {
            WavSpec spec;
            spec.sample_rate = RATE;
            spec.after_data = {ixml_chunk(xml, static_cast<std::size_t>(i % 3) * 2)};
            add("ixml_shape_" + std::to_string(i++), spec, three_channels_with_dropout(100));
        }
    }
    out.push_back({"empty", {}, 3});
    out.push_back({"riff_only", {'R', 'I', 'F', 'F'}, 3});
    {
        WavSpec spec;
        spec.container_id = "RIFX";
        add("rifx", spec, three_channels_with_dropout(100));
    }
    return out;
}

// A seed of records of fields.
struct TextSeed {
    std::string name;
    std::vector<std::vector<std::string>> records;
};

std::vector<std::uint8_t> text_seed_bytes(const TextSeed& seed) {
    std::string text;
    for (const auto& fields : seed.records) text += gapwarden::fuzz::record_text(fields);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Folders of files: folder, name, listed, channels, rate, frames, time
// reference, FAMILY_UID, unreadable, track names.
std::vector<TextSeed> take_seeds() {
    const auto file = [](std::string folder, std::string name, std::string listed, std::string channels,
                         std::string uid, std::vector<std::string> names, std::string unreadable = "0") {
        std::vector<std::string> fields{std::move(folder),   std::move(name), std::move(listed),
                                        std::move(channels), "48000",         "480000",
                                        "1728000000",        std::move(uid),  std::move(unreadable)};
        fields.insert(fields.end(), names.begin(), names.end());
        return fields;
    };
    return {
        {"eight_tracks_and_mix",
         {file("0", "A001_Tr1.WAV", "1", "1", "", {"Boom"}), file("0", "A001_Tr2.WAV", "1", "1", "", {"Lav1"}),
          file("0", "A001_Tr3.WAV", "1", "1", "", {"Lav2"}),
          file("0", "A001_TrL_R.WAV", "1", "2", "", {"MixL", "MixR"}),
          file("0", "A002.WAV", "1", "10", "", {"MixL", "MixR", "Boom", "", "", "", "", "", "", ""})}},
        {"family_uid_across_names",
         {file("0", "scene1_take1_1.wav", "1", "1", "UID-7", {"Boom"}),
          file("0", "other_name.wav", "1", "2", "UID-7", {"Mix-L", "Mix-R"}),
          file("1", "scene1_take1_1.wav", "1", "1", "UID-7", {"Boom"})}},
        {"mix_beside_the_listed_file",
         {file("0", "T3_Tr2.wav", "1", "1", "", {"Lav"}), file("0", "T3_TrL_R.wav", "0", "2", "", {"L", "R"}),
          file("0", "T3_Tr1.wav", "0", "1", "", {"Boom"}, "1")}},
        {"unreadable_and_hostile_names",
         {file("0", "take\x1b[2J_1.wav", "1", "1", "", {"\x1b]0;t\x07"}, "1"),
          file("0", "take\x1b[2J_2.wav", "1", "1", "", {"Lav\nTwo"}), file("2", "_Tr.wav", "1", "0", "", {})}},
    };
}

// Dropouts: file, track name, channel, first frame, length, window, sample
// rate, time reference, rate (index into RECORD_RATES), review mark.
std::vector<TextSeed> marker_seeds() {
    const std::string esc = "\x1b";
    return {
        {"one_card_at_25",
         {{"day1/A001.WAV", "Boom", "3", "48000", "24000", "960", "48000", "1728000000", "0", "0"},
          {"day1/A001.WAV", "Lav", "4", "96000", "14400", "960", "48000", "1728000000", "0", "1"},
          {"day1/A002.WAV", "", "5", "0", "960", "960", "48000", "1730880000", "0", "2"}}},
        {"drop_frame_near_midnight",
         {{"A001.WAV", "Boom", "3", "0", "48000", "960", "48000", "4147152000", "4", "0"},
          {"A001.WAV", "Boom", "3", "100000", "48000", "960", "48000", "4147152000", "4", "0"}}},
        {"two_rates",
         {{"a.wav", "Boom", "3", "0", "4800", "960", "48000", "0", "0", "0"},
          {"b.wav", "Boom", "3", "0", "4800", "800", "48000", "0", "2", "0"}}},
        {"hostile_names",
         {{"x|y/A\t001" + esc + "[2J.WAV", "Boom |M:x\r\n|C:Red", "3", "0", "4800", "960", "48000", "0", "0", "0"},
          {"X|Y/a\t001" + esc + "[2J.wav", "\xc3\x28 bad UTF-8", "200", "18446744073709551615", "9", "1", "384000",
           "18446744073709551615", "9", "0"},
          {"..", ".", "1", "0", "1", "1", "1", "0", "0", "0"},
          {"", "", "1", "0", "1", "1", "1", "0", "0", "0"}}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    for (const char* target : {"time_reference", "track_names", "analyse_file"}) fs::create_directories(dir / target);
    for (const Seed& seed : seeds()) {
        write_bytes(dir / "time_reference" / seed.name, seed.bytes);
        write_bytes(dir / "analyse_file" / seed.name, seed.bytes);
        std::vector<std::uint8_t> prefixed{seed.channels_byte};
        prefixed.insert(prefixed.end(), seed.bytes.begin(), seed.bytes.end());
        write_bytes(dir / "track_names" / seed.name, prefixed);
    }
    fs::create_directories(dir / "take_grouping");
    for (const TextSeed& seed : take_seeds()) write_bytes(dir / "take_grouping" / seed.name, text_seed_bytes(seed));
    for (const char* target : {"otio", "edl", "avid_markers", "audacity_labels"}) {
        fs::create_directories(dir / target);
        for (const TextSeed& seed : marker_seeds()) write_bytes(dir / target / seed.name, text_seed_bytes(seed));
    }
    return 0;
}

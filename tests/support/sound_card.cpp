// The generated card's takes and their files.
#include "sound_card.h"

#include <cmath>

#include "wav_writer.h"

namespace gapwarden::test {

namespace {

// Turns one in-memory table of takes into a folder of WAV files plus one text file with a WAV
// name. write_sound_card walks card_takes() and for each entry synthesises the audio, puts a bext
// chunk ahead of it and an iXML chunk behind it, and hands all three to write_wav. Times in the
// table are seconds and become frames through RATE. The headers take their rate from WavSpec's
// default, also 48000, so the two have to change together.
constexpr int RATE = 48000;

const std::vector<std::string> TRACKS = {"MixL", "MixR", "Boom", "Lav Anna", "Lav Ben", "Plant"};

// Works in one pass over the input, so an ampersand it inserts is not escaped again. Quotes stay
// as they are, which is enough for element text but not for attribute values.
std::string xml_text(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

std::string slate_ixml(const CardTake& take) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n<IXML_VERSION>2.0</IXML_VERSION>\n";
    xml += "<PROJECT>" + xml_text(CARD_PROJECT) + "</PROJECT>\n<SCENE>" + xml_text(take.scene) + "</SCENE>\n<TAKE>" +
           xml_text(take.take) + "</TAKE>\n<TAPE>" + CARD_ROLL + "</TAPE>\n<CIRCLED>" +
           (take.circled ? "TRUE" : "FALSE") + "</CIRCLED>\n";
    if (!take.note.empty()) xml += "<NOTE>" + xml_text(take.note) + "</NOTE>\n";
    if (!take.take_type.empty()) xml += "<TAKE_TYPE>" + take.take_type + "</TAKE_TYPE>\n";
    xml += "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG></SPEED>\n";
    xml += "<TRACK_LIST>\n<TRACK_COUNT>" + std::to_string(take.tracks.size()) + "</TRACK_COUNT>\n";
    // Both indexes count from 1, while CardDropout channels count from 0: a dropout on channel 3
    // belongs to the track written with CHANNEL_INDEX 4, "Lav Anna".
    for (std::size_t i = 0; i < take.tracks.size(); ++i)
        xml += "<TRACK><CHANNEL_INDEX>" + std::to_string(i + 1) + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" +
               std::to_string(i + 1) + "</INTERLEAVE_INDEX><NAME>" + xml_text(take.tracks[i]) + "</NAME></TRACK>\n";
    xml += "</TRACK_LIST>\n</BWFXML>\n";
    return xml;
}

Samples take_samples(const CardTake& take) {
    const auto frames = static_cast<std::size_t>(take.seconds * RATE);
    Samples s = Samples::zeros(frames, take.tracks.size());
    // The tones go in first because the dropouts and clipped stretches overwrite them. Each track
    // has its own pitch, 220 Hz times its number: 220, 440, 660 and so on.
    for (std::size_t c = 0; c < take.tracks.size(); ++c)
        s.tone(c, 0, frames, c < 2 ? 0.5 : 0.2, 220.0 * static_cast<double>(c + 1), RATE);
    for (const CardDropout& d : take.dropouts) {
        // Rounded, as a product such as 2.6 * 48000 may land just under the whole frame and a
        // plain cast would lose one.
        const auto first = static_cast<std::size_t>(std::lround(d.start_sec * RATE));
        const auto last = static_cast<std::size_t>(std::lround(d.end_sec * RATE));
        s.silence(d.channel, first, last - first);
    }
    for (const CardDropout& c : take.clipped) {
        const auto first = static_cast<std::size_t>(std::lround(c.start_sec * RATE));
        const auto last = static_cast<std::size_t>(std::lround(c.end_sec * RATE));
        // For example 3.0 to 3.001 s is frames 144000 to 144047, 48 samples that 16-bit PCM stores
        // as 32767.
        s.fill(c.channel, first, last - first, 1.0);
    }
    return s;
}

}  // namespace

const std::vector<CardTake>& card_takes() {
    // Built on the first call, which copies TRACKS; a call from another file's static initialiser
    // could come before TRACKS is constructed.
    static const std::vector<CardTake> takes = {
        {"A012T03.WAV",
         "12",
         "3",
         true,
         "12",
         "good for sound",
         "",
         36000.0,
         8.0,
         TRACKS,
         {{3, 2.0, 2.6}, {5, 5.0, 6.2}}},
        {"A012T04.WAV", "12", "4", false, "12", "", "", 36130.0, 6.0, TRACKS, {}},
        {"A013T01.WAV",
         "13",
         "1",
         false,
         "13A",
         "plane overhead",
         "",
         36300.0,
         6.0,
         TRACKS,
         {{2, 1.0, 1.5}},
         {{4, 3.0, 3.001}}},
        {"A014T01 <b>&\"'.WAV",
         "<i>14</i>",
         "1",
         false,
         "<i>14</i>",
         "</td><img src=x onerror=alert(1)>",
         "FALSE_START",
         36540.0,
         4.0,
         {"MixL", "MixR", "<script>alert(1)</script>", "Lav & Co"},
         {{2, 0.5, 1.4}}},
    };
    return takes;
}

void write_sound_card(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const CardTake& take : card_takes()) {
        WavSpec spec;
        const std::string description = "sSCENE=" + take.bext_scene + "\r\nsTAKE=" + take.take +
                                        "\r\nsTAPE=" + CARD_ROLL + "\r\nsCIRCLED=" + (take.circled ? "TRUE" : "FALSE") +
                                        "\r\n";
        // The time reference counts samples since midnight: 36000 s * 48000 = 1728000000 for a
        // take at 10:00:00.
        spec.before_data.push_back(bext_chunk(static_cast<std::uint64_t>(take.start_sec * RATE),
                                              BextTexts{description, CARD_RECORDER, CARD_DATE}));
        spec.after_data.push_back(ixml_chunk(slate_ixml(take)));
        write_wav(folder / take.file, spec, take_samples(take));
    }
    write_text(folder / CARD_BROKEN_FILE, "not a recording\n");
}

}  // namespace gapwarden::test

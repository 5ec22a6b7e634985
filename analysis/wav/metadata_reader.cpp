// Reading bext and iXML from the chunk walk, with expat for the XML.
#include "analysis/wav/metadata_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <expat.h>

#include "analysis/text/ascii_text.h"
#include "analysis/text/number_text.h"
#include "analysis/text/utf8_text.h"
#include "analysis/wav/file_access.h"
#include "analysis/wav/riff_chunks.h"

namespace gapwarden {

std::string channel_label(std::size_t channel_number) { return "Ch " + std::to_string(channel_number); }

namespace {

// The bext TimeReference, when the file has a bext chunk with one.
std::optional<std::uint64_t> stated_time_reference(const ByteSource& bytes, const ChunkList& chunks) {
    const auto& bext = chunks.find(ChunkId::bext);
    if (!bext) return std::nullopt;
    // The chunk's declared size is not checked: a short bext yields whatever
    // lies BEXT_TIME_REFERENCE_OFFSET bytes past its start.
    std::array<unsigned char, 8> field{};
    if (read_held(bytes, bext->data_offset + BEXT_TIME_REFERENCE_OFFSET, field.data(), field.size()) != field.size())
        return std::nullopt;
    return le64(field.data());
}

std::uint64_t time_reference_of(const ByteSource& bytes, const ChunkList& chunks) {
    return stated_time_reference(bytes, chunks).value_or(0);
}

// An iXML document is a few kilobytes; one holding more than this is not a
// recorder's and is not parsed, which bounds the time and memory a hostile
// file can cost. Padding after the document does not count: recorders
// reserve room behind it for later edits.
constexpr std::uint64_t MAX_IXML_BYTES = std::uint64_t{16} << 20;

// Recorders nest iXML three or four levels deep. Expat keeps every open
// element, so a bound on the nesting bounds its memory (some hundred bytes a
// level); no document that means anything comes near this.
constexpr std::size_t MAX_XML_DEPTH = 10000;

// The take's slate elements, direct children of the document's root.
enum class Slate { project, scene, take, tape, circled, note, take_type, wild_track, false_start, no_good, count };
constexpr std::array<std::string_view, static_cast<std::size_t>(Slate::count)> SLATE_ELEMENTS = {
    "PROJECT", "SCENE", "TAKE", "TAPE", "CIRCLED", "NOTE", "TAKE_TYPE", "WILD_TRACK", "FALSE_START", "NO_GOOD"};
using SlateTexts = std::array<std::optional<std::string>, static_cast<std::size_t>(Slate::count)>;

constexpr std::size_t MAX_SLATE_TEXT_BYTES = 64 * 1024;

// Collects, while expat walks the document, the TRACK_LIST/TRACK/NAME and
// CHANNEL_INDEX texts, the SPEED/TIMECODE_RATE and TIMECODE_FLAG texts,
// the FILE_SET/FAMILY_UID text and the first of each slate element. The results are only
// handed out once the whole document has parsed.
class IxmlCollector {
public:
    IxmlCollector(XML_Parser parser, std::size_t n_channels)
        : parser_(parser), names_(n_channels), channel_indices_(n_channels) {}

    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char**) {
        static_cast<IxmlCollector*>(self)->start(name);
    }
    static void XMLCALL on_end(void* self, const XML_Char*) { static_cast<IxmlCollector*>(self)->end(); }
    static void XMLCALL on_text(void* self, const XML_Char* text, int length) {
        auto* collector = static_cast<IxmlCollector*>(self);
        if (!collector->text_open_) return;
        collector->text_.append(text, static_cast<std::size_t>(length));
        // A slate text is a few words; one longer than this is no recorder's
        // and is dropped, so a hostile one costs no more memory than this.
        if (collector->capture_ == Field::slate && collector->text_.size() > MAX_SLATE_TEXT_BYTES) {
            collector->text_.clear();
            collector->text_open_ = false;
        }
    }

    // Entry i is set when the i-th TRACK had a NAME with text.
    const std::vector<std::optional<std::string>>& names() const { return names_; }
    // Entry i is set when the i-th TRACK had a CHANNEL_INDEX with text.
    const std::vector<std::optional<std::string>>& channel_indices() const { return channel_indices_; }
    const std::optional<std::string>& family_uid() const { return family_uid_; }
    const std::optional<std::string>& timecode_rate() const { return timecode_rate_; }
    const std::optional<std::string>& timecode_flag() const { return timecode_flag_; }
    const SlateTexts& slate() const { return slate_; }
    // Bytes of the document up to its root element's end tag, once passed.
    std::optional<std::uint64_t> document_bytes() const { return document_bytes_; }

private:
    enum class Field { none, name, channel_index, rate, flag, family_uid, slate };

    void start(std::string_view name) {
        ++depth_;
        if (depth_ > MAX_XML_DEPTH) {
            XML_StopParser(parser_, XML_FALSE);  // the parse then fails
            return;
        }
        // Any child element ends the leading text that is being captured.
        text_open_ = false;
        if (open_section(name) || start_slate(name) || start_family_uid(name)) return;
        start_in_track_list(name);
        start_in_speed(name);
    }

    // The track list, the speed element and the file set, each the first
    // one found; the document's root element itself is never taken as the
    // list or the speed element.
    bool open_section(std::string_view name) {
        if (list_depth_ == 0 && depth_ >= 2 && name == "TRACK_LIST") {
            list_depth_ = depth_;
            return true;
        }
        if (speed_depth_ == 0 && depth_ >= 2 && name == "SPEED") {
            speed_depth_ = depth_;
            return true;
        }
        // The file set is a direct child of the root element.
        if (depth_ == 2 && name == "FILE_SET" && !file_set_seen_) {
            file_set_seen_ = true;
            in_file_set_ = true;
            return true;
        }
        return false;
    }

    // A slate element, a direct child of the root, the first of its name.
    bool start_slate(std::string_view name) {
        if (depth_ != 2) return false;
        for (std::size_t i = 0; i < SLATE_ELEMENTS.size(); ++i) {
            if (name != SLATE_ELEMENTS[i] || slate_seen_[i]) continue;
            slate_seen_[i] = true;
            slate_index_ = i;
            begin_capture(Field::slate);
            return true;
        }
        return false;
    }

    bool start_family_uid(std::string_view name) {
        if (!in_file_set_ || depth_ != 3 || name != "FAMILY_UID" || family_uid_seen_) return false;
        family_uid_seen_ = true;
        begin_capture(Field::family_uid);
        return true;
    }

    void start_in_track_list(std::string_view name) {
        if (list_depth_ == 0 || list_closed_) return;
        if (depth_ == list_depth_ + 1) {
            in_track_ = name == "TRACK";
            if (in_track_) {
                ++tracks_seen_;
                name_seen_ = false;
                channel_index_seen_ = false;
            }
        } else if (depth_ == list_depth_ + 2 && in_track_ && tracks_seen_ <= names_.size()) {
            // Only a track's first NAME and CHANNEL_INDEX count.
            if (name == "NAME" && !name_seen_) {
                name_seen_ = true;
                begin_capture(Field::name);
            } else if (name == "CHANNEL_INDEX" && !channel_index_seen_) {
                channel_index_seen_ = true;
                begin_capture(Field::channel_index);
            }
        }
    }

    void start_in_speed(std::string_view name) {
        if (speed_depth_ == 0 || speed_closed_ || depth_ != speed_depth_ + 1) return;
        if (name == "TIMECODE_RATE" && !rate_seen_) {
            rate_seen_ = true;
            begin_capture(Field::rate);
        } else if (name == "TIMECODE_FLAG" && !flag_seen_) {
            flag_seen_ = true;
            begin_capture(Field::flag);
        }
    }

    void end() {
        if (capture_ != Field::none && depth_ == capture_depth_) {
            if (!text_.empty()) {
                switch (capture_) {
                    case Field::name: names_[tracks_seen_ - 1] = strip_white_space(text_); break;
                    case Field::channel_index: channel_indices_[tracks_seen_ - 1] = strip_white_space(text_); break;
                    case Field::family_uid: family_uid_ = strip_white_space(text_); break;
                    case Field::rate: timecode_rate_ = strip_white_space(text_); break;
                    case Field::flag: timecode_flag_ = strip_white_space(text_); break;
                    case Field::slate: slate_[slate_index_] = strip_white_space(text_); break;
                    case Field::none: break;
                }
            }
            capture_ = Field::none;
            text_open_ = false;
        }
        if (list_depth_ != 0 && !list_closed_) {
            if (depth_ == list_depth_) list_closed_ = true;
            if (depth_ == list_depth_ + 1) in_track_ = false;
        }
        if (speed_depth_ != 0 && depth_ == speed_depth_) speed_closed_ = true;
        if (in_file_set_ && depth_ == 2) in_file_set_ = false;
        --depth_;
        if (depth_ == 0) document_bytes_ = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_));
    }

    void begin_capture(Field field) {
        capture_ = field;
        text_open_ = true;
        capture_depth_ = depth_;
        text_.clear();
    }

    XML_Parser parser_;
    std::vector<std::optional<std::string>> names_;
    std::vector<std::optional<std::string>> channel_indices_;
    std::optional<std::string> family_uid_;
    std::optional<std::string> timecode_rate_;
    std::optional<std::string> timecode_flag_;
    SlateTexts slate_;
    std::array<bool, SLATE_ELEMENTS.size()> slate_seen_{};
    std::size_t slate_index_ = 0;
    std::optional<std::uint64_t> document_bytes_;
    std::size_t depth_ = 0;
    std::size_t list_depth_ = 0;  // 0 until the first TRACK_LIST is found
    bool list_closed_ = false;
    bool in_track_ = false;  // inside a direct TRACK child of the list
    std::size_t tracks_seen_ = 0;
    bool name_seen_ = false;
    bool channel_index_seen_ = false;
    bool file_set_seen_ = false;  // only the first FILE_SET counts
    bool in_file_set_ = false;
    bool family_uid_seen_ = false;
    std::size_t speed_depth_ = 0;  // 0 until the first SPEED is found
    bool speed_closed_ = false;
    bool rate_seen_ = false;
    bool flag_seen_ = false;
    Field capture_ = Field::none;  // the element whose leading text is wanted
    bool text_open_ = false;       // no child element of it has started yet
    std::size_t capture_depth_ = 0;
    std::string text_;
};

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

struct IxmlFindings {
    std::vector<std::optional<std::string>> names;
    std::vector<std::optional<std::string>> channel_indices;
    std::optional<std::string> family_uid;
    std::optional<std::string> timecode_rate;
    std::optional<std::string> timecode_flag;
    SlateTexts slate;
};

// Hands text to expat (final: the last of it) and empties it; fed counts
// the bytes handed over. False, with problem saying why, when the parse fails
// or the document grows past MAX_IXML_BYTES.
bool feed_expat(XML_Parser parser, const IxmlCollector& collector, std::string& text, bool final, std::uint64_t& fed,
                std::string& problem) {
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), final) == XML_STATUS_ERROR) {
        const XML_Error code = XML_GetErrorCode(parser);
        problem = code == XML_ERROR_ABORTED ? "nested deeper than " + std::to_string(MAX_XML_DEPTH) + " levels"
                                            : std::string(XML_ErrorString(code)) + " at line " +
                                                  std::to_string(XML_GetCurrentLineNumber(parser));
        return false;
    }
    fed += text.size();
    text.clear();
    // Only the document counts towards the limit, not what follows it.
    if (collector.document_bytes().value_or(fed) <= MAX_IXML_BYTES) return true;
    problem = "larger than " + std::to_string(MAX_IXML_BYTES >> 20) + " MiB";
    return false;
}

// Reads the iXML chunk in pieces and feeds it to expat as repaired UTF-8.
// NUL bytes are held back until something else follows them: trailing NUL
// padding is dropped, while a NUL with text after it can never be part of an
// XML document, so the parse fails there without holding the run in memory.
// Returns nullopt when the text does not parse, and problem says why.
std::optional<IxmlFindings> parse_ixml(const ByteSource& file, const ChunkLocation& chunk, std::size_t n_channels,
                                       std::string& problem) {
    // Never read more than the file holds, whatever the size field claims.
    const std::uint64_t available = chunk.data_offset < file.size() ? file.size() - chunk.data_offset : 0;
    std::uint64_t remaining = std::min(chunk.size, available);
    std::uint64_t offset = chunk.data_offset;

    // Forcing UTF-8 overrides any encoding the XML declaration names: the
    // bytes have already been decoded as UTF-8. Expat's limits on entity
    // expansion stay on as built.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return std::nullopt;
    IxmlCollector collector(parser.get(), n_channels);
    XML_SetUserData(parser.get(), &collector);
    XML_SetElementHandler(parser.get(), &IxmlCollector::on_start, &IxmlCollector::on_end);
    XML_SetCharacterDataHandler(parser.get(), &IxmlCollector::on_text);

    constexpr std::size_t PIECE = 1 << 20;
    std::string raw(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, remaining)), '\0');
    Utf8Repairer repairer;
    std::string text;
    std::uint64_t held_nuls = 0;
    std::uint64_t fed = 0;

    const auto feed = [&](bool final) { return feed_expat(parser.get(), collector, text, final, fed, problem); };
    const auto nul_inside = [&] {
        problem = "a NUL byte inside the document";
        return std::nullopt;
    };

    while (remaining > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), remaining));
        const std::size_t got = read_held(file, offset, raw.data(), want);
        if (got == 0) break;
        offset += got;
        remaining -= got;
        std::string repaired;
        repairer.feed(std::string_view(raw.data(), got), repaired);
        const std::size_t content_end = repaired.find_last_not_of('\0');
        if (content_end == std::string::npos) {
            held_nuls += repaired.size();
            continue;
        }
        if (held_nuls > 0 || repaired.find('\0') < content_end) return nul_inside();
        text.append(repaired, 0, content_end + 1);
        held_nuls = repaired.size() - content_end - 1;
        if (!feed(false)) return std::nullopt;
    }
    repairer.finish(text);  // a sequence cut off at the end of the chunk
    if (!text.empty() && held_nuls > 0) return nul_inside();
    if (!feed(true)) return std::nullopt;
    return IxmlFindings{collector.names(),         collector.channel_indices(), collector.family_uid(),
                        collector.timecode_rate(), collector.timecode_flag(),   collector.slate()};
}

std::vector<std::string> default_names(std::size_t n_channels) {
    std::vector<std::string> names;
    names.reserve(n_channels);
    for (std::size_t i = 0; i < n_channels; ++i) names.push_back(channel_label(i + 1));
    return names;
}

// Digits only, nothing around them: from_chars takes no sign or blank for
// an unsigned type and nothing at all from an empty text.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// TIMECODE_RATE as recorders write it, "24000/1001" or "25/1"; a plain
// number is taken as well. TIMECODE_FLAG "DF" marks drop-frame.
std::optional<FrameRate> stated_frame_rate(const std::optional<std::string>& rate_text,
                                           const std::optional<std::string>& flag_text) {
    if (!rate_text) return std::nullopt;
    const bool drop_frame = flag_text && equals_ignoring_case(*flag_text, "df");
    const std::string_view text = *rate_text;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        const auto numerator = whole_number(strip_white_space(text.substr(0, slash)));
        const auto denominator = whole_number(strip_white_space(text.substr(slash + 1)));
        if (!numerator || !denominator) return std::nullopt;
        return FrameRate::from_fraction(*numerator, *denominator, drop_frame);
    }
    const std::optional<double> value = parse_number(text);
    if (!value) return std::nullopt;
    return FrameRate::from_number(*value, drop_frame);
}

// ---------------------------------------------------------------------------
// The facts of a sound report

// Text from a fixed-size field: up to its first NUL, repaired as UTF-8 and
// trimmed; nothing when that leaves it empty.
std::optional<std::string> field_text(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string repaired;
    Utf8Repairer repairer;
    repairer.feed(bytes, repaired);
    repairer.finish(repaired);
    std::string text = strip_white_space(repaired);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// TRUE or FALSE as recorders write a flag (YES, NO, 1 and 0 taken too, in any case).
std::optional<bool> flag_value(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    for (const char* yes : {"true", "yes", "1"})
        if (equals_ignoring_case(*text, yes)) return true;
    for (const char* no : {"false", "no", "0"})
        if (equals_ignoring_case(*text, no)) return false;
    return std::nullopt;
}

// The slate keys the bext Description's lines carry, in the order of the
// first SLATE_ELEMENTS.
constexpr std::array<std::string_view, 6> BEXT_KEYS = {"PROJECT", "SCENE", "TAKE", "TAPE", "CIRCLED", "NOTE"};

struct BextTexts {
    std::array<std::optional<std::string>, BEXT_KEYS.size()> slate;
    std::optional<std::string> originator;
    std::optional<std::string> date;
};

// An OriginationDate as recorders write it, "2018-12-31" or "2019:01:01",
// as YYYY-MM-DD; any other text as it is.
std::string date_text(std::string text) {
    const auto digits = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i)
            if (text[i] < '0' || text[i] > '9') return false;
        return true;
    };
    if (text.size() == 10 && digits(0, 4) && digits(5, 2) && digits(8, 2) && text[4] == text[7] &&
        (text[4] == '-' || text[4] == ':' || text[4] == '/' || text[4] == '.')) {
        text[4] = '-';
        text[7] = '-';
    }
    return text;
}

// The bext Description's KEY=value lines, as recorders write them: with a
// lower-case s, g or z before the key (sSCENE=, gSCENE=, zSCENE=) or none
// (SCENE=); lines end in CR, LF or both. The first line with a value counts
// for each key. The Originator names the recorder.
BextTexts bext_texts(const ByteSource& bytes, const ChunkList& chunks) {
    BextTexts texts;
    const auto& bext = chunks.find(ChunkId::bext);
    if (!bext) return texts;
    // Description (256 bytes), Originator (32), OriginatorReference (32) and
    // OriginationDate (10), within the chunk.
    std::array<char, 330> field{};
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bext->size, field.size()));
    const std::size_t got = read_held(bytes, bext->data_offset, field.data(), want);
    const std::string_view held(field.data(), got);
    if (got > 256) texts.originator = field_text(held.substr(256, 32));
    if (got > 320)
        if (std::optional<std::string> date = field_text(held.substr(320))) texts.date = date_text(std::move(*date));
    const std::optional<std::string> description = field_text(held.substr(0, std::min<std::size_t>(got, 256)));
    if (!description) return texts;
    std::string_view rest = *description;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals);
        if (key.size() > 1 && (key[0] == 's' || key[0] == 'g' || key[0] == 'z')) key.remove_prefix(1);
        for (std::size_t i = 0; i < BEXT_KEYS.size(); ++i) {
            if (key != BEXT_KEYS[i] || texts.slate[i]) continue;
            std::string value = strip_white_space(line.substr(equals + 1));
            if (!value.empty()) texts.slate[i] = std::move(value);
        }
    }
    return texts;
}

constexpr std::uint16_t FMT_PCM = 1;
constexpr std::uint16_t FMT_FLOAT = 3;
constexpr std::uint16_t FMT_EXTENSIBLE = 0xFFFE;

// The bits per sample and the encoding the fmt chunk gives (an extensible
// header's valid bits and SubFormat).
void read_sample_format(const ByteSource& bytes, const ChunkList& chunks, SoundReportFacts& facts) {
    const auto& fmt = chunks.find(ChunkId::fmt);
    if (!fmt) return;
    std::array<unsigned char, 26> field{};
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(fmt->size, field.size()));
    const std::size_t got = read_held(bytes, fmt->data_offset, field.data(), want);
    if (got < 16) return;
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(field[at] | field[at + 1] << 8); };
    std::uint16_t tag = u16(0);
    std::uint16_t bits = u16(14);
    if (tag == FMT_EXTENSIBLE && got >= 26) {
        if (const std::uint16_t valid = u16(18); valid != 0) bits = valid;
        tag = u16(24);
    }
    if (bits != 0) facts.bit_depth = bits;
    if (tag == FMT_PCM) {
        facts.sample_format = "PCM";
    } else if (tag == FMT_FLOAT) {
        facts.sample_format = "float";
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "format 0x%04X", static_cast<unsigned>(tag));
        facts.sample_format = text;
    }
}

// The slate from the iXML where it gives a value, else from the bext
// Description; each fact both give differently is noted.
void settle_slate(const SlateTexts& ixml, const BextTexts& bext, SoundReportFacts& facts) {
    const auto text_fact = [&](Slate element, std::size_t bext_key, const char* label) {
        const std::optional<std::string> from_ixml = non_empty(ixml[static_cast<std::size_t>(element)]);
        const std::optional<std::string>& from_bext = bext.slate[bext_key];
        if (from_ixml && from_bext && *from_ixml != *from_bext)
            facts.disagreements.push_back(std::string(label) + ": iXML " + *from_ixml + ", bext " + *from_bext);
        return from_ixml ? from_ixml : from_bext;
    };
    facts.project = text_fact(Slate::project, 0, "project");
    facts.tape = text_fact(Slate::tape, 3, "roll");
    facts.scene = text_fact(Slate::scene, 1, "scene");
    facts.take = text_fact(Slate::take, 2, "take");
    const std::optional<bool> circled_ixml = flag_value(non_empty(ixml[static_cast<std::size_t>(Slate::circled)]));
    const std::optional<bool> circled_bext = flag_value(bext.slate[4]);
    if (circled_ixml && circled_bext && *circled_ixml != *circled_bext)
        facts.disagreements.push_back(std::string("circled: iXML ") + (*circled_ixml ? "TRUE" : "FALSE") + ", bext " +
                                      (*circled_bext ? "TRUE" : "FALSE"));
    facts.circled = circled_ixml ? circled_ixml : circled_bext;
    facts.take_type = non_empty(ixml[static_cast<std::size_t>(Slate::take_type)]);
    if (!facts.take_type) {
        std::string flags;
        for (const Slate flag : {Slate::no_good, Slate::false_start, Slate::wild_track}) {
            if (flag_value(ixml[static_cast<std::size_t>(flag)]) != true) continue;
            if (!flags.empty()) flags += ',';
            flags += SLATE_ELEMENTS[static_cast<std::size_t>(flag)];
        }
        if (!flags.empty()) facts.take_type = flags;
    }
    facts.note = text_fact(Slate::note, 5, "note");
    facts.recorder = bext.originator;
    facts.date = bext.date;
}

// Reads everything. A read error (the disk failing under the file) is
// thrown as std::system_error, a file cut short since it was opened as
// BytesCutShort: names and times of day that could not be read are not the
// file's, and must not pass for them. Anything else wrong with
// the metadata leaves the defaults in place.
RecordingMetadata metadata_of(const ByteSource& bytes, const ChunkList& chunks, std::size_t n_channels) {
    RecordingMetadata metadata;
    metadata.track_names = default_names(n_channels);
    metadata.named.assign(n_channels, false);
    metadata.channel_indices.assign(n_channels, std::nullopt);
    // Only little-endian containers carry the metadata as recorders write it.
    if (chunks.container() == Container::rifx) return metadata;
    const std::optional<std::uint64_t> time_reference = stated_time_reference(bytes, chunks);
    metadata.time_reference = time_reference.value_or(0);
    metadata.facts.has_time_reference = time_reference.has_value();
    read_sample_format(bytes, chunks, metadata.facts);
    const BextTexts bext = bext_texts(bytes, chunks);
    const auto& chunk = chunks.find(ChunkId::ixml);
    std::optional<IxmlFindings> found;
    if (chunk) {
        std::string problem;
        try {
            found = parse_ixml(bytes, *chunk, n_channels, problem);
        } catch (const std::system_error&) {
            throw;
        } catch (const BytesCutShort&) {
            throw;
        } catch (const std::exception& e) {
            found.reset();  // the defaults stand
            problem = e.what();
        }
        if (!found) metadata.ixml_problem = problem.empty() ? "it does not parse" : problem;
    }
    settle_slate(found ? found->slate : SlateTexts{}, bext, metadata.facts);
    if (!found) return metadata;
    for (std::size_t i = 0; i < n_channels; ++i) {
        if (const auto& name = found->names[i]) metadata.track_names[i] = *name;
        metadata.named[i] = found->names[i].has_value();
        // A track number the recorder counts from 1.
        if (const auto& index = found->channel_indices[i])
            if (const auto number = whole_number(*index); number && *number > 0) metadata.channel_indices[i] = *number;
    }
    metadata.family_uid = found->family_uid.value_or("");
    metadata.frame_rate = stated_frame_rate(found->timecode_rate, found->timecode_flag);
    return metadata;
}

// The metadata of a file opened by path, every failure absorbed.
std::optional<RecordingMetadata> metadata_at(const std::filesystem::path& filepath, std::size_t n_channels) {
    try {
        const ReadOnlyFile file(filepath);
        const std::optional<ChunkList> chunks = ChunkList::walk(file);
        if (!chunks) return std::nullopt;
        return metadata_of(file, *chunks, n_channels);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

RecordingMetadata read_recording_metadata(const ByteSource& bytes, const ChunkList& chunks, std::size_t n_channels) {
    return metadata_of(bytes, chunks, n_channels);
}

std::uint64_t read_time_reference(const ByteSource& bytes, const ChunkList& chunks) {
    return chunks.container() == Container::rifx ? 0 : time_reference_of(bytes, chunks);
}

std::uint64_t read_bwf_time_reference(const std::filesystem::path& filepath) {
    const auto metadata = metadata_at(filepath, 0);
    return metadata ? metadata->time_reference : 0;
}

std::vector<std::string> read_ixml_track_names(const std::filesystem::path& filepath, std::size_t n_channels) {
    auto metadata = metadata_at(filepath, n_channels);
    return metadata ? std::move(metadata->track_names) : default_names(n_channels);
}

}  // namespace gapwarden

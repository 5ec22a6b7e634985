#include "metadata_reader.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "file_access.h"
#include "riff_chunks.h"
#include "utf8_text.h"

namespace gapwarden {

std::string channel_label(std::size_t channel_index) {
    return "Ch " + std::to_string(channel_index + 1);
}

std::uint64_t read_bwf_time_reference(const std::filesystem::path& filepath) {
    try {
        const ReadOnlyFile file(filepath);
        const auto bext = find_first_chunk(file, "bext");
        if (!bext) return 0;
        // TimeReference sits after Description, Originator, OriginatorReference,
        // OriginationDate and OriginationTime. The chunk's declared size is not
        // checked: a short bext yields whatever lies 338 bytes past its start.
        std::array<unsigned char, 8> field{};
        if (file.read_at(bext->data_offset + 338, field.data(), field.size()) != field.size())
            return 0;
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | field[static_cast<std::size_t>(i)];
        return value;
    } catch (const std::exception&) {
        return 0;
    }
}

namespace {

// An iXML chunk is a few kilobytes; one holding more than this is not a
// recorder's and is not parsed, which bounds the time and memory a hostile
// file can cost.
constexpr std::uint64_t MAX_IXML_BYTES = std::uint64_t{16} << 20;

// Recorders nest iXML a few levels deep. Deeper documents are refused: the
// parser keeps every open element, so nesting is where memory would grow
// fastest.
constexpr std::size_t MAX_XML_DEPTH = 256;

// Collects TRACK_LIST/TRACK/NAME texts while expat walks the document. Names
// are only handed out once the whole document has parsed.
class TrackListCollector {
public:
    TrackListCollector(XML_Parser parser, std::size_t n_channels)
        : parser_(parser), names_(n_channels) {}

    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char**) {
        static_cast<TrackListCollector*>(self)->start(name);
    }
    static void XMLCALL on_end(void* self, const XML_Char*) {
        static_cast<TrackListCollector*>(self)->end();
    }
    static void XMLCALL on_text(void* self, const XML_Char* text, int length) {
        auto* collector = static_cast<TrackListCollector*>(self);
        if (collector->capturing_) collector->text_.append(text, static_cast<std::size_t>(length));
    }

    // Entry i is set when the i-th TRACK had a NAME with text.
    const std::vector<std::optional<std::string>>& names() const { return names_; }

private:
    void start(std::string_view name) {
        ++depth_;
        if (depth_ > MAX_XML_DEPTH) {
            XML_StopParser(parser_, XML_FALSE);  // the parse then fails
            return;
        }
        // Any child element ends the NAME's leading text.
        if (capturing_ && depth_ > name_depth_) capturing_ = false;
        if (list_depth_ == 0) {
            // The document's root element itself is never taken as the list.
            if (depth_ >= 2 && name == "TRACK_LIST") list_depth_ = depth_;
            return;
        }
        if (list_closed_) return;
        if (depth_ == list_depth_ + 1 && name == "TRACK") {
            ++tracks_seen_;
            name_seen_ = false;
        } else if (depth_ == list_depth_ + 2 && name == "NAME" && !name_seen_ &&
                   tracks_seen_ > 0 && tracks_seen_ <= names_.size()) {
            name_seen_ = true;  // only a track's first NAME counts
            capturing_ = true;
            name_depth_ = depth_;
            text_.clear();
        }
    }

    void end() {
        if (list_depth_ != 0 && !list_closed_) {
            if (depth_ == name_depth_ && name_depth_ != 0) {
                if (!text_.empty()) names_[tracks_seen_ - 1] = strip_white_space(text_);
                capturing_ = false;
                name_depth_ = 0;
            } else if (depth_ == list_depth_) {
                list_closed_ = true;
            }
        }
        --depth_;
    }

    XML_Parser parser_;
    std::vector<std::optional<std::string>> names_;
    std::size_t depth_ = 0;
    std::size_t list_depth_ = 0;  // 0 until the first TRACK_LIST is found
    bool list_closed_ = false;
    std::size_t tracks_seen_ = 0;
    bool name_seen_ = false;
    bool capturing_ = false;
    std::size_t name_depth_ = 0;
    std::string text_;
};

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Reads the iXML chunk in pieces and feeds it to expat as repaired UTF-8.
// NUL bytes are held back until something else follows them: trailing NUL
// padding is dropped, NULs inside the text reach the parser and fail it.
// Returns the collected names, or nullopt when the text does not parse.
std::optional<std::vector<std::optional<std::string>>> parse_ixml(const ReadOnlyFile& file,
                                                                  const ChunkLocation& chunk,
                                                                  std::size_t n_channels) {
    // Never read more than the file holds, whatever the size field claims.
    const std::uint64_t available =
        chunk.data_offset < file.size() ? file.size() - chunk.data_offset : 0;
    std::uint64_t remaining = std::min(chunk.size, available);
    if (remaining > MAX_IXML_BYTES) return std::nullopt;
    std::uint64_t offset = chunk.data_offset;

    // Forcing UTF-8 overrides any encoding the XML declaration names: the
    // bytes have already been decoded as UTF-8. Expat's limits on entity
    // expansion stay on as built.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) return std::nullopt;
    TrackListCollector collector(parser.get(), n_channels);
    XML_SetUserData(parser.get(), &collector);
    XML_SetElementHandler(parser.get(), &TrackListCollector::on_start, &TrackListCollector::on_end);
    XML_SetCharacterDataHandler(parser.get(), &TrackListCollector::on_text);

    constexpr std::size_t PIECE = 1 << 20;
    std::string raw(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, remaining)), '\0');
    Utf8Repairer repairer;
    std::string text;
    std::size_t held_nuls = 0;

    auto feed = [&](bool final) {
        if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), final) ==
            XML_STATUS_ERROR)
            return false;
        text.clear();
        return true;
    };

    while (remaining > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), remaining));
        const std::size_t got = file.read_at(offset, raw.data(), want);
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
        text.append(held_nuls, '\0');
        text.append(repaired, 0, content_end + 1);
        held_nuls = repaired.size() - content_end - 1;
        if (!feed(false)) return std::nullopt;
    }
    repairer.finish(text);  // a sequence cut off at the end of the chunk
    if (!text.empty()) text.insert(0, held_nuls, '\0');
    if (!feed(true)) return std::nullopt;
    return collector.names();
}

}  // namespace

std::vector<std::string> read_ixml_track_names(const std::filesystem::path& filepath,
                                               std::size_t n_channels) {
    std::vector<std::string> names;
    names.reserve(n_channels);
    for (std::size_t i = 0; i < n_channels; ++i) names.push_back(channel_label(i));
    try {
        const ReadOnlyFile file(filepath);
        const auto chunk = find_first_chunk(file, "iXML");
        if (!chunk) return names;
        const auto found = parse_ixml(file, *chunk, n_channels);
        if (!found) return names;
        for (std::size_t i = 0; i < n_channels; ++i)
            if (const auto& name = (*found)[i]) names[i] = *name;
    } catch (const std::exception&) {
        // Any failure leaves every default in place.
    }
    return names;
}

}  // namespace gapwarden

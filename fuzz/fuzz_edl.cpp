// The EDL marker writer on dropouts with hostile names (fuzz_records.h):
// dropouts at two frame rates are refused; otherwise each list is ASCII,
// has its two header lines and, per event (one for each frame some exported
// dropout starts on, at most 999 a list, every list but the last full), an
// event line of eight fields numbered with three digits, a locator line and
// a comment line with its colour; every other line is blank or starts with
// "* ", so no name breaks a line or a field or adds an event.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/report/marker_exports.h"
#include "fuzz_input.h"
#include "fuzz_marker_checks.h"
#include "fuzz_records.h"

using namespace gapwarden;
using gapwarden::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MarkerInput input =
        fuzz::read_marker_input(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> lists;
    try {
        lists = edl_marker_lists(input.records, "Dropouts");
    } catch (const MixedFrameRates&) {
        return 0;
    }
    const std::size_t exported = marker_records(input.records).size();
    std::size_t all_events = 0;
    for (std::size_t part = 0; part < lists.size(); ++part) {
        const std::string& text = lists[part];
        const std::string title =
            part == 0 ? "TITLE: Dropouts\nFCM: " : "TITLE: Dropouts (" + std::to_string(part + 1) + ")\nFCM: ";
        fuzz::expect_no_controls(text, "\n", "a control character in the EDL");
        if (text.rfind(title, 0) != 0) fail("the EDL does not open with its title and FCM");
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) fail("a byte outside ASCII in the EDL");
        std::size_t events = 0;
        std::size_t at = text.find('\n', text.find('\n') + 1) + 1;  // after the two header lines
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) fail("a line without its end");
            const std::string_view line(text.data() + at, end - at);
            if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
                ++events;
                std::size_t fields = 0;
                for (std::size_t i = 0; i < line.size(); ++i)
                    if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) ++fields;
                if (fields != 8) fail("an event line without eight fields");
                if (line.size() < 4 || line[3] != ' ') fail("an event number not of three digits");
            } else if (!line.empty() && line.substr(0, 2) != "* ") {
                fail("a line that is neither an event nor a comment");
            }
            at = end + 1;
        }
        if (events > EDL_MAX_EVENTS || (part + 1 < lists.size() && events != EDL_MAX_EVENTS))
            fail("a list that is not full before the next");
        if (fuzz::occurrences(text, "\n") != 2 + 4 * events) fail("not four lines per event");
        if (fuzz::occurrences(text, "\n* LOC: ") != events) fail("not a locator per event");
        if (fuzz::occurrences(text, " |C:ResolveColorRed |M:") != events) fail("a name adds or breaks a marker field");
        all_events += events;
    }
    if ((exported == 0) != (all_events == 0) || all_events > exported) fail("not an event per start frame");
    return 0;
}

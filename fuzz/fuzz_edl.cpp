// The EDL marker writer on dropouts with hostile names (fuzz_records.h):
// dropouts at two frame rates are refused; otherwise the list has its two
// header lines and, per dropout exported, an event line and a comment line
// with its colour, and no name breaks a line or a field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/marker_exports.h"
#include "fuzz_input.h"
#include "fuzz_marker_checks.h"
#include "fuzz_records.h"

using namespace gapwarden;
using gapwarden::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MarkerInput input =
        fuzz::read_marker_input(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string text;
    try {
        text = edl_markers_text(input.records, "Dropouts");
    } catch (const MixedFrameRates&) {
        return 0;
    }
    const std::size_t exported = marker_records(input.records).size();
    fuzz::expect_no_controls(text, "\n", "a control character in the EDL");
    if (text.rfind("TITLE: Dropouts\nFCM: ", 0) != 0) fail("the EDL does not open with its title and FCM");
    if (fuzz::occurrences(text, "\n") != 2 + 3 * exported) fail("not three lines per exported dropout");
    if (fuzz::occurrences(text, " |C:ResolveColorRed |M:") != exported) fail("a name adds or breaks a marker field");
    return 0;
}

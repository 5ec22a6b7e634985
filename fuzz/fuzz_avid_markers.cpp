// The Avid marker list writer on dropouts with hostile names
// (fuzz_records.h): dropouts at two frame rates are refused; otherwise one
// CRLF-ended line per dropout exported, each of six tab-separated fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/report/marker_exports.h"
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
        text = avid_markers_text(input.records);
    } catch (const MixedFrameRates&) {
        return 0;
    }
    const std::size_t exported = marker_records(input.records).size();
    fuzz::expect_no_controls(text, "\t\r\n", "a control character in the marker list");
    if (fuzz::occurrences(text, "\r\n") != exported || fuzz::occurrences(text, "\n") != exported)
        fail("not one CRLF-ended line per exported dropout");
    if (fuzz::occurrences(text, "\t") != 5 * exported) fail("a name adds or breaks a field");
    return 0;
}

// The OpenTimelineIO writer on dropouts with hostile names (fuzz_records.h):
// what it writes must be one JSON document, valid UTF-8, a Timeline.1 with
// one red marker per dropout exported.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/report/marker_exports.h"
#include "fuzz_input.h"
#include "fuzz_records.h"

using namespace gapwarden;
using gapwarden::fuzz::fail;

namespace {

// Walks the whole tree by recursion. A marker's own members are searched too, so the count does
// not depend on where the writer nests its markers.
std::size_t markers_in(const nlohmann::json& node) {
    std::size_t count = 0;
    if (node.is_object()) {
        if (node.value("OTIO_SCHEMA", "") == "Marker.2") ++count;
        for (const auto& [key, value] : node.items()) count += markers_in(value);
    } else if (node.is_array()) {
        for (const auto& value : node) count += markers_in(value);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::MarkerInput input =
        fuzz::read_marker_input(std::string_view(reinterpret_cast<const char*>(data), size));
    const TimelineRate rate = timeline_rate(input.files, input.records);
    const std::string text = otio_timeline_text(input.files, input.records, "Dropouts", rate.rate);
    // Checked ahead of the parse, which also rejects bad UTF-8 and would report it as broken JSON
    // instead.
    if (!fuzz::is_valid_utf8(text)) fail("the timeline is not valid UTF-8");
    // With exceptions off, a syntax error, or text after the document, comes back as a discarded
    // value.
    const nlohmann::json timeline = nlohmann::json::parse(text, nullptr, false);
    if (timeline.is_discarded()) fail("the timeline is not one JSON document");
    if (timeline.value("OTIO_SCHEMA", "") != "Timeline.1") fail("the document is not a Timeline.1");
    // The expected count comes from marker_records, not from input.records, so that dropouts left
    // out of the export are not missed here.
    if (markers_in(timeline) != marker_records(input.records).size()) fail("not one marker per exported dropout");
    return 0;
}

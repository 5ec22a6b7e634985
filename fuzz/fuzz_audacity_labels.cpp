// The Audacity label writer on dropouts with hostile names
// (fuzz_records.h): one file per recording, each name a file name of its
// own (no folder, no clash in any letter case), and one
// "start<TAB>end<TAB>label" line per dropout exported.

#include <cstddef>
#include <cstdint>
#include <set>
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
    const std::vector<LabelFile> files = audacity_label_files(input.records);
    std::set<std::string> names;
    std::size_t lines = 0;
    for (const LabelFile& file : files) {
        if (file.name.empty() || file.name.find('/') != std::string::npos || file.name.find('\0') != std::string::npos)
            fail("a label file's name is not one file name");
        std::string lower = file.name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!names.insert(lower).second) fail("two label files share a name");
        fuzz::expect_no_controls(file.text, "\t\n", "a control character in a label file");
        const std::size_t file_lines = fuzz::occurrences(file.text, "\n");
        if (file_lines == 0) fail("a label file without labels");
        if (fuzz::occurrences(file.text, "\t") != 2 * file_lines) fail("a label adds or breaks a field");
        lines += file_lines;
    }
    if (lines != marker_records(input.records).size()) fail("not one label per exported dropout");
    return 0;
}

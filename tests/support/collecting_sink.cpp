// Keeping what the scan reports.
#include "collecting_sink.h"

namespace gapwarden::test {

std::vector<std::string> CollectingSink::texts() const {
    std::vector<std::string> out;
    for (const LogLine& line : lines) out.push_back(line.text);
    return out;
}

}  // namespace gapwarden::test

// Keeping what the scan reports.
#include "collecting_sink.h"

#include <algorithm>
#include <stdexcept>

namespace gapwarden::test {

// Answers questions about a scan from what the sink kept, walking its lists in the order reported,
// so the answers are complete once run_scan has returned.
std::vector<std::string> CollectingSink::texts() const {
    std::vector<std::string> out;
    for (const LogLine& line : lines) out.push_back(line.text);
    return out;
}

// The reference points into sink.files, so it must not outlive this card or a change to that
// vector.
const ScannedFile& ScannedCard::file(const std::string& rel) const {
    for (const ScannedFile& f : sink.files)
        if (f.rel == rel) return f;
    throw std::runtime_error("not scanned: " + rel);
}

std::vector<std::string> ScannedCard::verdicts() const {
    std::vector<std::string> all;
    for (const ScannedFile& f : sink.files) all.push_back(f.rel + " " + verdict_name(verdict_of(f.analysis)));
    return all;
}

bool ScannedCard::logged(const std::string& line) const {
    const std::vector<std::string> texts = sink.texts();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
}

}  // namespace gapwarden::test

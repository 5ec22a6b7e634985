// The marks a user gives findings on review (reviewed, false alarm), kept in
// the user's data folder, off the card, so that a rescan of the same files
// finds them again: the window writes them, the window and the command read
// them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis/record/dropout_record.h"

namespace gapwarden {

// What a finding is known by across scans. Nothing in it depends on where
// the card is mounted or which of its folders was scanned: the file's own
// name (its last component, in its own bytes), the recording's sample rate
// and bext time reference, the channel's shown number (the recorder's track
// number for a file of a take), the kind of finding and the run's first
// frame and end.
struct FindingKey {
    std::string file;
    int sample_rate = 0;
    std::uint64_t time_reference = 0;
    std::size_t channel = 0;
    FindingKind kind = FindingKind::dropout;
    std::uint64_t first_frame = 0;
    std::uint64_t end_frame = 0;
    auto operator<=>(const FindingKey&) const = default;
};
FindingKey finding_key(const DropoutRecord& record);

// A store that cannot be read as one: what() names the file and the fault;
// code() is the system's reason when the file could not be opened or read,
// and empty for a broken one.
class ReviewMarksUnreadable : public std::runtime_error {
public:
    explicit ReviewMarksUnreadable(const std::string& what, std::error_code code = {})
        : std::runtime_error(what), code_(code) {}
    std::error_code code() const { return code_; }

private:
    std::error_code code_;
};

class ReviewMarks {
public:
    ReviewMark mark_of(const FindingKey& key) const;
    ReviewMark mark_of(const DropoutRecord& record) const {
        return marks_.empty() ? ReviewMark::none : mark_of(finding_key(record));
    }
    // ReviewMark::none takes the mark away.
    void set(const FindingKey& key, ReviewMark mark);
    // Gives each record the mark kept for it (none where nothing is kept).
    void apply(std::vector<DropoutRecord>& records) const;

    bool empty() const { return marks_.empty(); }
    std::size_t size() const { return marks_.size(); }

    // The store's JSON text, and the marks read back from it. A name that is
    // not valid UTF-8, or holds '%' or a control character, is kept with
    // those bytes as %XX, so that every name comes back byte for byte.
    // parse throws ReviewMarksUnreadable naming source.
    std::string text() const;
    static ReviewMarks parse(std::string_view text, const std::string& source);

private:
    std::map<FindingKey, ReviewMark> marks_;
};

// Where the user's marks are kept: review-marks.json in the gapwarden folder
// of $XDG_DATA_HOME, or of ~/.local/share when that is unset or not an
// absolute path. Empty when there is no home to keep them in.
std::filesystem::path review_marks_path();

// The marks kept in store: none when it does not exist. Throws
// ReviewMarksUnreadable for a store that cannot be read or is broken.
ReviewMarks load_review_marks(const std::filesystem::path& store);

// Reads the store again, applies changes to it and saves it (a temporary
// file renamed into place), holding a lock beside it meanwhile so that two
// windows do not lose each other's marks. Returns the marks now kept.
// Refuses (std::runtime_error) a store inside one of the folders given: the
// scanned folders, which must never be written into. Throws
// ReviewMarksUnreadable for a broken store, which is left as it is, and
// std::system_error when the store cannot be written.
ReviewMarks update_review_marks(const std::filesystem::path& store,
                                const std::vector<std::pair<FindingKey, ReviewMark>>& changes,
                                const std::vector<std::filesystem::path>& keep_out_of = {});

}  // namespace gapwarden

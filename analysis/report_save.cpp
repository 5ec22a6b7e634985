// The checks on a report's target and the save through a temporary file.
#include "analysis/report_save.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include "analysis/file_access.h"
#include "analysis/riff_chunks.h"
#include "analysis/scan_roots.h"

namespace gapwarden {

namespace {

[[noreturn]] void fail_for(const std::filesystem::path& target, std::error_code code) {
    throw std::system_error(code, target.string());
}

[[noreturn]] void fail_for(const std::filesystem::path& target, const std::system_error& e) {
    fail_for(target, e.code());
}

[[noreturn]] void refuse_recording(const std::filesystem::path& target) {
    throw ReportTargetRefused(target.string() + " is a recording; choose another name.");
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

bool writable(const std::filesystem::path& path, void (*check)(const std::filesystem::path&)) {
    try {
        check(path);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

WriteTarget checked_target(const std::filesystem::path& target) {
    if (named_as_wav(target)) refuse_recording(target);
    WriteTarget found;
    try {
        found = inspect_write_target(target);
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
    using Kind = WriteTarget::Kind;
    const bool regular_file =
        found.kind == Kind::regular || (found.kind == Kind::descriptor && found.descriptor_regular);
    if (regular_file || found.kind == Kind::absent) {
        if (named_as_wav(found.resolved)) refuse_recording(target);
    }
    if (regular_file && is_wav_container_id(read_head(found.resolved, 4))) refuse_recording(target);
    // Whether the save can be made at all is found now, not after the scan.
    try {
        switch (found.kind) {
            case Kind::regular:
                // Replaced beside it, or written in place when only the file
                // may be written.
                if (!writable(folder_of(found.resolved), check_folder_writable)) check_file_writable(found.resolved);
                break;
            case Kind::absent: {
                const std::filesystem::path parent = folder_of(found.resolved);
                std::error_code ec;
                const auto status = std::filesystem::status(parent, ec);
                if (ec) fail_for(target, ec);
                if (!std::filesystem::is_directory(status))
                    fail_for(target, std::make_error_code(std::errc::not_a_directory));
                check_folder_writable(parent);
                break;
            }
            case Kind::stream: check_file_writable(found.resolved); break;
            case Kind::descriptor:  // open for writing, or inspect would have said so
                break;
            case Kind::directory: fail_for(target, std::make_error_code(std::errc::is_a_directory));
            case Kind::other:  // a disk written over with a report is lost
                fail_for(target, std::make_error_code(std::errc::operation_not_permitted));
        }
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
    return found;
}

void save_through_descriptor(const std::filesystem::path& target, const WriteTarget& found, const ReportBytes& bytes) {
    try {
        write_to_descriptor(found.descriptor, bytes(is_terminal_descriptor(found.descriptor)));
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
}

void save_in_place(const std::filesystem::path& target, const std::filesystem::path& name, const std::string* made,
                   const ReportBytes& bytes) {
    try {
        InPlaceFile file(name);
        file.write_and_close(made ? *made : bytes(file.is_terminal()));
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
}

}  // namespace

void check_report_target(const std::filesystem::path& target) { checked_target(target); }

void save_report(const std::filesystem::path& target, const ReportBytes& bytes) {
    const WriteTarget found = checked_target(target);
    switch (found.kind) {
        case WriteTarget::Kind::descriptor:
            // The program's own standard output or another file it was handed
            // open: replacing the file would take the report away from it, and
            // a log opened for appending keeps what it held.
            save_through_descriptor(target, found, bytes);
            return;
        case WriteTarget::Kind::stream:
            // Replacing /dev/null or a pipe with a regular file would break
            // whatever else uses it.
            save_in_place(target, found.resolved, nullptr, bytes);
            return;
        default: break;
    }
    const std::string text = bytes(false);

    // A name beside the target that no other export picks at the same time.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path temp = found.resolved;
    temp += ".tmp-" + std::to_string(stamp) + "-" + std::to_string(counter++);

    const bool replacing = found.kind == WriteTarget::Kind::regular;
    UnfinishedFileGuard guard(temp);
    try {
        write_new_file(temp, text, replacing ? found.mode : 0666);
    } catch (const std::system_error& e) {
        forget_unfinished_file();
        const bool folder_closed =
            e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted;
        if (!(replacing && folder_closed)) fail_for(target, e);
        save_in_place(target, found.resolved, &text, bytes);
        return;
    }
    std::error_code ec;
    std::filesystem::rename(temp, found.resolved, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        fail_for(target, ec);
    }
}

}  // namespace gapwarden

#include "scan.h"

#include <cmath>
#include <exception>
#include <system_error>

#include "number_text.h"
#include "utf8_text.h"
#include "wav_discovery.h"

namespace gapwarden {

CheckedInput check_scan_input(const std::string& folder_text, const std::string& fps_text) {
    CheckedInput checked;
    const std::string folder = strip_white_space(folder_text);
    if (folder.empty()) {
        checked.problem = InputProblem::no_folder;
        return checked;
    }
    checked.input.folder = std::filesystem::path(folder);
    std::error_code ec;
    if (!std::filesystem::is_directory(checked.input.folder, ec)) {
        checked.problem = InputProblem::folder_not_found;
        return checked;
    }
    const std::optional<FrameRate> fps = parse_frame_rate(fps_text);
    if (!fps) {
        checked.problem = InputProblem::invalid_fps;
        return checked;
    }
    checked.input.fps = *fps;
    return checked;
}

std::string input_problem_text(InputProblem problem, const std::string& folder_text) {
    switch (problem) {
        case InputProblem::no_folder: return messages::NO_FOLDER;
        case InputProblem::folder_not_found:
            return std::string(messages::FOLDER_NOT_FOUND) + "\n" + strip_white_space(folder_text);
        case InputProblem::invalid_fps: return messages::INVALID_FPS;
    }
    return {};
}

namespace {

// Anything but a failed read or a cancelled scan becomes a note, and the scan
// goes on with the next file.
FileAnalysis analyse_guarded(const std::filesystem::path& file, const FrameRate& fps,
                             const ProgressCallback& progress, const std::stop_token& stop,
                             BlockBuffer& buffer) {
    try {
        return analyse_file(file, fps, progress, stop, &buffer);
    } catch (const AnalysisCancelled&) {
        throw;
    } catch (const std::exception& e) {
        FileAnalysis failed;
        failed.notes.push_back(messages::could_not_analyse(e.what()));
        return failed;
    } catch (...) {
        FileAnalysis failed;
        failed.notes.push_back(messages::could_not_analyse("unknown error"));
        return failed;
    }
}

}  // namespace

bool run_scan(const std::filesystem::path& folder, const FrameRate& fps, ScanSink& sink,
              std::stop_token stop) {
    const std::vector<std::filesystem::path> files = find_wav_files(folder);
    if (stop.stop_requested()) return false;
    if (files.empty()) {
        sink.log_line(messages::no_wav_files());
        sink.finished();
        return true;
    }
    const std::size_t n = files.size();
    sink.log_line(messages::scan_start(n, fps));

    std::vector<DropoutRecord> all;
    BlockBuffer buffer;
    for (std::size_t i = 0; i < n; ++i) {
        if (stop.stop_requested()) return false;
        const std::string rel = relative_to(files[i], folder).string();
        sink.progress_label(messages::scanning_label(i + 1, n, files[i].filename().string()));

        const auto file_progress = [&sink, &stop, i, n](double frac) {
            // The analysis notices a stop only between blocks; say nothing more meanwhile.
            if (stop.stop_requested()) return;
            sink.progress_value((static_cast<double>(i) + frac) / static_cast<double>(n) * 100.0);
        };
        FileAnalysis analysis;
        try {
            analysis = analyse_guarded(files[i], fps, file_progress, stop, buffer);
        } catch (const AnalysisCancelled&) {
            return false;
        }
        sink.progress_value(static_cast<double>(i + 1) / static_cast<double>(n) * 100.0);

        for (const std::string& note : analysis.notes) sink.log_line(messages::file_note(note));
        if (!analysis.skipped.empty()) sink.log_line(messages::skipped_channels(analysis.skipped));
        if (!analysis.dropouts.empty()) {
            sink.log_line(messages::file_with_dropouts(rel, analysis.dropouts.size()));
            for (DropoutRecord& record : analysis.dropouts) {
                record.file = rel;
                all.push_back(record);
                sink.record(record);
            }
        } else {
            sink.log_line(messages::file_ok(rel));
        }
        sink.file_done(ScannedFile{rel, std::move(analysis)});
    }

    const std::size_t total = all.size();
    sink.results(std::move(all));
    sink.log_line(messages::scan_end(total, n));
    sink.summary(messages::summary(total), total > 0);
    sink.progress_label(messages::scan_complete_label());
    sink.finished();
    return true;
}

}  // namespace gapwarden

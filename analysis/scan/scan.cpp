// The scan's conductor: list the roots, group the takes, analyse, report in order.
#include "analysis/scan/scan.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <system_error>
#include <utility>

#include "analysis/analyse/analyse_take.h"
#include "analysis/scan/folder_takes.h"
#include "analysis/scan/takes.h"
#include "analysis/scan/wav_discovery.h"
#include "analysis/text/ascii_text.h"
#include "analysis/text/utf8_text.h"
#include "analysis/wav/file_access.h"

namespace gapwarden {

// Checks the folder and frame-rate texts and, in a separate step, runs a whole scan over the
// listed files. The listing becomes units, each a single file or a take of several; worker jobs
// analyse the units, and a report step hands the results to the sink in listing order. Jobs and
// report step share the grouping and the kept-open files, so a file's folder must be grouped
// before its unit is looked up, and a file is marked done only after its report. The tally is
// changed in the report step, not in the jobs. A stopped scan returns nothing and skips the
// closing lines.
CheckedInput check_scan_input(const std::string& folder_text, const std::string& fps_text) {
    CheckedInput checked;
    const std::string folder = strip_white_space(folder_text);
    if (folder.empty()) {
        checked.problem = InputProblem::no_folder;
        return checked;
    }
    checked.input.folder = std::filesystem::path(folder);
    // With an error code the test does not throw: a path that cannot be examined gives false and
    // is reported as not found, just like a path to a plain file.
    std::error_code ec;
    if (!std::filesystem::is_directory(checked.input.folder, ec)) {
        checked.problem = InputProblem::folder_not_found;
        return checked;
    }
    // Read last, so when both texts are bad the folder's problem is the one returned.
    const std::optional<FrameRate> fps = parse_frame_rate(fps_text);
    if (!fps) {
        checked.problem = InputProblem::invalid_fps;
        return checked;
    }
    checked.input.fps = *fps;
    return checked;
}

// The folder text is stripped here the same way as in check_scan_input, so the message shows the
// path that was looked up and not the raw text. Only folder_not_found uses folder_text.
std::string input_problem_text(InputProblem problem, const std::string& folder_text) {
    switch (problem) {
        case InputProblem::no_folder: return messages::NO_FOLDER;
        case InputProblem::folder_not_found:
            return std::string(messages::FOLDER_NOT_FOUND) + "\n" + escape_controls(strip_white_space(folder_text));
        case InputProblem::invalid_fps: return messages::INVALID_FPS;
    }
    // Each enumerator returns above, so only a value outside the enum gets here.
    return {};
}

// The order of the tests is the rule: the first that holds wins. An analysis with one note and
// three dropouts is not_checked, though report_file still hands over its three dropouts. The
// take_mix role is tested before the input count, so a mix file with no inputs is not mistaken for
// no_inputs. A file with both dropouts and faults goes by its dropouts.
FileVerdict verdict_of(const FileAnalysis& analysis) {
    if (!analysis.notes.empty()) return FileVerdict::not_checked;
    if (analysis.role == FileRole::take_mix)
        return analysis.faults.empty() ? FileVerdict::take_mix : FileVerdict::faults;
    if (analysis.inputs == 0) return FileVerdict::no_inputs;
    if (!analysis.dropouts.empty()) return FileVerdict::dropouts;
    if (!analysis.faults.empty()) return FileVerdict::faults;
    // inputs is above zero here, which matters: with zero inputs and nothing skipped the
    // comparison would hold too. With 4 inputs, 4 skipped gives all_unused and 3 skipped gives
    // clean.
    return analysis.skipped.size() >= analysis.inputs ? FileVerdict::all_unused : FileVerdict::clean;
}

// Each enumerator has a fixed name here. A new verdict needs its own case, or it falls through to
// the empty text at the end.
const char* verdict_name(FileVerdict verdict) {
    switch (verdict) {
        case FileVerdict::clean: return "clean";
        case FileVerdict::dropouts: return "dropouts";
        case FileVerdict::not_checked: return "not_checked";
        case FileVerdict::no_inputs: return "no_inputs";
        case FileVerdict::take_mix: return "take_mix";
        case FileVerdict::all_unused: return "all_unused";
        case FileVerdict::faults: return "faults";
    }
    return "";
}

namespace {

// Anything but a failed read or a cancelled scan becomes a note on each of
// the unit's files, and the scan goes on with the next unit.
std::vector<FileAnalysis> analyse_guarded(const ScanItems& items, const ScanUnit& unit, const FrameRate& fps,
                                          const DetectionSettings& detection, const ProgressCallback& progress,
                                          const std::stop_token& stop, BlockBuffer& buffer, std::size_t max_open,
                                          const OpenBytes& open) {
    // Gives one analysis per file of a take, or one for a single file, because report_unit indexes
    // the result by the file's place in the unit. Each carries the same note, which makes
    // verdict_of answer not_checked for all of them.
    const auto failed = [&](const std::string& reason) {
        std::vector<FileAnalysis> all(unit.is_take() ? unit.files.size() : 1);
        for (FileAnalysis& analysis : all) analysis.notes.push_back(messages::could_not_analyse(reason));
        return all;
    };
    try {
        if (!unit.is_take())
            return {analyse_file(items[unit.items.front()].path, fps, detection, progress, stop, &buffer, open)};
        std::vector<std::filesystem::path> paths;
        for (const TakeFile& file : unit.files) paths.push_back(file.path);
        // A problem already found while the take was put together ends the unit here, before
        // analyse_take is called.
        if (unit.problem) return failed(*unit.problem);
        return analyse_take(paths, unit.roles, fps, detection, progress, stop, &buffer, max_open, open);
    } catch (const AnalysisCancelled&) {
        // Must come before the other handlers: the catch-all would turn a cancel into notes, and
        // the scan would go on as if the files had failed.
        throw;
    } catch (const std::exception& e) {
        return failed(e.what());
    } catch (...) {
        return failed("unknown error");
    }
}

// The take a file belongs to, as its reports name it.
struct TakeOf {
    std::string name;
    std::string id;
    std::string mix_file;
};

// A file's reports, once every file before it has been reported. Under auto,
// a file that states no frame rate is counted in files_without_rate, which
// the scan's end says once.
void report_file(ScanSink& sink, const ScanItem& item, const FrameRate& fps, FileAnalysis analysis, const TakeOf& take,
                 ScanTally& tally, std::size_t& files_without_rate) {
    // The name comes from the listing; the analysis does not supply it. It is stamped on every
    // record below before the sink sees it.
    const std::string& rel = item.rel;
    for (const std::string& note : analysis.notes) sink.log_line(messages::file_note(note));
    if (!analysis.skipped.empty()) {
        std::vector<std::string> names;
        for (const SkippedChannel& skipped : analysis.skipped) names.push_back(skipped.track_name);
        sink.log_line(messages::skipped_channels(names));
    }
    // Slot 0 holds the dropouts and the other slots are indexed by the fault's kind, so a kind's
    // value must stay below 4. Two dropouts and three faults of kind 1 give 2, 3, 0, 0.
    std::vector<std::size_t> counts(4, 0);
    counts[0] = analysis.dropouts.size();
    for (const DropoutRecord& fault : analysis.faults) ++counts[static_cast<std::size_t>(fault.kind)];
    for (std::size_t k = 0; k < counts.size(); ++k) tally.findings[k] += counts[k];
    const bool faults = !analysis.faults.empty();
    // Only not_checked and no_inputs have tallies of their own here; the dropouts and findings are
    // added outside the switch, whatever the verdict.
    switch (verdict_of(analysis)) {
        case FileVerdict::not_checked:
            ++tally.files_not_checked;
            sink.log_line(messages::file_not_checked(rel));
            break;
        case FileVerdict::dropouts:
            // With faults present as well, the line lists the counts of every kind; otherwise the
            // number of dropouts is enough.
            sink.log_line(faults ? messages::file_with_findings(rel, counts)
                                 : messages::file_with_dropouts(rel, analysis.dropouts.size()));
            break;
        case FileVerdict::faults: sink.log_line(messages::file_with_findings(rel, counts)); break;
        case FileVerdict::clean: sink.log_line(messages::file_ok(rel)); break;
        case FileVerdict::no_inputs:
            ++tally.files_without_inputs;
            sink.log_line(messages::file_no_inputs(rel));
            break;
        case FileVerdict::take_mix: sink.log_line(messages::file_take_mix(rel, take.name)); break;
        case FileVerdict::all_unused: sink.log_line(messages::file_all_unused(rel)); break;
    }
    // Dropouts found before a file failed are still dropouts.
    tally.dropouts += analysis.dropouts.size();
    // The loop changes the records in place, so the copies inside the ScannedFile passed to
    // file_done carry the file name too.
    for (DropoutRecord& record : analysis.dropouts) {
        record.file = rel;
        sink.record(record);
    }
    for (DropoutRecord& record : analysis.faults) {
        record.file = rel;
        sink.finding(record);
    }
    for (const std::string& remark : analysis.remarks) sink.log_line(messages::file_remark(remark));
    // An analysis without a format gets none of these lines, and such a file is not counted as one
    // that states no rate.
    if (const std::optional<RecordingFormat>& format = analysis.format) {
        if (const auto line = messages::frame_rate_advice(fps, format->recorded_rate)) sink.log_line(*line);
        if (fps.is_auto() && !format->recorded_rate) ++files_without_rate;
        if (const auto line = messages::shorter_than_header(format->frames, format->header_frames, format->sample_rate))
            sink.log_line(*line);
        if (format->ixml_problem) sink.log_line(messages::ixml_not_read(*format->ixml_problem));
        // Coverage is looked at only inside the format block, because its lines need the sample
        // rate.
        if (const std::optional<TakeCoverage>& coverage = analysis.coverage) {
            if (const auto line = messages::take_part_missing(coverage->starts_after, coverage->ends_before,
                                                              format->sample_rate, coverage->against_mix))
                sink.log_line(*line);
            if (const auto line =
                    messages::held_against_no_mix(coverage->without_mix, format->sample_rate, coverage->against_mix))
                sink.log_line(*line);
        }
    }
    // The analysis is moved out here, so everything that reads it has to stand above this line.
    sink.file_done(ScannedFile{rel, std::move(analysis), item.path, take.id, take.mix_file});
}

// A unit's reports: the take's own lines, then each file's. A file read
// only for its take's sake is not reported.
void report_unit(ScanSink& sink, const ScanItems& items, const ScanUnit& unit, const FrameRate& fps,
                 const DetectionSettings& detection, std::vector<FileAnalysis> analyses, ScanTally& tally,
                 std::size_t& files_without_rate) {
    // A single file's result holds exactly one analysis. A take's holds one per entry of
    // unit.files, in the same order.
    if (!unit.is_take()) {
        report_file(sink, items[unit.items.front()], fps, std::move(analyses.front()), TakeOf{}, tally,
                    files_without_rate);
        return;
    }
    TakeOf take;
    take.name = unit.take_name;
    take.id = unit.take_id;
    // unit.mix is an index into unit.files, not into the listing.
    if (unit.mix) take.mix_file = unit.files[*unit.mix].rel;
    // Every file the mix is on, by name.
    std::string mix_names;
    // A file is named when its role says it is wholly mix or lists some mix channels. The
    // separator goes before every name but the first, so two files read "a.wav, b.wav" and no mix
    // leaves the text empty.
    for (std::size_t k = 0; k < unit.files.size(); ++k)
        if (unit.roles[k].whole || !unit.roles[k].mix.empty())
            mix_names += (mix_names.empty() ? "" : ", ") + unit.files[k].path.filename().string();
    sink.log_line(messages::take_header(unit.take_name, unit.files.size(), mix_names));
    // The setting is asked first: when the mix condition is switched off, that line is logged
    // whether or not the take has a mix.
    if (detection.mix.kind == MixChoice::Kind::none)
        sink.log_line(messages::take_without_mix_condition(unit.take_name));
    else if (!unit.mix)
        sink.log_line(messages::take_without_mix(unit.take_name));
    // Two indexes are in play: k is the file's place in the take, for its analysis, and item is
    // its place in the listing, for its name and path. A file with no item was never listed, so
    // its analysis is dropped here.
    for (std::size_t k = 0; k < unit.files.size(); ++k)
        if (const std::optional<std::size_t> item = unit.files[k].item)
            report_file(sink, items[*item], fps, std::move(analyses[k]), take, tally, files_without_rate);
}

// Progress counts bytes: files in work at once move it together. The
// files of a take are analysed at once, at its first file's turn: files
// whose names say they are one take's (the same folder and name stem) give
// their bytes to the first of them, so that its progress runs over them all.
std::vector<std::uint64_t> progress_weights(const ScanItems& files) {
    std::vector<std::uint64_t> weights(files.size(), 0);
    std::map<std::pair<std::filesystem::path, std::string>, std::size_t> first_of_take;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::size_t to = i;
        // try_emplace leaves an existing entry alone and returns it, so later files of the stem
        // find the place of the first. The parent folder is part of the key, which keeps equal
        // stems in different folders apart. A name without a stem keeps its own weight.
        if (const std::optional<std::string> stem = take_stem(files[i].path.filename().string()))
            to = first_of_take.try_emplace({files[i].path.parent_path(), *stem}, i).first->second;
        weights[to] += files[i].size;
    }
    return weights;
}

// How many files a scan may hold open at once, those waiting for their
// analysis included (0: no bound), and those one job's analysis may open
// at once: shares of the limit of open files, less what the program keeps
// open besides (its output, the listing).
struct OpenBudget {
    std::size_t scan = 0;
    std::size_t per_job = 0;
};
// jobs must not be zero, as the spare files are divided by it. A limit of 1024 with 4 jobs leaves
// 960 spare: 960 for the scan and 240 per job. A limit of 64 or less leaves nothing spare, and the
// floors of 1 and 2 apply.
OpenBudget open_budget(std::size_t jobs) {
    constexpr std::uint64_t KEPT_OPEN = 64;
    const std::uint64_t open_limit = raise_open_file_limit();
    // A limit of zero is passed on as zeros in both fields, which stand for no bound.
    if (open_limit == 0) return OpenBudget{};
    // The values are unsigned, so a plain subtraction would wrap to a huge number for a limit
    // below KEPT_OPEN.
    const std::uint64_t spare = open_limit > KEPT_OPEN ? open_limit - KEPT_OPEN : 0;
    OpenBudget budget;
    budget.scan = static_cast<std::size_t>(std::max<std::uint64_t>(1, spare));
    budget.per_job = static_cast<std::size_t>(std::max<std::uint64_t>(2, spare / jobs));
    return budget;
}

// The paths a unit's analysis opens.
std::vector<std::filesystem::path> unit_paths(const ScanItems& items, const ScanUnit& unit) {
    std::vector<std::filesystem::path> paths;
    if (!unit.is_take()) paths.push_back(items[unit.items.front()].path);
    for (const TakeFile& file : unit.files) paths.push_back(file.path);
    return paths;
}

// The lines after the last file, and the summary.
void report_end(ScanSink& sink, const ScanTally& tally, std::size_t files_without_rate,
                const std::function<void()>& log_other_case_files) {
    const std::size_t n = tally.files;
    sink.log_line(messages::scan_end(tally.dropouts, n));
    if (tally.faults() > 0) sink.log_line(messages::other_findings(tally.findings));
    if (files_without_rate > 0) sink.log_line(messages::files_without_frame_rate(files_without_rate));
    // Passed in as a callback because the lines depend on the listing, which is not available
    // here; run_scan uses the same callback when there are no files at all.
    log_other_case_files();
    if (tally.files_not_checked > 0) sink.log_line(messages::files_not_checked(tally.files_not_checked));
    if (tally.folders_not_read > 0) sink.log_line(messages::folders_not_read(tally.folders_not_read));
    if (tally.nothing_to_check()) {
        // Every file holds only a mix: a card of such files is not a clean card.
        sink.log_line(messages::no_inputs_anywhere(n));
        sink.summary(messages::summary_no_inputs(n), tally);
    } else {
        // The summary text always carries the three main counts; the other findings are appended
        // only when there are some.
        std::string text = messages::summary(tally.dropouts, tally.files_not_checked, tally.folders_not_read);
        if (tally.faults() > 0) text += "; also " + messages::counts_text(tally.findings, 1);
        sink.summary(text, tally);
    }
    sink.progress_label(messages::scan_complete_label());
    sink.finished();
}

// Analyses and reports every file of the listing in order, each folder's
// takes told apart when the scan comes to it. False when stopped.
bool analyse_listing(ScanSink& sink, const ScanItems& files, const FrameRate& fps, const std::stop_token& stop,
                     unsigned jobs, const DetectionSettings& detection, const OpenBytes& open, ScanTally& tally,
                     std::size_t& files_without_rate) {
    // One per job, each used by one job only, reused from file to file.
    std::vector<BlockBuffer> buffers(job_slots(jobs));
    // Uses the number of buffers, so the shares match the job slots really set up.
    const OpenBudget budget = open_budget(buffers.size());
    // These objects are captured by reference in the callbacks below and must stay alive until
    // run_ordered returns.
    KeptFiles kept(open, budget.scan);
    FolderTakes takes(files, detection, kept);
    TakeIds take_ids;
    const std::size_t n = files.size();
    const bool completed = run_ordered<std::vector<FileAnalysis>>(
        progress_weights(files), jobs, stop,
        [&](std::size_t i, std::size_t job, const std::function<void(double)>& progress, std::stop_token token) {
            // A refused grouping is treated as a stop. Throwing ends the scan, where returning an
            // empty result would pass the file off as part of another's take.
            if (!takes.group(i, token)) throw AnalysisCancelled();
            const ScanUnit* unit = takes.placed(i);
            if (!unit) return std::vector<FileAnalysis>{};  // analysed with its take
            // Lives until the analysis has returned, because the opener handed to it comes from
            // this object.
            UnitFiles unit_files(kept, unit_paths(files, *unit));
            return analyse_guarded(files, *unit, fps, detection, progress, token, buffers[job], budget.per_job,
                                   unit_files.opener());
        },
        [&](std::size_t i) {
            // Unlike in the job, a stop here just leaves the label as it was.
            if (!takes.group(i, stop)) return;
            if (const ScanUnit* unit = takes.placed(i)) {
                // Places count from 0 and the label from 1, so the first file of ten is shown as
                // 1.
                const std::size_t first = unit->items.front();
                sink.progress_label(messages::scanning_label(first + 1, n, files[first].path.filename().string()));
            }
        },
        [&](double fraction) { sink.progress_value(fraction * 100.0); },
        [&](std::size_t i, std::vector<FileAnalysis> analyses) {
            if (ScanUnit* unit = takes.placed(i)) {
                // Made unique in the report step, which runs in listing order, so the ids do not
                // depend on which job finishes first.
                if (unit->is_take()) unit->take_id = take_ids.unique(unit->take_id);
                report_unit(sink, files, *unit, fps, detection, std::move(analyses), tally, files_without_rate);
            }
            // Called for every file, those without a unit of their own included, and after the
            // report, which still reads the unit.
            takes.done(i);
        });
    return completed;
}

}  // namespace

std::optional<ScanTally> run_scan(const std::filesystem::path& folder, const FrameRate& fps, ScanSink& sink,
                                  std::stop_token stop, unsigned jobs, const DetectionSettings& detection) {
    // The empty label makes the files' names relative to the folder itself, with nothing in front.
    return run_scan(std::vector<ScanRoot>{ScanRoot{folder, ""}}, fps, sink, std::move(stop), jobs, detection);
}

std::optional<ScanTally> run_scan(const std::vector<ScanRoot>& roots, const FrameRate& fps, ScanSink& sink,
                                  std::stop_token stop, unsigned jobs, const DetectionSettings& detection,
                                  const OpenBytes& open) {
    raise_open_file_limit();  // before anything is opened
    const ScanListing listing = list_scan_items(roots, stop, [&sink](std::size_t folders_listed) {
        sink.progress_label(messages::looking_for_wav_files_label(folders_listed));
    });
    // A stop during the listing returns without calling finished, as a stop during the analysis
    // does.
    if (listing.stopped || stop.stop_requested()) return std::nullopt;
    ScanTally tally;
    // Set only when the sole root could not be listed, so the first unread entry is that root. The
    // tally returned has one unread folder and is therefore not complete.
    if (listing.folder_unreadable) {
        tally.folders_not_read = 1;
        const UnreadFolder& unread = listing.unread.front();
        sink.log_line(messages::scanned_folder_not_read(unread.reason));
        sink.folder_not_read(unread.folder.string(), unread.reason);
        sink.finished();
        return tally;
    }
    // Shared by the two ways on from here: after the start line when there are files, and before
    // the no-files line when there are none.
    const auto log_unread_folders = [&] {
        for (const UnreadFolder& unread : listing.unread) {
            sink.log_line(messages::folder_not_read(unread.folder.string(), unread.reason));
            sink.folder_not_read(unread.folder.string(), unread.reason);
        }
        for (const PassedOverEntry& entry : listing.passed_over)
            sink.log_line(messages::entry_passed_over(entry.path.string(), entry.reason));
    };
    const auto log_other_case_files = [&] {
        if (listing.other_case_files > 0) sink.log_line(messages::other_case_files(listing.other_case_files));
    };
    tally.folders_not_read = listing.unread.size();
    const ScanItems& files = listing.items;
    if (files.empty()) {
        log_unread_folders();
        sink.log_line(messages::no_wav_files());
        log_other_case_files();
        if (tally.folders_not_read > 0) sink.log_line(messages::folders_not_read(tally.folders_not_read));
        sink.finished();
        return tally;
    }
    const std::size_t n = files.size();
    tally.files = n;
    // A tuned scan must never pass for a standard one.
    if (!detection.is_default()) sink.log_line(LogLine{describe_detection(detection), LogTag::dim});
    sink.log_line(messages::scan_start(n, fps));
    log_unread_folders();
    std::size_t files_without_rate = 0;
    // A stop can arrive as a false result or as an exception from a job; both end with nothing
    // returned and no closing lines.
    try {
        if (!analyse_listing(sink, files, fps, stop, jobs, detection, open, tally, files_without_rate))
            return std::nullopt;
    } catch (const AnalysisCancelled&) {
        return std::nullopt;
    }
    report_end(sink, tally, files_without_rate, log_other_case_files);
    return tally;
}

}  // namespace gapwarden

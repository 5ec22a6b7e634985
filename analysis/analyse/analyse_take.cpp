// The files of a take read together, window for window, against the take's mix.
#include "analysis/analyse/analyse_take.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "analysis/measure/measure_peaks.h"
#include "analysis/record/scan_messages.h"

namespace gapwarden {

namespace {

// The windows one file has measured and the take has not used yet.
class PendingWindows final : public WindowSink {
public:
    explicit PendingWindows(std::size_t channels) : channels_(channels) {}
    void window(const float* peaks) override {
        values_.insert(values_.end(), peaks, peaks + channels_);
        ++measured_;
    }
    // Windows measured so far, used or not.
    std::uint64_t measured() const { return measured_; }
    std::size_t available() const { return (values_.size() - head_) / std::max<std::size_t>(channels_, 1); }
    const float* front() const { return values_.data() + head_; }
    void pop() {
        head_ += channels_;
        // Kept small: what was used goes once it is half the store.
        if (head_ * 2 >= values_.size()) {
            values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

private:
    std::size_t channels_;
    std::vector<float> values_;
    std::size_t head_ = 0;
    std::uint64_t measured_ = 0;
};

struct Member {
    std::filesystem::path path;
    TakeChannels role;                // as given
    bool holds_mix = false;           // some of its channels are the take's mix
    std::vector<std::size_t> mix;     // its mix channels, once open
    std::vector<std::size_t> inputs;  // its input channels, once open
    std::unique_ptr<SampleSource> source;
    std::unique_ptr<PeakStream> stream;
    std::unique_ptr<PendingWindows> pending;
    std::unique_ptr<RunFinder> finder;  // files with inputs only
    std::size_t channels = 0;
    std::optional<RecordingFormat> format;
    std::vector<float> input_peaks;
    std::vector<float> mix_levels;
    std::optional<std::string> failure;  // why it could not be read
    std::optional<std::string> note;     // why it could not be checked with its take
    std::int64_t start_window = 0;       // on the time line, from the mix's (or first file's) start
    std::uint64_t start = 0;             // the same, from the time line's first window
    std::uint64_t windows_without_mix = 0;
    // The take's mix alone, or a file with inputs of its own.
    FileRole file_role() const { return holds_mix && inputs.empty() ? FileRole::take_mix : FileRole::take_input; }
};

// A track and its dual-level copy in the take, with what their windows
// say of the level between them: counts of windows by the copy's offset
// below the main track, in tenths of a dB from OFFSET_LOW_DB.
constexpr double OFFSET_LOW_DB = -60.0;
constexpr std::size_t OFFSET_BINS = 1201;  // -60 dB to +60 dB
// A window carries sound on both above this level, and counts only while
// neither is near full scale, where a clipped main track would read short.
constexpr float SOUND_LEVEL = 0.001f;  // -60 dBFS
constexpr float NEAR_FULL_SCALE = 0.95f;

struct SafetyLink {
    std::size_t main = 0;  // members
    std::size_t main_channel = 0;
    std::size_t copy = 0;
    std::size_t copy_channel = 0;
    std::vector<std::uint64_t> offsets = std::vector<std::uint64_t>(OFFSET_BINS);
    std::uint64_t counted = 0;

    void window(float main_peak, float copy_peak) {
        if (main_peak < SOUND_LEVEL || copy_peak < SOUND_LEVEL) return;
        if (main_peak >= NEAR_FULL_SCALE || copy_peak >= NEAR_FULL_SCALE) return;
        const double db = 20.0 * std::log10(static_cast<double>(main_peak) / static_cast<double>(copy_peak));
        const long bin = std::lround((db - OFFSET_LOW_DB) * 10.0);
        ++offsets[static_cast<std::size_t>(std::clamp<long>(bin, 0, static_cast<long>(OFFSET_BINS) - 1))];
        ++counted;
    }
    std::optional<double> offset_db() const {
        if (counted == 0) return std::nullopt;
        std::uint64_t seen = 0;
        for (std::size_t bin = 0; bin < OFFSET_BINS; ++bin) {
            seen += offsets[bin];
            if (seen * 2 >= counted) return OFFSET_LOW_DB + static_cast<double>(bin) / 10.0;
        }
        return std::nullopt;
    }
};

// The name without its last "_D": the track a dual-level copy is of, or
// nothing for a name that is not a copy's.
std::optional<std::string> copy_of(const std::string& name) {
    if (name.size() <= 2 || name.compare(name.size() - 2, 2, "_D") != 0) return std::nullopt;
    return name.substr(0, name.size() - 2);
}

std::vector<std::size_t> shown_numbers(const RecordingMetadata& metadata, std::size_t channels) {
    std::vector<std::size_t> numbers(channels);
    for (std::size_t c = 0; c < channels; ++c) numbers[c] = track_number(metadata.channel_indices, c);
    return numbers;
}

// Whether a channel of a checked file has no finding anywhere over
// [first, end) of the take's time line, and covers all of it.
bool clean_over(const Member& m, const FileAnalysis& result, std::size_t channel, std::uint64_t first,
                std::uint64_t end, std::uint64_t win) {
    if (!result.format || !m.stream) return false;
    const std::uint64_t offset = m.start * win;
    if (first < offset || end > offset + m.stream->frames_read()) return false;
    const auto touches = [&](const DropoutRecord& r) {
        if (r.kind != FindingKind::write_gap && r.source_channel != channel) return false;
        return r.first_frame + offset < end && first < r.end_frame + offset;
    };
    return std::none_of(result.dropouts.begin(), result.dropouts.end(), touches) &&
           std::none_of(result.faults.begin(), result.faults.end(), touches);
}

// Gives every clip and dropout on either track of a safety pair whether
// the other is clean there, and the main track's file the pair's offset.
void mark_safety_pairs(const std::vector<Member>& members, const std::vector<SafetyLink>& links,
                       std::vector<FileAnalysis>& results, std::uint64_t win) {
    for (const SafetyLink& l : links) {
        FileAnalysis& main = results[l.main];
        FileAnalysis& copy = results[l.copy];
        if (!main.format || !copy.format) continue;
        const std::string main_name = members[l.main].path.filename().string();
        const std::string copy_name = members[l.copy].path.filename().string();
        SafetyPair pair{main_name, copy_name, l.main_channel, l.copy_channel, l.offset_db()};
        main.remarks.push_back(messages::safety_pair_offset(copy_name, pair.offset_db));
        main.safety_pairs.push_back(std::move(pair));
        const auto mark = [&](std::size_t own, std::size_t channel, std::size_t other, std::size_t other_channel,
                              const std::string& other_name, bool on_copy) {
            FileAnalysis& result = results[own];
            const std::uint64_t offset = members[own].start * win;
            for (std::vector<DropoutRecord>* list : {&result.dropouts, &result.faults})
                for (DropoutRecord& r : *list) {
                    if (r.source_channel != channel) continue;
                    if (r.kind != FindingKind::dropout && r.kind != FindingKind::clipping) continue;
                    r.pair_file = other_name;
                    r.pair_clean = clean_over(members[other], results[other], other_channel, r.first_frame + offset,
                                              r.end_frame + offset, win);
                    const std::string finding = std::string(r.kind == FindingKind::dropout ? "dropout" : "clipping") +
                                                " on " + r.channel() + " at " + r.start_tc();
                    result.remarks.push_back(messages::safety_pair_clean(on_copy, r.pair_clean, other_name, finding));
                }
        };
        mark(l.main, l.main_channel, l.copy, l.copy_channel, copy_name, false);
        mark(l.copy, l.copy_channel, l.main, l.main_channel, main_name, true);
    }
}

// The analysis of files that are all open at once.
std::vector<FileAnalysis> analyse_together(const std::vector<std::filesystem::path>& files,
                                           const std::vector<TakeChannels>& roles, const FrameRate& fps,
                                           const DetectionSettings& detection, const ProgressCallback& progress,
                                           const std::stop_token& stop, BlockBuffer* buffer, const OpenBytes& open) {
    // Without a mix condition every channel is an input, the mix file's too.
    const bool no_mix_condition = detection.mix.kind == MixChoice::Kind::none;
    std::vector<FileAnalysis> results(files.size());
    std::vector<Member> members(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Member& m = members[i];
        m.path = files[i];
        if (!no_mix_condition && i < roles.size()) m.role = roles[i];
        m.holds_mix = m.role.whole || !m.role.mix.empty();
        try {
            m.source = std::make_unique<SampleSource>(m.path, open);
            m.channels = static_cast<std::size_t>(m.source->channels());
            for (std::size_t c = 0; c < m.channels; ++c) {
                const bool is_mix =
                    m.role.whole || std::find(m.role.mix.begin(), m.role.mix.end(), c) != m.role.mix.end();
                (is_mix ? m.mix : m.inputs).push_back(c);
            }
            m.holds_mix = !m.mix.empty();
            RecordingMetadata metadata = read_recording_metadata(m.source->bytes(), m.source->chunks(), m.channels);
            std::vector<std::size_t> numbers = shown_numbers(metadata, m.channels);
            m.format = recording_format(*m.source, std::move(metadata), fps);
            m.format->channel_numbers = std::move(numbers);
        } catch (const AnalysisCancelled&) {
            throw;
        } catch (...) {
            const std::optional<std::string> reason = current_read_failure();
            if (!reason) throw;
            m.failure = *reason;
        }
        results[i].role = m.file_role();
    }
    std::vector<Member*> mix_members;
    for (Member& m : members)
        if (m.holds_mix) mix_members.push_back(&m);
    const bool has_mix = !mix_members.empty();
    const bool against_others = !has_mix && !no_mix_condition;
    const auto fail_all = [&](const std::string& mix_reason) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Member& m = members[i];
            results[i] = FileAnalysis{};
            results[i].role = m.file_role();
            if (m.failure)
                results[i].notes.push_back(messages::could_not_read(*m.failure));
            else
                results[i].notes.push_back(results[i].role == FileRole::take_mix
                                               ? messages::could_not_read(mix_reason)
                                               : messages::could_not_read_take_mix(mix_reason));
        }
        return results;
    };
    for (const Member* m : mix_members)
        if (m->failure) return fail_all(*m->failure);

    // All files run on the grid of the mix (without one, of the first file
    // read); one at another rate cannot share it.
    const Member* first_mix = has_mix ? mix_members.front() : nullptr;
    int rate = first_mix ? first_mix->format->sample_rate : 0;
    for (Member& m : members) {
        if (m.failure) continue;
        if (rate == 0) rate = m.format->sample_rate;
        if (m.format->sample_rate != rate) {
            if (m.holds_mix) return fail_all(messages::take_rate_differs(m.format->sample_rate, rate, true));
            m.note = messages::take_rate_differs(m.format->sample_rate, rate, has_mix);
        }
    }

    const std::uint64_t win = rate > 0 ? window_samples_for(detection, rate) : 1;
    const FinderRule rule = rate > 0 ? finder_rule(detection, rate) : FinderRule{};
    // The files are laid on one time line by their time references, to the
    // nearest window: a file that starts later meets the mix from its own start.
    const auto usable = [](const Member& m) { return !m.failure && !m.note; };
    std::optional<std::uint64_t> reference;
    if (first_mix) reference = first_mix->format->time_reference;
    for (const Member& m : members)
        if (usable(m) && !first_mix)
            reference = std::min(reference.value_or(m.format->time_reference), m.format->time_reference);
    std::int64_t earliest = 0;
    for (Member& m : members) {
        if (!usable(m)) continue;
        const long double offset =
            static_cast<long double>(m.format->time_reference) - static_cast<long double>(reference.value_or(0));
        m.start_window = static_cast<std::int64_t>(std::llround(offset / static_cast<long double>(win)));
        earliest = std::min(earliest, m.start_window);
    }
    std::size_t largest_frame = 1;
    std::uint64_t timeline_windows = 0;
    for (Member& m : members) {
        if (!usable(m)) continue;
        m.start = static_cast<std::uint64_t>(m.start_window - earliest);
        m.stream = std::make_unique<PeakStream>(*m.source, win);
        m.stream->scan_faults(fault_rule(detection, rate));
        m.pending = std::make_unique<PendingWindows>(m.channels);
        if (!m.inputs.empty()) {
            m.finder = std::make_unique<RunFinder>(m.inputs, rule);
            m.input_peaks.resize(m.inputs.size());
            m.mix_levels.resize(m.inputs.size());
        }
        const std::size_t frame_bytes =
            m.source->raw_format() ? m.source->raw_bytes_per_frame() : m.channels * sizeof(float);
        largest_frame = std::max(largest_frame, frame_bytes);
        timeline_windows = std::max(timeline_windows, m.start + (m.source->frames() + win - 1) / win);
    }

    // The take's safety pairs: a file "X_D" beside "X" (channel for
    // channel), or channels named "X_D" and "X" by the iXML.
    std::vector<SafetyLink> links;
    const auto link = [&links](std::size_t main, std::size_t mc, std::size_t copy, std::size_t cc) {
        for (const SafetyLink& l : links)
            if ((l.main == main && l.main_channel == mc) || (l.copy == copy && l.copy_channel == cc)) return;
        SafetyLink l;
        l.main = main;
        l.main_channel = mc;
        l.copy = copy;
        l.copy_channel = cc;
        links.push_back(std::move(l));
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!usable(members[i])) continue;
        const std::optional<std::string> base = copy_of(members[i].path.stem().string());
        if (!base) continue;
        for (std::size_t j = 0; j < members.size(); ++j)
            if (j != i && usable(members[j]) && members[j].path.stem().string() == *base &&
                members[j].channels == members[i].channels)
                for (std::size_t c = 0; c < members[i].channels; ++c) link(j, c, i, c);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (!usable(members[i])) continue;
        const std::vector<std::string>& names = members[i].format->track_names;
        for (std::size_t c = 0; c < names.size() && c < members[i].channels; ++c) {
            const std::optional<std::string> base = copy_of(names[c]);
            if (!base) continue;
            for (std::size_t j = 0; j < members.size(); ++j) {
                if (!usable(members[j])) continue;
                const std::vector<std::string>& others = members[j].format->track_names;
                for (std::size_t d = 0; d < others.size() && d < members[j].channels; ++d)
                    if (others[d] == *base && !(i == j && c == d)) link(j, d, i, c);
            }
        }
    }

    // Every file reads the same number of frames a round, so that their
    // windows come out together and few wait; a file far ahead of the
    // others on the time line waits for them.
    const std::size_t round_frames = std::max<std::size_t>(1, DEFAULT_BLOCK_BYTES / largest_frame);
    const std::uint64_t lookahead = 2 * (round_frames / win + 1);
    const bool reports_progress = static_cast<bool>(progress);
    BlockBuffer own;
    BlockBuffer& block = buffer ? *buffer : own;
    LoudestInputs loudest;
    std::uint64_t t = 0;  // windows of the time line delivered

    // Whether a file has its window at time line window t in front.
    const auto present = [&t](const Member& m) { return m.pending && t >= m.start && m.pending->available() > 0; };
    const auto deliver_to = [&](std::uint64_t end) {
        for (; t < end; ++t) {
            if (reports_progress && t < timeline_windows && !stop.stop_requested())
                progress(static_cast<double>(t) / static_cast<double>(timeline_windows));
            // The mix level; where the mix has not begun or has ended there
            // is none, and nothing there is called checked.
            bool mix_here = false;
            float level = 0.0f;
            for (const Member* m : mix_members) {
                if (!present(*m)) continue;
                const float own_level = mix_level_of(m->pending->front(), m->mix);
                level = mix_here ? mix_level(level, own_level) : own_level;
                mix_here = true;
            }
            if (against_others) {
                loudest.reset();
                for (std::size_t i = 0; i < members.size(); ++i) {
                    const Member& m = members[i];
                    if (!m.finder || !present(m)) continue;
                    for (const std::size_t c : m.inputs) loudest.add(m.pending->front()[c], i, c);
                }
            }
            for (std::size_t i = 0; i < members.size(); ++i) {
                Member& m = members[i];
                if (!m.finder || !present(m)) continue;
                const float* peaks = m.pending->front();
                const bool covered = no_mix_condition || (has_mix ? mix_here : loudest.count() > m.inputs.size());
                if (!covered) ++m.windows_without_mix;
                for (std::size_t k = 0; k < m.inputs.size(); ++k) {
                    const std::size_t c = m.inputs[k];
                    m.input_peaks[k] = peaks[c];
                    m.mix_levels[k] = no_mix_condition ? std::numeric_limits<float>::infinity()
                                      : !covered       ? std::numeric_limits<float>::quiet_NaN()
                                      : has_mix        ? level
                                                       : loudest.others_than(peaks[c], i, c);
                }
                m.finder->window(m.input_peaks.data(), m.mix_levels.data());
            }
            for (SafetyLink& l : links)
                if (present(members[l.main]) && present(members[l.copy]))
                    l.window(members[l.main].pending->front()[l.main_channel],
                             members[l.copy].pending->front()[l.copy_channel]);
            for (Member& m : members)
                if (present(m)) m.pending->pop();
        }
    };

    for (;;) {
        if (stop.stop_requested()) throw AnalysisCancelled();
        bool reading = false;
        for (Member& m : members) {
            if (!m.stream || m.stream->finished()) continue;
            if (m.start + m.pending->measured() > t + lookahead) {
                reading = true;  // far enough ahead for now
                continue;
            }
            try {
                reading = m.stream->step(round_frames, block, *m.pending) || reading;
            } catch (const AnalysisCancelled&) {
                throw;
            } catch (...) {
                const std::optional<std::string> reason = current_read_failure();
                if (!reason) throw;
                if (m.holds_mix) return fail_all(*reason);
                // An input that fails leaves the take; the others go on.
                m.failure = *reason;
                m.stream.reset();
                m.finder.reset();
                m.pending.reset();
            }
        }
        // The windows every file still reading has measured; once all are
        // done, the rest of the time line.
        std::uint64_t ready = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t last = t;
        for (const Member& m : members) {
            if (!m.pending) continue;
            last = std::max(last, m.start + m.pending->measured());
            if (m.stream && !m.stream->finished()) ready = std::min(ready, m.start + m.pending->measured());
        }
        deliver_to(ready == std::numeric_limits<std::uint64_t>::max() ? last : std::max(ready, t));
        if (!reading) break;
    }

    // A mix cut short while it was read leaves its take unchecked.
    for (const Member* m : mix_members)
        if (m->stream->frames_read() < m->source->frames())
            return fail_all(messages::frames_not_read(m->stream->frames_read(), m->source->frames()));

    std::vector<ChannelRef> inputs;
    for (const Member& m : members)
        if (m.finder)
            for (const std::size_t c : m.inputs) inputs.push_back(ChannelRef{m.path, c});
    // What each input was held against: the mix's channels, or nothing when
    // the rule has no mix condition.
    std::vector<ChannelRef> take_mix_refs;
    for (const Member* m : mix_members)
        for (const std::size_t c : m->mix) take_mix_refs.push_back(ChannelRef{m->path, c});
    // The stretch of time the take covers: its mix's, else all its files'.
    std::uint64_t span_start = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t span_end = 0;
    for (const Member& m : members) {
        if (!usable(m) || (has_mix && !m.holds_mix)) continue;
        span_start = std::min(span_start, m.format->time_reference);
        span_end = std::max(span_end, m.format->time_reference + m.format->frames);
    }
    // The faults of each file read; the take's write gaps are where every
    // one of its files is zero at once, on the take's time line, with sound
    // before and after in the file they are given to.
    std::vector<std::optional<FaultFindings>> faults(members.size());
    std::vector<std::vector<ZeroStretch>> zero;
    std::optional<std::size_t> gaps_to;
    for (std::size_t i = 0; i < members.size(); ++i) {
        Member& m = members[i];
        if (m.failure || m.note || !m.stream) continue;
        faults[i] = m.stream->fault_findings();
        if (!faults[i]) continue;
        std::vector<ZeroStretch> on_line = faults[i]->zero_stretches;
        for (ZeroStretch& z : on_line) {
            z.first_frame += m.start * win;
            z.end_frame += m.start * win;
        }
        zero.push_back(std::move(on_line));
        if (!gaps_to) gaps_to = i;
    }
    const FaultRule take_faults = rate > 0 ? fault_rule(detection, rate) : FaultRule{};
    std::vector<ZeroStretch> take_gaps;
    if (gaps_to && take_faults.write_gaps) {
        const std::uint64_t offset = members[*gaps_to].start * win;
        for (ZeroStretch z : common_zero(zero, take_faults.gap_run)) {
            if (z.first_frame < offset) continue;
            z.first_frame -= offset;
            z.end_frame -= offset;
            take_gaps.push_back(z);
        }
        take_gaps = write_gaps_of(take_gaps, members[*gaps_to].stream->frames_read());
    }

    for (std::size_t i = 0; i < members.size(); ++i) {
        Member& m = members[i];
        FileAnalysis& result = results[i];
        if (!m.failure && m.finder && m.stream->frames_read() < m.source->frames())
            m.failure = messages::frames_not_read(m.stream->frames_read(), m.source->frames());
        if (m.failure) {
            result.notes.push_back(messages::could_not_read(*m.failure));
            continue;
        }
        if (m.note) {
            result.notes.push_back(*m.note);
            continue;
        }
        result.role = m.file_role();
        FindingsContext context;
        context.source = m.path;
        context.format = &*m.format;
        context.window_samples = win;
        context.dead_level = rule.dead_level;
        context.windows = m.finder ? m.finder->windows() : 0;
        context.frames = m.stream->frames_read();
        context.mix = take_mix_refs;
        if (m.finder) add_findings(result, m.finder->finish(), context);
        if (faults[i]) add_faults(result, *faults[i], gaps_to == i ? take_gaps : std::vector<ZeroStretch>{}, context);
        if (against_others) {
            // Without a mix, each input was held against the take's others.
            for (DropoutRecord& record : result.dropouts) {
                record.mix.clear();
                for (const ChannelRef& other : inputs)
                    if (!(other.file == record.source && other.channel == record.source_channel))
                        record.mix.push_back(other);
            }
        }
        if (m.finder && !no_mix_condition) {
            TakeCoverage coverage;
            coverage.against_mix = has_mix;
            const std::uint64_t own_start = m.format->time_reference;
            const std::uint64_t own_end = own_start + m.format->frames;
            if (own_start > span_start && own_start - span_start >= win) coverage.starts_after = own_start - span_start;
            if (span_end > own_end && span_end - own_end >= win) coverage.ends_before = span_end - own_end;
            coverage.without_mix = std::min(m.windows_without_mix * win, context.frames);
            if (coverage.starts_after > 0 || coverage.ends_before > 0 || coverage.without_mix > 0)
                result.coverage = coverage;
        }
        result.format = std::move(m.format);
    }
    mark_safety_pairs(members, links, results, win);
    return results;
}

}  // namespace

std::vector<FileAnalysis> analyse_take(const std::vector<std::filesystem::path>& files,
                                       const std::vector<TakeChannels>& roles, const FrameRate& fps,
                                       const DetectionSettings& detection, const ProgressCallback& progress,
                                       std::stop_token stop, BlockBuffer* buffer, std::size_t max_open,
                                       const OpenBytes& open) {
    if (max_open == 0 || files.size() <= max_open)
        return analyse_together(files, roles, fps, detection, progress, stop, buffer, open);
    const bool no_mix_condition = detection.mix.kind == MixChoice::Kind::none;
    std::vector<std::size_t> mix_files;
    std::vector<std::size_t> inputs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool holds_mix = !no_mix_condition && i < roles.size() && (roles[i].whole || !roles[i].mix.empty());
        (holds_mix ? mix_files : inputs).push_back(i);
    }
    std::vector<FileAnalysis> results(files.size());
    if ((mix_files.empty() && !no_mix_condition) || mix_files.size() >= max_open) {
        // Each input is held against all the others at once (or the mix
        // alone fills what may be open): no pass can leave one out.
        for (FileAnalysis& result : results) {
            result.role = FileRole::take_input;
            result.notes.push_back(messages::take_too_large(files.size(), max_open));
        }
        return results;
    }
    // In passes: the mix and as many inputs as can be open beside it, each
    // pass reading the mix again.
    const std::size_t per_pass = max_open - mix_files.size();
    const std::size_t passes = (inputs.size() + per_pass - 1) / per_pass;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        const std::size_t first = pass * per_pass;
        const std::size_t count = std::min(per_pass, inputs.size() - first);
        std::vector<std::filesystem::path> paths;
        std::vector<TakeChannels> pass_roles(count);
        for (std::size_t k = 0; k < count; ++k) paths.push_back(files[inputs[first + k]]);
        for (const std::size_t i : mix_files) {
            paths.push_back(files[i]);
            pass_roles.push_back(roles[i]);
        }
        ProgressCallback part;
        if (progress)
            part = [&progress, pass, passes](double done) {
                progress((static_cast<double>(pass) + done) / static_cast<double>(passes));
            };
        std::vector<FileAnalysis> some = analyse_together(paths, pass_roles, fps, detection, part, stop, buffer, open);
        for (std::size_t k = 0; k < count; ++k) results[inputs[first + k]] = std::move(some[k]);
        // The mix files' own findings (their inputs, if any) from the first pass.
        if (pass == 0)
            for (std::size_t k = 0; k < mix_files.size(); ++k) results[mix_files[k]] = std::move(some[count + k]);
    }
    return results;
}

std::vector<FileAnalysis> analyse_take(const std::vector<std::filesystem::path>& files, std::optional<std::size_t> mix,
                                       const FrameRate& fps, const DetectionSettings& detection,
                                       const ProgressCallback& progress, std::stop_token stop, BlockBuffer* buffer,
                                       std::size_t max_open, const OpenBytes& open) {
    std::vector<TakeChannels> roles(files.size());
    if (mix && *mix < roles.size()) roles[*mix].whole = true;
    return analyse_take(files, roles, fps, detection, progress, std::move(stop), buffer, max_open, open);
}

}  // namespace gapwarden

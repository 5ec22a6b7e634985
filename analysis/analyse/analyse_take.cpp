// The files of a take read together, window for window, against the take's mix.
#include "analysis/analyse/analyse_take.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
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

// One side of a safety pair: each clip and dropout on the track (channel
// of members[own]) says whether the other track is clean there.
void mark_against_other(const std::vector<Member>& members, std::vector<FileAnalysis>& results, std::uint64_t win,
                        std::size_t own, std::size_t channel, std::size_t other, std::size_t other_channel,
                        bool on_copy) {
    FileAnalysis& result = results[own];
    const std::string other_name = members[other].path.filename().string();
    const std::uint64_t offset = members[own].start * win;
    for (std::vector<DropoutRecord>* list : {&result.dropouts, &result.faults})
        for (DropoutRecord& r : *list) {
            if (r.source_channel != channel) continue;
            if (r.kind != FindingKind::dropout && r.kind != FindingKind::clipping) continue;
            r.pair_file = other_name;
            r.pair_clean = clean_over(members[other], results[other], other_channel, r.first_frame + offset,
                                      r.end_frame + offset, win);
            const std::string finding = std::string(r.kind == FindingKind::dropout ? "dropout" : "clipping") + " on " +
                                        r.channel() + " at " + r.start_tc();
            result.remarks.push_back(messages::safety_pair_clean(on_copy, r.pair_clean, other_name, finding));
        }
}

// Gives every clip and dropout on either track of a safety pair whether
// the other is clean there, and the main track's file the pair's offset.
void mark_safety_pairs(const std::vector<Member>& members, const std::vector<SafetyLink>& links,
                       std::vector<FileAnalysis>& results, std::uint64_t win) {
    for (const SafetyLink& l : links) {
        FileAnalysis& main = results[l.main];
        FileAnalysis& copy = results[l.copy];
        if (!main.format || !copy.format) continue;
        const std::string copy_name = members[l.copy].path.filename().string();
        SafetyPair pair{members[l.main].path.filename().string(), copy_name, l.main_channel, l.copy_channel,
                        l.offset_db()};
        main.remarks.push_back(messages::safety_pair_offset(copy_name, pair.offset_db));
        main.safety_pairs.push_back(std::move(pair));
        mark_against_other(members, results, win, l.main, l.main_channel, l.copy, l.copy_channel, false);
        mark_against_other(members, results, win, l.copy, l.copy_channel, l.main, l.main_channel, true);
    }
}

// One take's files read together, all open at once, in named steps: collect
// opens them, align lays them on one grid and one time line, measure reads
// them in step and holds each input against the mix window by window, judge
// turns what was measured into each file's findings. A step that finds the
// take cannot be checked gives every file its note instead.
class TakeReading {
public:
    TakeReading(const std::vector<std::filesystem::path>& files, const std::vector<TakeChannels>& roles,
                const FrameRate& fps, const DetectionSettings& detection, const ProgressCallback& progress,
                const std::stop_token& stop, BlockBuffer* buffer, const OpenBytes& open)
        : roles_(roles),
          fps_(fps),
          detection_(detection),
          progress_(progress),
          stop_(stop),
          block_(buffer ? *buffer : own_block_),
          open_(open),
          // Without a mix condition every channel is an input, the mix file's too.
          no_mix_condition_(detection.mix.kind == MixChoice::Kind::none),
          results_(files.size()),
          members_(files.size()) {
        for (std::size_t i = 0; i < files.size(); ++i) members_[i].path = files[i];
    }

    std::vector<FileAnalysis> run() {
        collect();
        for (const Member* m : mix_members_)
            if (m->failure) return fail_all(*m->failure);
        if (const std::optional<std::string> problem = align()) return fail_all(*problem);
        if (const std::optional<std::string> problem = measure()) return fail_all(*problem);
        judge();
        return std::move(results_);
    }

private:
    // --- collect: every file opened, its channels given their parts.

    void collect() {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            open_member(i);
            results_[i].role = members_[i].file_role();
        }
        for (Member& m : members_)
            if (m.holds_mix) mix_members_.push_back(&m);
        has_mix_ = !mix_members_.empty();
        against_others_ = !has_mix_ && !no_mix_condition_;
    }

    void open_member(std::size_t i) {
        Member& m = members_[i];
        if (!no_mix_condition_ && i < roles_.size()) m.role = roles_[i];
        m.holds_mix = m.role.whole || !m.role.mix.empty();
        try {
            m.source = std::make_unique<SampleSource>(m.path, open_);
            m.channels = static_cast<std::size_t>(m.source->channels());
            for (std::size_t c = 0; c < m.channels; ++c) {
                const bool is_mix =
                    m.role.whole || std::find(m.role.mix.begin(), m.role.mix.end(), c) != m.role.mix.end();
                (is_mix ? m.mix : m.inputs).push_back(c);
            }
            m.holds_mix = !m.mix.empty();
            RecordingMetadata metadata = read_recording_metadata(m.source->bytes(), m.source->chunks(), m.channels);
            std::vector<std::size_t> numbers = shown_numbers(metadata, m.channels);
            m.format = recording_format(*m.source, std::move(metadata), fps_);
            m.format->channel_numbers = std::move(numbers);
        } catch (const AnalysisCancelled&) {
            throw;
        } catch (...) {
            const std::optional<std::string> reason = current_read_failure();
            if (!reason) throw;
            m.failure = *reason;
        }
    }

    // Every file not checked: the mix could not be read (mix_reason), or
    // the take cannot be held against it.
    std::vector<FileAnalysis> fail_all(const std::string& mix_reason) {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            const Member& m = members_[i];
            results_[i] = FileAnalysis{};
            results_[i].role = m.file_role();
            if (m.failure)
                results_[i].notes.push_back(messages::could_not_read(*m.failure));
            else
                results_[i].notes.push_back(results_[i].role == FileRole::take_mix
                                                ? messages::could_not_read(mix_reason)
                                                : messages::could_not_read_take_mix(mix_reason));
        }
        return std::move(results_);
    }

    // --- align: one window grid, one time line, the safety pairs.

    static bool usable(const Member& m) { return !m.failure && !m.note; }

    // Why the take cannot be checked (its mix at two rates), or nothing.
    std::optional<std::string> align() {
        // All files run on the grid of the mix (without one, of the first
        // file read); one at another rate cannot share it.
        const Member* first_mix = has_mix_ ? mix_members_.front() : nullptr;
        rate_ = first_mix ? first_mix->format->sample_rate : 0;
        for (Member& m : members_) {
            if (m.failure) continue;
            if (rate_ == 0) rate_ = m.format->sample_rate;
            if (m.format->sample_rate != rate_) {
                if (m.holds_mix) return messages::take_rate_differs(m.format->sample_rate, rate_, true);
                m.note = messages::take_rate_differs(m.format->sample_rate, rate_, has_mix_);
            }
        }
        win_ = rate_ > 0 ? window_samples_for(detection_, rate_) : 1;
        rule_ = rate_ > 0 ? finder_rule(detection_, rate_) : FinderRule{};
        lay_on_time_line(first_mix);
        start_streams();
        find_safety_links();
        return std::nullopt;
    }

    // The files are laid on one time line by their time references, to the
    // nearest window: a file that starts later meets the mix from its own
    // start.
    void lay_on_time_line(const Member* first_mix) {
        std::optional<std::uint64_t> reference;
        if (first_mix) reference = first_mix->format->time_reference;
        for (const Member& m : members_)
            if (usable(m) && !first_mix)
                reference = std::min(reference.value_or(m.format->time_reference), m.format->time_reference);
        std::int64_t earliest = 0;
        for (Member& m : members_) {
            if (!usable(m)) continue;
            const long double offset =
                static_cast<long double>(m.format->time_reference) - static_cast<long double>(reference.value_or(0));
            m.start_window = static_cast<std::int64_t>(std::llround(offset / static_cast<long double>(win_)));
            earliest = std::min(earliest, m.start_window);
        }
        for (Member& m : members_)
            if (usable(m)) m.start = static_cast<std::uint64_t>(m.start_window - earliest);
    }

    void start_streams() {
        std::size_t largest_frame = 1;
        for (Member& m : members_) {
            if (!usable(m)) continue;
            m.stream = std::make_unique<PeakStream>(*m.source, win_);
            m.stream->scan_faults(fault_rule(detection_, rate_));
            m.pending = std::make_unique<PendingWindows>(m.channels);
            if (!m.inputs.empty()) {
                m.finder = std::make_unique<RunFinder>(m.inputs, rule_);
                m.input_peaks.resize(m.inputs.size());
                m.mix_levels.resize(m.inputs.size());
            }
            const std::size_t frame_bytes =
                m.source->raw_format() ? m.source->raw_bytes_per_frame() : m.channels * sizeof(float);
            largest_frame = std::max(largest_frame, frame_bytes);
            timeline_windows_ = std::max(timeline_windows_, m.start + (m.source->frames() + win_ - 1) / win_);
        }
        // Every file reads the same number of frames a round, so that their
        // windows come out together and few wait; a file far ahead of the
        // others on the time line waits for them.
        round_frames_ = std::max<std::size_t>(1, DEFAULT_BLOCK_BYTES / largest_frame);
        lookahead_ = 2 * (round_frames_ / win_ + 1);
    }

    // The take's safety pairs: a file "X_D" beside "X" (channel for
    // channel), or channels named "X_D" and "X" by the iXML.
    void find_safety_links() {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (!usable(members_[i])) continue;
            const std::optional<std::string> base = copy_of(members_[i].path.stem().string());
            if (!base) continue;
            for (std::size_t j = 0; j < members_.size(); ++j)
                if (j != i && usable(members_[j]) && members_[j].path.stem().string() == *base &&
                    members_[j].channels == members_[i].channels)
                    for (std::size_t c = 0; c < members_[i].channels; ++c) link(j, c, i, c);
        }
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (!usable(members_[i])) continue;
            const std::vector<std::string>& names = members_[i].format->track_names;
            for (std::size_t c = 0; c < names.size() && c < members_[i].channels; ++c) {
                const std::optional<std::string> base = copy_of(names[c]);
                if (!base) continue;
                for (std::size_t j = 0; j < members_.size(); ++j) {
                    if (!usable(members_[j])) continue;
                    const std::vector<std::string>& others = members_[j].format->track_names;
                    for (std::size_t d = 0; d < others.size() && d < members_[j].channels; ++d)
                        if (others[d] == *base && !(i == j && c == d)) link(j, d, i, c);
                }
            }
        }
    }

    // A pair unless either channel is in one already.
    void link(std::size_t main, std::size_t main_channel, std::size_t copy, std::size_t copy_channel) {
        for (const SafetyLink& l : links_)
            if ((l.main == main && l.main_channel == main_channel) ||
                (l.copy == copy && l.copy_channel == copy_channel))
                return;
        SafetyLink l;
        l.main = main;
        l.main_channel = main_channel;
        l.copy = copy;
        l.copy_channel = copy_channel;
        links_.push_back(std::move(l));
    }

    // --- measure: the files read in step, each window of the time line
    // handed to every input's finder with its mix level.

    // Why the take cannot be checked (its mix failed or was cut short), or
    // nothing.
    std::optional<std::string> measure() {
        for (;;) {
            if (stop_.stop_requested()) throw AnalysisCancelled();
            bool reading = false;
            if (const std::optional<std::string> mix_failure = read_round(reading)) return mix_failure;
            // The windows every file still reading has measured; once all
            // are done, the rest of the time line.
            std::uint64_t ready = std::numeric_limits<std::uint64_t>::max();
            std::uint64_t last = t_;
            for (const Member& m : members_) {
                if (!m.pending) continue;
                last = std::max(last, m.start + m.pending->measured());
                if (m.stream && !m.stream->finished()) ready = std::min(ready, m.start + m.pending->measured());
            }
            deliver_to(ready == std::numeric_limits<std::uint64_t>::max() ? last : std::max(ready, t_));
            if (!reading) break;
        }
        // A mix cut short while it was read leaves its take unchecked.
        for (const Member* m : mix_members_)
            if (m->stream->frames_read() < m->source->frames())
                return messages::frames_not_read(m->stream->frames_read(), m->source->frames());
        return std::nullopt;
    }

    // One round of reading for every file not too far ahead; reading tells
    // whether any file has more to read. An input that fails leaves the
    // take, the others go on; the mix's failure is returned.
    std::optional<std::string> read_round(bool& reading) {
        for (Member& m : members_) {
            if (!m.stream || m.stream->finished()) continue;
            if (m.start + m.pending->measured() > t_ + lookahead_) {
                reading = true;  // far enough ahead for now
                continue;
            }
            try {
                reading = m.stream->step(round_frames_, block_, *m.pending) || reading;
            } catch (const AnalysisCancelled&) {
                throw;
            } catch (...) {
                const std::optional<std::string> reason = current_read_failure();
                if (!reason) throw;
                if (m.holds_mix) return reason;
                m.failure = *reason;
                m.stream.reset();
                m.finder.reset();
                m.pending.reset();
            }
        }
        return std::nullopt;
    }

    // Whether a file has its window at time line window t in front.
    bool present(const Member& m) const { return m.pending && t_ >= m.start && m.pending->available() > 0; }

    void deliver_to(std::uint64_t end) {
        for (; t_ < end; ++t_) {
            if (progress_ && t_ < timeline_windows_ && !stop_.stop_requested())
                progress_(static_cast<double>(t_) / static_cast<double>(timeline_windows_));
            deliver_window();
            for (SafetyLink& l : links_)
                if (present(members_[l.main]) && present(members_[l.copy]))
                    l.window(members_[l.main].pending->front()[l.main_channel],
                             members_[l.copy].pending->front()[l.copy_channel]);
            for (Member& m : members_)
                if (present(m)) m.pending->pop();
        }
    }

    // Window t to every input: its mix level; where the mix has not begun
    // or has ended there is none, and nothing there is called checked.
    void deliver_window() {
        bool mix_here = false;
        float level = 0.0f;
        for (const Member* m : mix_members_) {
            if (!present(*m)) continue;
            const float own_level = mix_level_of(m->pending->front(), m->mix);
            level = mix_here ? mix_level(level, own_level) : own_level;
            mix_here = true;
        }
        if (against_others_) {
            loudest_.reset();
            for (std::size_t i = 0; i < members_.size(); ++i) {
                const Member& m = members_[i];
                if (!m.finder || !present(m)) continue;
                for (const std::size_t c : m.inputs) loudest_.add(m.pending->front()[c], i, c);
            }
        }
        for (std::size_t i = 0; i < members_.size(); ++i) {
            Member& m = members_[i];
            if (!m.finder || !present(m)) continue;
            const float* peaks = m.pending->front();
            const bool covered = no_mix_condition_ || (has_mix_ ? mix_here : loudest_.count() > m.inputs.size());
            if (!covered) ++m.windows_without_mix;
            for (std::size_t k = 0; k < m.inputs.size(); ++k) {
                const std::size_t c = m.inputs[k];
                m.input_peaks[k] = peaks[c];
                m.mix_levels[k] = no_mix_condition_ ? std::numeric_limits<float>::infinity()
                                  : !covered        ? std::numeric_limits<float>::quiet_NaN()
                                  : has_mix_        ? level
                                                    : loudest_.others_than(peaks[c], i, c);
            }
            m.finder->window(m.input_peaks.data(), m.mix_levels.data());
        }
    }

    // --- judge: each file's findings, faults and coverage.

    void judge() {
        for (const Member& m : members_)
            if (m.finder)
                for (const std::size_t c : m.inputs) input_refs_.push_back(ChannelRef{m.path, c});
        // What each input was held against: the mix's channels, or nothing
        // when the rule has no mix condition.
        for (const Member* m : mix_members_)
            for (const std::size_t c : m->mix) mix_refs_.push_back(ChannelRef{m->path, c});
        // The stretch of time the take covers: its mix's, else all its files'.
        for (const Member& m : members_) {
            if (!usable(m) || (has_mix_ && !m.holds_mix)) continue;
            span_start_ = std::min(span_start_, m.format->time_reference);
            span_end_ = std::max(span_end_, m.format->time_reference + m.format->frames);
        }
        find_take_write_gaps();
        for (std::size_t i = 0; i < members_.size(); ++i) judge_member(i);
        mark_safety_pairs(members_, links_, results_, win_);
    }

    // The faults of each file read; the take's write gaps are where every
    // one of its files is zero at once, on the take's time line, with sound
    // before and after in the file they are given to.
    void find_take_write_gaps() {
        faults_.resize(members_.size());
        std::vector<std::vector<ZeroStretch>> zero;
        for (std::size_t i = 0; i < members_.size(); ++i) {
            Member& m = members_[i];
            if (m.failure || m.note || !m.stream) continue;
            faults_[i] = m.stream->fault_findings();
            if (!faults_[i]) continue;
            std::vector<ZeroStretch> on_line = faults_[i]->zero_stretches;
            for (ZeroStretch& z : on_line) {
                z.first_frame += m.start * win_;
                z.end_frame += m.start * win_;
            }
            zero.push_back(std::move(on_line));
            if (!gaps_to_) gaps_to_ = i;
        }
        const FaultRule take_faults = rate_ > 0 ? fault_rule(detection_, rate_) : FaultRule{};
        if (!gaps_to_ || !take_faults.write_gaps) return;
        const std::uint64_t offset = members_[*gaps_to_].start * win_;
        for (ZeroStretch z : common_zero(zero, take_faults.gap_run)) {
            if (z.first_frame < offset) continue;
            z.first_frame -= offset;
            z.end_frame -= offset;
            take_gaps_.push_back(z);
        }
        take_gaps_ = write_gaps_of(take_gaps_, members_[*gaps_to_].stream->frames_read());
    }

    void judge_member(std::size_t i) {
        Member& m = members_[i];
        FileAnalysis& result = results_[i];
        if (!m.failure && m.finder && m.stream->frames_read() < m.source->frames())
            m.failure = messages::frames_not_read(m.stream->frames_read(), m.source->frames());
        if (m.failure || m.note) {
            result.notes.push_back(m.failure ? messages::could_not_read(*m.failure) : *m.note);
            return;
        }
        result.role = m.file_role();
        FindingsContext context;
        context.source = m.path;
        context.format = &*m.format;
        context.window_samples = win_;
        context.dead_level = rule_.dead_level;
        context.windows = m.finder ? m.finder->windows() : 0;
        context.frames = m.stream->frames_read();
        context.mix = mix_refs_;
        if (m.finder) add_findings(result, m.finder->finish(), context);
        if (faults_[i])
            add_faults(result, *faults_[i], gaps_to_ == i ? take_gaps_ : std::vector<ZeroStretch>{}, context);
        if (against_others_) {
            // Without a mix, each input was held against the take's others.
            for (DropoutRecord& record : result.dropouts) {
                record.mix.clear();
                for (const ChannelRef& other : input_refs_)
                    if (!(other.file == record.source && other.channel == record.source_channel))
                        record.mix.push_back(other);
            }
        }
        if (m.finder && !no_mix_condition_) result.coverage = coverage_of(m, context.frames);
        result.format = std::move(m.format);
    }

    // How much of the take an input file lacks, and how much of it no mix
    // covered; nothing when it covers what the take does.
    std::optional<TakeCoverage> coverage_of(const Member& m, std::uint64_t frames) const {
        TakeCoverage coverage;
        coverage.against_mix = has_mix_;
        const std::uint64_t own_start = m.format->time_reference;
        const std::uint64_t own_end = own_start + m.format->frames;
        if (own_start > span_start_ && own_start - span_start_ >= win_) coverage.starts_after = own_start - span_start_;
        if (span_end_ > own_end && span_end_ - own_end >= win_) coverage.ends_before = span_end_ - own_end;
        coverage.without_mix = std::min(m.windows_without_mix * win_, frames);
        if (coverage.starts_after > 0 || coverage.ends_before > 0 || coverage.without_mix > 0) return coverage;
        return std::nullopt;
    }

    const std::vector<TakeChannels>& roles_;
    const FrameRate& fps_;
    const DetectionSettings& detection_;
    const ProgressCallback& progress_;
    const std::stop_token& stop_;
    BlockBuffer own_block_;
    BlockBuffer& block_;
    const OpenBytes& open_;
    const bool no_mix_condition_;
    std::vector<FileAnalysis> results_;
    std::vector<Member> members_;
    // collect
    std::vector<Member*> mix_members_;
    bool has_mix_ = false;
    bool against_others_ = false;
    // align
    int rate_ = 0;
    std::uint64_t win_ = 1;
    FinderRule rule_;
    std::uint64_t timeline_windows_ = 0;
    std::size_t round_frames_ = 1;
    std::uint64_t lookahead_ = 0;
    std::vector<SafetyLink> links_;
    // measure
    LoudestInputs loudest_;
    std::uint64_t t_ = 0;  // windows of the time line delivered
    // judge
    std::vector<ChannelRef> input_refs_;
    std::vector<ChannelRef> mix_refs_;
    std::uint64_t span_start_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t span_end_ = 0;
    std::vector<std::optional<FaultFindings>> faults_;
    std::optional<std::size_t> gaps_to_;
    std::vector<ZeroStretch> take_gaps_;
};

// The analysis of files that are all open at once.
std::vector<FileAnalysis> analyse_together(const std::vector<std::filesystem::path>& files,
                                           const std::vector<TakeChannels>& roles, const FrameRate& fps,
                                           const DetectionSettings& detection, const ProgressCallback& progress,
                                           const std::stop_token& stop, BlockBuffer* buffer, const OpenBytes& open) {
    return TakeReading(files, roles, fps, detection, progress, stop, buffer, open).run();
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

// The ordered pool: jobs run on workers, results handed on in order.
#include "analysis/scan/ordered_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

#include "analysis/wav/file_access.h"

namespace gapwarden {

unsigned default_jobs() { return std::clamp(usable_cpus(), 1u, MAX_JOBS); }

unsigned job_slots(unsigned jobs) { return std::clamp(jobs, 1u, MAX_JOBS); }

namespace {

// How far past the next item to deliver a worker may start one, in jobs:
// short files flow past a long one while their results stay few.
constexpr std::size_t LOOKAHEAD_PER_JOB = 4;

// A worker passes on its progress in steps of at least this share of its
// item, so the calling thread wakes a thousand times per item at most.
constexpr double PROGRESS_STEP = 1.0 / 1000;

// Never reports a smaller share than before.
class ProgressReport {
public:
    explicit ProgressReport(const OrderedHooks& hooks) : hooks_(hooks) {}
    // Reports when the share grew.
    void offer(double fraction) {
        if (fraction > last_) report(fraction);
    }
    // Reports the larger of fraction and the last share reported.
    void settle(double fraction) { report(std::max(fraction, last_)); }

private:
    void report(double fraction) {
        last_ = fraction;
        if (hooks_.progress) hooks_.progress(fraction);
    }
    const OrderedHooks& hooks_;
    double last_ = 0.0;
};

bool run_on_this_thread(const std::vector<std::uint64_t>& weights, double total, const std::stop_token& stop,
                        const OrderedHooks& hooks) {
    ProgressReport progress(hooks);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (stop.stop_requested()) return false;
        if (hooks.begin) hooks.begin(i);
        const auto report = [&](double fraction) {
            if (stop.stop_requested()) return;
            progress.offer((static_cast<double>(done) + fraction * static_cast<double>(weights[i])) / total);
        };
        try {
            hooks.work(i, 0, report, stop);
        } catch (...) {
            if (stop.stop_requested()) return false;
            throw;
        }
        if (stop.stop_requested()) return false;
        done += weights[i];
        progress.settle(static_cast<double>(done) / total);
        if (stop.stop_requested()) return false;
        if (hooks.deliver) hooks.deliver(i);
    }
    return true;
}

// The state the workers and the calling thread share, all under one lock.
class Workshop {
public:
    Workshop(const std::vector<std::uint64_t>& weights, double total, unsigned jobs, const OrderedHooks& hooks)
        : weights_(weights),
          hooks_(hooks),
          total_(total),
          lookahead_(std::size_t{jobs} * LOOKAHEAD_PER_JOB),
          done_(weights.size(), 0),
          fraction_(weights.size(), 0.0),
          error_(weights.size()) {}

    void work_loop(std::size_t job, const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            to_workers_.wait(lock, stop, [&] { return next_start_ >= n() || next_start_ < head_ + lookahead_; });
            if (stop.stop_requested() || next_start_ >= n()) return;
            const std::size_t i = next_start_++;
            lock.unlock();

            double passed_on = 0.0;
            const auto report = [&](double fraction) {
                if (fraction < passed_on + PROGRESS_STEP) return;
                passed_on = fraction;
                {
                    const std::lock_guard guard(mutex_);
                    fraction_[i] = fraction;
                    fresh_progress_ = true;
                }
                to_caller_.notify_one();
            };
            std::exception_ptr failure;
            try {
                hooks_.work(i, job, report, stop);
            } catch (...) {
                failure = std::current_exception();
            }

            lock.lock();
            done_[i] = 1;
            error_[i] = failure;
            done_weight_ += weights_[i];
            to_caller_.notify_one();
        }
    }

    // Waits until item i is done or a worker moved on; the share done so
    // far. False when stopped.
    struct Wait {
        bool stopped = false;
        bool item_done = false;
        double fraction = 0.0;
        std::exception_ptr error;
    };
    Wait wait_for(std::size_t i, const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        to_caller_.wait(lock, stop, [&] { return done_[i] != 0 || fresh_progress_; });
        Wait w;
        if (stop.stop_requested()) {
            w.stopped = true;
            return w;
        }
        fresh_progress_ = false;
        w.item_done = done_[i] != 0;
        if (w.item_done) w.error = std::move(error_[i]);
        double weight_done = static_cast<double>(done_weight_);
        for (std::size_t k = head_; k < next_start_; ++k)
            if (!done_[k]) weight_done += fraction_[k] * static_cast<double>(weights_[k]);
        w.fraction = weight_done / total_;
        return w;
    }

    // Item i is delivered: workers may start further ahead.
    void advance_past(std::size_t i) {
        {
            const std::lock_guard guard(mutex_);
            head_ = i + 1;
        }
        to_workers_.notify_all();
    }

private:
    std::size_t n() const { return weights_.size(); }

    const std::vector<std::uint64_t>& weights_;
    const OrderedHooks& hooks_;
    const double total_;
    const std::size_t lookahead_;

    std::mutex mutex_;
    std::condition_variable_any to_workers_;  // an item may be started
    std::condition_variable_any to_caller_;   // an item is done or progress moved
    std::size_t next_start_ = 0;              // the next item a worker takes
    std::size_t head_ = 0;                    // the next item to deliver
    std::vector<char> done_;
    std::vector<double> fraction_;  // of each item in work, as last passed on
    std::vector<std::exception_ptr> error_;
    std::uint64_t done_weight_ = 0;
    bool fresh_progress_ = false;
};

bool run_on_workers(const std::vector<std::uint64_t>& weights, double total, unsigned jobs, const std::stop_token& stop,
                    const OrderedHooks& hooks) {
    Workshop workshop(weights, total, jobs, hooks);
    // The workers stop on the caller's stop and whenever this function leaves
    // early, by a return or an exception.
    std::stop_source halt;
    const std::stop_callback forward(stop, [&halt] { halt.request_stop(); });
    std::vector<std::thread> workers;
    struct Join {
        std::stop_source& halt;
        std::vector<std::thread>& workers;
        ~Join() {
            halt.request_stop();
            for (std::thread& t : workers) t.join();
        }
    } join{halt, workers};
    const std::size_t count = std::min<std::size_t>(jobs, weights.size());
    workers.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        workers.emplace_back([&workshop, k, token = halt.get_token()] { workshop.work_loop(k, token); });

    ProgressReport progress(hooks);
    const std::stop_token halted = halt.get_token();
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (stop.stop_requested()) return false;
        if (hooks.begin) hooks.begin(i);
        Workshop::Wait w;
        for (;;) {
            w = workshop.wait_for(i, halted);
            if (w.stopped || stop.stop_requested()) return false;
            if (w.item_done) break;
            progress.offer(w.fraction);
        }
        if (w.error) {
            // A stop makes the work give up by throwing; that is no failure.
            if (stop.stop_requested()) return false;
            std::rethrow_exception(w.error);
        }
        progress.settle(w.fraction);
        if (stop.stop_requested()) return false;
        if (hooks.deliver) hooks.deliver(i);
        workshop.advance_past(i);
    }
    return true;
}

}  // namespace

bool run_ordered(const std::vector<std::uint64_t>& weights, unsigned jobs, std::stop_token stop,
                 const OrderedHooks& hooks) {
    // Weights that add up to nothing are taken as all equal.
    const std::uint64_t sum = std::accumulate(weights.begin(), weights.end(), std::uint64_t{0});
    const std::vector<std::uint64_t> usable = sum > 0 ? weights : std::vector<std::uint64_t>(weights.size(), 1);
    const double total = static_cast<double>(sum > 0 ? sum : usable.size());
    const unsigned slots = job_slots(jobs);
    if (slots == 1 || usable.size() <= 1) return run_on_this_thread(usable, total, stop, hooks);
    return run_on_workers(usable, total, slots, stop, hooks);
}

}  // namespace gapwarden

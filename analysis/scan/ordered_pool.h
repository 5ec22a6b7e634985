// Worker threads that analyse files at once and report them in listing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace gapwarden {

// Never more files at once than this: beyond it the disk, not the cores, sets
// the pace, and each job holds its own read buffers and peak tables.
inline constexpr unsigned MAX_JOBS = 8;

// Files analysed at once when nobody says: one per CPU the process may use
// (usable_cpus: its affinity mask and CPU quota), at most MAX_JOBS.
unsigned default_jobs();

// The workers an ordered run with the given number of jobs uses, and so the
// jobs its work hook can be called with: jobs, at least 1, at most MAX_JOBS.
unsigned job_slots(unsigned jobs);

// What an ordered run calls. work runs on the worker threads (on the calling
// thread when jobs is 1), every other hook on the calling thread, one at a
// time, so a hook may report to something that is not thread-safe.
struct OrderedHooks {
    // Computes item i, keeping its result for deliver. job (below the number
    // of jobs) names the worker: no two items with the same job are in work
    // at once, so per-job resources need no lock. Reports how far it is with
    // fractions in [0, 1] and stops early by throwing when stop is
    // requested. An exception is rethrown on the calling thread when item i's
    // turn to be delivered comes.
    std::function<void(std::size_t i, std::size_t job, const std::function<void(double)>& progress,
                       std::stop_token stop)>
        work;
    // Item i is next in line: every item before it has been delivered.
    std::function<void(std::size_t i)> begin;
    // Share of the total weight done, in [0, 1], never smaller than before.
    std::function<void(double fraction)> progress;
    // Item i is done; items are delivered in order 0, 1, 2, ...
    std::function<void(std::size_t i)> deliver;
};

// Runs one item per weight (a file's size, say) on up to jobs threads, never
// more than jobs items in work at once, and hands them back in item order.
// Finished items wait for the items before them; a worker starts no item
// further than a few jobs' worth ahead of the next one to deliver, so the
// waiting results stay bounded too. Progress counts finished items' weights
// plus each working item's fraction of its own. Returns false when stop was
// requested: no hook is called after that, and the workers are joined
// before it returns (work sees the stop through its token). Any exception,
// from work or a hook, also stops and joins the workers before it leaves.
bool run_ordered(const std::vector<std::uint64_t>& weights, unsigned jobs, std::stop_token stop,
                 const OrderedHooks& hooks);

// run_ordered with a value per item: compute returns it, deliver receives it
// in item order. A result lives from its computation to its delivery.
template <class Result>
bool run_ordered(
    const std::vector<std::uint64_t>& weights, unsigned jobs, std::stop_token stop,
    std::function<Result(std::size_t, std::size_t, const std::function<void(double)>&, std::stop_token)> compute,
    std::function<void(std::size_t)> begin, std::function<void(double)> progress,
    std::function<void(std::size_t, Result)> deliver) {
    // Each slot is written by one worker before it reports the item done and
    // read by the caller after it saw that, under the runner's lock.
    std::vector<std::optional<Result>> results(weights.size());
    OrderedHooks hooks;
    hooks.work = [&](std::size_t i, std::size_t job, const std::function<void(double)>& report, std::stop_token token) {
        results[i].emplace(compute(i, job, report, std::move(token)));
    };
    hooks.begin = std::move(begin);
    hooks.progress = std::move(progress);
    hooks.deliver = [&](std::size_t i) {
        Result result = std::move(*results[i]);
        results[i].reset();
        deliver(i, std::move(result));
    };
    return run_ordered(weights, jobs, std::move(stop), hooks);
}

}  // namespace gapwarden

// Work on several threads, handed back in order: the order of every report,
// how much is in work at once, stopping, and failures.

#include "analysis/scan/ordered_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/wav/file_access.h"
#include "command_run.h"

namespace gapwarden {
namespace {

using namespace std::chrono_literals;

// Every hook call as text, in the order the calling thread saw them.
struct Journal {
    // Holds the begin and deliver calls only. Progress goes into a list of its own, because how
    // many reports come depends on timing, while this sequence can be compared exactly.
    std::vector<std::string> calls;
    std::vector<double> fractions;
    // Taken when the journal is built, so it must be built on the thread that calls run_ordered.
    std::thread::id caller = std::this_thread::get_id();
    bool hook_off_caller = false;

    void note(std::string call) {
        if (std::this_thread::get_id() != caller) hook_off_caller = true;
        calls.push_back(std::move(call));
    }
};

// Counts items in work at once and started but not yet delivered.
struct Occupancy {
    // Guards all the counts below: workers change them on start and stop, the calling thread on
    // delivery.
    std::mutex mutex;
    int working = 0;
    int most_working = 0;
    std::size_t started = 0;
    std::size_t delivered = 0;
    // The peak of started less delivered, so it takes in items in work as well as finished ones
    // waiting their turn. With five started and two delivered it is 3.
    std::size_t most_waiting = 0;

    void start() {
        const std::lock_guard lock(mutex);
        // Incremented inside the comparison so that the item now starting is counted: the first
        // one gives a peak of 1.
        most_working = std::max(most_working, ++working);
        ++started;
        most_waiting = std::max(most_waiting, started - delivered);
    }
    void stop() {
        const std::lock_guard lock(mutex);
        // Leaves the started count alone: a finished item still counts as waiting until it is
        // delivered.
        --working;
    }
    void deliver() {
        const std::lock_guard lock(mutex);
        ++delivered;
    }
};

// Items of uneven length, later ones often shorter, so they finish first.
std::chrono::microseconds length_of(std::size_t i) { return std::chrono::microseconds((i * 7919) % 13 * 300); }

// The parameter is the number of jobs, so each test below runs once for every count listed where
// the suite is instantiated.
class OrderedPoolJobs : public testing::TestWithParam<unsigned> {};

TEST_P(OrderedPoolJobs, DeliversInOrderWithClimbingProgress) {
    const unsigned jobs = GetParam();
    std::vector<std::uint64_t> weights;
    // Every fifth item, from item 0 on, weighs nothing; it must still be begun and delivered, and
    // must not upset the progress. The others differ, from 1037 for item 1 to 2443 for item 39.
    for (std::size_t i = 0; i < 40; ++i) weights.push_back(i % 5 == 0 ? 0 : 1000 + i * 37);
    Journal journal;
    Occupancy occupancy;
    std::atomic<bool> job_busy[MAX_JOBS] = {};
    std::atomic<bool> job_shared{false};

    // The empty stop token can never ask for a stop, so the run has to complete and return true.
    const bool completed = run_ordered<std::string>(
        weights, jobs, {},
        [&](std::size_t i, std::size_t job, const std::function<void(double)>& progress, std::stop_token) {
            occupancy.start();
            // A job's resources are its own: never two items of one job at once.
            if (job >= jobs || job_busy[job].exchange(true)) job_shared = true;
            // An item reports 0.0 to 0.9 and never 1.0, so the final 1.0 expected below has to
            // come from run_ordered itself.
            for (int step = 0; step < 10; ++step) {
                progress(step / 10.0);
                // Item 6 sleeps 3600 microseconds in all and item 7 only 300, so with several jobs
                // item 7 tends to finish first and has to wait.
                std::this_thread::sleep_for(length_of(i) / 10);
            }
            // Cleared before the item returns, as the same job may take its next item straight
            // after and must find the flag down.
            if (job < jobs) job_busy[job] = false;
            occupancy.stop();
            // The result names its item, so a result delivered under another item's index shows up
            // in the journal.
            return "item " + std::to_string(i);
        },
        [&](std::size_t i) { journal.note("begin " + std::to_string(i)); },
        [&](double f) {
            if (std::this_thread::get_id() != journal.caller) journal.hook_off_caller = true;
            journal.fractions.push_back(f);
        },
        [&](std::size_t i, std::string result) {
            occupancy.deliver();
            journal.note("deliver " + std::to_string(i) + " " + result);
        });
    ASSERT_TRUE(completed);

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // Each begin is followed directly by its own delivery: item 1 is announced only after item
        // 0 is delivered, even if a worker took it up long before.
        expected.push_back("begin " + std::to_string(i));
        expected.push_back("deliver " + std::to_string(i) + " item " + std::to_string(i));
    }
    EXPECT_EQ(journal.calls, expected);
    EXPECT_FALSE(journal.hook_off_caller);

    ASSERT_FALSE(journal.fractions.empty());
    // Equal neighbours pass: progress may stand still but must not fall back.
    EXPECT_TRUE(std::is_sorted(journal.fractions.begin(), journal.fractions.end()));
    EXPECT_GE(journal.fractions.front(), 0.0);
    EXPECT_EQ(journal.fractions.back(), 1.0);

    // Each item computed once, however many jobs share them.
    EXPECT_EQ(occupancy.started, weights.size());
    EXPECT_EQ(occupancy.delivered, weights.size());
    // Only an upper bound, since the scheduler may keep fewer at work; that two items really
    // overlap is tested separately below.
    EXPECT_LE(occupancy.most_working, static_cast<int>(jobs));
    EXPECT_FALSE(job_shared.load()) << "a job out of range, or two items of one job at once";
    // Finished items wait for the ones before them, but only a few jobs' worth.
    EXPECT_LE(occupancy.most_waiting, std::max<std::size_t>(1, jobs * 4));
}

TEST_P(OrderedPoolJobs, StopEndsEveryWorkerAndTheReports) {
    const unsigned jobs = GetParam();
    // More items than the largest job count, so some are still untouched when the stop comes.
    const std::vector<std::uint64_t> weights(12, 100);
    std::stop_source stop;
    std::atomic<int> working{0};
    std::atomic<int> saw_stop{0};
    std::vector<std::string> calls;
    bool called_after_stop = false;

    // Every hook goes through here, so any call that arrives once the stop has been requested is
    // caught.
    const auto note = [&](std::string call) {
        if (stop.stop_requested()) called_after_stop = true;
        calls.push_back(std::move(call));
    };
    const bool completed = run_ordered<int>(
        weights, jobs, stop.get_token(),
        [&](std::size_t i, std::size_t, const std::function<void(double)>& progress, std::stop_token token) -> int {
            ++working;
            // Item 0 stops the run from the calling thread's progress hook
            // once the others are under way; every item runs until it sees it.
            for (int step = 0; !token.stop_requested(); ++step) {
                // Steps 0 to 998 report up to 0.998; after that the item waits on in silence,
                // without ever claiming to be done.
                if (step < 999) progress(step / 1000.0);
                std::this_thread::sleep_for(200us);
            }
            ++saw_stop;
            // Lowered before the throw, which would skip it and leave the count above zero.
            --working;
            // An item that gives up after a stop throws, yet run_ordered must return false and not
            // pass the exception on.
            throw std::runtime_error("gave up item " + std::to_string(i));
        },
        [&](std::size_t i) { note("begin " + std::to_string(i)); },
        [&](double f) {
            // Noted before the stop is requested on the next line; the other way round, this very
            // call would count as one made after the stop.
            note("progress");
            // Waits until every job holds an item, which makes the count of items that saw the
            // stop exact: 8 for eight jobs. The minimum is there because no more than the twelve
            // items can be in work.
            if (f > 0.01 && working.load() == static_cast<int>(std::min<unsigned>(jobs, 12))) stop.request_stop();
        },
        [&](std::size_t i, int) { note("deliver " + std::to_string(i)); });

    EXPECT_FALSE(completed);
    EXPECT_FALSE(called_after_stop);
    EXPECT_EQ(working.load(), 0) << "a worker still runs after the return";
    // A higher count would mean that an item was started after the stop, a lower one that a job
    // left without seeing it.
    EXPECT_EQ(saw_stop.load(), static_cast<int>(std::min<unsigned>(jobs, 12)));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "begin 0");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "deliver 0"), 0);
}

TEST_P(OrderedPoolJobs, AFailureComesOutInItsTurn) {
    const unsigned jobs = GetParam();
    const std::vector<std::uint64_t> weights(10, 1);
    std::vector<std::size_t> delivered;
    std::atomic<int> working{0};
    try {
        run_ordered<std::size_t>(
            weights, jobs, {},
            [&](std::size_t i, std::size_t, const std::function<void(double)>&, std::stop_token token) {
                ++working;
                // Lowers the count on every way out. Without the destructor the throw of item 3
                // would leave it at 1 and the last check would fail.
                struct Leave {
                    std::atomic<int>& w;
                    ~Leave() { --w; }
                } leave{working};
                // Later items keep going until the failure stops them.
                if (i > 3)
                    for (int k = 0; k < 2000 && !token.stop_requested(); ++k) std::this_thread::sleep_for(100us);
                if (i == 3) throw std::runtime_error("item 3 failed");
                return i * 10;
            },
            {}, {},
            [&](std::size_t i, std::size_t value) {
                EXPECT_EQ(value, i * 10);
                delivered.push_back(i);
            });
        // Reached only if run_ordered returns normally, which would mean the failure was
        // swallowed.
        ADD_FAILURE() << "the failure did not come out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 3 failed");
    }
    // Items 0 to 2 are delivered even if item 3 fails before they finish, and nothing after item 3
    // is, finished or not.
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(working.load(), 0) << "a worker still runs after the failure came out";
}

TEST_P(OrderedPoolJobs, AFailingHookStopsTheWorkers) {
    const unsigned jobs = GetParam();
    const std::vector<std::uint64_t> weights(10, 1);
    std::atomic<int> working{0};
    EXPECT_THROW(run_ordered<int>(
                     weights, jobs, {},
                     [&](std::size_t, std::size_t, const std::function<void(double)>&, std::stop_token token) {
                         ++working;
                         for (int k = 0; k < 100 && !token.stop_requested(); ++k) std::this_thread::sleep_for(100us);
                         --working;
                         return 0;
                     },
                     {}, {},
                     [&](std::size_t i, int) {
                         // Thrown on delivery of item 1, when other workers may be busy with later
                         // items. They have to be stopped and finished before the exception leaves
                         // run_ordered, because they hold references to this test's local
                         // variables.
                         if (i == 1) throw std::logic_error("report failed");
                     }),
                 std::logic_error);
    EXPECT_EQ(working.load(), 0);
}

// One job takes the path that works on the calling thread; the other counts use several workers.
INSTANTIATE_TEST_SUITE_P(Jobs, OrderedPoolJobs, testing::Values(1u, 2u, 3u, 8u),
                         [](const testing::TestParamInfo<unsigned>& test) {
                             return std::to_string(test.param) + "_jobs";
                         });

TEST(OrderedPool, SeveralJobsWorkAtOnceAndOneJobWorksOnTheCallingThread) {
    // Items 0 and 1 each wait for the other to start: only two jobs finish.
    std::atomic<int> started{0};
    std::atomic<bool> met{true};
    run_ordered<int>(
        std::vector<std::uint64_t>(2, 1), 2, {},
        [&](std::size_t, std::size_t, const std::function<void(double)>&, std::stop_token) {
            ++started;
            // A pool that ran the items one after another would wait here for ever; the deadline
            // turns that hang into a failed check.
            const auto give_up = std::chrono::steady_clock::now() + 10s;
            while (started.load() < 2)
                if (std::chrono::steady_clock::now() > give_up) {
                    met = false;
                    break;
                }
            return 0;
        },
        {}, {}, [](std::size_t, int) {});
    EXPECT_TRUE(met.load()) << "the two items never ran at the same time";

    std::vector<std::thread::id> threads;
    run_ordered<int>(
        std::vector<std::uint64_t>(3, 1), 1, {},
        [&](std::size_t, std::size_t, const std::function<void(double)>&, std::stop_token) {
            threads.push_back(std::this_thread::get_id());
            return 0;
        },
        {}, {}, [](std::size_t, int) {});
    // Three equal entries show both that every item ran and that each ran on this thread.
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

// The default follows the CPUs this thread may run on, as taskset or a batch
// system's cpuset narrows them, up to the cap; on one allowed CPU it is one
// job, and the command's help says so.
TEST(OrderedPool, DefaultJobsFollowTheCpuSet) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    // Puts the first mask back on every way out, a failed assertion included; otherwise the tests
    // that follow on this thread would stay confined to a few CPUs.
    struct Restore {
        cpu_set_t mask;
        ~Restore() { ::sched_setaffinity(0, sizeof mask, &mask); }
    } restore{all};
    const std::optional<unsigned> quota = cgroup_cpu_quota();
    const auto allowed = static_cast<unsigned>(CPU_COUNT(&all));
    for (const unsigned n : {1u, 2u, 3u, allowed}) {
        // The machine may allow fewer CPUs than the fixed counts in the list.
        if (n > allowed) continue;
        SCOPED_TRACE(std::to_string(n) + " CPUs allowed");
        cpu_set_t some;
        CPU_ZERO(&some);
        unsigned taken = 0;
        // Takes the first n CPUs out of those allowed, not simply 0 to n - 1: if only 4 to 7 are
        // allowed, two CPUs means 4 and 5.
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        // The smallest of the three limits wins: 4 CPUs under a quota of 2 give 2 jobs. Without a
        // quota n stands in for it, which leaves the minimum unchanged.
        const unsigned expected = n == 1 ? 1u : std::min({n, MAX_JOBS, quota.value_or(n)});
        EXPECT_EQ(default_jobs(), expected);
#ifdef GAPWARDEN_SCAN_COMMAND
        // The command started now inherits the mask.
        const test::CommandOutcome help = test::run_command(GAPWARDEN_SCAN_COMMAND, {"--help"});
        EXPECT_EQ(help.status, 0);
        // The closing bracket belongs to the search, so that 1 is not found in a text that says
        // 12.
        EXPECT_NE(help.out.find("here " + std::to_string(expected) + ")"), std::string::npos) << help.out;
#endif
    }
}

// A control group's quota in CPUs, rounded up; none for no limit or a text
// that gives no number.
TEST(OrderedPool, CpuQuotaTexts) {
    struct Case {
        const char* cpu_max;
        std::optional<unsigned> cpus;
    };
    // The first number is divided by the second: 150000 over 100000 is 1.5 and becomes 2, and
    // 50000 over 100000 is 0.5 and becomes 1, never 0. A zero period, a missing one or stray
    // characters after the digits give no quota at all.
    const Case cases[] = {
        {"max 100000\n", std::nullopt},
        {"100000 100000\n", 1u},
        {"150000 100000", 2u},
        {"50000 100000", 1u},
        {"400000 100000\n", 4u},
        {"1200000 50000", 24u},
        {"", std::nullopt},
        {"abc 100000", std::nullopt},
        {"100000 0", std::nullopt},
        {"100000x 100000", std::nullopt},
        {"-1 100000", std::nullopt},
        {"100000", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu_max);
        EXPECT_EQ(cpu_max_cpus(c.cpu_max), c.cpus);
    }
    // Version 1: cfs_quota_us is -1 for none.
    EXPECT_EQ(quota_cpus(-1, 100000), std::nullopt);
    // 250000 over 100000 is 2.5, rounded up to 3.
    EXPECT_EQ(quota_cpus(250000, 100000), 3u);
    // A negative period counts as no limit, just as a negative quota does.
    EXPECT_EQ(quota_cpus(100000, -1), std::nullopt);
}

}  // namespace
}  // namespace gapwarden

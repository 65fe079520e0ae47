// The ordered engine of the page pass: whatever the number of workers, how long each job takes and
// when a stop comes, every queued job is committed exactly once, in queue order, on the caller's
// thread, and no more than the ring's size is ever queued ahead of the commit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "scan/OrderedPass.h"

namespace skorvane {
namespace {

struct Job {
    std::size_t seq = 0;
    int delayMicros = 0;
    bool worked = false;
    bool stoppedBeforeWork = false;
};

struct Counters {
    // Atomic, since the workers that add to it may run on different threads. The vector gets its
    // full size at once, as atomics cannot be moved when a vector grows.
    std::vector<std::atomic<int>> runs;
    explicit Counters(std::size_t n) : runs(n) {}
};

class Worker {
public:
    explicit Worker(Counters& counters) : counters_(counters) {}
    void operator()(Job& job, const std::atomic<bool>& stop) {
        // Counted before the stop is looked at, so a job reached after a stop still shows that it
        // ran once.
        counters_.runs[job.seq].fetch_add(1);
        if (stop.load()) {
            job.stoppedBeforeWork = true;
            return;
        }
        if (job.delayMicros > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(job.delayMicros));
        job.worked = true;
    }

private:
    Counters& counters_;
};

enum class Delays { None, Random, SlowFirst };
enum class Stop { Never, AtOnce, Midway };

using Case = std::tuple<unsigned, Delays, Stop>;

class OrderedPassCases : public ::testing::TestWithParam<Case> {};

TEST_P(OrderedPassCases, EveryJobIsCommittedOnceInQueueOrder) {
    const auto [threads, delays, stop] = GetParam();
    constexpr std::size_t kJobs = 1500;  // several times the ring
    // Seeded from the case's parameters, so a case draws the same numbers on each run: 4 workers,
    // Random and Midway give 524 + 7 + 2 = 533.
    std::mt19937 random(threads * 131 + static_cast<unsigned>(delays) * 7 +
                        static_cast<unsigned>(stop));
    // Never gives 1501, a count the 1500 commits cannot reach. Midway gives 1 to 1498, so jobs
    // remain to be committed after the stop.
    const std::size_t stopAfter = stop == Stop::Never    ? kJobs + 1
                                  : stop == Stop::AtOnce ? 0
                                                         : 1 + random() % (kJobs - 2);
    Counters counters(kJobs);
    std::vector<std::size_t> committed;
    const std::thread::id caller = std::this_thread::get_id();
    bool commitOnOtherThread = false;
    std::size_t pushed = 0, maxAhead = 0;

    using Pass = scan::OrderedPass<Job, Worker>;
    // The commit callback is handed to the pass's constructor yet has to call the pass, so it goes
    // through a pointer that is set before the first push.
    Pass* self = nullptr;
    Pass pass(
        threads, [&] { return std::make_unique<Worker>(counters); },
        [&](Job& job) {
            if (std::this_thread::get_id() != caller) commitOnOtherThread = true;
            committed.push_back(job.seq);
            if (committed.size() == stopAfter) self->requestStop();
        });
    self = &pass;
    // The callback compares after adding a commit, so it never sees a size of 0; an immediate stop
    // has to be asked for here.
    if (stopAfter == 0) pass.requestStop();
    for (std::size_t i = 0; i < kJobs; ++i) {
        int delay = 0;
        if (delays == Delays::Random)
            delay = static_cast<int>(random() % 3 == 0 ? random() % 300 : 0);
        // Jobs 0, 300, 600, 900 and 1200 take 20 ms, so with several workers the quick jobs behind
        // them can finish first and must wait their turn.
        if (delays == Delays::SlowFirst && i % 300 == 0) delay = 20000;
        pass.push([&](Job& job) {
            job = Job{};
            job.seq = i;
            job.delayMicros = delay;
        });
        ++pushed;
        maxAhead = std::max(maxAhead, pushed - committed.size());
    }
    pass.finish();

    ASSERT_EQ(committed.size(), kJobs);
    for (std::size_t i = 0; i < kJobs; ++i) ASSERT_EQ(committed[i], i) << "position " << i;
    for (std::size_t i = 0; i < kJobs; ++i) ASSERT_EQ(counters.runs[i].load(), 1) << "job " << i;
    EXPECT_FALSE(commitOnOtherThread);
    EXPECT_LE(maxAhead, threads == 0 ? 1u : Pass::kRingSize);
}

// Finished jobs are committed in batches: a commit that throws leaves those before it in its
// batch committed once, and is itself tried again by the next call, as when each job went alone.
TEST(OrderedPass, ACommitThatThrowsLeavesTheJobsBeforeItCommittedOnce) {
    constexpr std::size_t kJobs = 200, kThrowsAt = 100;  // fewer than the ring: no push waits
    std::atomic<bool> go{false};
    std::atomic<std::size_t> worked{0};
    // Held until every job is queued, so that all of them finish before the first commit and
    // go in one batch.
    struct Gated {
        std::atomic<bool>& go;
        std::atomic<std::size_t>& worked;
        void operator()(Job& job, const std::atomic<bool>&) {
            while (!go.load()) std::this_thread::yield();
            job.worked = true;
            worked.fetch_add(1);
        }
    };
    std::vector<std::size_t> committed;
    bool thrown = false;
    scan::OrderedPass<Job, Gated> pass(
        2,
        [&] {
            return std::make_unique<Gated>(Gated{go, worked});
        },
        [&](Job& job) {
            if (job.seq == kThrowsAt && !thrown) {
                thrown = true;
                throw std::runtime_error("the commit failed");
            }
            committed.push_back(job.seq);
        });
    for (std::size_t i = 0; i < kJobs; ++i)
        pass.push([&](Job& job) {
            job = Job{};
            job.seq = i;
        });
    ASSERT_TRUE(committed.empty());
    go = true;
    while (worked.load() < kJobs) std::this_thread::yield();

    EXPECT_THROW(pass.finish(), std::runtime_error);
    EXPECT_EQ(committed.size(), kThrowsAt);
    EXPECT_TRUE(pass.finish());
    ASSERT_EQ(committed.size(), kJobs);
    for (std::size_t i = 0; i < kJobs; ++i) ASSERT_EQ(committed[i], i) << "position " << i;
}

// A worker in a long job takes the next one when it is through, so a job queued behind it need
// not wake a sleeper; but once the caller waits instead of queueing, the jobs queued are started
// by sleepers at once. Here the first job waits for the second: were the second left for the
// first one's worker, both would wait out the bound.
enum class CallerWaits { InFinish, InPoll };

class WaitingCaller : public ::testing::TestWithParam<CallerWaits> {};

TEST_P(WaitingCaller, StartsTheQueuedJobsOnSleepingWorkers) {
    struct Chained {
        std::atomic<bool>& secondWorked;
        std::atomic<bool>& gaveUp;
        void operator()(Job& job, const std::atomic<bool>&) {
            if (job.seq == 1) {
                secondWorked = true;
            } else {
                const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!secondWorked.load())
                    if (std::chrono::steady_clock::now() > bound) {
                        gaveUp = true;
                        break;
                    } else {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
            }
            job.worked = true;
        }
    };
    std::atomic<bool> secondWorked{false}, gaveUp{false};
    std::vector<std::size_t> committed;
    scan::OrderedPass<Job, Chained> pass(
        4,
        [&] {
            return std::make_unique<Chained>(Chained{secondWorked, gaveUp});
        },
        [&](Job& job) { committed.push_back(job.seq); });
    // Workers that are starting count as awake; these two jobs are for workers asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (std::size_t i = 0; i < 2; ++i)
        pass.push([&](Job& job) {
            job = Job{};
            job.seq = i;
        });
    if (GetParam() == CallerWaits::InFinish) {
        EXPECT_TRUE(pass.finish());
    } else {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (committed.size() < 2 && std::chrono::steady_clock::now() < bound) {
            pass.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_FALSE(gaveUp.load());
    EXPECT_EQ(committed, (std::vector<std::size_t>{0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Ways, WaitingCaller,
                         ::testing::Values(CallerWaits::InFinish, CallerWaits::InPoll),
                         [](const ::testing::TestParamInfo<CallerWaits>& way) {
                             return way.param == CallerWaits::InFinish ? "InFinish" : "InPoll";
                         });

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const auto [threads, delays, stop] = info.param;
    // Indexed by the enumerators' values, so the order must match theirs: SlowFirst is 2 and gives
    // SlowEveryRing.
    const char* d[] = {"NoDelay", "RandomDelays", "SlowEveryRing"};
    const char* s[] = {"NoStop", "StopAtOnce", "StopMidway"};
    return std::to_string(threads) + "Workers_" + d[static_cast<int>(delays)] + "_" +
           s[static_cast<int>(stop)];
}

INSTANTIATE_TEST_SUITE_P(
    Table, OrderedPassCases,
    ::testing::Combine(::testing::Values(0u, 1u, 2u, 4u, 8u),
                       ::testing::Values(Delays::None, Delays::Random, Delays::SlowFirst),
                       ::testing::Values(Stop::Never, Stop::AtOnce, Stop::Midway)),
    caseName);

}  // namespace
}  // namespace skorvane

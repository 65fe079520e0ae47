// The ordered engine of the page pass: whatever the number of workers, how long each job takes and
// when a stop comes, every queued job is committed exactly once, in queue order, on the caller's
// thread, and no more than the ring's size is ever queued ahead of the commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/TextInput.h"
#include "rules/ModFind.h"
#include "scan/OrderedPass.h"
#include "scan/PagePass.h"
#include "scan/PageScanner.h"
#include "support/ScanLists.h"
#include "support/Signatures.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

struct Job {
    std::size_t seq = 0;
    int delayMicros = 0;
    bool worked = false;
    bool stoppedBeforeWork = false;
};

struct Counters {
    std::vector<std::atomic<int>> runs;
    explicit Counters(std::size_t n) : runs(n) {}
};

class Worker {
public:
    explicit Worker(Counters& counters) : counters_(counters) {}
    void operator()(Job& job, const std::atomic<bool>& stop) {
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
    std::mt19937 random(threads * 131 + static_cast<unsigned>(delays) * 7 +
                        static_cast<unsigned>(stop));
    const std::size_t stopAfter = stop == Stop::Never    ? kJobs + 1
                                  : stop == Stop::AtOnce ? 0
                                                         : 1 + random() % (kJobs - 2);
    Counters counters(kJobs);
    std::vector<std::size_t> committed;
    const std::thread::id caller = std::this_thread::get_id();
    bool commitOnOtherThread = false;
    std::size_t pushed = 0, maxAhead = 0;

    using Pass = scan::OrderedPass<Job, Worker>;
    Pass* self = nullptr;
    Pass pass(
        threads, [&] { return std::make_unique<Worker>(counters); },
        [&](Job& job) {
            if (std::this_thread::get_id() != caller) commitOnOtherThread = true;
            committed.push_back(job.seq);
            if (committed.size() == stopAfter) self->requestStop();
        });
    self = &pass;
    if (stopAfter == 0) pass.requestStop();
    for (std::size_t i = 0; i < kJobs; ++i) {
        int delay = 0;
        if (delays == Delays::Random)
            delay = static_cast<int>(random() % 3 == 0 ? random() % 300 : 0);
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

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const auto [threads, delays, stop] = info.param;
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

// --- Prefetching ahead of the workers. ---------------------------------------------------------

struct PrefetchJob {
    std::size_t seq = 0;
    int prefetchMicros = 0;
    std::size_t weight = 0;
    bool prefetched = false;    // a prefetch ran for the job
    bool prefetchDone = false;  // and returned; set last
    bool sawHalfDone = false;   // a worker started while the prefetch was still running
    bool stoppedBeforeWork = false;
};

// What the test sees of prefetching, apart from what the engine counts.
struct Flight {
    std::vector<std::atomic<int>> prefetches, runs;
    std::atomic<std::size_t> bytes{0}, peakBytes{0};
    explicit Flight(std::size_t n) : prefetches(n), runs(n) {}
    void raisePeak(std::size_t now) {
        std::size_t peak = peakBytes.load();
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
};

class PrefetchWorker {
public:
    explicit PrefetchWorker(Flight& flight) : flight_(flight) {}
    void operator()(PrefetchJob& job, const std::atomic<bool>& stop) {
        flight_.runs[job.seq].fetch_add(1);
        if (job.prefetched && !job.prefetchDone) job.sawHalfDone = true;
        if (stop.load())
            job.stoppedBeforeWork = true;
        else if (job.seq % 7 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // What the prefetch asked for is read now: no longer in flight once this returns.
        if (job.prefetchDone) flight_.bytes.fetch_sub(job.weight);
    }

private:
    Flight& flight_;
};

enum class Wanted { Always, Toggling };
// Workers, prefetch threads, limits (jobs; bytes in units of one job's most), wanted, stop.
using PrefetchCase =
    std::tuple<unsigned, unsigned, std::pair<std::size_t, std::size_t>, Wanted, Stop>;

class PrefetchCases : public ::testing::TestWithParam<PrefetchCase> {};

// Whatever the limits and however long prefetches take, every job is committed once in order, a
// worker never starts on a job whose prefetch is still running, and the bytes in flight (as the
// test counts them: from a prefetch's return to its worker's end) never pass the limit.
TEST_P(PrefetchCases, JobsKeepTheirOrderAndPrefetchKeepsItsLimits) {
    const auto [threads, prefetchers, limit, wanted, stop] = GetParam();
    constexpr std::size_t kJobs = 1200;
    constexpr std::size_t kJobBytes = 1000;
    using Pass = scan::OrderedPass<PrefetchJob, PrefetchWorker>;
    Pass::PrefetchLimits limits;
    limits.jobs = limit.first;
    limits.bytes = limit.second * kJobBytes;
    limits.jobBytes = kJobBytes;

    std::mt19937 random(threads * 31 + prefetchers * 7 + static_cast<unsigned>(limit.first));
    const std::size_t stopAfter = stop == Stop::Never ? kJobs + 1 : 1 + random() % (kJobs - 2);
    Flight flight(kJobs);
    std::atomic<bool> want{true};
    std::vector<std::size_t> committed;
    std::size_t prefetchedJobs = 0, halfDone = 0;
    Pass* self = nullptr;
    Pass pass(
        threads, [&] { return std::make_unique<PrefetchWorker>(flight); },
        [&](PrefetchJob& job) {
            committed.push_back(job.seq);
            if (job.prefetched) ++prefetchedJobs;
            if (job.sawHalfDone) ++halfDone;
            if (wanted == Wanted::Toggling && job.seq % 50 == 0) want = !want;
            if (committed.size() == stopAfter) self->requestStop();
        });
    self = &pass;
    pass.enablePrefetch(
        prefetchers,
        [&](PrefetchJob& job) -> std::size_t {
            flight.prefetches[job.seq].fetch_add(1);
            job.prefetched = true;
            if (job.prefetchMicros > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(job.prefetchMicros));
            flight.raisePeak(flight.bytes.fetch_add(job.weight) + job.weight);
            job.prefetchDone = true;
            return job.weight;
        },
        [&] { return want.load(); }, limits);
    for (std::size_t i = 0; i < kJobs; ++i) {
        const int micros = random() % 4 == 0 ? static_cast<int>(random() % 500) : 0;
        const std::size_t weight = random() % (kJobBytes + 1);
        pass.push([&](PrefetchJob& job) {
            job = PrefetchJob{};
            job.seq = i;
            job.prefetchMicros = micros;
            job.weight = weight;
        });
    }
    pass.finish();

    ASSERT_EQ(committed.size(), kJobs);
    for (std::size_t i = 0; i < kJobs; ++i) ASSERT_EQ(committed[i], i) << "position " << i;
    for (std::size_t i = 0; i < kJobs; ++i) {
        ASSERT_EQ(flight.runs[i].load(), 1) << "job " << i;
        ASSERT_LE(flight.prefetches[i].load(), 1) << "job " << i;
    }
    EXPECT_EQ(halfDone, 0u);
    // A stop may come before any prefetch thread ran.
    if (stop == Stop::Never) {
        EXPECT_GT(prefetchedJobs, 0u);
        EXPECT_GT(pass.peakPrefetchJobs(), 0u);
    }
    EXPECT_EQ(flight.bytes.load(), 0u);
    EXPECT_LE(flight.peakBytes.load(), limits.bytes);
    EXPECT_LE(pass.peakPrefetchBytes(), limits.bytes);
    EXPECT_LE(pass.peakPrefetchJobs(), limits.jobs);
}

std::string prefetchCaseName(const ::testing::TestParamInfo<PrefetchCase>& info) {
    const auto [threads, prefetchers, limit, wanted, stop] = info.param;
    return std::to_string(threads) + "Workers_" + std::to_string(prefetchers) + "Prefetchers_" +
           std::to_string(limit.first) + "Jobs" + std::to_string(limit.second) + "Full_" +
           (wanted == Wanted::Always ? "Wanted" : "Toggling") + "_" +
           (stop == Stop::Never ? "NoStop" : "StopMidway");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrefetchCases,
    ::testing::Combine(::testing::Values(1u, 2u, 4u), ::testing::Values(1u, 3u, 16u),
                       // jobs ahead and bytes (in jobs' most) in flight: the jobs bind, the
                       // bytes bind, neither does
                       ::testing::Values(std::make_pair(std::size_t(4), std::size_t(100)),
                                         std::make_pair(std::size_t(64), std::size_t(3)),
                                         std::make_pair(std::size_t(200), std::size_t(400))),
                       ::testing::Values(Wanted::Always, Wanted::Toggling),
                       ::testing::Values(Stop::Never, Stop::Midway)),
    prefetchCaseName);

// A page opened ahead of its scan is read through the descriptor handed over, as the page is when
// it is read: rewritten meanwhile, its new text is matched (the change is noticed and it is read
// again); removed or renamed over meanwhile, the page that was opened is read. Never a failure.
TEST(PrefetchHandover, APageChangedOrRemovedAfterItWasOpenedIsReadAsOpened) {
    const std::string newText = "<script>" + test::kKeyRun;
    std::string oldText = "www.whg.test";
    oldText.resize(newText.size(), ' ');
    test::TempTree probe;
    auto names = [](const std::string& path) {
        test::RunLists lists;
        lists.scan({{path, false}}, 1);
        return lists.LstVirName.items();
    };
    const auto oldNames = names(probe.file("old.htm", oldText));
    const auto newNames = names(probe.file("new.htm", newText));
    ASSERT_FALSE(oldNames.empty());
    ASSERT_FALSE(newNames.empty());
    ASSERT_NE(oldNames, newNames);

    enum Change { None, Rewrite, Grow, Remove, RenameOver };
    for (Change change : {None, Rewrite, Grow, Remove, RenameOver}) {
        test::TempTree tree;
        const std::string page = tree.file("site/p.htm", oldText);
        platform::UniqueFd folder(::open(tree.path("site").c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(folder);
        auto held = std::make_shared<const platform::UniqueFd>(std::move(folder));
        scan::PageJob job;
        job.reset(page, true, held, page.size() - 5);
        ::clock_gettime(CLOCK_REALTIME_COARSE, &job.openedAt);
        job.opened = platform::TextInput::OpenListedUnlookedAt(held->get(), "p.htm");
        ASSERT_TRUE(job.opened);
        switch (change) {
            case None:
                break;
            case Rewrite:  // in place, same size
                tree.file("site/p.htm", newText);
                break;
            case Grow:  // in place, past the size looked at when it was opened
                tree.file("site/p.htm", std::string(200000, ' ') + newText);
                break;
            case Remove:
                ASSERT_EQ(::unlink(page.c_str()), 0);
                break;
            case RenameOver:
                ASSERT_EQ(::rename(tree.file("site/other.txt", newText).c_str(), page.c_str()), 0);
                break;
        }
        scan::PageScanner scanner;
        std::atomic<bool> stop{false};
        scanner.scan(job, stop);
        EXPECT_FALSE(job.failed) << change << ": " << job.reason;
        EXPECT_FALSE(job.opened) << change << ": the descriptor is given back";
        if (change == Grow) {
            EXPECT_EQ(job.bytes, 200000 + newText.size());
        }
        test::RunLists lists;
        rules::ResultLists results(lists.LstVir, lists.LstPath, lists.LstVirName);
        rules::findVirus(job.found, page, &results);
        const bool readsNew = change == Rewrite || change == Grow;
        EXPECT_EQ(lists.LstVirName.items(), readsNew ? newNames : oldNames) << change;
    }
}

// What the page pass exports is what its engine holds back: tests that bound the read-ahead of a
// stalled scan rely on it.
TEST(PagePass, ExportsTheRingSizeOfItsEngine) {
    EXPECT_EQ(scan::PagePass::kRingSize, (scan::OrderedPass<Job, Worker>::kRingSize));
    EXPECT_GE(scan::PagePass::kRingSize, 16u);
}

}  // namespace
}  // namespace skorvane

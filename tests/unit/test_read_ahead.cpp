// Reading ahead on a cold cache: the automatic policy on a fake clock and fake stalls, the pages
// handed from read-ahead threads to the workers in queue order within the limits, and a page
// opened ahead read through the descriptor handed over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/TextInput.h"
#include "rules/ModFind.h"
#include "scan/OrderedPass.h"
#include "scan/PageScanner.h"
#include "scan/ReadAhead.h"
#include "support/ScanLists.h"
#include "support/Signatures.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

constexpr std::int64_t kMs = 1'000'000;

class FakeClock final : public scan::Clock {
public:
    std::int64_t nanos() const override { return now.load(); }
    std::atomic<std::int64_t> now{5'000 * kMs};
};

class FakeProbe final : public scan::StallProbe {
public:
    long waits() const override { return count.load(); }
    std::atomic<long> count{0};
};

// A page that kept its reader waiting for the storage begins a cold spell.
void beginSpell(scan::ReadAhead& readAhead) { readAhead.stall("test", true); }

// --- The automatic policy. -----------------------------------------------------------------------

// One event of a table: what happens, then what the policy must say.
struct Event {
    enum Kind { Stall, SlowStall, Cached, Advance, Wanted, NotWanted } kind;
    std::int64_t amount = 1;  // repeats for Stall and Cached, nanoseconds for Advance
};

struct PolicyCase {
    const char* name;
    scan::Prefetch mode;
    std::vector<Event> events;
};

// A spell begins on eight of the last sixteen pages from the storage, or on one slow page.
const PolicyCase kPolicyCases[] = {
    {"NothingHappened", scan::Prefetch::Auto, {{Event::NotWanted}}},
    {"StallsCloseTogetherStartASpellThatLastsOneSecond",
     scan::Prefetch::Auto,
     {{Event::Stall, 7},
      {Event::NotWanted},
      {Event::Stall},
      {Event::Wanted},
      {Event::Advance, 999 * kMs},
      {Event::Wanted},
      {Event::Advance, 2 * kMs},
      {Event::NotWanted}}},
    {"OneSlowStallStartsASpell",
     scan::Prefetch::Auto,
     {{Event::Cached, 20},
      {Event::SlowStall},
      {Event::Wanted},
      {Event::Cached, 64},
      {Event::NotWanted}}},
    {"HalfOfTheLastSixteenPagesStartOne",
     scan::Prefetch::Auto,
     {{Event::Stall},
      {Event::Cached, 9},
      {Event::Stall, 7},
      {Event::NotWanted},  // the first stall is the seventeenth page back
      {Event::Cached},
      {Event::Stall},
      {Event::Wanted}}},
    {"PagesLostHereAndThereStartNone",
     scan::Prefetch::Auto,
     {{Event::Stall, 3},
      {Event::Cached, 5},
      {Event::Stall, 4},
      {Event::Cached, 20},
      {Event::Stall, 6},
      {Event::Cached, 10},
      {Event::Stall, 7},
      {Event::Cached, 9},
      {Event::Stall},
      {Event::NotWanted}}},
    {"StallsFurtherApartThanTheSpellDoNotAddUp",
     scan::Prefetch::Auto,
     {{Event::Stall, 7},
      {Event::Advance, 1000 * kMs},
      {Event::Stall},
      {Event::NotWanted},
      {Event::Stall, 7},
      {Event::Wanted}}},
    {"CachedPagesBeforeAnyStallCountForNothing",
     scan::Prefetch::Auto,
     {{Event::Cached, 500}, {Event::NotWanted}, {Event::SlowStall}, {Event::Wanted}}},
    {"SixtyFourCachedPagesInARowEndIt",
     scan::Prefetch::Auto,
     {{Event::Stall, 8},
      {Event::Cached, 63},
      {Event::Wanted},
      {Event::Cached},
      {Event::NotWanted},
      {Event::Stall},
      {Event::NotWanted}}},
    {"AStallDuringASpellKeepsItGoing",
     scan::Prefetch::Auto,
     {{Event::SlowStall},
      {Event::Cached, 63},
      {Event::Stall},
      {Event::Cached, 63},
      {Event::Wanted},
      {Event::Cached},
      {Event::NotWanted}}},
    {"EachStallMovesTheSpellsEnd",
     scan::Prefetch::Auto,
     {{Event::SlowStall},
      {Event::Advance, 800 * kMs},
      {Event::Stall},
      {Event::Advance, 800 * kMs},
      {Event::Wanted},
      {Event::Advance, 300 * kMs},
      {Event::NotWanted}}},
    {"AnEndedSpellStartsAgainOnlyAsOneBegins",
     scan::Prefetch::Auto,
     {{Event::SlowStall},
      {Event::Advance, 5000 * kMs},
      {Event::NotWanted},
      {Event::Stall},
      {Event::NotWanted},
      {Event::Stall, 7},
      {Event::Wanted}}},
    {"AlwaysWantsItWithoutAStall",
     scan::Prefetch::Always,
     {{Event::Wanted}, {Event::Cached, 100}, {Event::Wanted}}},
    {"NeverWantsItWhateverStalls",
     scan::Prefetch::Never,
     {{Event::SlowStall, 10}, {Event::NotWanted}}},
};

class PolicyCases : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyCases, SaysWhenReadingAheadIsWanted) {
    const PolicyCase& c = GetParam();
    FakeClock clock;
    scan::ColdSpell spell(c.mode, clock);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const Event& e = c.events[i];
        SCOPED_TRACE("event " + std::to_string(i));
        switch (e.kind) {
            case Event::Stall:
            case Event::SlowStall:
                for (std::int64_t n = 0; n < e.amount; ++n) spell.stall(e.kind == Event::SlowStall);
                break;
            case Event::Cached:
                for (std::int64_t n = 0; n < e.amount; ++n) spell.cached();
                break;
            case Event::Advance:
                clock.now += e.amount;
                break;
            case Event::Wanted:
                EXPECT_TRUE(spell.wanted());
                break;
            case Event::NotWanted:
                EXPECT_FALSE(spell.wanted());
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PolicyCases, ::testing::ValuesIn(kPolicyCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Where the page cache cannot be asked, one page in eight is timed by its thread's waits; once a
// page's file system can say, no page is timed.
TEST(WaitSample, TimesOnePageInEightWhileTheSourceCannotBeTold) {
    FakeProbe probe;
    scan::WaitSample sample(probe);
    std::vector<int> sampledWaits;
    for (int page = 1; page <= 24; ++page) {
        sample.begin();
        ++probe.count;  // every page waits
        if (sample.waited()) sampledWaits.push_back(page);
    }
    EXPECT_EQ(sampledWaits, (std::vector<int>{8, 16, 24}));
    sample.sourceKnown(true);
    for (int page = 25; page <= 48; ++page) {
        sample.begin();
        ++probe.count;
        EXPECT_FALSE(sample.waited()) << page;
    }
    // A sampled page that did not wait says so.
    sample.sourceKnown(false);
    for (int page = 49; page <= 56; ++page) sample.begin();
    EXPECT_FALSE(sample.waited());
}

TEST(CacheProbe, ADeviceThatRefusedIsNotAskedAgainOthersAre) {
    scan::CacheProbe probe;
    EXPECT_TRUE(probe.worthAsking(makedev(8, 1)));
    probe.refused(makedev(0, 42));
    EXPECT_FALSE(probe.worthAsking(makedev(0, 42)));
    EXPECT_TRUE(probe.worthAsking(makedev(8, 1)));
}

// A worker's side: where its page came from moves the policy, and a page read ahead says nothing
// of the cache.
TEST(ReadAheadReader, TellsThePolicyWhereEachPageCameFrom) {
    struct Case {
        const char* name;
        int pages;  // read one after the other, each alike
        scan::PageSource source;
        long waits;                            // the reader's thread waited this often on each
        std::chrono::nanoseconds storageWait;  // what its read from the storage took
        bool wantedAfter;
    };
    using std::chrono::microseconds;
    const Case cases[] = {
        {"one page from a quick storage", 1, scan::PageSource::Storage, 0, microseconds(200),
         false},
        {"seven pages from a quick storage", 7, scan::PageSource::Storage, 0, microseconds(200),
         false},
        {"eight pages from a quick storage", 8, scan::PageSource::Storage, 0, microseconds(200),
         true},
        {"one page from a slow storage", 1, scan::PageSource::Storage, 0, microseconds(1000), true},
        {"from the cache", 32, scan::PageSource::Cache, 0, {}, false},
        {"unknown, no wait", 32, scan::PageSource::Unknown, 0, {}, false},
        // One page in eight is sampled; a wait there is the storage's.
        {"unknown, waited, seven pages", 7, scan::PageSource::Unknown, 1, {}, false},
        {"unknown, waited, eight pages", 8, scan::PageSource::Unknown, 1, {}, true},
    };
    test::TempTree tree;
    const std::string page = tree.file("p.htm", "text");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeProbe probe;
        scan::ReadAheadLimits limits;
        limits.prefetchThreads = 0;
        scan::ReadAhead readAhead(scan::Prefetch::Auto, limits, clock, probe);
        scan::ReadAhead::Reader reader(&readAhead);
        for (int i = 0; i < c.pages; ++i) {
            scan::PageJob job;
            job.reset(page);
            reader.begin(job);
            probe.count += c.waits;
            reader.end(job, c.source, c.storageWait);
        }
        EXPECT_EQ(readAhead.wanted(), c.wantedAfter);
    }
    // During a spell, 64 pages from the cache end it, but not pages read ahead.
    FakeClock clock;
    FakeProbe probe;
    scan::ReadAheadLimits limits;
    limits.prefetchThreads = 0;
    scan::ReadAhead readAhead(scan::Prefetch::Auto, limits, clock, probe);
    scan::ReadAhead::Reader reader(&readAhead);
    beginSpell(readAhead);
    for (int i = 0; i < 100; ++i) {
        scan::PageJob job;
        job.reset(page);
        job.opened = platform::UniqueFd(::open(page.c_str(), O_RDONLY | O_CLOEXEC));
        reader.begin(job);
        reader.end(job, scan::PageSource::Cache, {});
    }
    EXPECT_TRUE(readAhead.wanted());
    for (int i = 0; i < 64; ++i) {
        scan::PageJob job;
        job.reset(page);
        reader.begin(job);
        reader.end(job, scan::PageSource::Cache, {});
    }
    EXPECT_FALSE(readAhead.wanted());
}

// --- Pages handed over from read-ahead threads to the workers.
// ------------------------------------

enum class Stop { Never, Midway };

// What the test sees of reading ahead, page by page, apart from what ReadAhead counts. Written by
// the read-ahead thread before it hands a page over, read by the worker after it took it over:
// the hand-over orders them (ThreadSanitizer checks).
struct Flight {
    struct Page {
        int fetchMicros = 0;
        std::size_t weight = 0;
        bool prefetched = false;    // a read-ahead ran for the page
        bool prefetchDone = false;  // and returned; set last
        bool sawHalfDone = false;   // its worker started while the read-ahead was still running
    };
    std::vector<Page> pages;
    std::vector<std::atomic<int>> prefetches, runs;
    std::atomic<std::size_t> bytes{0}, peakBytes{0};
    std::atomic<bool> anyPrefetched{false};
    explicit Flight(std::size_t n) : pages(n), prefetches(n), runs(n) {}
    void raisePeak(std::size_t now) {
        std::size_t peak = peakBytes.load();
        while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
        }
    }
};

std::size_t seqOf(const scan::PageJob& job) { return std::stoul(job.fullPath); }

class AheadWorker {
public:
    AheadWorker(Flight& flight, scan::ReadAhead& readAhead)
        : flight_(flight), readAhead_(readAhead) {}
    void operator()(scan::PageJob& job, const std::atomic<bool>& stop) {
        readAhead_.claim(job);
        const std::size_t seq = seqOf(job);
        // The first page waits (holding the commit back, so that pages queue up) until some page
        // was read ahead: on a busy machine the workers could otherwise take every page before a
        // read-ahead thread ever ran, and the case would test nothing of it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seq == 0 && !flight_.anyPrefetched && !stop.load() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        flight_.runs[seq].fetch_add(1);
        Flight::Page& page = flight_.pages[seq];
        if (page.prefetched && !page.prefetchDone) page.sawHalfDone = true;
        if (!stop.load() && seq % 7 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // What the read-ahead asked for is read now: no longer in flight once this returns.
        if (page.prefetchDone) flight_.bytes.fetch_sub(page.weight);
        readAhead_.release(job);
    }

private:
    Flight& flight_;
    scan::ReadAhead& readAhead_;
};

enum class Wanted { Always, Toggling };
// Workers, read-ahead threads, limits (pages; bytes in units of one page's most), wanted, stop.
using PrefetchCase =
    std::tuple<unsigned, unsigned, std::pair<std::size_t, std::size_t>, Wanted, Stop>;

class PrefetchCases : public ::testing::TestWithParam<PrefetchCase> {};

// Whatever the limits and however long reading ahead takes, every page is committed once in
// order, a worker never starts on a page whose read-ahead is still running, and the bytes in
// flight (as the test counts them: from a read-ahead's return to its worker's end) never pass the
// limit.
TEST_P(PrefetchCases, JobsKeepTheirOrderAndPrefetchKeepsItsLimits) {
    const auto [threads, prefetchers, limit, wanted, stop] = GetParam();
    constexpr std::size_t kJobs = 1200;
    constexpr std::size_t kJobBytes = 1000;
    scan::ReadAheadLimits limits;
    limits.pages = limit.first;
    limits.bytes = limit.second * kJobBytes;
    limits.pageBytes = kJobBytes;
    limits.prefetchThreads = prefetchers;

    std::mt19937 random(threads * 31 + prefetchers * 7 + static_cast<unsigned>(limit.first));
    const std::size_t stopAfter = stop == Stop::Never ? kJobs + 1 : 1 + random() % (kJobs - 2);
    Flight flight(kJobs);
    for (auto& page : flight.pages) {
        page.fetchMicros = random() % 4 == 0 ? static_cast<int>(random() % 500) : 0;
        page.weight = random() % (kJobBytes + 1);
    }
    // Toggled by the fake clock: a stall starts a spell, two seconds end it.
    FakeClock clock;
    FakeProbe probe;
    scan::ReadAhead readAhead(
        wanted == Wanted::Always ? scan::Prefetch::Always : scan::Prefetch::Auto, limits, clock,
        probe, [&](scan::PageJob& job) -> std::size_t {
            const std::size_t seq = seqOf(job);
            flight.prefetches[seq].fetch_add(1);
            Flight::Page& page = flight.pages[seq];
            page.prefetched = true;
            if (page.fetchMicros > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(page.fetchMicros));
            flight.raisePeak(flight.bytes.fetch_add(page.weight) + page.weight);
            page.prefetchDone = true;
            flight.anyPrefetched = true;
            return page.weight;
        });
    if (wanted == Wanted::Toggling) beginSpell(readAhead);
    bool spell = true;

    std::vector<std::size_t> committed;
    std::size_t prefetchedJobs = 0, halfDone = 0;
    using Pass = scan::OrderedPass<scan::PageJob, AheadWorker>;
    Pass* self = nullptr;
    {
        Pass pass(
            threads, [&] { return std::make_unique<AheadWorker>(flight, readAhead); },
            [&](scan::PageJob& job) {
                const std::size_t seq = seqOf(job);
                committed.push_back(seq);
                if (flight.pages[seq].prefetched) ++prefetchedJobs;
                if (flight.pages[seq].sawHalfDone) ++halfDone;
                if (wanted == Wanted::Toggling && seq % 50 == 0) {
                    spell = !spell;
                    if (spell)
                        beginSpell(readAhead);
                    else
                        clock.now += 2000 * kMs;
                }
                if (committed.size() == stopAfter) self->requestStop();
            });
        self = &pass;
        for (std::size_t i = 0; i < kJobs; ++i) {
            scan::PageJob* job =
                pass.push([&](scan::PageJob& slot) { slot.reset(std::to_string(i)); });
            if (job) readAhead.offer(*job);
        }
        pass.finish();
        readAhead.stop();
    }

    ASSERT_EQ(committed.size(), kJobs);
    for (std::size_t i = 0; i < kJobs; ++i) ASSERT_EQ(committed[i], i) << "position " << i;
    for (std::size_t i = 0; i < kJobs; ++i) {
        ASSERT_EQ(flight.runs[i].load(), 1) << "job " << i;
        ASSERT_LE(flight.prefetches[i].load(), 1) << "job " << i;
    }
    EXPECT_EQ(halfDone, 0u);
    // A stop may come before any read-ahead thread ran.
    if (stop == Stop::Never) {
        EXPECT_GT(prefetchedJobs, 0u);
        EXPECT_GT(readAhead.peakPages(), 0u);
    }
    EXPECT_EQ(flight.bytes.load(), 0u);
    EXPECT_LE(flight.peakBytes.load(), limits.bytes);
    EXPECT_LE(readAhead.peakBytes(), limits.bytes);
    EXPECT_LE(readAhead.peakPages(), limits.pages);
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
                       // pages ahead and bytes (in pages' most) in flight: the pages bind, the
                       // bytes bind, neither does
                       ::testing::Values(std::make_pair(std::size_t(4), std::size_t(100)),
                                         std::make_pair(std::size_t(64), std::size_t(3)),
                                         std::make_pair(std::size_t(200), std::size_t(400))),
                       ::testing::Values(Wanted::Always, Wanted::Toggling),
                       ::testing::Values(Stop::Never, Stop::Midway)),
    prefetchCaseName);

std::size_t threadsOfThisProcess() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A run that never wants reading ahead starts no thread and reads nothing ahead; in a spell its
// threads read offered pages before their workers come; a stop ends them.
TEST(ReadAhead, StartsItsThreadsOnlyWhenASpellWantsThem) {
    test::TempTree tree;
    const std::string page = tree.file("p.htm", "text");
    FakeClock clock;
    FakeProbe probe;
    std::mutex mutex;
    std::condition_variable changed;
    int fetched = 0;
    scan::ReadAheadLimits limits;
    limits.prefetchThreads = 3;
    // A sanitizer's runtime starts a thread of its own with the process's first thread: made to
    // start it now, so that the counts below are of the read-ahead's threads alone.
    std::thread([] {}).join();
    const std::size_t before = threadsOfThisProcess();
    scan::ReadAhead readAhead(scan::Prefetch::Auto, limits, clock, probe, [&](scan::PageJob&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++fetched;
        changed.notify_all();
        return std::size_t(10);
    });
    std::vector<scan::PageJob> jobs(300);
    for (auto& job : jobs) {
        job.reset(page);
        readAhead.offer(job);
    }
    // Nothing wanted: offered pages stay with their workers.
    for (auto& job : jobs) EXPECT_FALSE(readAhead.claim(job));
    EXPECT_EQ(threadsOfThisProcess(), before);
    EXPECT_EQ(readAhead.peakPages(), 0u);
    // A spell: the next offers are read ahead before their workers come.
    for (auto& job : jobs) job.reset(page);
    beginSpell(readAhead);
    for (std::size_t i = 0; i < 8; ++i) readAhead.offer(jobs[i]);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return fetched == 8; }));
    }
    EXPECT_EQ(threadsOfThisProcess(), before + 3);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(readAhead.claim(jobs[i])) << i;
        EXPECT_EQ(jobs[i].aheadBytes, 10u);
        readAhead.release(jobs[i]);
        EXPECT_EQ(jobs[i].aheadBytes, 0u);
    }
    EXPECT_GT(readAhead.peakPages(), 0u);
    readAhead.stop();
    readAhead.stop();  // idempotent
    EXPECT_EQ(threadsOfThisProcess(), before);
    // Stopped: offers are no longer read ahead, and no thread starts again.
    jobs[9].reset(page);
    readAhead.offer(jobs[9]);
    EXPECT_FALSE(readAhead.claim(jobs[9]));
    EXPECT_EQ(threadsOfThisProcess(), before);
}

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

}  // namespace
}  // namespace skorvane

// The pass over the listed pages: reading and matching run on worker threads, results are
// committed on the calling thread strictly in the order the pages were queued, so the result
// lists and every report come out exactly as in a single-threaded run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "scan/OrderedPass.h"
#include "scan/PageScanner.h"

namespace skorvane::scan {

// When pages are opened and asked for ahead of the workers: while the page cache keeps them
// waiting (Auto), on every page (Always), or never.
enum class Prefetch { Auto, Always, Never };

class PagePass {
    // A worker: the page scanner, and a look at whether the page kept it waiting.
    struct Worker {
        Worker(PagePass* owner, bool compressed, const rules::yara::RuleSet* rules)
            : scanner(compressed, PageScanner::kSettled, rules), pass(owner) {}
        PageScanner scanner;
        PagePass* pass;
        unsigned pages = 0;
        // The last page's file system could not be asked what its cache holds: pages are then
        // sampled for waits.
        bool unknownSource = true;
        void operator()(PageJob& job, const std::atomic<bool>& stop);
    };

public:
    using Engine = OrderedPass<PageJob, Worker>;
    using Commit = Engine::Commit;
    using Idle = Engine::Idle;

    // Pages queued and not yet reported, at most; each holds its folder open meanwhile.
    static constexpr std::size_t kRingSize = Engine::kRingSize;
    // Threads that ask the system for queued pages ahead of the workers, while pages keep the
    // workers waiting (a cold cache): many reads in flight, whatever the number of jobs.
    static constexpr unsigned kPrefetchThreads = 8;
    // How much of a page's start is asked for ahead.
    static constexpr std::size_t kPrefetchBytes = 256 * 1024;
    // Bytes asked for ahead and not yet read by a worker, at most: what prefetching may have in
    // flight whatever the pages' sizes.
    static constexpr std::size_t kPrefetchBudget = 32 * 1024 * 1024;
    // Pages opened ahead and not yet taken by a worker, at most: each holds a descriptor.
    static constexpr std::size_t kPrefetchJobs = 128;

    // `jobs` worker threads (1: no thread, pages are read on the calling thread, unless
    // `workersOnly`: then on one worker). `commit` runs on the calling thread, once per page, in
    // queue order. `idle` runs on the calling thread at least every `idleInterval` while it waits
    // for workers, and between commits. `compressed`: pages stored compressed are decompressed
    // (see PageScanner). `prefetchOpen`: pages prefetching may hold open ahead of the workers
    // (at most kPrefetchJobs; 0: no prefetching). `rules`: rule files every page is matched
    // against too (see PageScanner).
    PagePass(unsigned jobs, Commit commit, Idle idle = {},
             std::chrono::milliseconds idleInterval = std::chrono::milliseconds(40),
             bool workersOnly = false, bool compressed = false,
             std::size_t prefetchOpen = kPrefetchJobs, Prefetch mode = Prefetch::Auto,
             const rules::yara::RuleSet* rules = nullptr);

    // Queues the next page (`listed`: found by a folder listing); commits finished earlier pages
    // meanwhile.
    void push(const std::string& fullPath, bool listed,
              const std::shared_ptr<const platform::UniqueFd>& folder = {},
              std::size_t nameOffset = 0) {
        engine_.push([&](PageJob& job) { job.reset(fullPath, listed, folder, nameOffset); });
    }
    // Waits for every queued page and commits it.
    void finish() { engine_.finish(); }
    // Stops reading: pages not yet read are committed as skipped.
    void requestStop() { engine_.requestStop(); }

    // Whether pages are being asked for ahead of the workers now: a cold spell (see Prefetch).
    // Any thread may ask.
    bool readingAhead() const { return prefetchWanted(); }

    // The most bytes prefetching had in flight at once, and the most pages it held open ahead of
    // the workers.
    std::size_t peakPrefetchBytes() { return engine_.peakPrefetchBytes(); }
    std::size_t peakPrefetchPages() { return engine_.peakPrefetchJobs(); }

private:
    bool prefetchWanted() const;
    void noteStall();
    void noteCached();
    std::size_t prefetch(PageJob& job);

    Prefetch mode_;
    std::atomic<std::int64_t> lastStall_{-1};  // when a page was last waited for, ns
    std::atomic<unsigned> cachedSince_{0};     // pages found in the cache since then
    Engine engine_;
};

// The number of worker threads to use when none is asked for: the processor cores.
unsigned defaultJobs();

}  // namespace skorvane::scan

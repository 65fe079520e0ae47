// The pass over the listed pages: reading and matching run on worker threads, results are
// committed on the calling thread strictly in the order the pages were queued, so the result
// lists and every report come out exactly as in a single-threaded run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextInput.h"
#include "rules/Matcher.h"

namespace skorvane::scan {

// One page of the pass: queued with its path, filled in by a worker.
struct PageJob {
    std::string fullPath;  // folder, separator and name: what is opened and reported
    bool listed = false;   // a folder listing saw a regular file there
    // The listed folder, held open, and where the page's name starts in fullPath; no folder for
    // a page named alone.
    std::shared_ptr<const platform::UniqueFd> folder;
    std::size_t nameOffset = 0;
    rules::PatternSet found = 0;  // patterns found in the page's text
    std::uint64_t bytes = 0;      // bytes read
    bool failed = false;          // the page could not be opened or read whole
    bool skipped = false;         // the run was stopped before the page was read
    std::string reason;           // the system's reason, when failed
    int errorNumber = 0;

    // Makes the job the page at `path`, keeping the strings' capacity for the next page.
    void reset(const std::string& path, bool listedAsRegular = false,
               std::shared_ptr<const platform::UniqueFd> in = {}, std::size_t nameAt = 0) {
        fullPath.assign(path);
        listed = listedAsRegular;
        folder = std::move(in);
        nameOffset = nameAt;
        found = 0;
        bytes = 0;
        failed = skipped = false;
        reason.clear();
        errorNumber = 0;
    }
};

// Reads one page block by block and matches its text; owns one thread's buffers, text input and
// matcher, all reused from page to page.
class PageScanner {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;  // both buffers stay in the L2 cache

    PageScanner();
    // Fills in `job`'s result. Gives up early, marking the job skipped, once `stop` is set.
    void scan(PageJob& job, const std::atomic<bool>& stop);

private:
    platform::TextInput input_;
    platform::TextNormalizer normalizer_;
    rules::PageMatcher matcher_;
    std::unique_ptr<char[]> raw_;
    std::unique_ptr<char[]> text_;
};

class PagePass {
public:
    using Commit = std::function<void(PageJob&)>;
    using Idle = std::function<void()>;

    // `jobs` worker threads (1: no thread, pages are read on the calling thread). `commit` runs on
    // the calling thread, once per page, in queue order. `idle` runs on the calling thread at
    // least every `idleInterval` while it waits for workers, and between commits.
    PagePass(unsigned jobs, Commit commit, Idle idle = {},
             std::chrono::milliseconds idleInterval = std::chrono::milliseconds(40));
    ~PagePass();
    PagePass(const PagePass&) = delete;
    PagePass& operator=(const PagePass&) = delete;

    // Queues the next page (`listed`: found by a folder listing); commits finished earlier pages
    // meanwhile.
    void push(const std::string& fullPath, bool listed,
              const std::shared_ptr<const platform::UniqueFd>& folder = {},
              std::size_t nameOffset = 0);
    // Waits for every queued page and commits it.
    void finish();
    // Stops reading: pages not yet read are committed as skipped.
    void requestStop() { stop_ = true; }

private:
    void workerLoop();
    // Commits the finished pages at the front of the ring. With `waitForReady` > 0 it first
    // waits (an idle interval at a time) until that many are finished or the front one is.
    void commitReady(std::unique_lock<std::mutex>& lock, std::size_t waitForReady);
    void maybeIdle();

    Commit commit_;
    Idle idle_;
    std::chrono::milliseconds idleInterval_;
    std::chrono::steady_clock::time_point lastIdle_;
    std::atomic<bool> stop_{false};

    // Single-threaded mode.
    std::unique_ptr<PageScanner> inlineScanner_;
    PageJob inlineJob_;

    // Worker mode: a ring of slots; sequence numbers only grow.
    std::vector<PageJob> ring_;
    std::vector<char> done_;
    std::size_t produced_ = 0, claimed_ = 0, committed_ = 0;
    int idleWorkers_ = 0;
    bool mainWaiting_ = false;
    std::size_t ready_ = 0;        // finished, not yet committed
    std::size_t wakeAtReady_ = 0;  // the waiting committer wants this many finished
    bool closing_ = false;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable jobDone_;
    std::vector<std::thread> workers_;
};

// The number of worker threads to use when none is asked for: the processor cores.
unsigned defaultJobs();

}  // namespace skorvane::scan

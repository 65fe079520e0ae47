// The pass over the listed pages: reading and matching run on worker threads, results are
// committed on the calling thread strictly in the order the pages were queued, so the result
// lists and every report come out exactly as in a single-threaded run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "scan/OrderedPass.h"
#include "scan/PageJob.h"
#include "scan/PageScanner.h"
#include "scan/ReadAhead.h"

namespace skorvane::scan {

class PagePass {
    // A worker: the page scanner, and its side of reading ahead.
    struct Worker {
        Worker(ReadAhead* readAhead, bool compressed, const rules::yara::RuleSet* rules)
            : scanner(compressed, PageScanner::kSettled, rules), reader(readAhead) {}
        PageScanner scanner;
        ReadAhead::Reader reader;
        void operator()(PageJob& job, const std::atomic<bool>& stop);
    };

public:
    using Engine = OrderedPass<PageJob, Worker>;
    using Commit = Engine::Commit;
    using Idle = Engine::Idle;

    // Pages queued and not yet reported, at most; each holds its folder open meanwhile.
    static constexpr std::size_t kRingSize = Engine::kRingSize;
    // Read-ahead keeps every page offered and not yet claimed.
    static_assert(ReadAhead::kOffers >= kRingSize);

    struct Options {
        // Worker threads (1: no thread, pages are read on the calling thread, unless
        // `workersOnly`: then on one worker).
        unsigned jobs = 1;
        bool workersOnly = false;
        // Pages stored compressed are decompressed (see PageScanner).
        bool compressed = false;
        // `idle` runs on the calling thread at least this often while it waits for workers, and
        // between commits.
        std::chrono::milliseconds idleInterval = std::chrono::milliseconds(40);
        // Reads queued pages ahead of the workers, and hears from them where pages came from.
        // None: nothing is read ahead.
        ReadAhead* readAhead = nullptr;
        // A worker that waits longer than this for one open, read or look at its page makes the
        // pass stuck (see OrderedPass). Zero: never.
        std::chrono::nanoseconds deadline{0};
        // Pages queued and not yet reported, at most (1 to kRingSize). One job on a worker takes
        // one: pages are read strictly one after the other, as on the calling thread.
        std::size_t window = kRingSize;
        // Rule files every page is matched against too (see PageScanner). None: the built-in
        // rules only.
        const rules::yara::RuleSet* rules = nullptr;
    };

    // `commit` runs on the calling thread, once per page, in queue order; `idle` as the options
    // say.
    PagePass(const Options& options, Commit commit, Idle idle = {});

    // Whether pages are read on worker threads (and so may be read ahead).
    bool hasWorkers() const { return threads_ > 0; }

    // Queues the next page (`listed`: found by a folder listing, in `folder` on `device`);
    // commits finished earlier pages meanwhile. False when the pass is stuck: nothing was queued,
    // and the pass is to be drained.
    bool push(const std::string& fullPath, bool listed,
              const std::shared_ptr<const platform::UniqueFd>& folder = {},
              std::size_t nameOffset = 0, dev_t device = 0) {
        PageJob* job = engine_.push(
            [&](PageJob& slot) { slot.reset(fullPath, listed, folder, nameOffset, device); });
        if (engine_.stuck()) return false;
        if (job && readAhead_) readAhead_->offer(*job);
        return true;
    }
    // Commits the pages read at the front of the queue, without waiting (see OrderedPass::poll).
    void poll() { engine_.poll(); }
    // How many pages can be queued now without waiting for one to be reported.
    std::size_t room() { return engine_.room(); }
    // Waits for every queued page and commits it. False when the pass is stuck first.
    bool finish() { return engine_.finish(); }
    // A stuck pass: see OrderedPass::drain and OrderedPass::leaveBehind.
    template <typename Stuck, typename Requeue>
    void drain(Stuck&& stuck, Requeue&& requeue) {
        engine_.drain(std::forward<Stuck>(stuck), std::forward<Requeue>(requeue));
    }
    bool leaveBehind() { return engine_.leaveBehind(); }
    // Stops reading: pages not yet read are committed as skipped.
    void requestStop() { engine_.requestStop(); }

private:
    unsigned threads_;
    ReadAhead* readAhead_;
    Engine engine_;
};

// The number of worker threads to use when none is asked for: one per processor the process may
// run on, up to kMostDefaultJobs. Past a few, one thread queueing pages no longer keeps the
// workers busy on plain pages, and threads that open and close files at once wait for each
// other in the kernel (for the process's table of files); on a cold cache the disk is what they
// wait for, and more of them only add to the wait. Measured on 20,000 pages of a 15-core
// machine: warm, 6 workers within a tenth of 8 and far ahead of 4; cold, 6 within a few per cent
// of 2 or 4 where 8 took a sixth longer and 15 most of all. A slower look at each page (many
// rule files) can use more: `--jobs`.
inline constexpr unsigned kMostDefaultJobs = 6;
unsigned defaultJobs();

}  // namespace skorvane::scan

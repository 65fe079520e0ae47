// The walk and the pass.
#include "scan/ScanRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/Descriptors.h"
#include "platform/FileSystem.h"
#include "scan/PagePass.h"
#include "scan/ReadAhead.h"

namespace skorvane::scan {

namespace {

// How a run shares the descriptors it may hold among the reading threads (a page each), the
// walk's folders, the folders of queued pages and reading ahead.
struct DescriptorPlan {
    unsigned jobs;
    WalkOptions walk;
    std::size_t queuedFolders;  // folders held by queued pages, at most; 0: no bound needed
    std::size_t prefetchOpen;   // pages opened ahead of the reading threads, at most
    unsigned listAheadThreads;  // threads listing folders ahead of the walk
};

// Threads that list folders ahead of the walk, when the run may hold this many descriptors.
constexpr unsigned kListAheadThreads = 4;
constexpr std::size_t kListAheadFrom = 64;
// Pages read ahead of the reading threads and not yet taken by one, at most: a descriptor each.
constexpr std::size_t kPrefetchPages = ReadAhead::Limits{}.pages;

DescriptorPlan planDescriptors(const ScanOptions& options) {
    DescriptorPlan plan{options.jobs == 0 ? defaultJobs() : options.jobs, options.walk, 0, 0, 0};
    const std::size_t free = options.openFiles ? options.openFiles : platform::freeDescriptors();
    // Besides the folders it keeps, the walk briefly holds a listing, a sub-folder being opened
    // and a folder opened again on the way up; one more is left for anything else.
    constexpr std::size_t kWalkSpare = 4;
    std::size_t usable = free > kWalkSpare ? free - kWalkSpare : 0;
    // Listing ahead of the walk takes two descriptors a thread, when there are plenty.
    plan.listAheadThreads = usable >= kListAheadFrom ? kListAheadThreads : 0;
    usable -= 2 * plan.listAheadThreads;
    // Open pages take a quarter at most.
    if (plan.jobs > 1 && plan.jobs > usable / 4)
        plan.jobs = std::max<unsigned>(1, static_cast<unsigned>(usable / 4));
    std::size_t rest = usable > plan.jobs ? usable - plan.jobs : 0;
    // Pages opened ahead of the reading threads take a quarter of the rest at most.
    plan.prefetchOpen = std::min(kPrefetchPages, rest / 4);
    rest -= plan.prefetchOpen;
    plan.walk.heldFolders = std::clamp<std::size_t>(rest / 2, 1, plan.walk.heldFolders);
    // The folder the walk is in and the one it just left are held beside its frames.
    const std::size_t held = plan.walk.heldFolders + 2;
    const bool queued = plan.jobs > 1 || options.readOffCallingThread;  // else read as listed
    if (queued && rest < held + PagePass::kRingSize)
        plan.queuedFolders = rest > held ? rest - held : 1;
    return plan;
}

class ScanRun {
public:
    ScanRun(ScanLists lists, const ScanOptions& options, ScanObserver* observer, bool keepFailures)
        : lists_(lists),
          observer_(observer),
          keepFailures_(keepFailures),
          pageWanted_(options.walk.pageWanted),
          plan_(planDescriptors(options)),
          readAhead_(options.prefetch, readAheadLimits(plan_, options)),
          walk_(listingAhead(plan_.walk)),
          pass_(
              passOptions(plan_, options), [this](PageJob& job) { commit(job); },
              [this] { progress(); }) {}

    // Read-ahead goes first: its threads reach into the pass's queued pages.
    ~ScanRun() { readAhead_.stop(); }

    void folder(const std::string& root) {
        walk_.start(root);
        while (!stopping() && walk_.next()) {
            const std::string& path = walk_.path();
            ++record_.stats.folders;
            if (lists_.List1) lists_.List1->AddItem(path);
            current_ = path;
            if (walk_.failed()) {
                recordNow(path, walk_.errorNumber());
            } else {
                queuePages(path);
            }
            tick();
        }
        record_.stats.excluded += walk_.excludedCount();
    }

    void file(const std::string& path) {
        if (pageWanted_) {
            // Chosen like a page of a walk; a file that cannot be looked at is left to the open,
            // which says what is wrong with it.
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && !pageWanted_(st)) return;
        }
        if (lists_.surface) lists_.surface->Print(path);
        pass_.push(path, false);
    }

    ScanRecord finish() {
        pass_.finish();
        readAhead_.stop();
        record_.stopped = stopped_;
        record_.peakPrefetchBytes = readAhead_.peakBytes();
        record_.peakPrefetchPages = readAhead_.peakPages();
        forceProgress();
        return std::move(record_);
    }

    // The caller waits for its next target: reports what is ready meanwhile.
    bool waiting() {
        pass_.poll();
        return !stopping();
    }

    bool stopping() {
        if (!stopped_ && observer_ && observer_->stopRequested()) {
            stopped_ = true;
            pass_.requestStop();
        }
        return stopped_;
    }

private:
    static ReadAhead::Limits readAheadLimits(const DescriptorPlan& plan,
                                             const ScanOptions& options) {
        ReadAhead::Limits limits;
        limits.pages = plan.prefetchOpen;
        // Pages are read ahead only of worker threads.
        const bool workers = plan.jobs > 1 || options.readOffCallingThread;
        if (!workers) limits.prefetchThreads = 0;
        limits.listingThreads = plan.listAheadThreads;
        return limits;
    }

    PagePass::Options passOptions(const DescriptorPlan& plan, const ScanOptions& options) {
        PagePass::Options pass;
        pass.readAhead = &readAhead_;
        pass.jobs = plan.jobs;
        pass.workersOnly = options.readOffCallingThread;
        pass.compressed = options.compressed;
        return pass;
    }

    // Folders are listed ahead of the walk while pages are read ahead of the workers: while the
    // cache keeps them waiting.
    WalkOptions listingAhead(WalkOptions walk) {
        walk.ahead = &readAhead_;
        return walk;
    }

    void queuePages(const std::string& folder) {
        const auto& entries = walk_.entries();
        if (lists_.File1) {
            std::vector<std::string> names;
            for (const auto& entry : entries)
                if (entry.error == 0) names.push_back(entry.name);
            lists_.File1->Listed(folder, std::move(names), walk_.folder());
        }
        if (plan_.queuedFolders != 0) holdFolder(walk_.folder(), entries);
        for (const auto& entry : entries) {
            if (stopping()) return;
            fullPath_.assign(folder);
            fullPath_.push_back(platform::kSeparator);
            fullPath_.append(entry.name);
            if (entry.error != 0) {
                recordNow(fullPath_, entry.error);
                continue;
            }
            if (lists_.surface) lists_.surface->Print(fullPath_);
            pass_.push(fullPath_, !entry.viaLink, walk_.folder(),
                       fullPath_.size() - entry.name.size(), walk_.device());
        }
    }

    // Keeps the folders held open by pages queued and not yet read within the plan: at the bound,
    // the pass is drained before the pages of one more folder are queued.
    void holdFolder(const std::shared_ptr<const platform::UniqueFd>& folder,
                    const std::vector<WalkEntry>& entries) {
        if (std::none_of(entries.begin(), entries.end(),
                         [](const WalkEntry& entry) { return entry.error == 0; }))
            return;
        const auto purge = [this] {
            std::erase_if(queuedFolders_, [](const auto& held) { return held.expired(); });
        };
        purge();
        if (queuedFolders_.size() >= plan_.queuedFolders) {
            pass_.finish();
            purge();
        }
        queuedFolders_.push_back(folder);
    }

    // An item the walk could not list or tell the kind of. Pages queued before it report first:
    // their results are committed in queue order, this failure at once.
    void recordNow(const std::string& path, int err) {
        pass_.finish();
        record(ScanFailure{path, std::strerror(err), err});
    }

    void record(ScanFailure failure) {
        ++record_.stats.failures;
        if (observer_) observer_->onFailure(failure);
        if (keepFailures_) record_.failures.push_back(std::move(failure));
    }

    // Runs on this thread, in queue order.
    void commit(PageJob& job) {
        // A page read before a stop came is reported: its hits were found. Only pages the stop
        // left unread (or half read) are passed over.
        if (job.skipped) return;
        ScanStats& stats = record_.stats;
        if (!job.failed) {
            ++stats.files;
            stats.bytes += job.bytes;
        }
        // A page that failed part-way reports what was found before, then the failure.
        if (job.found != 0) reportHits(job);
        if (job.failed) record(ScanFailure{job.fullPath, job.reason, job.errorNumber});
    }

    void reportHits(const PageJob& job) {
        ScanStats& stats = record_.stats;
        const int hits = rules::findVirus(job.found, job.fullPath, lists_.results,
                                          [&](const rules::Rule& rule, std::string_view report) {
                                              if (observer_)
                                                  observer_->onHit(rule, job.fullPath, report);
                                          });
        stats.hits += static_cast<std::size_t>(hits);
        if (hits > 0) ++stats.filesWithHits;
    }

    void tick() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastProgress_ >= std::chrono::milliseconds(40)) progress();
    }

    void progress() {
        lastProgress_ = std::chrono::steady_clock::now();
        forceProgress();
        stopping();
    }

    void forceProgress() {
        if (observer_) observer_->onProgress(record_.stats, current_);
    }

    ScanLists lists_;
    ScanObserver* observer_;
    bool keepFailures_;
    ScanRecord record_;
    std::function<bool(const struct stat&)> pageWanted_;
    std::string fullPath_;
    std::string current_;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
    bool stopped_ = false;
    DescriptorPlan plan_;
    std::vector<std::weak_ptr<const platform::UniqueFd>> queuedFolders_;
    // Built before the walk and the pass, which it serves, and stopped (its threads joined) before
    // either goes; the pass's workers go before anything declared above them, which they reach.
    ReadAhead readAhead_;
    FolderWalk walk_;
    PagePass pass_;
};

}  // namespace

ScanRecord runScan(ScanLists lists, const TargetSource& next, const ScanOptions& options,
                   ScanObserver* observer, bool keepFailures) {
    ScanRun run(lists, options, observer, keepFailures);
    ScanTarget target;
    const std::function<bool()> waiting = [&run] { return run.waiting(); };
    while (!run.stopping() && next(target, waiting)) {
        if (target.folder)
            run.folder(target.path);
        else
            run.file(target.path);
    }
    return run.finish();
}

ScanRecord runScan(ScanLists lists, const std::vector<ScanTarget>& targets,
                   const ScanOptions& options, ScanObserver* observer, bool keepFailures) {
    std::size_t at = 0;
    return runScan(
        lists,
        [&](ScanTarget& target, const std::function<bool()>&) {
            if (at == targets.size()) return false;
            target = targets[at++];
            return true;
        },
        options, observer, keepFailures);
}

}  // namespace skorvane::scan

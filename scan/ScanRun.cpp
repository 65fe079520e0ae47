// The walk and the pass.
#include "scan/ScanRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/Descriptors.h"
#include "platform/FileSystem.h"
#include "scan/PagePass.h"
#include "scan/ReadAhead.h"
#include "scan/WalkThread.h"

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
    std::size_t walkQueued;     // folders listed by the walk's thread and not yet taken
    // Too few descriptors for a page to be read while the walk lists the next folder: every page
    // queued is read before the walk goes on.
    bool oneAtATime = false;
};

// Threads that list folders ahead of the walk, when the run may hold this many descriptors.
constexpr unsigned kListAheadThreads = 4;
constexpr std::size_t kListAheadFrom = 64;
// Pages read ahead of the reading threads and not yet taken by one, at most: a descriptor each.
constexpr std::size_t kPrefetchPages = ReadAhead::Limits{}.pages;
// How long a stage's threads get to end when it is retired; one that has not is stuck in the
// kernel.
constexpr std::chrono::milliseconds kStuckGrace{2000};

DescriptorPlan planDescriptors(const ScanOptions& options) {
    DescriptorPlan plan{options.jobs == 0 ? defaultJobs() : options.jobs, options.walk, 0, 0, 0, 1};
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
    plan.oneAtATime = usable <= plan.jobs;
    std::size_t rest = usable > plan.jobs ? usable - plan.jobs : 0;
    // Pages opened ahead of the reading threads take a quarter of the rest at most.
    plan.prefetchOpen = std::min(kPrefetchPages, rest / 4);
    rest -= plan.prefetchOpen;
    // Folders the walk's thread has listed and this thread not yet taken, each held open.
    plan.walkQueued = std::clamp<std::size_t>(rest / 8, 1, WalkThread::kQueued);
    rest = rest > plan.walkQueued ? rest - plan.walkQueued : 0;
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
          plan_(planDescriptors(options)),
          options_(options),
          walker_(plan_.walk, options.readTimeout, plan_.walkQueued) {
        startStage();
    }

    ~ScanRun() { retireStage(); }

    // One target: a folder walked, or a file scanned alone, or either as a look at it says. The
    // walk and every look at a target happen on the walk's thread; this thread only queues pages.
    void target(const ScanTarget& target) {
        walker_.start(target.path, target.folder, target.decide);
        WalkThread::Item item;
        const std::function<bool()> wait = [this] { return waiting(); };
        for (;;) {
            if (plan_.oneAtATime) drainPass();
            if (stopping() || !walker_.next(item, wait)) break;
            if (item.kind == WalkThread::Item::Kind::File) {
                if (lists_.surface) lists_.surface->Print(item.path);
                queue(item.path, false);
                continue;
            }
            if (item.givenUp) {
                recordNow(item.path, WalkThread::kGivenUp, item.error);
                continue;
            }
            ++record_.stats.folders;
            if (lists_.List1) lists_.List1->AddItem(item.path);
            current_ = item.path;
            if (item.noAnswer)
                recordNow(item.path, noAnswerReason(options_.readTimeout), item.error);
            else if (item.error != 0)
                recordNow(item.path, std::strerror(item.error), item.error);
            else
                queuePages(item);
            tick();
        }
        record_.stats.excluded = walker_.excluded();
    }

    ScanRecord finish() {
        drainPass();
        record_.peakPrefetchBytes = std::max(record_.peakPrefetchBytes, readAhead_->peakBytes());
        record_.peakPrefetchPages = std::max(record_.peakPrefetchPages, readAhead_->peakPages());
        retireStage();
        record_.leftBehind = record_.leftBehind || walker_.leftBehind();
        record_.stopped = stopped_;
        forceProgress();
        return std::move(record_);
    }

    // The caller waits for its next target: reports what is ready meanwhile.
    bool waiting() {
        pass_->poll();
        return !stopping();
    }

    bool stopping() {
        if (!stopped_ && observer_ && observer_->stopRequested()) {
            stopped_ = true;
            pass_->requestStop();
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

    // The stage pages go through: read-ahead (which also lists folders ahead of the walk) and the
    // pass, made anew when a pass gets stuck.
    void startStage() {
        readAhead_ =
            std::make_unique<ReadAhead>(options_.prefetch, readAheadLimits(plan_, options_));
        walker_.setAhead(readAhead_.get());
        PagePass::Options pass;
        pass.readAhead = readAhead_.get();
        pass.jobs = plan_.jobs;
        pass.workersOnly = options_.readOffCallingThread;
        pass.compressed = options_.compressed;
        pass.deadline = options_.readTimeout;
        pass.rules = options_.rules;
        // One job reads one page at a time, on its worker as it would on this thread.
        if (plan_.jobs == 1) pass.window = 1;
        pass_ = std::make_unique<PagePass>(
            pass, [this](PageJob& job) { commit(job); }, [this] { progress(); });
        if (stopped_) pass_->requestStop();
    }

    // Ends the stage: read-ahead first, whose threads reach into the pass's queued pages. A stage
    // with a thread stuck in the kernel is left behind whole, never destroyed: the thread may come
    // back to anything in it.
    void retireStage() {
        if (!pass_) return;
        walker_.setAhead(nullptr);
        const bool readersLeft = pass_->leaveBehind();
        const bool aheadLeft = readAhead_->stop(kStuckGrace);
        if (readersLeft || aheadLeft) {
            record_.leftBehind = true;
            (void)readAhead_.release();
            (void)pass_.release();
            return;
        }
        pass_.reset();
        readAhead_.reset();
    }

    // A worker has waited past the deadline for one call on its page: that page fails, the pages
    // read meanwhile are reported in order, and those not yet begun go through a new stage.
    void recover() {
        struct Again {
            std::string path;
            bool listed;
            std::shared_ptr<const platform::UniqueFd> folder;
            std::size_t nameOffset;
            dev_t device;
        };
        std::vector<Again> again;
        pass_->drain(
            [&](const PageJob& job) {
                // After a stop, a page its reader had not finished is not reported, as any other
                // the stop left unread.
                if (stopping()) return;
                record(ScanFailure{job.fullPath, noAnswerReason(options_.readTimeout), ETIMEDOUT});
            },
            [&](PageJob& job) {
                again.push_back({job.fullPath, job.listed, job.folder, job.nameOffset, job.device});
            });
        record_.peakPrefetchBytes = std::max(record_.peakPrefetchBytes, readAhead_->peakBytes());
        record_.peakPrefetchPages = std::max(record_.peakPrefetchPages, readAhead_->peakPages());
        retireStage();
        startStage();
        for (const Again& page : again)
            queue(page.path, page.listed, page.folder, page.nameOffset, page.device);
    }

    // Queues a page, through a new stage when the pass is stuck.
    void queue(const std::string& path, bool listed,
               const std::shared_ptr<const platform::UniqueFd>& folder = {},
               std::size_t nameOffset = 0, dev_t device = 0) {
        while (!pass_->push(path, listed, folder, nameOffset, device)) recover();
    }

    // Waits for every queued page and reports it.
    void drainPass() {
        while (!pass_->finish()) recover();
    }

    void queuePages(const WalkThread::Item& folder) {
        const auto& entries = folder.entries;
        if (lists_.File1) {
            std::vector<std::string> names;
            for (const auto& entry : entries)
                if (entry.error == 0) names.push_back(entry.name);
            lists_.File1->Listed(folder.path, std::move(names), folder.folder);
        }
        if (plan_.queuedFolders != 0) holdFolder(folder.folder, entries);
        // The walk lists ahead meanwhile as far as the pass has room after these pages: a pass
        // that is full (its pages not yet read) holds the walk back, as it holds the pages.
        if (!plan_.oneAtATime) {
            const std::size_t room = pass_->room();
            walker_.grant(room > entries.size() ? room - entries.size() : 0);
        }
        for (const auto& entry : entries) {
            if (stopping()) return;
            fullPath_.assign(folder.path);
            fullPath_.push_back(platform::kSeparator);
            fullPath_.append(entry.name);
            if (entry.error != 0) {
                recordNow(fullPath_, std::strerror(entry.error), entry.error);
                continue;
            }
            if (lists_.surface) lists_.surface->Print(fullPath_);
            queue(fullPath_, !entry.viaLink, folder.folder, fullPath_.size() - entry.name.size(),
                  folder.device);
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
            drainPass();
            purge();
        }
        queuedFolders_.push_back(folder);
    }

    // An item the walk could not list or tell the kind of. Pages queued before it report first:
    // their results are committed in queue order, this failure at once.
    void recordNow(const std::string& path, std::string reason, int err) {
        drainPass();
        record(ScanFailure{path, std::move(reason), err});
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
        if (!job.ruleHits.empty()) reportRuleHits(job);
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

    // Hits of rule files follow the page's built-in hits, in load order.
    void reportRuleHits(const PageJob& job) {
        ScanStats& stats = record_.stats;
        if (job.found == 0 || !rules::findVirus(job.found, job.fullPath, nullptr))
            ++stats.filesWithHits;
        for (std::size_t rule : job.ruleHits) {
            ++stats.hits;
            if (!observer_) continue;
            std::string report = "发现病毒 " + options_.rules->rules()[rule].name + " 在";
            report.append(job.fullPath);
            observer_->onRuleHit(*options_.rules, rule, job.fullPath, report);
        }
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
    std::string fullPath_;
    std::string current_;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
    bool stopped_ = false;
    DescriptorPlan plan_;
    std::vector<std::weak_ptr<const platform::UniqueFd>> queuedFolders_;
    ScanOptions options_;
    // The walk's thread: it reaches the read-ahead through setAhead only, never after it.
    WalkThread walker_;
    // Read-ahead, built before the pass it serves and stopped (its threads joined) before the pass
    // goes; the pass's workers go before anything declared above them, which they reach.
    std::unique_ptr<ReadAhead> readAhead_;
    std::unique_ptr<PagePass> pass_;
};

}  // namespace

std::string noAnswerReason(std::chrono::nanoseconds deadline) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
    if (seconds >= 1) return "no answer from the file system in " + std::to_string(seconds) + " s";
    return "no answer from the file system in " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count()) +
           " ms";
}

ScanRecord runScan(ScanLists lists, const TargetSource& next, const ScanOptions& options,
                   ScanObserver* observer, bool keepFailures) {
    ScanRun run(lists, options, observer, keepFailures);
    ScanTarget target;
    const std::function<bool()> waiting = [&run] { return run.waiting(); };
    while (!run.stopping() && next(target, waiting)) run.target(target);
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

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

namespace skorvane::scan {

namespace {

// How a run shares the descriptors it may hold among the reading threads (a page each), the
// walk's folders and the folders of queued pages.
struct DescriptorPlan {
    unsigned jobs;
    WalkOptions walk;
    std::size_t queuedFolders;  // folders held by queued pages, at most; 0: no bound needed
    std::size_t prefetchOpen;   // pages opened ahead of the reading threads, at most
};

// Threads that list folders ahead of the walk, when the run may hold this many descriptors.
constexpr unsigned kListAheadThreads = 4;
constexpr std::size_t kListAheadFrom = 64;

DescriptorPlan planDescriptors(const ScanOptions& options) {
    DescriptorPlan plan{options.jobs == 0 ? defaultJobs() : options.jobs, options.walk, 0, 0};
    const std::size_t free = options.openFiles ? options.openFiles : platform::freeDescriptors();
    // Besides the folders it keeps, the walk briefly holds a listing, a sub-folder being opened
    // and a folder opened again on the way up; one more is left for anything else.
    constexpr std::size_t kWalkSpare = 4;
    std::size_t usable = free > kWalkSpare ? free - kWalkSpare : 0;
    // Listing ahead of the walk takes two descriptors a thread, when there are plenty.
    plan.walk.listAheadThreads = usable >= kListAheadFrom ? kListAheadThreads : 0;
    usable -= 2 * plan.walk.listAheadThreads;
    // Open pages take a quarter at most.
    if (plan.jobs > 1 && plan.jobs > usable / 4)
        plan.jobs = std::max<unsigned>(1, static_cast<unsigned>(usable / 4));
    std::size_t rest = usable > plan.jobs ? usable - plan.jobs : 0;
    // Pages opened ahead of the reading threads take a quarter of the rest at most.
    plan.prefetchOpen = std::min(PagePass::kPrefetchJobs, rest / 4);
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
          walk_(listingAhead(plan_.walk)),
          pass_(
              plan_.jobs, [this](PageJob& job) { commit(job); }, [this] { progress(); },
              std::chrono::milliseconds(40), options.readOffCallingThread, options.compressed,
              plan_.prefetchOpen, options.prefetch, options.rules),
          rules_(options.rules) {}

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
        record_.stopped = stopped_;
        record_.peakPrefetchBytes = pass_.peakPrefetchBytes();
        record_.peakPrefetchPages = pass_.peakPrefetchPages();
        forceProgress();
        return std::move(record_);
    }

    bool stopping() {
        if (!stopped_ && observer_ && observer_->stopRequested()) {
            stopped_ = true;
            pass_.requestStop();
        }
        return stopped_;
    }

private:
    // Folders are listed ahead of the walk while pages are read ahead of the workers: while the
    // cache keeps them waiting.
    WalkOptions listingAhead(WalkOptions walk) {
        walk.listAheadWanted = [this] { return pass_.readingAhead(); };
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
                       fullPath_.size() - entry.name.size());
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
        if (job.skipped || stopping()) return;  // after a stop nothing more is reported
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
            std::string report = "发现病毒 " + rules_->rules()[rule].name + " 在";
            report.append(job.fullPath);
            observer_->onRuleHit(*rules_, rule, job.fullPath, report);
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
    std::function<bool(const struct stat&)> pageWanted_;
    std::string fullPath_;
    std::string current_;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
    bool stopped_ = false;
    DescriptorPlan plan_;
    std::vector<std::weak_ptr<const platform::UniqueFd>> queuedFolders_;
    FolderWalk walk_;
    PagePass pass_;  // its workers go before anything declared above, which they might reach
    const rules::yara::RuleSet* rules_;
};

}  // namespace

ScanRecord runScan(ScanLists lists, const TargetSource& next, const ScanOptions& options,
                   ScanObserver* observer, bool keepFailures) {
    ScanRun run(lists, options, observer, keepFailures);
    ScanTarget target;
    while (!run.stopping() && next(target)) {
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
        [&](ScanTarget& target) {
            if (at == targets.size()) return false;
            target = targets[at++];
            return true;
        },
        options, observer, keepFailures);
}

}  // namespace skorvane::scan

// The walk and the pass.
#include "scan/ScanRun.h"

#include <chrono>

#include "platform/FileSystem.h"
#include "platform/RuntimeError.h"
#include "scan/FolderWalk.h"
#include "scan/PagePass.h"

namespace skorvane::scan {

namespace {

class ScanRun {
public:
    ScanRun(ScanLists lists, const ScanOptions& options, ScanObserver* observer)
        : lists_(lists),
          observer_(observer),
          walk_(
              lists.List1,
              [this](const std::string& path, const platform::RuntimeError& e) {
                  recordFolder(path, e);
              },
              [this](const std::string& path) {
                  current_ = path;
                  tick();
              },
              [this] { return stopping(); }),
          pass_(
              options.jobs == 0 ? defaultJobs() : options.jobs,
              [this](PageJob& job) { commit(job); }, [this] { progress(); }),
          foldersBefore_(lists.List1.ListCount()) {}

    void folder(const std::string& root) {
        const std::size_t first = lists_.List1.ListCount();
        lists_.List1.AddItem(root);
        current_ = root;
        walk_.getSubForderOrFile(root);
        passOverFolders(first);
    }

    void file(const std::string& path) {
        lists_.surface.Print(path);
        pass_.push(path, false);
    }

    ScanRecord finish() {
        pass_.finish();
        forceProgress();
        return std::move(record_);
    }

private:
    bool stopping() {
        if (!stopped_ && observer_ && observer_->stopRequested()) {
            stopped_ = true;
            pass_.requestStop();
        }
        return stopped_;
    }

    // A folder that the walk or the pass cannot list. Pages queued before it report first: their
    // results are committed in queue order, this failure at once.
    void recordFolder(const std::string& path, const platform::RuntimeError& e) {
        pass_.finish();
        record(ScanFailure{path, e.reason(), e.errorNumber()});
    }

    void record(ScanFailure failure) {
        ++record_.stats.failures;
        record_.failures.push_back(std::move(failure));
        if (observer_) observer_->onFailure(record_.failures.back());
    }

    void passOverFolders(std::size_t first) {
        platform::ListBox& folders = lists_.List1;
        platform::FileListBox& pages = lists_.File1;
        const std::size_t count = folders.ListCount();
        for (std::size_t i = first; i < count && !stopping(); ++i) {
            folders.ListIndex(static_cast<std::ptrdiff_t>(i));
            const std::string& folder = folders.Text();
            current_ = folder;
            try {
                pages.Path(folder);
            } catch (const platform::RuntimeError& e) {
                // A folder the walk could not list is recorded once, by the walk.
                if (!walk_.listingFailed(i)) recordFolder(folder, e);
                continue;
            }
            const std::size_t listed = pages.ListCount();
            for (std::size_t j = 0; j < listed && !stopping(); ++j) {
                pages.ListIndex(static_cast<std::ptrdiff_t>(j));
                fullPath_.assign(pages.Path());
                fullPath_.push_back(platform::kSeparator);
                fullPath_.append(pages.FileName());
                lists_.surface.Print(fullPath_);
                pass_.push(fullPath_, true, pages.folder(),
                           fullPath_.size() - pages.FileName().size());
            }
            tick();
        }
    }

    // Runs on this thread, in queue order.
    void commit(PageJob& job) {
        if (job.skipped || stopping()) return;  // after a stop nothing more is reported
        if (job.failed) {
            record(ScanFailure{job.fullPath, job.reason, job.errorNumber});
            return;
        }
        ScanStats& stats = record_.stats;
        ++stats.files;
        stats.bytes += job.bytes;
        if (job.found == 0) return;  // no pattern, no rule can hit
        const int hits =
            rules::findVirus(job.found, job.fullPath, lists_.results, [&](const rules::Rule& rule) {
                if (observer_)
                    observer_->onHit(rule, job.fullPath, lists_.results.LstVir.items().back());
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
        record_.stats.folders = lists_.List1.ListCount() - foldersBefore_;
        if (observer_) observer_->onProgress(record_.stats, current_);
    }

    ScanLists lists_;
    ScanObserver* observer_;
    ScanRecord record_;
    std::string fullPath_;
    std::string current_;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
    bool stopped_ = false;
    FolderWalk walk_;
    PagePass pass_;  // its workers go before anything declared above, which they might reach
    std::size_t foldersBefore_;
};

}  // namespace

ScanRecord runScan(ScanLists lists, const std::vector<ScanTarget>& targets,
                   const ScanOptions& options, ScanObserver* observer) {
    ScanRun run(lists, options, observer);
    for (const auto& target : targets) {
        if (target.folder)
            run.folder(target.path);
        else
            run.file(target.path);
    }
    return run.finish();
}

}  // namespace skorvane::scan

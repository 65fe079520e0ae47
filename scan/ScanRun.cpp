// The walk and the pass.
#include "scan/ScanRun.h"

#include <chrono>
#include <unordered_set>

#include "platform/FileSystem.h"
#include "platform/RuntimeError.h"
#include "rules/ModFind.h"
#include "scan/PagePass.h"
#include "ui/model/Form1.h"

namespace skorvane::scan {

namespace {

class ScanRun {
public:
    ScanRun(ui::Form1& form, const ScanOptions& options, ScanObserver* observer)
        : form_(form),
          observer_(observer),
          pass_(
              options.jobs == 0 ? defaultJobs() : options.jobs,
              [this](PageJob& job) { commit(job); }, [this] { progress(); }) {
        form_.failures.clear();
        form_.stats = ScanStats{};
    }

    void folder(const std::string& root) {
        std::size_t first = form_.List1.ListCount();
        form_.List1.AddItem(root);
        getSubForderOrFile(root);
        passOverFolders(first);
    }

    void file(const std::string& path) {
        form_.Print(path);
        pass_.push(path, false);
    }

    void finish() {
        pass_.finish();
        form_.stats.folders = form_.List1.ListCount();
        forceProgress();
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
        ++form_.stats.failures;
        form_.failures.push_back(std::move(failure));
        if (observer_) observer_->onFailure(form_.failures.back());
    }

    // Lists, after List1's last entry, every folder below `folderPath` in pre-order: a folder
    // comes before its sub-folders, sub-folders in the enumerator's order. Depth costs heap, not
    // stack, so a tree of any depth is walked whole.
    void getSubForderOrFile(const std::string& folderPath) {
        struct Frame {
            std::string path;
            std::vector<platform::Folder::Item> subFolders;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        auto enter = [&](const std::string& path) {
            try {
                platform::Folder folder = fso_.GetFolder(path);
                stack.push_back({path, folder.subFolders(), 0});
            } catch (const platform::RuntimeError& e) {
                walkFailed_.insert(form_.List1.ListCount() - 1);
                recordFolder(path, e);
            }
        };
        current_ = folderPath;
        enter(folderPath);
        while (!stack.empty() && !stopping()) {
            Frame& top = stack.back();
            if (top.next == top.subFolders.size()) {
                stack.pop_back();
                continue;
            }
            std::string child = platform::joinPath(top.path, top.subFolders[top.next++].Name());
            form_.List1.AddItem(child);
            current_ = child;
            enter(child);
            tick();
        }
    }

    void passOverFolders(std::size_t first) {
        const std::size_t count = form_.List1.ListCount();
        for (std::size_t i = first; i < count && !stopping(); ++i) {
            form_.List1.ListIndex(static_cast<std::ptrdiff_t>(i));
            const std::string& folder = form_.List1.Text();
            current_ = folder;
            try {
                form_.File1.Path(folder);
            } catch (const platform::RuntimeError& e) {
                // A folder the walk could not list is recorded once, by the walk.
                if (!walkFailed_.count(i)) recordFolder(folder, e);
                continue;
            }
            const std::size_t pages = form_.File1.ListCount();
            for (std::size_t j = 0; j < pages && !stopping(); ++j) {
                form_.File1.ListIndex(static_cast<std::ptrdiff_t>(j));
                fullPath_.assign(form_.File1.Path());
                fullPath_.push_back(platform::kSeparator);
                fullPath_.append(form_.File1.FileName());
                form_.Print(fullPath_);
                pass_.push(fullPath_, true, form_.File1.folder(),
                           fullPath_.size() - form_.File1.FileName().size());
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
        ScanStats& stats = form_.stats;
        ++stats.files;
        stats.bytes += job.bytes;
        if (job.found == 0) return;  // no pattern, no rule can hit
        int hits = rules::findVirus(
            job.found, job.fullPath, {form_.LstVir, form_.LstPath, form_.LstVirName},
            [&](const rules::Rule& rule) {
                if (observer_) observer_->onHit(rule, job.fullPath, form_.LstVir.items().back());
            });
        stats.hits += static_cast<std::size_t>(hits);
        if (hits > 0) ++stats.filesWithHits;
    }

    void tick() {
        auto now = std::chrono::steady_clock::now();
        if (now - lastProgress_ >= std::chrono::milliseconds(40)) progress();
    }

    void progress() {
        lastProgress_ = std::chrono::steady_clock::now();
        forceProgress();
        stopping();
    }

    void forceProgress() {
        form_.stats.folders = form_.List1.ListCount();
        if (observer_) observer_->onProgress(form_.stats, current_);
    }

    ui::Form1& form_;
    ScanObserver* observer_;
    platform::FileSystemObject fso_;
    std::unordered_set<std::size_t> walkFailed_;
    std::string fullPath_;
    std::string current_;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
    bool stopped_ = false;
    PagePass pass_;  // last: its workers go before anything they might reach
};

}  // namespace

void runScan(ui::Form1& form, const std::vector<ScanTarget>& targets, const ScanOptions& options,
             ScanObserver* observer) {
    ScanRun run(form, options, observer);
    for (const auto& target : targets) {
        if (target.folder)
            run.folder(target.path);
        else
            run.file(target.path);
    }
    run.finish();
}

}  // namespace skorvane::scan

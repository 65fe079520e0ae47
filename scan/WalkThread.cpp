// The walk's own thread, the folders it hands over, and walks that go on after a folder that did
// not answer.
#include "scan/WalkThread.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/Heartbeat.h"
#include "scan/ThreadSet.h"

namespace skorvane::scan {

namespace {

// Thrown from the walk's hooks to end a walk that was stopped or given up.
struct WalkEnded {};

// How long a stopped walk gets to notice before its thread is left behind.
constexpr std::chrono::milliseconds kGrace{2000};

// A folder as named on the command line, without the separators it may end in (the root keeps
// its one).
std::string folderText(std::string path) {
    while (path.size() > 1 && path.back() == platform::kSeparator) path.pop_back();
    return path;
}

}  // namespace

// What the walk's thread and the scan's thread share. The walk's thread keeps it alive as long as
// it runs, so that a thread left behind in the kernel finds it when it comes back.
struct WalkCore : FolderPrefetch {
    std::mutex mutex;
    // Each side waits on its own: the walk's thread for a request or room to list on, the scan's
    // thread for an item or the end of a target. A change wakes only the side it may let go on.
    std::condition_variable toWalk, toScan;
    std::deque<WalkThread::Item> queue;
    // Pages the walk may list ahead of the scan's thread (a folder takes its entries, at least
    // one), and folders it may hold listed, at most (each keeps a descriptor).
    std::size_t budget = 0;
    std::size_t room = 1;
    // The request: a target to start on.
    bool requested = false;
    std::string path, after;
    bool folder = true, decide = false;
    // The target being walked.
    bool busy = false;    // on a target
    bool done = true;     // the target is through: every item is queued
    bool cancel = false;  // stop the target at its next folder
    bool quit = false;    // end the thread
    // Given up: what it finds from now on is for nothing. Read without the lock by the hooks, so
    // that a thread back from the kernel touches nothing the next walk shares with it.
    std::atomic<bool> abandoned{false};
    std::string current;  // the folder being opened or listed
    std::size_t excluded = 0;
    FolderPrefetch* ahead = nullptr;
    platform::Heartbeat heartbeat;
    ThreadSet thread;

    // FolderPrefetch, for the walk's thread: the scan's read-ahead, while there is one.
    void subFolders(const std::string& parent, const std::vector<std::string>& names,
                    dev_t device) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (ahead) ahead->subFolders(parent, names, device);
    }
    void forget() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (ahead) ahead->forget();
    }

    // On the walk's thread: waits until the scan's thread wants more listed, and there is room.
    void awaitDemand() {
        std::unique_lock<std::mutex> lock(mutex);
        toWalk.wait(lock, [&] {
            return (budget > 0 && queue.size() < room) || cancel || abandoned || quit;
        });
        if (cancel || abandoned || quit) throw WalkEnded{};
        heartbeat.beat();  // the wait for the scan is no wait for the file system
    }

    // On the walk's thread: hands an item over, which takes its pages from the budget.
    void hand(WalkThread::Item item) {
        std::lock_guard<std::mutex> lock(mutex);
        if (cancel || abandoned || quit) throw WalkEnded{};
        budget -= std::min(budget, std::max<std::size_t>(1, item.entries.size()));
        queue.push_back(std::move(item));
        toScan.notify_one();
    }

    void run(const WalkOptions& base) {
        platform::Heartbeat::setCurrent(&heartbeat);
        WalkOptions options = base;
        options.ahead = this;
        options.opening = [this](const std::string& folderPath) {
            std::lock_guard<std::mutex> lock(mutex);
            if (cancel || abandoned || quit) throw WalkEnded{};
            current = folderPath;
        };
        if (base.excluded)
            options.excluded = [this, inner = base.excluded](std::string_view relative,
                                                             bool isFolder) {
                if (abandoned.load(std::memory_order_relaxed)) throw WalkEnded{};
                return inner(relative, isFolder);
            };
        if (base.entering)
            options.entering = [this, inner = base.entering](int fd,
                                                             const std::string& folderPath) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (cancel || abandoned || quit) throw WalkEnded{};
                }
                inner(fd, folderPath);
            };
        if (base.pageWanted)
            options.pageWanted = [this, inner = base.pageWanted](const struct stat& page) {
                if (abandoned.load(std::memory_order_relaxed)) throw WalkEnded{};
                return inner(page);
            };
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            toWalk.wait(lock, [&] { return requested || quit || abandoned; });
            if (quit || abandoned) return;
            requested = false;
            const std::string named = path, resumeAfter = after;
            const bool walk = folder, look = decide;
            current = named;
            lock.unlock();
            try {
                heartbeat.beat();
                target(options, named, walk, look, resumeAfter);
            } catch (const WalkEnded&) {
            }
            lock.lock();
            if (abandoned) return;
            done = true;
            busy = false;
            toScan.notify_one();
        }
    }

    // One target, on the walk's thread.
    void target(const WalkOptions& options, const std::string& target, bool walk, bool look,
                const std::string& resumeAfter) {
        std::string root = target;
        if (look) {
            struct stat st;
            walk = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            if (!walk && errno == ENAMETOOLONG) {
                // Too long for stat: opened piece by piece, as the walk opens it.
                platform::UniqueFd fd(platform::openPath(target, O_PATH));
                walk = fd && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (walk) root = folderText(target);
        }
        if (!walk) {
            if (options.pageWanted) {
                // Chosen like a page of a walk; a file that cannot be looked at is left to the
                // open, which says what is wrong with it.
                struct stat st;
                if (::stat(target.c_str(), &st) == 0 && !options.pageWanted(st)) return;
            }
            WalkThread::Item item;
            item.kind = WalkThread::Item::Kind::File;
            item.path = target;
            hand(std::move(item));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            path = root;  // what the scan's thread resumes from
        }
        FolderWalk folders(options);
        folders.start(root, resumeAfter);
        for (;;) {
            awaitDemand();
            if (!folders.next()) break;
            WalkThread::Item item;
            item.path = folders.path();
            item.error = folders.errorNumber();
            if (!folders.failed()) {
                item.entries = folders.entries();
                item.folder = folders.folder();
                item.device = folders.device();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                excluded = folders.excludedCount();
            }
            hand(std::move(item));
        }
        std::lock_guard<std::mutex> lock(mutex);
        excluded = folders.excludedCount();
    }
};

WalkThread::WalkThread(WalkOptions options, std::chrono::nanoseconds deadline, std::size_t queued)
    : options_(std::move(options)),
      deadline_(deadline.count()),
      queued_(std::clamp<std::size_t>(queued, 1, kQueued)) {
    options_.ahead = nullptr;
}

WalkThread::~WalkThread() {
    if (!core_) return;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->quit = true;
        core_->ahead = nullptr;
    }
    core_->toWalk.notify_one();
    if (core_->thread.join(kGrace)) leftBehind_ = true;
}

void WalkThread::launch(const std::string& root, bool folder, bool decide,
                        const std::string& after) {
    if (!core_) {
        core_ = std::make_shared<WalkCore>();
        core_->ahead = ahead_;
        core_->room = queued_;
        // The thread holds the core: one left behind finds it when it comes back.
        core_->thread.start([core = core_, options = options_] { core->run(options); });
    }
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->path = root;
    core_->after = after;
    core_->folder = folder;
    core_->decide = decide;
    core_->requested = true;
    core_->busy = true;
    core_->done = false;
    core_->cancel = false;
    core_->budget = 0;
    core_->queue.clear();
    core_->excluded = 0;
    core_->toWalk.notify_one();
}

void WalkThread::abandon() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        excludedBefore_ += core_->excluded;
        core_->abandoned = true;
        core_->ahead = nullptr;
        core_->queue.clear();
    }
    core_->toWalk.notify_one();
    core_->thread.join(std::chrono::milliseconds(0));  // left to the kernel
    leftBehind_ = true;
    core_.reset();
}

void WalkThread::start(const std::string& path, bool folder, bool decide) {
    noAnswers_ = 0;
    givenUp_.clear();
    if (core_) {
        // A target stopped before its end: its walk notices at its next folder.
        std::unique_lock<std::mutex> lock(core_->mutex);
        core_->cancel = true;
        core_->toWalk.notify_one();
        if (!core_->toScan.wait_for(lock, kGrace, [&] { return !core_->busy; })) {
            lock.unlock();
            abandon();
        }
    }
    if (core_) {
        std::lock_guard<std::mutex> lock(core_->mutex);
        excludedBefore_ += core_->excluded;
    }
    root_.clear();
    launch(path, folder, decide, {});
}

bool WalkThread::next(Item& item, const std::function<bool()>& waiting) {
    if (!givenUp_.empty()) {
        item = Item{};
        item.path = std::move(givenUp_);
        item.error = ETIMEDOUT;
        item.noAnswer = true;
        item.givenUp = true;
        givenUp_.clear();
        return true;
    }
    item.folder.reset();  // the folder taken last is not held while the next one is listed
    if (!core_) return false;
    std::unique_lock<std::mutex> lock(core_->mutex);
    bool asked = false;
    for (;;) {
        if (!core_->queue.empty()) {
            item = std::move(core_->queue.front());
            core_->queue.pop_front();
            // Room for one more: the walk goes on if it has pages to list.
            if (core_->budget > 0) core_->toWalk.notify_one();
            return true;
        }
        if (core_->done) return false;
        if (!asked) {  // the walk lists one folder at least
            asked = true;
            if (core_->budget == 0) {
                core_->budget = 1;
                core_->heartbeat.beat();  // the deadline counts from the ask
                core_->toWalk.notify_one();
            }
        }
        core_->toScan.wait_for(lock, std::chrono::milliseconds(40));
        if (!core_->queue.empty() || core_->done) continue;
        lock.unlock();
        const bool go = waiting();
        lock.lock();
        if (!go) {
            core_->cancel = true;
            core_->toWalk.notify_one();
            return false;
        }
        if (deadline_ <= 0 || platform::coarseNanos() - core_->heartbeat.since() <= deadline_)
            continue;
        // The walk waits in a call on one folder past the deadline: that folder fails, and a new
        // walk goes on after it (on the way to it, the folders above are listed again).
        item = Item{};
        item.path = core_->current;
        item.error = ETIMEDOUT;
        item.noAnswer = true;
        const std::string root = core_->path;
        lock.unlock();
        abandon();
        const std::string prefix = root + platform::kSeparator;
        if (++noAnswers_ < kMostNoAnswers && item.path.starts_with(prefix))
            launch(root, true, false, item.path.substr(prefix.size()));
        else if (item.path != root)
            givenUp_ = root;  // said after this folder: the rest of the tree is not walked
        return true;
    }
}

void WalkThread::grant(std::size_t pages) {
    if (!core_) return;
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->budget == 0 && pages > 0) {
        core_->heartbeat.beat();  // the walk starts listing now
        core_->toWalk.notify_one();
    }
    core_->budget = pages;
}

std::size_t WalkThread::excluded() const {
    if (!core_) return excludedBefore_;
    std::lock_guard<std::mutex> lock(core_->mutex);
    return excludedBefore_ + core_->excluded;
}

void WalkThread::setAhead(FolderPrefetch* ahead) {
    ahead_ = ahead;
    if (!core_) return;
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->ahead = ahead;
}

}  // namespace skorvane::scan

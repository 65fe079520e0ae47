// The watch loop: event sources, the pages they name, the walks they call for, and the reports.
#include "scan/watch/Watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/FanotifySource.h"
#include "platform/FileSystemKind.h"
#include "platform/FileWriters.h"
#include "platform/Heartbeat.h"
#include "platform/InotifySource.h"
#include "platform/MountPoints.h"
#include "platform/Wildcards.h"
#include "rules/ModFind.h"
#include "rules/yara/RuleSet.h"
#include "scan/PageScanner.h"
#include "scan/WalkThread.h"
#include "scan/watch/PendingPages.h"

namespace skorvane::scan::watch {

namespace {

using Clock = PendingPages::Clock;

// How often the observer's thread looks at stopRequested while nothing is reported.
constexpr auto kReportWait = std::chrono::milliseconds(100);
// Reports waiting for the observer's thread, at most: the scanning threads wait beyond it (the
// event thread never does).
constexpr std::size_t kReportsQueued = 4096;
// File times come from a coarse clock: a catch-up looks back this much further.
constexpr std::time_t kClockMargin = 1;
// Scanning threads left in a page whose file system did not answer, at most, each replaced by a
// new one; past them, a thread that does not answer is no longer replaced.
constexpr std::size_t kMostLeftBehind = 64;
// How long the threads get to end once the watch stops (a walk's own stages take up to a few
// seconds to give up on a file system that does not answer); one that has not is left behind.
constexpr std::chrono::seconds kStopGrace{6};

timespec realNow() {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

bool after(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// When a page last changed: the later of its content's change and its status change (a page
// back-dated with touch still counts).
bool changedSince(const struct stat& st, const timespec& since) {
    return !after(since, st.st_mtim) || !after(since, st.st_ctim);
}

std::string join(const std::string& folder, std::string_view relative) {
    if (relative.empty()) return folder;
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += relative;
    return path;
}

// Whether `path` is `folder` or below it.
bool within(std::string_view path, std::string_view folder) {
    if (folder == "/") return true;
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// A folder's canonical path, read back from its descriptor.
std::string canonicalPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string text(4096, '\0');
    const ssize_t length = ::readlink(link, text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return {};
    text.resize(static_cast<std::size_t>(length));
    return text;
}

using Excluded = std::function<bool(std::string_view relative, bool folder)>;

// Whether the walk's exclusions leave out `relative` (below a tree's folder) or a folder above it.
bool excludedPath(const Excluded& excluded, std::string_view relative, bool folder) {
    if (!excluded || relative.empty()) return false;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1))
        if (excluded(relative.substr(0, slash), true)) return true;
    return excluded(relative, folder);
}

std::string lastName(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

}  // namespace

class Watch::Loop {
public:
    Loop(std::vector<std::string> trees, WatchOptions options)
        : options_(std::move(options)),
          pages_(options_.scan.walk.pagePattern, true),
          pending_(options_.pendingLimit) {
        for (std::string& path : trees) {
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            Tree tree;
            tree.path = std::move(path);
            trees_.push_back(std::move(tree));
        }
    }

    ~Loop() { stopThreads(); }

    std::string prepare();
    WatchStats run(WatchObserver& observer);

private:
    // A part of a tree on one file system: the tree's folder, or a folder below it where another
    // file system is mounted.
    struct Part {
        std::string relative;
        bool inotify = false;
    };
    struct Tree {
        std::string path;       // as given
        std::string canonical;  // as the system names it
        std::vector<Part> parts;
        TreeWatch watch;
        std::size_t setupLeft = 0;  // walks to go before it counts as watched
        std::size_t firstLeft = 0;  // walks to go before its first scan is through
        int aboveRefused = 0;       // why the folder above could not be watched
        // The file systems mounted below it that are watched, as last read from the mount table
        // (the event thread's once the watch runs).
        std::vector<std::string> mounts;
    };
    // A walk over a folder and everything below it. Which of its pages are scanned: those the
    // options choose (a first scan), or those changed since `since`; and, of those, only the
    // ones not changed since `until`, or for inotify since each folder's watch was added: a
    // later change is heard of as an event.
    struct WalkRequest {
        enum class Why { Setup, FirstScan, Arrival, CatchUp } why = Why::Arrival;
        std::size_t tree = 0;
        std::string relative;
        bool inotify = false;  // watch each folder as it is entered
        int parent = -1;       // the watch of the folder that holds it; -1: a top of its own
        bool choose = false;   // the options' choice of pages applies (the first scan)
        bool changedOnly = false;
        timespec since{};
        timespec until{};
        // Arrivals: what changed before this was heard of (the folder came after it).
        Clock::time_point heard{};
    };
    // One read of a source: when it began and ended, and what the last read through to the end
    // with nothing lost began at.
    struct Batch {
        Clock::time_point read;
        timespec readReal{};
        Clock::time_point heard;
        bool overflowed = false;
    };
    // A page as its last scan found it: when that scan began, and what the page looked like.
    struct Seen {
        Clock::time_point start;
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified, changed;
        std::uint64_t serial;
    };
    using Report = std::function<void(WatchObserver&, WatchStats&)>;

    class Relay;
    struct WalkState;
    // A thread of the loop: whether it has ended, told under the mutex.
    struct Scanner;
    struct LoopThread {
        std::thread thread;
        bool ended = false;
        const Scanner* scanner = nullptr;  // a scanning thread's
    };
    // The event thread or the walk thread, where it may wait in a call on a file system: what it
    // waits on, told once by the observer's thread when past the read deadline. Not replaced: it
    // goes on when the file system answers (events lost meanwhile are a catch-up, as always).
    struct Waiter {
        explicit Waiter(const char* what) : role(what) {}
        const char* role;  // what does not happen while it waits
        platform::Heartbeat heartbeat;
        std::mutex mutex;
        std::string path;    // the path it waits on
        bool trees = false;  // it waits on the trees' file systems (reading events): each named
        bool waiting = false, told = false;
    };
    // Marks `waiter` as waiting on `path` (none: on the trees) while it lives.
    class Waiting {
    public:
        Waiting(Waiter& waiter, std::string_view path) : waiter_(waiter) {
            std::lock_guard<std::mutex> lock(waiter_.mutex);
            waiter_.path.assign(path);
            waiter_.trees = path.empty();
            waiter_.waiting = true;
            waiter_.told = false;
            waiter_.heartbeat.beat();
        }
        ~Waiting() {
            std::lock_guard<std::mutex> lock(waiter_.mutex);
            waiter_.waiting = false;
        }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        Waiter& waiter_;
    };
    // A scanning thread, watched against the read deadline by the observer's thread.
    struct Scanner {
        platform::Heartbeat heartbeat;
        // Under the mutex: on a page (`page`), and whether it was given up on that page.
        bool busy = false;
        bool abandoned = false;
        std::string page;
    };

    // The mount points below `tree` (relative) whose file systems are watched as parts of it:
    // none with -x; never a kernel pseudo file system, nor one left out or below one left out.
    std::vector<std::string> mountsBelow(const Tree& tree) const;
    // The event thread.
    void readEvents();
    void mountsChanged();
    void handle(const platform::ChangeEvent& event, Batch& batch);
    void handleDue(Clock::time_point now);
    void lose(const timespec& since);
    void queueChanged(const std::string& path, Clock::time_point heard, Batch& batch);
    // The walk thread.
    void walkLoop();
    void walk(const WalkRequest& request);
    // `folderHeard`: whether what changes in the folder being listed is heard of.
    void walkArrival(const WalkRequest& request, const std::string& start, WalkOptions options,
                     const std::function<bool()>& folderHeard);
    // The scanning threads.
    void scanLoop(Scanner& me);
    void scanOne(Scanner& me, PageScanner& scanner, PageJob& job, const std::string& path,
                 Clock::time_point heard, Clock::time_point start);
    // Under the mutex: `me` is through with its page (false: it was given up on it, and must
    // touch nothing more). `again`: the page changed meanwhile and waits again.
    bool release(Scanner& me, bool& again);
    // On the observer's thread: scanning threads past the read deadline give up their pages
    // (each a failure) and are replaced.
    void checkDeadlines(WatchObserver& observer);
    void startScanner();
    void startThread(std::function<void()> body, const Scanner* scanner = nullptr);

    void queueWalk(WalkRequest request);
    void post(Report report, bool mayWait);
    void stopThreads();
    void unwatched(std::size_t tree, const std::string& path, int error);
    void postFailure(const std::string& path, std::string reason, int error, bool mayWait);

    WatchOptions options_;
    platform::Wildcards pages_;
    std::vector<Tree> trees_;
    timespec started_{};  // before anything was watched
    timespec marked_{};   // once the file systems were marked
    std::unique_ptr<platform::FanotifySource> fanotify_;
    std::shared_ptr<platform::InotifySource> inotify_;
    std::vector<std::unique_ptr<platform::ChangeSource>> readers_;  // the seam's, when set
    std::vector<platform::ChangeSource*> sources_;                  // what the event thread reads
    platform::UniqueFd wake_;
    platform::UniqueFd mountTable_;
    // Per source, on the event thread: when it was last read through to its end with nothing
    // lost began. Whatever changed before that was heard of; what came later is in the reads
    // since, or lost.
    std::vector<timespec> heardReal_;
    std::vector<Clock::time_point> heard_;
    WatchStats stats_;  // the observer's thread only

    std::mutex mutex_;
    std::condition_variable pagesReady_, walksReady_, reportsReady_, room_;
    PendingPages pending_;
    // The last scans, for a page heard of again that one of them covers (a walk finding a page
    // an event named, an event read before a scan that began after it).
    std::unordered_map<std::string, Seen> seen_;
    std::deque<std::pair<std::string, std::uint64_t>> seenOrder_;
    std::uint64_t seenSerial_ = 0;
    std::deque<WalkRequest> walks_;
    std::deque<Report> reports_;
    std::atomic<bool> stop_{false};
    // A thread was left in the kernel: the loop (which it may touch when it comes back) must
    // never be destroyed.
    std::atomic<bool> leftBehind_{false};
    std::size_t abandoned_ = 0;  // scanning threads given up on (the observer's thread only)
    mutable Waiter eventWaiter_{"events are not read until it answers"};
    mutable Waiter walkWaiter_{"folders are not walked until it answers"};
    bool threadsStopped_ = false;
    std::condition_variable threadEnded_;
    // Made and ended on the observer's thread; never destroyed while a thread runs.
    std::deque<Scanner> scanners_;
    std::deque<LoopThread> threads_;  // joined (or left behind) before anything above goes

public:
    bool leftBehind() const { return leftBehind_.load(); }
};

// Hears a walk's runScan on the walk thread and hands what it hears to the observer's thread.
class Watch::Loop::Relay : public ScanObserver {
public:
    explicit Relay(Loop& loop) : loop_(loop) {}
    void onFailure(const ScanFailure& failure) override {
        // What went before the walk came to it is nothing to report, as for an event's page.
        if (failure.errorNumber == ENOENT) return;
        loop_.postFailure(failure.path, failure.reason, failure.errorNumber, true);
    }
    void onHit(const rules::Rule& rule, std::string_view fullPath,
               std::string_view report) override {
        loop_.post([rule, path = std::string(fullPath), line = std::string(report)](
                       WatchObserver& observer, WatchStats&) { observer.onHit(rule, path, line); },
                   true);
    }
    bool stopRequested() override { return loop_.stop_.load(std::memory_order_relaxed); }

private:
    Loop& loop_;
};

std::string Watch::Loop::prepare() {
    started_ = realNow();
    for (std::size_t i = 0; i < trees_.size(); ++i) {
        Tree& tree = trees_[i];
        tree.watch.path = tree.path;
        platform::UniqueFd fd(platform::openPath(tree.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return tree.path + ": " + std::strerror(errno);
        if (platform::onPseudoFileSystem(fd.get()))
            return tree.path + ": on a kernel pseudo file system, where nothing is a page";
        tree.canonical = canonicalPath(fd.get());
        if (tree.canonical.empty()) return tree.path + ": its path cannot be told";
        for (std::size_t j = 0; j < i; ++j) {
            if (within(tree.canonical, trees_[j].canonical))
                return tree.path + ": inside " + trees_[j].path + ", which is watched already";
            if (within(trees_[j].canonical, tree.canonical))
                return trees_[j].path + ": inside " + tree.path + ", which is watched already";
        }
    }

    // The mount table polls with POLLPRI when a file system is mounted or taken away after this.
    mountTable_ = platform::UniqueFd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    const auto names = [this](const char* name) { return pages_.matches(name); };
    int error = 0;
    if (options_.method != Method::Inotify) {
        fanotify_ = platform::FanotifySource::open(names, error);
        if (!fanotify_ && options_.method == Method::Fanotify)
            return std::string("fanotify: ") + std::strerror(error);
    }
    const std::string fanotifyOff =
        fanotify_ ? std::string() : std::string("fanotify: ") + std::strerror(error);
    bool anyInotify = false;
    for (std::size_t i = 0; i < trees_.size(); ++i) {
        Tree& tree = trees_[i];
        // The tree's own file system, and each mounted below it that the walk would enter.
        tree.parts.push_back({});
        tree.mounts = mountsBelow(tree);
        for (const std::string& relative : tree.mounts) tree.parts.push_back({relative, false});
        for (Part& part : tree.parts) {
            if (fanotify_) {
                const int refused =
                    fanotify_->watch(i, tree.canonical, join(tree.canonical, part.relative));
                if (refused == 0) {
                    ++tree.watch.fileSystems;
                    continue;
                }
                if (options_.method == Method::Fanotify)
                    return join(tree.path, part.relative) + ": fanotify: " + std::strerror(refused);
                if (tree.watch.fanotifyRefused.empty())
                    tree.watch.fanotifyRefused =
                        join(tree.path, part.relative) + ": fanotify: " + std::strerror(refused);
            } else if (tree.watch.fanotifyRefused.empty() && options_.method != Method::Inotify) {
                tree.watch.fanotifyRefused = fanotifyOff;
            }
            part.inotify = true;
            anyInotify = true;
        }
    }
    // inotify also stands ready for file systems mounted later that fanotify refuses.
    if (anyInotify || options_.method == Method::Auto) {
        inotify_ = platform::InotifySource::open(names, error);
        if (!inotify_ && !anyInotify) error = 0;
    }
    if (anyInotify && !inotify_) return std::string("inotify: ") + std::strerror(error);
    if (inotify_) {
        for (std::size_t i = 0; i < trees_.size(); ++i) {
            Tree& tree = trees_[i];
            inotify_->addTree(i, tree.path);
            // A tree's folder replaced by a rename (a site deployed so) is seen from above.
            const std::size_t slash = tree.canonical.rfind('/');
            if (!tree.parts.front().inotify || tree.canonical == "/" || slash == std::string::npos)
                continue;
            platform::UniqueFd above(
                platform::openPath(slash == 0 ? std::string("/") : tree.canonical.substr(0, slash),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const int refused =
                above ? inotify_->watchAbove(above.get(), i, tree.canonical.substr(slash + 1))
                      : errno;
            if (refused != 0) tree.aboveRefused = refused;
        }
    }
    for (platform::ChangeSource* source : {static_cast<platform::ChangeSource*>(fanotify_.get()),
                                           static_cast<platform::ChangeSource*>(inotify_.get())}) {
        if (!source) continue;
        if (options_.readThrough) {
            readers_.push_back(options_.readThrough(*source));
            sources_.push_back(readers_.back().get());
        } else {
            sources_.push_back(source);
        }
    }
    marked_ = realNow();
    wake_ = platform::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) return std::string("eventfd: ") + std::strerror(errno);
    return {};
}

std::vector<std::string> Watch::Loop::mountsBelow(const Tree& tree) const {
    std::vector<std::string> wanted;
    if (options_.scan.walk.oneFileSystem) return wanted;
    std::vector<std::string> skipped;
    for (const std::string& point : platform::mountPointsBelow(tree.canonical)) {
        const std::string relative =
            point.substr(tree.canonical == "/" ? 1 : tree.canonical.size() + 1);
        const bool underSkipped =
            std::any_of(skipped.begin(), skipped.end(),
                        [&](const std::string& s) { return within(relative, s); });
        struct statfs info;
        bool looked = false;
        if (!underSkipped && !excludedPath(options_.scan.walk.excluded, relative, true)) {
            const Waiting waiting(eventWaiter_, point);
            looked = ::statfs(point.c_str(), &info) == 0;
        }
        if (!looked || platform::isPseudoFileSystem(static_cast<long>(info.f_type))) {
            skipped.push_back(relative);
            continue;
        }
        wanted.push_back(relative);
    }
    return wanted;
}

// A file system mounted below a tree (or taken away) since the mount table was last read: what it
// holds arrived without an event (or what it hid did). It is marked, or watched folder by folder,
// and walked; the folder it hid is walked in the part that holds it.
void Watch::Loop::mountsChanged() {
    const timespec now = realNow();
    for (std::size_t i = 0; i < trees_.size(); ++i) {
        Tree& tree = trees_[i];
        std::vector<std::string> mounts = mountsBelow(tree);
        for (const std::string& relative : mounts) {
            if (std::find(tree.mounts.begin(), tree.mounts.end(), relative) != tree.mounts.end())
                continue;
            Part part{relative, true};
            const int refused =
                fanotify_ ? fanotify_->watch(i, tree.canonical, join(tree.canonical, relative))
                          : EPERM;
            if (refused == 0) {
                part.inotify = false;
            } else if (!inotify_) {
                postFailure(join(tree.path, relative),
                            std::string("not watched: mounted after the watch began: fanotify: ") +
                                std::strerror(refused),
                            refused, false);
                continue;
            }
            tree.parts.push_back(part);
            WalkRequest request;
            request.tree = i;
            request.relative = relative;
            request.inotify = part.inotify;
            // Read once it is marked: a page written before the mark is the walk's, one written
            // after it an event's (a page written since the mount table was read is no longer
            // left to an event that never came).
            request.until = realNow();
            queueWalk(std::move(request));
        }
        for (const std::string& relative : tree.mounts) {
            if (std::find(mounts.begin(), mounts.end(), relative) != mounts.end()) continue;
            std::erase_if(tree.parts, [&](const Part& part) { return part.relative == relative; });
            // The part that holds the folder now seen again.
            const Part* holder = &tree.parts.front();
            for (const Part& part : tree.parts)
                if (within(relative, part.relative) &&
                    part.relative.size() > holder->relative.size())
                    holder = &part;
            WalkRequest request;
            request.tree = i;
            request.relative = relative;
            request.inotify = holder->inotify;
            request.until = now;
            queueWalk(std::move(request));
        }
        tree.mounts = std::move(mounts);
    }
}

WatchStats Watch::Loop::run(WatchObserver& observer) {
    // The walks that watch the inotify parts, and the first scans of the marked ones. Without a
    // first scan, an inotify part's walk scans the pages changed since the watch began: until a
    // folder's watch is added, a write in it is not heard of.
    timespec since = started_;
    since.tv_sec -= kClockMargin;
    for (std::size_t i = 0; i < trees_.size(); ++i) {
        Tree& tree = trees_[i];
        for (const Part& part : tree.parts) {
            WalkRequest request;
            request.tree = i;
            request.relative = part.relative;
            request.inotify = part.inotify;
            request.choose = options_.scanFirst;
            request.changedOnly = !options_.scanFirst;
            request.since = since;
            request.until = marked_;
            if (part.inotify) {
                request.why = WalkRequest::Why::Setup;
                ++tree.setupLeft;
                if (options_.scanFirst) ++tree.firstLeft;
            } else if (options_.scanFirst) {
                request.why = WalkRequest::Why::FirstScan;
                ++tree.firstLeft;
            } else {
                continue;
            }
            walks_.push_back(std::move(request));
        }
        if (tree.setupLeft == 0) observer.onWatching(tree.watch);
        if (tree.aboveRefused != 0) {
            observer.onFailure({tree.path,
                                std::string("its folder replaced by a rename would not be seen: "
                                            "the folder above cannot be watched: ") +
                                    std::strerror(tree.aboveRefused),
                                tree.aboveRefused});
            ++stats_.scan.failures;
        }
    }

    startThread([this] { readEvents(); });
    startThread([this] { walkLoop(); });
    const unsigned jobs = options_.scan.jobs == 0 ? defaultJobs() : options_.scan.jobs;
    for (unsigned i = 0; i < jobs; ++i) startScanner();

    std::deque<Report> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            reportsReady_.wait_for(lock, kReportWait, [this] { return !reports_.empty(); });
            batch.swap(reports_);
        }
        room_.notify_all();
        for (Report& report : batch) report(observer, stats_);
        batch.clear();
        checkDeadlines(observer);
        observer.onProgress(stats_.scan, {});
        if (observer.stopRequested()) break;
    }
    stopThreads();
    // What was scanned whole before the stop is reported.
    for (Report& report : reports_) report(observer, stats_);
    reports_.clear();
    stats_.leftBehind = leftBehind_.load();
    return stats_;
}

void Watch::Loop::startThread(std::function<void()> body, const Scanner* scanner) {
    LoopThread& entry = threads_.emplace_back();
    entry.scanner = scanner;
    entry.thread = std::thread([this, &entry, body = std::move(body)] {
        body();
        std::lock_guard<std::mutex> lock(mutex_);
        entry.ended = true;
        threadEnded_.notify_all();
    });
}

void Watch::Loop::startScanner() {
    Scanner& scanner = scanners_.emplace_back();
    startThread([this, &scanner] { scanLoop(scanner); }, &scanner);
}

void Watch::Loop::checkDeadlines(WatchObserver& observer) {
    const std::chrono::nanoseconds deadline = options_.scan.readTimeout;
    if (deadline.count() <= 0) return;
    for (Waiter* waiter : {&eventWaiter_, &walkWaiter_}) {
        std::vector<std::string> paths;
        {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            if (!waiter->waiting || waiter->told ||
                platform::coarseNanos() - waiter->heartbeat.since() <= deadline.count())
                continue;
            waiter->told = true;
            if (waiter->trees)
                for (const Tree& tree : trees_) paths.push_back(tree.path);
            else
                paths.push_back(waiter->path);
        }
        for (const std::string& path : paths) {
            ++stats_.scan.failures;
            observer.onFailure({path, noAnswerReason(deadline) + ": " + waiter->role, ETIMEDOUT});
        }
    }
    std::vector<std::string> given;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t now = platform::coarseNanos();
        for (Scanner& scanner : scanners_) {
            if (!scanner.busy || scanner.abandoned ||
                now - scanner.heartbeat.since() <= deadline.count())
                continue;
            // Left to the kernel: the page fails, and waits no more (a change heard of
            // meanwhile queues it again).
            scanner.abandoned = true;
            scanner.busy = false;
            if (pending_.done(scanner.page)) pagesReady_.notify_one();
            given.push_back(std::move(scanner.page));
        }
    }
    if (given.empty()) return;
    leftBehind_ = true;
    room_.notify_all();
    for (const std::string& page : given) {
        ++stats_.scan.failures;
        observer.onFailure({page, noAnswerReason(deadline), ETIMEDOUT});
        if (++abandoned_ <= kMostLeftBehind) startScanner();
    }
}

void Watch::Loop::stopThreads() {
    if (threadsStopped_) return;
    threadsStopped_ = true;
    stop_ = true;
    { std::lock_guard<std::mutex> lock(mutex_); }
    pagesReady_.notify_all();
    walksReady_.notify_all();
    room_.notify_all();
    if (wake_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }
    // A thread stuck in a call on a file system that never answers cannot be ended: past the
    // grace it is left behind, and the loop with it.
    std::unique_lock<std::mutex> lock(mutex_);
    threadEnded_.wait_for(lock, kStopGrace, [this] {
        // A scanning thread given up on is not waited for again.
        return std::all_of(threads_.begin(), threads_.end(), [](const LoopThread& entry) {
            return entry.ended || (entry.scanner && entry.scanner->abandoned);
        });
    });
    for (LoopThread& entry : threads_) {
        if (!entry.thread.joinable()) continue;
        if (entry.ended) {
            entry.thread.join();  // it has only its return left
        } else {
            entry.thread.detach();
            leftBehind_ = true;
        }
    }
}

void Watch::Loop::post(Report report, bool mayWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (mayWait)
        room_.wait(lock, [this] {
            return reports_.size() < kReportsQueued || stop_.load(std::memory_order_relaxed);
        });
    reports_.push_back(std::move(report));
    lock.unlock();
    reportsReady_.notify_one();
}

void Watch::Loop::postFailure(const std::string& path, std::string reason, int error,
                              bool mayWait) {
    post(
        [failure = ScanFailure{path, std::move(reason), error}](WatchObserver& observer,
                                                                WatchStats& stats) {
            ++stats.scan.failures;
            observer.onFailure(failure);
        },
        mayWait);
}

void Watch::Loop::queueWalk(WalkRequest request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (WalkRequest& queued : walks_) {
            if (queued.tree != request.tree || queued.relative != request.relative ||
                queued.why != request.why)
                continue;
            // One walk not yet started covers both: it looks from the earlier time to the later.
            if (after(queued.since, request.since)) queued.since = request.since;
            if (after(request.until, queued.until)) queued.until = request.until;
            queued.heard = std::min(queued.heard, request.heard);
            return;
        }
        walks_.push_back(std::move(request));
    }
    walksReady_.notify_one();
}

// ---------------------------------------------------------------------------------------------
// The event thread.

void Watch::Loop::readEvents() {
    std::vector<pollfd> polled;
    for (platform::ChangeSource* source : sources_)
        polled.push_back({source->descriptor(), POLLIN, 0});
    polled.push_back({mountTable_.get(), POLLPRI, 0});
    polled.push_back({wake_.get(), POLLIN, 0});
    heardReal_.assign(sources_.size(), started_);
    heard_.assign(sources_.size(), Clock::time_point{});
    std::vector<platform::ChangeEvent> events;
    while (!stop_.load(std::memory_order_relaxed)) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const Clock::time_point due = pending_.nextDue();
            if (due != Clock::time_point::max()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, 60'000));
            }
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
        if (stop_.load(std::memory_order_relaxed)) break;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (polled[i].fd < 0 || !(polled[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            const timespec beforeReal = realNow();
            const Clock::time_point before = Clock::now();
            events.clear();
            bool drained = false;
            int error;
            {
                // Naming what changed may ask the file systems (fanotify's folder handles).
                const Waiting waiting(eventWaiter_, {});
                error = sources_[i]->read(events, drained);
            }
            Batch batch{Clock::now(), realNow(), heard_[i]};
            for (const platform::ChangeEvent& event : events) handle(event, batch);
            if (error != 0) {
                // The source cannot be read any more: from now on nothing is heard of it.
                polled[i].fd = -1;
                batch.overflowed = true;
                for (const Tree& tree : trees_)
                    postFailure(
                        tree.path,
                        std::string("events can no longer be read: ") + std::strerror(error), error,
                        false);
            }
            if (batch.overflowed) {
                lose(heardReal_[i]);
            } else if (drained) {
                heardReal_[i] = beforeReal;
                heard_[i] = before;
            }
        }
        if (polled.back().revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
        }
        if (polled[polled.size() - 2].revents & (POLLPRI | POLLERR)) mountsChanged();
        handleDue(Clock::now());
        pagesReady_.notify_all();
    }
}

void Watch::Loop::queueChanged(const std::string& path, Clock::time_point heard, Batch& batch) {
    PendingPages::Result result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result = pending_.changed(path, heard);
    }
    if (result == PendingPages::Result::Full) batch.overflowed = true;
}

void Watch::Loop::handle(const platform::ChangeEvent& event, Batch& batch) {
    using Kind = platform::ChangeEvent::Kind;
    if (event.kind == Kind::Lost) {
        batch.overflowed = true;
        return;
    }
    if (event.tree >= trees_.size()) return;
    const Tree& tree = trees_[event.tree];
    const bool folder = event.kind == Kind::FolderArrived || event.kind == Kind::FolderGone;
    if (excludedPath(options_.scan.walk.excluded, event.relative, folder)) return;
    const std::string path = join(tree.path, event.relative);
    switch (event.kind) {
        case Kind::Lost:
            return;
        case Kind::FolderGone:
            postFailure(path, kGone, 0, false);
            return;
        case Kind::FolderArrived: {
            WalkRequest request;
            request.why = WalkRequest::Why::Arrival;
            request.tree = event.tree;
            request.relative = event.relative;
            // The tree's own folder came back: from above (inotify) or by its name (fanotify).
            request.inotify =
                event.relative.empty() ? tree.parts.front().inotify : event.folder >= 0;
            request.parent = event.folder;
            request.until = batch.readReal;
            request.heard = batch.heard;
            queueWalk(std::move(request));
            return;
        }
        case Kind::Written:
        case Kind::MovedIn:
            queueChanged(path, batch.read, batch);
            return;
        case Kind::Created: {
            // A link made here, or a page made and written before this was read, or linked in
            // from a file made without a name: scanned once its writer, if any, is through.
            struct stat st;
            {
                const Waiting waiting(eventWaiter_, path);
                if (::lstat(path.c_str(), &st) != 0) return;
            }
            if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
                queueChanged(path, batch.read, batch);
                return;
            }
            // Empty: its writer's close will tell. Not a regular file: never a page.
            if (!S_ISREG(st.st_mode) || st.st_size == 0) return;
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.created(path, now + options_.createdWait, now) ==
                PendingPages::Result::Full)
                batch.overflowed = true;
            return;
        }
    }
}

void Watch::Loop::handleDue(Clock::time_point now) {
    std::vector<std::pair<std::string, Clock::time_point>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        due = pending_.due(now);
    }
    if (due.empty()) return;
    Batch batch{now, realNow(), now};
    for (auto& [path, since] : due) {
        const std::string& page = path;  // a lambda may not name a structured binding (clang 14)
        if (now - since < options_.createdLongest && [&] {
                const Waiting waiting(eventWaiter_, page);
                return platform::openWriters(page) == platform::Writers::Some;
            }()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.created(path, now + options_.createdWait, since) ==
                PendingPages::Result::Full)
                batch.overflowed = true;
            continue;
        }
        queueChanged(path, now, batch);
    }
    if (batch.overflowed)
        lose(*std::min_element(heardReal_.begin(), heardReal_.end(),
                               [](const timespec& a, const timespec& b) { return after(b, a); }));
}

// Events were lost (or could not be kept): a failure for each tree, and each scanned again for
// what changed since `since`, up to now (what changes later is heard of again).
void Watch::Loop::lose(const timespec& since) {
    timespec from = since;
    from.tv_sec -= kClockMargin;
    const timespec now = realNow();
    post([](WatchObserver&, WatchStats& stats) { ++stats.overflows; }, false);
    for (const Tree& tree : trees_) postFailure(tree.path, kLost, 0, false);
    for (std::size_t i = 0; i < trees_.size(); ++i) {
        for (const Part& part : trees_[i].parts) {
            WalkRequest request;
            request.why = WalkRequest::Why::CatchUp;
            request.tree = i;
            request.relative = part.relative;
            request.inotify = part.inotify;
            request.changedOnly = true;
            request.since = from;
            request.until = now;
            queueWalk(std::move(request));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The walk thread.

void Watch::Loop::walkLoop() {
    for (;;) {
        WalkRequest request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (walks_.empty()) {
                lock.unlock();
                // Nothing could watch again a folder renamed out of sight now.
                if (inotify_) inotify_->forgetMoved();
                lock.lock();
            }
            walksReady_.wait(
                lock, [this] { return !walks_.empty() || stop_.load(std::memory_order_relaxed); });
            if (stop_.load(std::memory_order_relaxed)) return;
            request = std::move(walks_.front());
            walks_.pop_front();
        }
        walk(request);
    }
}

void Watch::Loop::unwatched(std::size_t tree, const std::string& path, int error) {
    const bool limit = error == ENOSPC;
    std::string reason =
        limit ? std::string(kLimit) : std::string("not watched: ") + std::strerror(error);
    post(
        [this, tree, path, reason, error, limit](WatchObserver& observer, WatchStats& stats) {
            ++stats.scan.failures;
            ++stats.unwatched;
            ++trees_[tree].watch.unwatched;
            if (limit) stats.limitReached = true;
            observer.onFailure({path, reason, error});
        },
        true);
}

// What a walk's hooks share with the walk thread. The hooks run on the walk's own thread, which
// may be left in the kernel by a folder that does not answer and come back after the walk is
// over: they hold this, and touch the loop only while the walk is open.
struct Watch::Loop::WalkState {
    struct Entered {
        std::string path;
        int watch;
    };
    std::mutex mutex;
    Loop* loop = nullptr;  // null once the walk is over
    std::shared_ptr<platform::InotifySource> inotify;
    WalkRequest request;
    std::string start;
    std::function<bool(const struct stat&)> chosen;
    bool watching = false;
    std::vector<Entered> entered;
    std::size_t watched = 0;
    bool limitHit = false;
    timespec watchedAt{};

    // Watches the folder open on `fd` before the walk lists it.
    void enter(int fd, const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!loop) return;
        while (!entered.empty() &&
               !(path.size() > entered.back().path.size() && within(path, entered.back().path)))
            entered.pop_back();
        const std::string relative = request.relative.empty()
                                         ? path.substr(std::min(path.size(), start.size() + 1))
                                         : request.relative + path.substr(start.size());
        int wd = platform::InotifySource::kNone;
        bool fresh = false;
        errno = 0;
        if (!entered.empty() && entered.back().watch >= 0)
            wd = inotify->watch(fd, entered.back().watch, lastName(path), &fresh);
        else if (entered.empty() && request.parent >= 0)
            wd = inotify->watch(fd, request.parent, lastName(request.relative), &fresh);
        if (wd < 0 && (errno == 0 || errno == ENOENT))
            wd = inotify->watchTop(fd, request.tree, relative, &fresh);
        if (wd >= 0) {
            ++watched;
            // A watch there already was there before this walk was asked for.
            watchedAt = fresh ? realNow() : request.until;
        } else {
            // Nothing will be heard of it: whatever it holds is scanned now.
            const int error = errno;
            if (error == ENOSPC) limitHit = true;
            loop->unwatched(request.tree, path, error);
            watchedAt = {std::numeric_limits<std::time_t>::max(), 0};
        }
        entered.push_back({path, wd});
    }

    // Whether the walk takes the page: chosen, and not changed since its folder was watched
    // (an event tells of a later change).
    bool wanted(const struct stat& st) {
        if (chosen && !chosen(st)) return false;
        if (request.changedOnly && !changedSince(st, request.since)) return false;
        std::lock_guard<std::mutex> lock(mutex);
        return !after(st.st_ctim, watching ? watchedAt : request.until);
    }

    // Whether what changes in the folder being listed is heard of.
    bool heard() {
        std::lock_guard<std::mutex> lock(mutex);
        return !watching || watchedAt.tv_sec != std::numeric_limits<std::time_t>::max();
    }

    // The walk is over: what its thread does from now on is for nothing.
    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        loop = nullptr;
    }
};

void Watch::Loop::walk(const WalkRequest& request) {
    using Why = WalkRequest::Why;
    const Tree& tree = trees_[request.tree];
    const std::string start = join(tree.path, request.relative);
    WalkOptions options = options_.scan.walk;
    // Each file system below a tree is a part of its own.
    options.oneFileSystem = true;
    if (options_.scan.walk.excluded && !request.relative.empty()) {
        // The globs match paths below the tree's folder, not below the walk's start.
        options.excluded = [excluded = options_.scan.walk.excluded,
                            prefix = request.relative + "/"](std::string_view relative,
                                                             bool folder) {
            std::string path = prefix;
            path += relative;
            return excluded(path, folder);
        };
    }
    auto state = std::make_shared<WalkState>();
    state->loop = this;
    state->inotify = inotify_;
    state->request = request;
    state->start = start;
    state->chosen = request.choose ? options_.scan.walk.pageWanted : nullptr;
    state->watching = request.inotify && inotify_;
    state->watchedAt = request.until;
    // Each folder is watched as the walk enters it, before it is listed; what changes in it
    // after that is heard of.
    if (state->watching)
        options.entering = [state](int fd, const std::string& path) { state->enter(fd, path); };
    options.pageWanted = [state](const struct stat& st) { return state->wanted(st); };
    if (request.why == Why::CatchUp) {
        const timespec since = request.since;
        post(
            [path = start, since](WatchObserver& observer, WatchStats& stats) {
                ++stats.catchUps;
                observer.onCatchUp(path, since, "events were lost");
            },
            true);
    }
    ScanStats walked;
    if (request.why == Why::Arrival) {
        walkArrival(request, start, std::move(options), [&state] { return state->heard(); });
    } else {
        ScanOptions scan = options_.scan;
        scan.walk = std::move(options);
        Relay relay(*this);
        const ScanRecord record = runScan({}, {ScanTarget{start, true}}, scan, &relay, false);
        walked = record.stats;
        if (record.leftBehind) leftBehind_ = true;
    }
    state->close();
    const std::size_t watched = state->watched;
    const bool limitHit = state->limitHit;
    const std::size_t treeIndex = request.tree;
    const bool setup = request.why == Why::Setup;
    const bool first = setup ? options_.scanFirst : request.why == Why::FirstScan;
    post(
        [this, walked, treeIndex, setup, first, watched, limitHit](WatchObserver& observer,
                                                                   WatchStats& stats) {
            stats.scan.folders += walked.folders;
            stats.scan.files += walked.files;
            stats.scan.bytes += walked.bytes;
            stats.scan.hits += walked.hits;
            stats.scan.filesWithHits += walked.filesWithHits;
            Tree& owner = trees_[treeIndex];
            if (setup) {
                owner.watch.folders += watched;
                if (--owner.setupLeft == 0) observer.onWatching(owner.watch);
            }
            if (first && --owner.firstLeft == 0) observer.onFirstScanDone(owner.path);
            if (limitHit) {
                std::string setting;
                const long limit = platform::InotifySource::userLimit(&setting);
                observer.onWatchLimit(stats.unwatched, limit, setting);
            }
        },
        true);
}

// The pages of a folder that arrived go where the events' pages go: one that an event named too
// is scanned once. The folders are listed on a walk thread of their own, against the read
// deadline: one that does not answer fails, and the walk goes on after it.
void Watch::Loop::walkArrival(const WalkRequest& request, const std::string& start,
                              WalkOptions options, const std::function<bool()>& folderHeard) {
    // Changed within the last seconds.
    const auto recent = [](const std::string& path) {
        struct stat st;
        timespec edge = realNow();
        edge.tv_sec -= 2;
        return ::stat(path.c_str(), &st) == 0 && after(st.st_ctim, edge);
    };
    // Whether its writer still has the page open, a moment after it came.
    const auto writing = [&](const std::string& path) {
        const Waiting waiting(walkWaiter_, path);
        return recent(path) && platform::openWriters(path) == platform::Writers::Some;
    };
    // Few pages wait ahead of the scanning threads: the walk waits rather than hold them all.
    constexpr std::size_t kQueuedAhead = 1024;
    std::size_t folders = 0;
    {
        WalkThread walk(std::move(options), options_.scan.readTimeout);
        walk.start(start, true, false);
        const auto going = [this] { return !stop_.load(std::memory_order_relaxed); };
        WalkThread::Item item;
        std::string path;
        while (!stop_.load(std::memory_order_relaxed) && walk.next(item, going)) {
            if (item.error != 0) {
                if (item.givenUp)
                    postFailure(item.path, WalkThread::kGivenUp, item.error, true);
                else if (item.noAnswer)
                    postFailure(item.path, noAnswerReason(options_.scan.readTimeout), item.error,
                                true);
                else if (item.error != ENOENT)
                    postFailure(item.path, std::strerror(item.error), item.error, true);
                continue;
            }
            ++folders;
            for (const WalkEntry& entry : item.entries) {
                path = platform::joinPath(item.path, entry.name);
                if (entry.error != 0) {
                    if (entry.error != ENOENT)
                        postFailure(path, std::strerror(entry.error), entry.error, true);
                    continue;
                }
                // A page its writer still holds open is left to the close, where that is heard
                // of: it came a moment ago, as the folder was made.
                if (folderHeard() && writing(path)) continue;
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [this] {
                    return (pending_.queued() < kQueuedAhead &&
                            pending_.size() < options_.pendingLimit) ||
                           stop_.load(std::memory_order_relaxed);
                });
                if (stop_.load(std::memory_order_relaxed)) break;
                pending_.changed(path, request.heard);  // room was waited for: never refused
                lock.unlock();
                pagesReady_.notify_one();
            }
        }
        if (walk.leftBehind()) leftBehind_ = true;
    }
    post([folders](WatchObserver&, WatchStats& stats) { stats.scan.folders += folders; }, true);
}

// ---------------------------------------------------------------------------------------------
// The scanning threads.

void Watch::Loop::scanLoop(Scanner& me) {
    // Pages are read and matched as the pass of a walk reads them, with the scan's options: the
    // rules a page is matched against come with those options, here and in scanOne's report.
    // Each call that may wait on a file system marks the thread's heartbeat, which the observer's
    // thread holds against the read deadline.
    platform::Heartbeat::setCurrent(&me.heartbeat);
    PageScanner scanner(options_.scan.compressed, PageScanner::kSettled, options_.scan.rules);
    PageJob job;
    std::string path;
    Clock::time_point heard;
    for (;;) {
        Clock::time_point start;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (me.abandoned) return;
            pagesReady_.wait(lock, [&] {
                return stop_.load(std::memory_order_relaxed) ||
                       pending_.take(path, heard, start = Clock::now());
            });
            if (stop_.load(std::memory_order_relaxed)) return;
            me.busy = true;
            me.page = path;
            me.heartbeat.beat();
        }
        scanOne(me, scanner, job, path, heard, start);
        room_.notify_all();  // a walk may be waiting for room
    }
}

bool Watch::Loop::release(Scanner& me, bool& again) {
    again = false;
    if (me.abandoned) return false;
    me.busy = false;
    again = pending_.done(me.page);
    return true;
}

void Watch::Loop::scanOne(Scanner& me, PageScanner& scanner, PageJob& job, const std::string& path,
                          Clock::time_point heard, Clock::time_point start) {
    // The page is opened in its folder, as a walk opens it; a page (or folder) that went before
    // it was read is nothing to report. Once it was given up on (its file system did not answer
    // in time), the thread touches nothing of the loop's but the lock.
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == 0 ? std::string("/") : path.substr(0, slash);
    const char* name = path.c_str() + slash + 1;
    bool again = false;
    // Through with the page, without a scan; false when it was given up on.
    auto finish = [&] {
        bool kept;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kept = release(me, again);
        }
        if (again) pagesReady_.notify_one();
        return kept;
    };
    platform::beat();
    platform::UniqueFd folder(platform::openPath(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        const int error = errno;
        if (finish() && error != ENOENT && error != ENOTDIR)
            postFailure(path, std::strerror(error), error, true);
        return;
    }
    struct stat st;
    bool listed = true;
    int error = 0;
    platform::beat();
    if (::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
    } else if (S_ISLNK(st.st_mode)) {
        // A link counts as what it leads to, as in a walk; a link to nothing is no page.
        listed = false;
        platform::beat();
        if (::fstatat(folder.get(), name, &st, 0) != 0) error = errno == ELOOP ? ENOENT : errno;
    }
    if (error != 0 || !S_ISREG(st.st_mode)) {
        if (finish() && error != 0 && error != ENOENT && error != ENOTDIR)
            postFailure(path, std::strerror(error), error, true);
        return;
    }
    {
        // A scan that began after this page was last heard of, and found it as it is now, read
        // what is there.
        std::unique_lock<std::mutex> lock(mutex_);
        if (me.abandoned) return;
        const auto last = seen_.find(path);
        if (last != seen_.end() && last->second.start > heard && last->second.device == st.st_dev &&
            last->second.inode == st.st_ino && last->second.size == st.st_size &&
            !after(st.st_mtim, last->second.modified) &&
            !after(last->second.modified, st.st_mtim) && !after(st.st_ctim, last->second.changed) &&
            !after(last->second.changed, st.st_ctim)) {
            release(me, again);
            lock.unlock();
            if (again) pagesReady_.notify_one();
            return;
        }
    }
    job.reset(path, listed, std::make_shared<const platform::UniqueFd>(std::move(folder)),
              static_cast<std::size_t>(name - path.c_str()), st.st_dev);
    scanner.scan(job, stop_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (me.abandoned) return;  // reported as not answering already
        if (!job.failed && !job.skipped) {
            constexpr std::size_t kSeen = 16384;
            const std::uint64_t serial = ++seenSerial_;
            seen_[path] =
                Seen{start, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, serial};
            seenOrder_.emplace_back(path, serial);
            while (seenOrder_.size() > kSeen) {
                const auto old = seen_.find(seenOrder_.front().first);
                if (old != seen_.end() && old->second.serial == seenOrder_.front().second)
                    seen_.erase(old);
                seenOrder_.pop_front();
            }
        }
        release(me, again);
    }
    if (again) pagesReady_.notify_one();
    if (job.skipped) return;
    // Removed while it was read; or changed while it was read, and heard of: the next scan tells.
    if (job.failed && (job.errorNumber == ENOENT || (again && job.reason == PageScanner::kChanged)))
        return;
    post(
        [path, found = job.found, bytes = job.bytes, failed = job.failed, reason = job.reason,
         error = job.errorNumber, ruleHits = job.ruleHits,
         ruleSet = options_.scan.rules](WatchObserver& observer, WatchStats& stats) {
            if (!failed) {
                ++stats.scan.files;
                stats.scan.bytes += bytes;
            }
            int hits = 0;
            if (found != 0)
                hits = rules::findVirus(found, path, nullptr,
                                        [&](const rules::Rule& rule, std::string_view report) {
                                            observer.onHit(rule, path, report);
                                        });
            // Hits of rule files follow the page's built-in hits, in load order.
            for (const std::size_t rule : ruleHits) {
                ++hits;
                observer.onRuleHit(*ruleSet, rule, path,
                                   "发现病毒 " + ruleSet->rules()[rule].name + " 在" + path);
            }
            stats.scan.hits += static_cast<std::size_t>(hits);
            if (hits > 0) ++stats.scan.filesWithHits;
            if (failed) {
                ++stats.scan.failures;
                observer.onFailure({path, reason, error});
            }
        },
        true);
}

// ---------------------------------------------------------------------------------------------

Watch::Watch(std::vector<std::string> trees, WatchOptions options)
    : loop_(std::make_unique<Loop>(std::move(trees), std::move(options))) {}

Watch::~Watch() {
    // A thread left in the kernel may come back to the loop at any time: it is never destroyed.
    if (loop_->leftBehind()) static_cast<void>(loop_.release());
}

std::string Watch::prepare() { return loop_->prepare(); }

WatchStats Watch::run(WatchObserver& observer) { return loop_->run(observer); }

}  // namespace skorvane::scan::watch

// The watch over a temporary tree, with fanotify (as root) and with inotify: each way a page can
// come to be in the tree is scanned once, what is left out stays out, a page gone before its scan
// is no failure, and events lost (played by the test seam) are a failure and a catch-up scan.
// Every wait is for a report, with a deadline: the hits a case expects, then a marker page written
// last, whose hit tells that everything before it was heard of (one scanning thread: pages are
// scanned in the order heard).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/PathGlobs.h"
#include "scan/watch/Watch.h"
#include "support/SeamSource.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;
using scan::watch::Method;
using scan::watch::Watch;

constexpr std::string_view kWhg = "www.whg.test";             // rule 11
constexpr std::string_view kWorm = "worm.whb.test/worm.htm";  // rule 12
constexpr auto kDeadline = std::chrono::seconds(30);

// What the watch reports, kept for the test's thread to wait on.
class Recorder : public scan::watch::WatchObserver {
public:
    void onFailure(const scan::ScanFailure& failure) override {
        add(failures, failure.path + ": " + failure.reason);
    }
    void onHit(const rules::Rule& rule, std::string_view path, std::string_view) override {
        add(hits, std::string(path) + " " + std::to_string(rule.number));
    }
    void onWatching(const scan::watch::TreeWatch& tree) override {
        std::lock_guard<std::mutex> lock(mutex_);
        watching.push_back(tree);
        changed_.notify_all();
    }
    void onCatchUp(std::string_view path, const timespec&, std::string_view) override {
        add(catchUps, std::string(path));
    }
    void onFirstScanDone(std::string_view path) override { add(firstScans, std::string(path)); }
    void onProgress(const scan::ScanStats& stats, std::string_view) override {
        std::lock_guard<std::mutex> lock(mutex_);
        folders = stats.folders;
        changed_.notify_all();
    }
    bool stopRequested() override { return stop; }

    // Waits until `done` holds (asked under the lock); false when the deadline passed first.
    bool waitUntil(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, done);
    }
    template <typename T>
    T copy(const T& list) {
        std::lock_guard<std::mutex> lock(mutex_);
        return list;
    }

    Strings hits, failures, catchUps, firstScans;
    std::vector<scan::watch::TreeWatch> watching;
    std::size_t folders = 0;  // walked so far
    std::atomic<bool> stop{false};

private:
    void add(Strings& list, std::string item) {
        std::lock_guard<std::mutex> lock(mutex_);
        list.push_back(std::move(item));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A watch running on a thread of its own.
class Watching {
public:
    Watching(Strings trees, scan::watch::WatchOptions options)
        : watch_(std::move(trees), std::move(options)) {}
    ~Watching() { stop(); }

    std::string start() {
        std::string problem = watch_.prepare();
        if (problem.empty()) thread_ = std::thread([this] { stats_ = watch_.run(recorder); });
        return problem;
    }
    scan::watch::WatchStats stop() {
        recorder.stop = true;
        if (thread_.joinable()) thread_.join();
        return stats_;
    }

    Recorder recorder;

private:
    Watch watch_;
    scan::watch::WatchStats stats_;
    std::thread thread_;
};

void writeFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::close(fd), 0);
}

// Mounts made by a test stay in the test program's own mount namespace.
bool ownMountNamespace(std::string& why) {
    static int result = [] {
        if (::geteuid() != 0) return EPERM;
        if (::unshare(CLONE_NEWNS) != 0) return errno;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
        return 0;
    }();
    why = result ? std::strerror(result) : "";
    return result == 0;
}

// A tmpfs at a folder, taken down at the end.
struct TmpfsAt {
    std::string where;
    bool mounted = false;
    bool mount(const char* options = "size=16m") {
        mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
        return mounted;
    }
    bool unmount() {
        if (!mounted || ::umount2(where.c_str(), MNT_DETACH) != 0) return false;
        mounted = false;
        return true;
    }
    ~TmpfsAt() { unmount(); }
};

// What a case has at hand while the tree is watched.
struct Context {
    test::TempTree& tree;
    Recorder& recorder;
    test::SeamSource* seam;  // the seam the events are read through
    Method method;
    TmpfsAt* tmpfs;  // at site/mnt, for the cases that mount
    int markers = 0;

    // A path below the watched folder, and one outside it on the same file system.
    std::string site(std::string_view relative) const {
        return tree.path("site/" + std::string(relative));
    }
    std::string outside(std::string_view relative) const {
        return tree.path("outside/" + std::string(relative));
    }
    // Writes a marker page and waits for its hit: whatever happened before was heard of and,
    // where it named a page, scanned.
    void roundTrip() {
        const std::string marker = site("marker-" + std::to_string(++markers) + ".html");
        writeFile(marker, kWorm);
        const std::string hit = marker + " 12";
        ASSERT_TRUE(recorder.waitUntil([&] {
            return std::find(recorder.hits.begin(), recorder.hits.end(), hit) !=
                   recorder.hits.end();
        })) << "no hit for "
            << marker;
    }
    std::size_t hitsOf(const std::string& path) {
        const Strings hits = recorder.copy(recorder.hits);
        return static_cast<std::size_t>(std::count_if(
            hits.begin(), hits.end(),
            [&](const std::string& h) { return h.compare(0, path.size() + 1, path + " ") == 0; }));
    }
};

struct WatchCase {
    const char* name;
    // Run before the watch starts (folders, pages already there), then while it watches.
    std::function<void(Context&)> before, act;
    Strings hits;           // relative to the watched folder, with the rule: "a.html 11"
    Strings failures = {};  // relative too ("": the watched folder); the reason after ": "
    std::function<void(scan::watch::WatchOptions&)> options = {};
    std::optional<Method> only = {};  // a case that holds for one method only
    bool mountsTmpfs = false;         // a tmpfs is mounted at site/mnt before the watch starts
    // Pages written while their folder is made may be reported twice (inotify); once at least.
    bool atLeastOnce = false;
    bool mounts = false;  // the case mounts, in a mount namespace of the test's own
};

class WatchTable : public ::testing::TestWithParam<std::tuple<WatchCase, Method>> {};

TEST_P(WatchTable, ScansWhatCameAndNothingElse) {
    const auto& [c, method] = GetParam();
    if (method == Method::Fanotify && ::geteuid() != 0) GTEST_SKIP() << "fanotify needs root";
    if (c.only && method != *c.only) GTEST_SKIP() << "not for this method";
    test::TempTree tree;
    // fanotify hears a whole file system: the tree gets one of its own, so that what other tests
    // write meanwhile cannot fill the watch's queue (a case that leaves its events unread for a
    // while would see them lost).
    TmpfsAt own{tree.root()};
    if (method == Method::Fanotify || c.mountsTmpfs || c.mounts) {
        std::string why;
        if (!ownMountNamespace(why)) GTEST_SKIP() << "cannot mount here: " << why;
    }
    if (method == Method::Fanotify) {
        ASSERT_TRUE(own.mount("size=64m")) << "mount: " << std::strerror(errno);
    }
    tree.folder("site");
    tree.folder("outside");
    TmpfsAt tmpfs{tree.folder("site/mnt")};
    scan::watch::WatchOptions options;
    options.scan.jobs = 1;
    options.method = method;
    if (c.options) c.options(options);
    test::SeamSource* seam = nullptr;
    options.readThrough = [&seam](platform::ChangeSource& source) {
        auto wrapped = std::make_unique<test::SeamSource>(source);
        seam = wrapped.get();
        return wrapped;
    };
    Watching watching({tree.path("site")}, options);
    Context context{tree, watching.recorder, nullptr, method, &tmpfs};
    if (c.before) c.before(context);
    if (c.mountsTmpfs && !tmpfs.mount()) GTEST_SKIP() << "mount: " << std::strerror(errno);
    if (HasFatalFailure()) return;
    const std::string problem = watching.start();
    if (method == Method::Fanotify && problem.find("fanotify") != std::string::npos)
        GTEST_SKIP() << problem;
    ASSERT_EQ(problem, "");
    context.seam = seam;
    ASSERT_NE(seam, nullptr);
    Recorder& recorder = watching.recorder;
    ASSERT_TRUE(recorder.waitUntil([&] { return !recorder.watching.empty(); }));
    c.act(context);
    if (HasFatalFailure()) return;
    // What is expected (a folder's walk runs beside the events), then a marker after all.
    for (const std::string& hit : c.hits) {
        const std::string line = tree.path("site/") + hit;
        EXPECT_TRUE(recorder.waitUntil([&] {
            return std::find(recorder.hits.begin(), recorder.hits.end(), line) !=
                   recorder.hits.end();
        })) << "no hit: "
            << line;
    }
    context.roundTrip();
    const scan::watch::WatchStats stats = watching.stop();

    Strings hits;
    for (const std::string& hit : recorder.copy(recorder.hits)) {
        ASSERT_EQ(hit.compare(0, tree.path("site/").size(), tree.path("site/")), 0) << hit;
        std::string relative = hit.substr(tree.path("site/").size());
        if (relative.rfind("marker-", 0) != 0) hits.push_back(relative);
    }
    Strings failures;
    for (const std::string& failure : recorder.copy(recorder.failures)) {
        const std::string site = tree.path("site");
        ASSERT_EQ(failure.compare(0, site.size(), site), 0) << failure;
        std::string rest = failure.substr(site.size());
        failures.push_back(rest.rfind("/", 0) == 0 ? rest.substr(1) : rest);
    }
    std::sort(hits.begin(), hits.end());
    if (c.atLeastOnce) hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    Strings expectedHits = c.hits;
    std::sort(expectedHits.begin(), expectedHits.end());
    EXPECT_EQ(hits, expectedHits);
    EXPECT_EQ(failures, c.failures);
    EXPECT_EQ(stats.scan.hits, recorder.copy(recorder.hits).size());
}

// A site deployed by a rename: the watched folder moved away, a new one renamed into its place.
void replaceTheWatchedFolder(Context& c) {
    c.tree.file("outside/new/p.html", kWhg);
    c.tree.file("outside/new/sub/q.htm", kWorm);
    ASSERT_EQ(::rename(c.tree.path("site").c_str(), c.outside("old").c_str()), 0);
    ASSERT_EQ(::rename(c.outside("new").c_str(), c.tree.path("site").c_str()), 0);
}

std::vector<WatchCase> cases() {
    return {
        {"WrittenAndClosed",
         {},
         [](Context& c) { writeFile(c.site("a.html"), kWhg); },
         {"a.html 11"}},
        {"WrittenInPiecesScannedOnceAfterTheClose",
         {},
         [](Context& c) {
             const std::string page = c.site("pieces.html");
             const int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, kWhg.data(), kWhg.size()), static_cast<ssize_t>(kWhg.size()));
             c.roundTrip();  // heard of, and still open: not scanned
             EXPECT_EQ(c.hitsOf(page), 0u);
             ASSERT_EQ(::write(fd, " and more", 9), 9);
             ASSERT_EQ(::close(fd), 0);
         },
         {"pieces.html 11"}},
        {"RenamedIn",
         {},
         [](Context& c) {
             writeFile(c.outside("r.html"), kWhg);
             ASSERT_EQ(::rename(c.outside("r.html").c_str(), c.site("r.html").c_str()), 0);
         },
         {"r.html 11"}},
        {"RenamedFromAnotherNameInTheTree",
         {},
         [](Context& c) {
             writeFile(c.site("draft.txt"), kWhg);
             ASSERT_EQ(::rename(c.site("draft.txt").c_str(), c.site("final.htm").c_str()), 0);
         },
         {"final.htm 11"}},
        {"HardLinkedIn",
         [](Context& c) { c.tree.folder("site/sub"); },
         [](Context& c) {
             writeFile(c.outside("l.html"), kWhg);
             ASSERT_EQ(::link(c.outside("l.html").c_str(), c.site("sub/l.html").c_str()), 0);
         },
         {"sub/l.html 11"}},
        {"SymbolicLinkToAPageOutside",
         {},
         [](Context& c) {
             writeFile(c.outside("t.html"), kWorm);
             ASSERT_EQ(::symlink(c.outside("t.html").c_str(), c.site("s.html").c_str()), 0);
         },
         {"s.html 12"}},
        {"FolderWithPagesMovedIn",
         {},
         [](Context& c) {
             c.tree.file("outside/f/a.htm", kWhg);
             c.tree.file("outside/f/g/b.HTML", kWorm);
             c.tree.file("outside/f/g/notes.txt", kWhg);
             ASSERT_EQ(::rename(c.outside("f").c_str(), c.site("f").c_str()), 0);
         },
         {"f/a.htm 11", "f/g/b.HTML 12"}},
        // Made, walked (each folder watched before it is listed), then written in.
        {"FolderMadeThenAPageInIt",
         {},
         [](Context& c) {
             const std::size_t before = c.recorder.copy(c.recorder.folders);
             c.tree.folder("site/n1/n2/n3");
             if (c.method == Method::Inotify) {
                 ASSERT_TRUE(
                     c.recorder.waitUntil([&] { return c.recorder.folders >= before + 3; }));
             }
             writeFile(c.site("n1/n2/n3/x.html"), kWhg);
         },
         {"n1/n2/n3/x.html 11"}},
        // Made with its pages before the watch could watch it: the walk finds them.
        {"FolderMadeWithPagesAtOnce",
         {},
         [](Context& c) {
             c.tree.file("site/m1/m2/x.html", kWhg);
             c.tree.file("site/m1/y.html", kWorm);
         },
         {"m1/m2/x.html 11", "m1/y.html 12"},
         {},
         {},
         {},
         false,
         true},
        {"TruncatedAndRewritten",
         [](Context& c) { writeFile(c.site("t.html"), "a clean page, long enough to be cut"); },
         [](Context& c) {
             ASSERT_EQ(::truncate(c.site("t.html").c_str(), 0), 0);
             const int fd = ::open(c.site("t.html").c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, kWhg.data(), kWhg.size()), static_cast<ssize_t>(kWhg.size()));
             ASSERT_EQ(::close(fd), 0);
         },
         {"t.html 11"}},
        {"WrittenThroughAMapping",
         {},
         [](Context& c) {
             const int fd = ::open(c.site("m.html").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kWhg.size())), 0);
             void* map = ::mmap(nullptr, kWhg.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             ASSERT_NE(map, MAP_FAILED);
             ASSERT_EQ(::close(fd), 0);  // the mapping keeps the file open for writing
             std::memcpy(map, kWhg.data(), kWhg.size());
             ASSERT_EQ(::munmap(map, kWhg.size()), 0);
         },
         {"m.html 11"}},
        {"ExcludedPathsStayOut",
         [](Context& c) { c.tree.folder("site/cache"); },
         [](Context& c) {
             writeFile(c.site("cache/a.html"), kWhg);
             writeFile(c.site("old.bak.html"), kWhg);
             c.tree.file("site/cache/new/b.html", kWhg);
             writeFile(c.site("kept.html"), kWhg);
         },
         {"kept.html 11"},
         {},
         [](scan::watch::WatchOptions& options) {
             auto globs = std::make_shared<platform::PathGlobs>();
             globs->add("cache/");
             globs->add("*.bak.html");
             options.scan.walk.excluded = [globs](std::string_view relative, bool folder) {
                 return globs->matches(relative, folder);
             };
         }},
        {"NotAPageByName",
         {},
         [](Context& c) {
             writeFile(c.site("readme.txt"), kWhg);
             writeFile(c.site("page.html.orig"), kWhg);
         },
         {}},
        {"AFifoNamedLikeAPage",
         {},
         [](Context& c) {
             ASSERT_EQ(::mkfifo(c.site("q.html").c_str(), 0644), 0);
             const int fd = ::open(c.site("q.html").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, kWhg.data(), kWhg.size()), static_cast<ssize_t>(kWhg.size()));
             ASSERT_EQ(::close(fd), 0);
         },
         {}},
        {"RemovedBeforeItsScanIsNoFailure",
         {},
         [](Context& c) {
             c.seam->hold();
             writeFile(c.site("gone.html"), kWhg);
             c.tree.file("site/gone-folder/p.html", kWhg);
             ASSERT_EQ(::unlink(c.site("gone.html").c_str()), 0);
             ASSERT_EQ(::unlink(c.site("gone-folder/p.html").c_str()), 0);
             ASSERT_EQ(::rmdir(c.site("gone-folder").c_str()), 0);
             c.seam->release();
         },
         {}},
        {"LostEventsAreAFailureAndACatchUp",
         [](Context& c) { c.tree.folder("site/deep/er"); },
         [](Context& c) {
             // Its events come in one read, and are lost.
             c.seam->hold();
             c.seam->dropMatching("lost");
             const std::string lost = c.site("deep/er/lost.html");
             writeFile(lost, kWhg);
             c.seam->release();
             // Heard of only through the catch-up scan.
             ASSERT_TRUE(c.recorder.waitUntil([&] {
                 return std::find(c.recorder.hits.begin(), c.recorder.hits.end(), lost + " 11") !=
                        c.recorder.hits.end();
             }));
             EXPECT_EQ(c.recorder.copy(c.recorder.catchUps), Strings{c.tree.path("site")});
             EXPECT_GE(c.seam->dropped(), 1u);
         },
         {"deep/er/lost.html 11"},
         {": events were lost: the event queue overflowed"}},
        // Reading events waits on a file system that does not answer (played by the seam): said
        // once past the read deadline, and what was written meanwhile is scanned once it answers.
        {"EventsNotReadPastTheDeadlineAreSaid",
         {},
         [](Context& c) {
             c.seam->stall();
             writeFile(c.site("meanwhile.html"), kWhg);
             const bool said = c.recorder.waitUntil([&] { return !c.recorder.failures.empty(); });
             c.seam->unstall();
             EXPECT_TRUE(said) << "the wait was not said";
         },
         {"meanwhile.html 11"},
         {": no answer from the file system in 1 s: events are not read until it answers"},
         [](scan::watch::WatchOptions& o) { o.scan.readTimeout = std::chrono::seconds(1); }},
        // A site deployed by renaming a new folder into the place of the watched one.
        {"TheWatchedFolderReplacedByARename",
         [](Context& c) { c.tree.file("site/old.html", kWorm); },
         replaceTheWatchedFolder,
         {"p.html 11", "sub/q.htm 12"},
         {},
         {},
         Method::Fanotify},
        // inotify's watches stay with the folder renamed away: that is said, and the new one
        // is seen arriving from the folder above.
        {"TheWatchedFolderReplacedByARenameIsSaidAndWatchedAgain",
         [](Context& c) { c.tree.folder("site/old"); },
         replaceTheWatchedFolder,
         {"p.html 11", "sub/q.htm 12"},
         {": no longer watched: the folder was removed or moved away"},
         {},
         Method::Inotify},
        // Memory stays bounded: changes beyond what may wait count as lost, and are caught up.
        {"MorePagesThanMayWaitAreCaughtUp",
         {},
         [](Context& c) {
             c.seam->hold();
             for (int i = 0; i < 12; ++i)
                 writeFile(c.site("many-" + std::to_string(i) + ".html"), kWhg);
             c.seam->release();
             // The catch-up reports all 12, and the 4 (or more) that found room are scanned too:
             // only then is there room for the marker page, which would be lost again before.
             EXPECT_TRUE(c.recorder.waitUntil([&] { return c.recorder.hits.size() >= 16; }));
         },
         {"many-0.html 11", "many-1.html 11", "many-10.html 11", "many-11.html 11",
          "many-2.html 11", "many-3.html 11", "many-4.html 11", "many-5.html 11", "many-6.html 11",
          "many-7.html 11", "many-8.html 11", "many-9.html 11"},
         {": events were lost: the event queue overflowed"},
         [](scan::watch::WatchOptions& options) { options.pendingLimit = 4; },
         {},
         false,
         true},
        {"ScanFirstFindsWhatWasThere",
         [](Context& c) {
             c.tree.file("site/old.html", kWhg);
             c.tree.file("site/a/b/older.htm", kWorm);
         },
         [](Context& c) {
             ASSERT_TRUE(c.recorder.waitUntil([&] { return !c.recorder.firstScans.empty(); }));
             writeFile(c.site("new.html"), kWhg);
         },
         {"a/b/older.htm 12", "new.html 11", "old.html 11"},
         {},
         [](scan::watch::WatchOptions& options) { options.scanFirst = true; }},
        // inotify scans, as it adds its watches, what changed since a moment before it began.
        {"WithoutScanFirstWhatWasThereWaits",
         [](Context& c) { c.tree.file("site/old.html", kWhg); },
         [](Context& c) { writeFile(c.site("new.html"), kWhg); },
         {"new.html 11"},
         {},
         {},
         Method::Fanotify},
        {"AnotherFileSystemBelowIsWatched",
         {},
         [](Context& c) { c.tree.file("site/mnt/in/a.html", kWhg); },
         {"mnt/in/a.html 11"},
         {},
         {},
         {},
         true},
        // What a file system mounted while the tree is watched holds, and what it hid once it
        // is taken away, came without an event: each is walked.
        {"AFileSystemMountedWhileWatched",
         {},
         [](Context& c) {
             ASSERT_TRUE(c.tmpfs->mount()) << std::strerror(errno);
             c.tree.file("site/mnt/new/a.html", kWhg);
             writeFile(c.site("mnt/b.htm"), kWhg);
         },
         {"mnt/new/a.html 11", "mnt/b.htm 11"},
         {},
         {},
         {},
         false,
         false,
         true},
        {"AFileSystemTakenAwayShowsWhatItHid",
         [](Context& c) { c.tree.file("site/mnt/hidden.html", kWorm); },
         [](Context& c) {
             c.tree.file("site/mnt/on-tmpfs.html", kWhg);
             ASSERT_TRUE(c.recorder.waitUntil([&] {
                 return std::find(c.recorder.hits.begin(), c.recorder.hits.end(),
                                  c.site("mnt/on-tmpfs.html") + " 11") != c.recorder.hits.end();
             }));
             ASSERT_TRUE(c.tmpfs->unmount()) << std::strerror(errno);
             ASSERT_TRUE(c.recorder.waitUntil([&] {
                 return std::find(c.recorder.hits.begin(), c.recorder.hits.end(),
                                  c.site("mnt/hidden.html") + " 12") != c.recorder.hits.end();
             }));
             writeFile(c.site("mnt/after.html"), kWhg);
         },
         {"mnt/on-tmpfs.html 11", "mnt/hidden.html 12", "mnt/after.html 11"},
         {},
         {},
         {},
         true,
         false,
         true},
        {"AnotherFileSystemBelowIsLeftOutWithOneFileSystem",
         {},
         [](Context& c) {
             c.tree.file("site/mnt/in/a.html", kWhg);
             writeFile(c.site("mnt/b.html"), kWhg);
         },
         {},
         {},
         [](scan::watch::WatchOptions& options) { options.scan.walk.oneFileSystem = true; },
         {},
         true},
    };
}

INSTANTIATE_TEST_SUITE_P(Table, WatchTable,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values(Method::Fanotify, Method::Inotify)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) == Method::Fanotify ? "_fanotify"
                                                                                : "_inotify");
                         });

}  // namespace
}  // namespace skorvane

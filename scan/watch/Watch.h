// The watch: scans each page below the watched folders as soon as it is written (closed after
// writing), renamed or linked in, or brought in by a folder moved in, until asked to stop.
//
// Where the process may use it, fanotify marks each file system a tree lies on, once, and keeps
// nothing per folder; elsewhere (not privileged, or a file system fanotify refuses) inotify
// watches each folder. Nothing is missed in silence: events lost to a full queue, a folder that
// could not be watched, a watched folder that went, are each a failure, and what may have been
// missed is scanned again ("catch-up": the pages changed since the last events read).
//
// Threads: one reads events, one walks folders (through runScan, or a WalkThread of its own for a
// folder that arrived), `jobs` scan the pages events name. Every call to the observer comes on the
// thread that called `run`, one at a time. A page whose file system does not answer within the
// read deadline (ScanOptions::readTimeout) fails, and a new thread takes the place of the one
// left waiting for it; a folder likewise, in the walks.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ChangeSource.h"
#include "scan/ScanObserver.h"
#include "scan/ScanRun.h"

namespace skorvane::scan::watch {

enum class Method { Auto, Fanotify, Inotify };

struct WatchOptions {
    // Threads scanning the pages events name and those of walks, each (0: one per core); the
    // walk's page names, exclusions and -x; compressed pages. The walk's pageWanted chooses the
    // pages of the first scan only.
    ScanOptions scan;
    // Scan every page (chosen as above) once, before the events alone tell what to scan. No
    // event is missed in between: the trees are watched before the walk lists them.
    bool scanFirst = false;
    Method method = Method::Auto;
    // Pages heard of and not yet scanned, at most; more are lost events (and a catch-up).
    std::size_t pendingLimit = 16384;
    // How long a page that got its name with content in it waits for its writer's close, at a
    // time; and at most, before it is scanned whatever.
    std::chrono::milliseconds createdWait{300};
    std::chrono::seconds createdLongest{60};
    // A test seam: the events of each source are read through what this makes of it (a source
    // that drops events to play an overflow). None: read as they come.
    std::function<std::unique_ptr<platform::ChangeSource>(platform::ChangeSource& source)>
        readThrough;
};

// How one tree is watched.
struct TreeWatch {
    std::string path;             // as given
    std::size_t fileSystems = 0;  // file systems marked whole (fanotify)
    std::size_t folders = 0;      // folders watched one by one (inotify)
    std::size_t unwatched = 0;    // folders that could not be watched (each was a failure)
    std::string fanotifyRefused;  // why fanotify was not used for some of it; empty: it was
};

class WatchObserver : public ScanObserver {
public:
    // The tree is watched: once the file systems are marked, or once the walk that adds the
    // folders' watches is through.
    virtual void onWatching(const TreeWatch& /*tree*/) {}
    // Some folders could not be watched because the limit on inotify watches was reached:
    // `unwatched` folders so far, over all trees; the limit (-1 when unknown) and the setting
    // that sets it (fs.inotify.max_user_watches ...).
    virtual void onWatchLimit(std::size_t /*unwatched*/, long /*limit*/,
                              const std::string& /*setting*/) {}
    // The pages below `path` changed since `since` are scanned again, because of `why`.
    virtual void onCatchUp(std::string_view /*path*/, const timespec& /*since*/,
                           std::string_view /*why*/) {}
    // The first scan of the tree at `path` is through.
    virtual void onFirstScanDone(std::string_view /*path*/) {}
};

struct WatchStats {
    // files: pages scanned, bytes, hits, filesWithHits, failures; folders: folders walked.
    ScanStats scan;
    std::size_t overflows = 0;  // times events were lost
    std::size_t catchUps = 0;   // catch-up scans started
    std::size_t unwatched = 0;  // folders that could not be watched
    bool limitReached = false;  // the limit on inotify watches was among the reasons
    // A thread stuck in a call on a file system that never answered was left behind: the
    // process must end without destroying what it may touch (the watch is kept for it).
    bool leftBehind = false;
};

class Watch {
public:
    // `trees`: folders, as given (a trailing separator is dropped).
    Watch(std::vector<std::string> trees, WatchOptions options);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Checks the trees (each a folder, not on one of the kernel's pseudo file systems, none
    // inside another) and sets up how each is watched: fanotify marks are placed here. Returns
    // an empty text, or what is wrong (nothing is watched then).
    std::string prepare();
    // Watches until `observer.stopRequested()` (asked a few times a second), then returns what
    // was done; pages scanned by then are reported, those not yet scanned are not.
    WatchStats run(WatchObserver& observer);

    // Why a failure that is no page's is reported (tests look for them).
    static constexpr const char* kLost = "events were lost: the event queue overflowed";
    static constexpr const char* kLimit = "not watched: the limit on inotify watches is reached";
    static constexpr const char* kGone = "no longer watched: the folder was removed or moved away";

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace skorvane::scan::watch

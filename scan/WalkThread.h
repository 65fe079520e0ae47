// The walk on a thread of its own, so that the scan's thread never waits in a call on a folder or
// a target: a file system that never answers (a hung network mount) holds the walk up only until
// the deadline, after which the folder it hangs in fails and the walk goes on after it, and a
// signal ends the scan at once whatever the walk is waiting for.
//
// Threads: `start`, `next`, `grant`, `setAhead` and `excluded` on the scan's thread. The walk's
// thread lists folders only as far ahead as the scan's thread allows: one when it asks for the
// next item, and as many pages more as it grants (the room its pass has), so that a scan held
// back (its pass full) holds the walk back too, and a tree that changes under a held scan is seen
// as it is when the scan comes to it. (Bringing folders into the cache ahead of the walk is the
// read-ahead's listing threads' work.)
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "scan/FolderWalk.h"

namespace skorvane::scan {

struct WalkCore;

class WalkThread {
public:
    // Folders that did not answer within the deadline in one target, at most: past them the rest
    // of the target is given up (its file system answers nothing).
    static constexpr int kMostNoAnswers = 3;
    // Why the rest of a tree was not walked (Item::givenUp).
    static constexpr const char* kGivenUp =
        "the rest of this folder tree was not walked: its file system did not answer, three times";

    // What the walk found.
    struct Item {
        enum class Kind {
            Folder,  // a folder listed (or that could not be: error)
            File,    // a target that is no folder: scanned alone
        };
        Kind kind = Kind::Folder;
        std::string path;
        int error = 0;          // errno: the folder could not be opened or listed
        bool noAnswer = false;  // the folder did not answer within the deadline
        bool givenUp = false;  // after kMostNoAnswers, the rest of the tree at `path` is not walked
        std::vector<WalkEntry> entries;
        std::shared_ptr<const platform::UniqueFd> folder;
        dev_t device = 0;
    };

    // Folders listed and not yet taken, at most (a run may ask for fewer).
    static constexpr std::size_t kQueued = 8;

    // `deadline`: how long one call on a folder may take (0: for ever). `queued`: folders listed
    // and not yet taken, at most (1 to kQueued), each holding a descriptor.
    WalkThread(WalkOptions options, std::chrono::nanoseconds deadline,
               std::size_t queued = kQueued);
    // Ends the walk's thread; one stuck in the kernel is left behind (see leftBehind).
    ~WalkThread();
    WalkThread(const WalkThread&) = delete;
    WalkThread& operator=(const WalkThread&) = delete;

    // Starts on a target: a folder to walk (`folder`), a file to scan alone, or, with `decide`, a
    // path looked at first on the walk's thread (a folder, named with or without separators at
    // its end, is walked; anything else is a file). Files are chosen as the walk's pages are
    // (WalkOptions::pageWanted): a file left out yields nothing.
    void start(const std::string& path, bool folder, bool decide);
    // The target's next item: false once it is through, or once `waiting` says to stop (it is
    // called at least every few tens of milliseconds while nothing has come).
    bool next(Item& item, const std::function<bool()>& waiting);
    // Lets the walk list folders ahead until their entries reach `pages` (0: none ahead; next()
    // still has one listed): for a caller about to queue the pages of the item it has, with room
    // for `pages` more, so that listing overlaps its work.
    void grant(std::size_t pages);
    // Entries the walk left out (WalkOptions::excluded) so far.
    std::size_t excluded() const;
    // The walk lists folders ahead through `ahead` from now on (none: it does not). No call to
    // the one before is made after this returns.
    void setAhead(FolderPrefetch* ahead);
    // Whether a walk's thread stuck in the kernel was left behind.
    bool leftBehind() const { return leftBehind_; }

private:
    void launch(const std::string& root, bool folder, bool decide, const std::string& after);
    void abandon();

    WalkOptions options_;
    std::int64_t deadline_;
    std::shared_ptr<WalkCore> core_;
    std::string root_;  // the folder target being walked, as its walk names it
    int noAnswers_ = 0;
    std::string givenUp_;             // a tree whose walk was given up, to be said next
    std::size_t excludedBefore_ = 0;  // by walks given up in this run
    FolderPrefetch* ahead_ = nullptr;
    bool leftBehind_ = false;
    std::size_t queued_;
};

}  // namespace skorvane::scan

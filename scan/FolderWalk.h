// The walk: the folder where a scan starts and every folder below it, in pre-order (a folder, then
// each of its sub-folders with everything below it, in byte order of their names), each listed
// once, with its pages. A symbolic link to a folder is never followed, so a link cycle cannot trap
// the walk, and the kernel's pseudo file systems (proc, sysfs ...) below the starting folder are
// never entered (a walk that starts on one stays on that one).
//
// Folders are opened relative to their parent's descriptor, so a path of any length costs no
// more than a short one, and the walk holds one path text and one frame per level: time and
// memory grow with the size of the tree, not with the square of its depth. At most
// WalkOptions::heldFolders descriptors are held by the walk's frames at a time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Wildcards.h"

namespace skorvane::scan {

struct WalkOptions {
    // Which names are pages.
    std::string pagePattern = "*.htm;*.html";
    // Stay on the file system of the folder where the walk starts.
    bool oneFileSystem = false;
    // Decides on each entry below the starting folder by its path relative to that folder
    // ('/'-separated, no leading separator) and whether it is a folder: true leaves it out, and a
    // folder left out is never opened. None: nothing is left out.
    std::function<bool(std::string_view relative, bool folder)> excluded;
    // Folders whose descriptors the walk keeps open, at most (at least 1); those further up
    // are opened again on the way back.
    std::size_t heldFolders = 64;
    // Decides on each page that is not excluded by what stat tells of it (of its target, for a
    // link): false leaves it out, counted nowhere. None: every page is wanted, and the walk
    // looks at no page.
    std::function<bool(const struct stat& page)> pageWanted;
    // Threads that list folders ahead of the walk, the sub-folders of each folder as soon as it
    // is listed (nearest first in the walk's order), so that the walk finds their entries in the
    // cache: on a cold cache several listings are in flight while the walk waits for one at most.
    // What they list is read and forgotten; the walk's order and everything it reports are its
    // own. Folders whose paths reach PATH_MAX are left to the walk. Each thread holds one
    // descriptor at most, briefly. 0: none.
    unsigned listAheadThreads = 0;
    // Whether listing ahead is worth it now (asked often, from any thread; it must be cheap): on
    // a warm cache it only repeats the walk's own listings. None: always.
    std::function<bool()> listAheadWanted;
    // Called on the walk's thread with each folder the walk enters (the starting folder too),
    // open on `fd`, and its path, before the folder is listed: what is made in it after the call
    // is not missed by whoever watches it from then on (the watch mode's inotify watches). None:
    // nothing is called.
    std::function<void(int fd, const std::string& path)> entering;
};

class ListAhead;

// An entry of a listed folder that the scan must hear of: a page, or an entry the listing could
// not tell the kind of (`error` is its errno then).
struct WalkEntry {
    std::string name;
    int error = 0;
    bool viaLink = false;  // a symbolic link to a regular file
};

class FolderWalk {
public:
    explicit FolderWalk(WalkOptions options = {});
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Starts a walk at `root`, the folder's text as given: sub-folders are joined to it with one
    // separator, whatever it ends in.
    void start(const std::string& root);

    // Moves to the next folder in pre-order and lists it. False when the walk is done.
    bool next();

    // The folder reached by `next`: its path, and whether it could not be opened or listed.
    const std::string& path() const { return path_; }
    bool failed() const { return error_ != 0; }
    int errorNumber() const { return error_; }
    // Its pages and unknown entries, in byte order of their names; empty when it failed.
    const std::vector<WalkEntry>& entries() const { return entries_; }
    // The folder, held open for opening its pages; null when it failed.
    const std::shared_ptr<const platform::UniqueFd>& folder() const { return folder_; }

    // Entries left out by `excluded` since the walk started.
    std::size_t excludedCount() const { return excluded_; }

private:
    struct Frame {
        std::shared_ptr<const platform::UniqueFd> fd;  // null once given back to keep within budget
        dev_t device = 0;
        ino_t inode = 0;
        std::size_t pathLength = 0;
        std::vector<std::string> subFolders;
        std::size_t next = 0;
    };

    bool visit(platform::UniqueFd fd);
    bool reopen(Frame& frame, int childFd);
    void keepWithinBudget();
    std::string_view relative(std::string_view name);

    WalkOptions options_;
    platform::Wildcards pages_;
    std::vector<Frame> stack_;
    std::shared_ptr<const platform::UniqueFd> left_;  // the folder just backed out of
    std::string path_;
    std::string relative_;
    std::size_t rootLength_ = 0;
    dev_t rootDevice_ = 0;
    bool rootPending_ = false;
    int error_ = 0;
    std::vector<WalkEntry> entries_;
    std::shared_ptr<const platform::UniqueFd> folder_;
    std::size_t excluded_ = 0;
    std::unique_ptr<ListAhead> ahead_;
};

}  // namespace skorvane::scan

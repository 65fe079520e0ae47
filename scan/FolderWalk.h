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

// Lists folders ahead of the walk (ReadAhead does, during a cold spell): told the sub-folders of
// each folder as soon as the walk lists it, in the walk's order, so that on a cold cache several
// listings are in flight while the walk waits for one at most. What it lists is read and forgotten;
// the walk's order and everything it reports are its own. Called on the walk's thread.
class FolderPrefetch {
public:
    virtual ~FolderPrefetch() = default;
    // `names`: the sub-folders of `folder` in byte order; only folders on `device` are listed.
    virtual void subFolders(const std::string& folder, const std::vector<std::string>& names,
                            dev_t device) = 0;
    // A new walk starts: what was asked for and not yet listed is forgotten.
    virtual void forget() = 0;
};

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
    // Told the sub-folders of each folder as soon as it is listed (see FolderPrefetch). None:
    // nothing is listed ahead.
    FolderPrefetch* ahead = nullptr;
    // Called with a folder's path just before the walk opens it (or opens it again, on its way
    // back up): what the walk waits for from then on is that folder's. None: nothing is called.
    std::function<void(const std::string& path)> opening;
    // Called on the walk's thread with each folder the walk enters (the starting folder too),
    // open on `fd`, and its path, before the folder is listed: what is made in it after the call
    // is not missed by whoever watches it from then on (the watch mode's inotify watches). None:
    // nothing is called.
    std::function<void(int fd, const std::string& path)> entering;
};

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
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Starts a walk at `root`, the folder's text as given: sub-folders are joined to it with one
    // separator, whatever it ends in. With `after` (a folder below root: its path relative to
    // root, '/'-separated), the walk goes on as if it had just come back from that folder: the
    // folders on the way to it are listed again but not reported, and everything before it in the
    // walk's order, it included, is passed over.
    void start(const std::string& root, std::string_view after = {});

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
    // The folder's device.
    dev_t device() const { return stack_.empty() ? rootDevice_ : stack_.back().device; }

    // Lists folders ahead from now on (none: nothing is listed ahead).
    void setAhead(FolderPrefetch* ahead) { options_.ahead = ahead; }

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
        bool chainChild = false;  // its first sub-folder is on the way to the resume point
    };

    // Lists the folder; false when it is on the way to the resume point (not reported).
    bool visit(platform::UniqueFd fd, bool onChain);
    void opening();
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
    std::vector<std::string> resume_;  // the resume point's names below root, if any
};

}  // namespace skorvane::scan

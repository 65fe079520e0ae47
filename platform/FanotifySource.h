// Changes reported by fanotify: one mark per file system, whatever the number of folders on it,
// with each event naming its folder by handle and its entry by name. Nothing is kept per folder:
// a folder's path is asked of the system (from its handle) when an event in it is read.
//
// Needs CAP_SYS_ADMIN (to mark a whole file system) and CAP_DAC_READ_SEARCH (to open a folder by
// its handle). Threads: `watch` and `read` on one thread at a time.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ChangeSource.h"
#include "platform/FileSystem.h"

namespace skorvane::platform {

class FanotifySource : public ChangeSource {
public:
    // Decides on a file's name (NUL-terminated) before its folder is looked up: false drops the
    // event. Folder events are always looked at.
    using NameFilter = std::function<bool(const char* name)>;

    // Opens a notification group. Null, with `error` set, when the process may not (EPERM) or
    // the system cannot report names by handle (EINVAL, ENOSYS: before Linux 5.9).
    static std::unique_ptr<FanotifySource> open(NameFilter files, int& error);
    ~FanotifySource() override;
    FanotifySource(const FanotifySource&) = delete;
    FanotifySource& operator=(const FanotifySource&) = delete;

    // Marks the whole file system that holds `folder` (open, at the canonical path `path`, the
    // folder of tree `tree` or a folder below it where another file system is mounted) and
    // reports the changes below `treePath` (the tree's canonical path) as tree `tree`. Returns 0,
    // or errno: EPERM (not permitted), EXDEV, ENODEV or EOPNOTSUPP (a file system that cannot
    // report names by handle, or whose parts cannot be told apart).
    int watch(std::size_t tree, const std::string& treePath, const std::string& path);

    int descriptor() const override { return fd_.get(); }
    int read(std::vector<ChangeEvent>& events, bool& drained) override;

private:
    struct Mark {
        int fsid[2];
        UniqueFd folder;  // opens handles of this file system, through this mount
        std::size_t tree;
        std::string treePath;
    };

    FanotifySource(UniqueFd fd, NameFilter files);
    // The folder's path (canonical) for a handle of file system `fsid`; false when it went or
    // none of the marks' mounts reaches it.
    bool resolve(const int fsid[2], const void* handle, std::string& path);
    // The mark whose tree holds `path` (or is it), on file system `fsid`; null when none does.
    const Mark* owner(const int fsid[2], const std::string& path) const;
    void parse(const char* buffer, std::size_t size, std::vector<ChangeEvent>& events);

    UniqueFd fd_;
    NameFilter files_;
    std::vector<Mark> marks_;
    std::unique_ptr<char[]> buffer_;
    // The last folder looked up while reading one buffer: events come in runs from one folder.
    std::string lastHandle_, lastPath_;
};

}  // namespace skorvane::platform

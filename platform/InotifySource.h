// Changes reported by inotify: one watch per folder, each added by whoever walks the tree (the
// watch adds a folder's watch before it lists the folder, so that nothing written meanwhile is
// missed). Each watch remembers its parent's watch and its name, so that a renamed folder costs
// one update, and a path is put together when an event is read.
//
// Threads: `watch`, `watchTop`, `forgetMoved` and `folders` may be called from one thread while
// another reads events.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ChangeSource.h"
#include "platform/FileSystem.h"

namespace skorvane::platform {

class InotifySource : public ChangeSource {
public:
    // Decides on a file's name (NUL-terminated) before its path is put together: false drops the
    // event. Folder events are always reported.
    using NameFilter = std::function<bool(const char* name)>;
    // What `watch` returns when it cannot watch a folder (errno says why: ENOSPC when the limit
    // on watches is reached, EACCES ...).
    static constexpr int kNone = -1;

    static std::unique_ptr<InotifySource> open(NameFilter files, int& error);
    ~InotifySource() override;
    InotifySource(const InotifySource&) = delete;
    InotifySource& operator=(const InotifySource&) = delete;

    // The folder of tree `tree` is at `path` (as given: events are reported below it).
    void addTree(std::size_t tree, std::string path);
    // Watches the folder open on `fd`, the folder `relative` below tree `tree`'s folder, where
    // no watched folder holds it (the tree's folder, a mount point, a folder below one that
    // could not be watched). Returns its watch, or kNone with errno set. `fresh` (when given)
    // says whether the watch is new, or the folder was watched already.
    int watchTop(int fd, std::size_t tree, std::string_view relative, bool* fresh = nullptr);
    // Watches the folder open on `fd`, named `name` in the watched folder `parent`. A folder
    // watched already keeps its watch, now under this name. Returns its watch, or kNone with
    // errno set (ENOENT: `parent` is no longer watched).
    int watch(int fd, int parent, std::string_view name, bool* fresh = nullptr);
    // Watches the folder that holds tree `tree`'s folder (open on `fd`) for that folder's `name`
    // only: a folder made or renamed to it is reported as the tree's folder arriving (a site
    // replaced by a rename). Returns 0, or errno.
    int watchAbove(int fd, std::size_t tree, std::string name);
    // Stops watching the folders that were renamed to where nothing watches them (out of the
    // trees, or to a name left out) and everything below them. Call when no walk that could
    // watch them again is pending.
    void forgetMoved();
    // Folders watched now.
    std::size_t folders() const;

    int descriptor() const override { return fd_.get(); }
    int read(std::vector<ChangeEvent>& events, bool& drained) override;

    // The limit on watches for one user, or -1 when it cannot be read, and the setting that sets
    // it: fs.inotify.max_user_watches, or user.max_inotify_watches where a user namespace of the
    // process's sets a lower one.
    static long userLimit(std::string* setting = nullptr);

private:
    // One a folder (64 bytes, and its name where it is longer than 15 bytes).
    struct Node {
        std::string name;  // a top's: its path below the tree's folder
        dev_t device = 0;
        ino_t inode = 0;
        int parent = kNone;
        std::uint32_t tree = 0;
        bool used = false;
        bool top = false;
        bool moved = false;  // renamed, and not yet found at its new place
    };

    InotifySource(UniqueFd fd, NameFilter files);
    int add(int fd, Node node, bool* fresh);
    // The path of `wd`'s folder below its tree's folder; false when it is not watched, or it (but
    // for `evenIfMoved`) or a folder above it was renamed and not yet found again.
    bool relative(int wd, std::string& path, std::size_t& tree, bool evenIfMoved = false) const;
    bool stillThere(int wd) const;
    void remove(int wd);
    void parse(const char* buffer, std::size_t size, std::vector<ChangeEvent>& events);

    UniqueFd fd_;
    NameFilter files_;
    mutable std::mutex mutex_;
    std::vector<Node> nodes_;  // by watch
    // The folders above trees' folders: each watch's trees, and their folders' names.
    std::unordered_map<int, std::vector<std::pair<std::size_t, std::string>>> above_;
    mutable std::vector<const Node*> chain_;
    std::size_t count_ = 0;
    std::vector<std::string> trees_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace skorvane::platform

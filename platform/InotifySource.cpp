// inotify, one watch per folder.
#include "platform/InotifySource.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace skorvane::platform {

namespace {

// Keeps a table of watched folders, indexed by inotify's watch number, where an entry holds its
// parent's watch and its own name, and turns raw inotify records into change events with paths
// below a tree. Adding a watch fills an entry; reading hands batches to the parser, which follows
// the parent links to build paths and updates entries as folders move or vanish. A folder below a
// top that was renamed out of sight stays in the table, marked as moved, until it is watched again
// or forgotten with all below it. One mutex guards the table, and the private helpers that walk it
// expect it to be held.
constexpr std::size_t kBuffer = 256 * 1024;
// Renames of a folder itself tell that its path changed; IN_ONLYDIR refuses anything swapped in
// for the folder since it was opened. No IN_DONT_FOLLOW: the folder is named by its descriptor's
// link in /proc.
constexpr std::uint32_t kMask =
    IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

// Returns null with the errno in `error` when /proc or inotify cannot be used, else a source and 0
// in `error`.
std::unique_ptr<InotifySource> InotifySource::open(NameFilter files, int& error) {
    // Folders are watched through their descriptors' names in /proc.
    if (::access("/proc/self/fd", R_OK) != 0) {
        error = errno;
        return nullptr;
    }
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<InotifySource>(new InotifySource(UniqueFd(fd), std::move(files)));
}

InotifySource::InotifySource(UniqueFd fd, NameFilter files)
    : fd_(std::move(fd)), files_(std::move(files)), buffer_(new char[kBuffer]) {}

InotifySource::~InotifySource() = default;

void InotifySource::addTree(std::size_t tree, std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Trees may be added in any order: the vector grows up to the number given, with empty paths
    // in the gaps.
    if (trees_.size() <= tree) trees_.resize(tree + 1);
    trees_[tree] = std::move(path);
}

int InotifySource::watchTop(int fd, std::size_t tree, std::string_view relative, bool* fresh) {
    Node node;
    // A top ends the walk up the parent links, so its name may be a whole path such as "a/b", or
    // empty for the tree's own folder.
    node.top = true;
    node.tree = static_cast<std::uint32_t>(tree);
    node.name = relative;
    return add(fd, std::move(node), fresh);
}

int InotifySource::watch(int fd, int parent, std::string_view name, bool* fresh) {
    Node node;
    node.parent = parent;
    node.name = name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The reading thread may have dropped the parent since the caller got its number.
        if (parent < 0 || static_cast<std::size_t>(parent) >= nodes_.size() ||
            !nodes_[static_cast<std::size_t>(parent)].used) {
            errno = ENOENT;
            return kNone;
        }
        // The tree is copied here because the lock ends with this block: add takes it again, and a
        // std::mutex cannot be locked twice by one thread.
        node.tree = nodes_[static_cast<std::size_t>(parent)].tree;
    }
    return add(fd, std::move(node), fresh);
}

int InotifySource::add(int fd, Node node, bool* fresh) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return kNone;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // Taken before the kernel call, so that the parser cannot meet an event of the new watch
    // before its entry exists and drop it as forgotten.
    std::lock_guard<std::mutex> lock(mutex_);
    const int wd = ::inotify_add_watch(fd_.get(), link, kMask);
    if (wd < 0) return kNone;
    const auto at = static_cast<std::size_t>(wd);
    // Watches are numbered from 1 up: the vector grows as they come (its capacity doubling).
    if (nodes_.size() <= at) nodes_.resize(at + 1);
    Node& slot = nodes_[at];
    // The kernel returns the same number for a folder already watched, so a used slot means a
    // known folder: it is not counted again, and overwriting it below gives it its new parent and
    // name and clears its moved mark.
    if (fresh) *fresh = !slot.used;
    if (!slot.used) ++count_;
    node.used = true;
    node.device = st.st_dev;
    node.inode = st.st_ino;
    slot = std::move(node);
    return wd;
}

int InotifySource::watchAbove(int fd, std::size_t tree, std::string name) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::lock_guard<std::mutex> lock(mutex_);
    const int wd = ::inotify_add_watch(fd_.get(), link, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) return errno;
    // Trees in the same folder share one watch: with trees at /srv/a and /srv/b, /srv gets one
    // number that holds both names.
    above_[wd].emplace_back(tree, std::move(name));
    return 0;
}

std::size_t InotifySource::folders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

long InotifySource::userLimit(std::string* setting) {
    const auto read = [](const char* path) {
        std::FILE* file = std::fopen(path, "re");
        if (!file) return -1L;
        long value = -1;
        if (std::fscanf(file, "%ld", &value) != 1) value = -1;
        std::fclose(file);
        return value;
    };
    const long system = read("/proc/sys/fs/inotify/max_user_watches");
    const long space = read("/proc/sys/user/max_inotify_watches");
    // The lower limit wins: 4096 here against 8192 for the system returns 4096. On a tie, or when
    // this one cannot be read, the system's value is returned, which is -1 if neither can be read.
    if (space >= 0 && (system < 0 || space < system)) {
        if (setting) *setting = "user.max_inotify_watches";
        return space;
    }
    if (setting) *setting = "fs.inotify.max_user_watches";
    return system;
}

bool InotifySource::relative(int wd, std::string& path, std::size_t& tree, bool evenIfMoved) const {
    // The nodes from the folder up to its top, then their names joined the other way round.
    chain_.clear();
    for (int at = wd;;) {
        if (at < 0 || static_cast<std::size_t>(at) >= nodes_.size()) return false;
        const Node& node = nodes_[static_cast<std::size_t>(at)];
        if (!node.used || (node.moved && !(evenIfMoved && at == wd))) return false;
        if (chain_.size() > nodes_.size()) return false;  // never round a loop
        chain_.push_back(&node);
        if (node.top) {
            tree = node.tree;
            break;
        }
        at = node.parent;
    }
    path.clear();
    for (std::size_t i = chain_.size(); i-- > 0;) {
        // A chain of "b", "a" and the top "site" gives "site/a/b"; a top without a name adds
        // nothing, not even a separator, which gives "a/b".
        if (chain_[i]->name.empty()) continue;
        if (!path.empty()) path += '/';
        path += chain_[i]->name;
    }
    return true;
}

// Tells whether the recorded path still leads to the same folder, by the device and inode kept
// when it was added. That holds after a rename once the folder was watched again under its new
// name before the event was read.
bool InotifySource::stillThere(int wd) const {
    std::string path;
    std::size_t tree = 0;
    if (!relative(wd, path, tree, true) || tree >= trees_.size()) return false;
    std::string full = trees_[tree];
    if (!path.empty()) {
        full += '/';
        full += path;
    }
    const Node& node = nodes_[static_cast<std::size_t>(wd)];
    struct stat st;
    return ::lstat(full.c_str(), &st) == 0 && st.st_dev == node.device && st.st_ino == node.inode;
}

// Forgets `wd` and every folder below it, and stops their watches.
void InotifySource::remove(int wd) {
    // Each walk up the parent links stops at an entry already judged and hands that verdict to its
    // whole path. With 1 a top, 2 in 1 and 3 in 2, removing 2 judges 1 as staying, while 3 reaches
    // 2 and goes with it.
    std::vector<char> below(nodes_.size(), 0);  // 1: below `wd`, 2: not, 0: not yet known
    below[static_cast<std::size_t>(wd)] = 1;
    std::vector<std::size_t> path;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (!nodes_[i].used || below[i] != 0) continue;
        path.clear();
        std::size_t at = i;
        char verdict = 2;
        while (true) {
            if (below[at] != 0) {
                verdict = below[at];
                break;
            }
            path.push_back(at);
            const Node& node = nodes_[at];
            // A walk that ends at a top, at a parent no longer watched or in a loop has not met
            // `wd`: its entries stay.
            if (node.top || node.parent < 0 ||
                static_cast<std::size_t>(node.parent) >= nodes_.size() ||
                !nodes_[static_cast<std::size_t>(node.parent)].used || path.size() > nodes_.size())
                break;
            at = static_cast<std::size_t>(node.parent);
        }
        for (std::size_t node : path) below[node] = verdict;
    }
    // A second pass, since clearing entries during the first would cut the parent links that later
    // walks follow.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (below[i] != 1 || !nodes_[i].used) continue;
        ::inotify_rm_watch(fd_.get(), static_cast<int>(i));
        nodes_[i] = Node{};
        --count_;
    }
}

void InotifySource::forgetMoved() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].used && nodes_[i].moved) remove(static_cast<int>(i));
}

int InotifySource::read(std::vector<ChangeEvent>& events, bool& drained) {
    return readBatches(
        fd_.get(), buffer_.get(), kBuffer,
        [&](const char* bytes, std::size_t size) {
            // Held for one batch at a time, so that a thread adding watches can get in between.
            std::lock_guard<std::mutex> lock(mutex_);
            parse(bytes, size, events);
        },
        drained);
}

void InotifySource::parse(const char* buffer, std::size_t size, std::vector<ChangeEvent>& events) {
    std::size_t at = 0;
    std::string folder;
    while (at + sizeof(inotify_event) <= size) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof event;
        // The length counts the name with its padding of NULs: "a.html" padded to 16 bytes after a
        // header of 16 puts the next record 32 bytes on.
        at += sizeof event + event.len;
        if (at > size) break;
        if (event.wd < 0) {
            if (event.mask & IN_Q_OVERFLOW) events.push_back({ChangeEvent::Kind::Lost, 0, {}, -1});
            continue;
        }
        if (const auto above = above_.find(event.wd); above != above_.end()) {
            if (event.mask & IN_IGNORED) {
                above_.erase(above);
            } else if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) &&
                       event.len > 0) {
                // Each tree whose folder has this name gets its own event, with an empty path, as
                // it is the tree's folder itself that arrived.
                for (const auto& [tree, watched] : above->second)
                    if (watched == name)
                        events.push_back({ChangeEvent::Kind::FolderArrived, tree, {}, -1});
            }
            continue;
        }
        const auto wd = static_cast<std::size_t>(event.wd);
        // The kernel's closing IN_IGNORED for a watch that remove stopped, or whose file system
        // was unmounted, also ends here.
        if (wd >= nodes_.size() || !nodes_[wd].used) continue;  // forgotten already
        Node& node = nodes_[wd];
        if (event.mask & IN_UNMOUNT) {
            // Its file system was taken away: the folder it hid is the watch's to look at.
            node = Node{};
            --count_;
            continue;
        }
        if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) {
            // Gone (removed, or its file system unmounted), or renamed: a folder found at its
            // place is only renamed within the trees, or watched again soon under its new name.
            if ((event.mask & IN_MOVE_SELF) && stillThere(event.wd)) continue;
            // No watched parent could give a top its new name, so a rename counts as gone too. The
            // event is made first, because remove clears the node it is read from.
            if (node.top) {
                events.push_back({ChangeEvent::Kind::FolderGone, node.tree, node.name, -1});
                remove(event.wd);
            } else if (event.mask & IN_IGNORED) {
                node = Node{};
                --count_;
            } else {
                // Kept rather than removed, so that the folders below keep their link to it if it
                // is watched again under a new name.
                node.moved = true;
            }
            continue;
        }
        if (event.len == 0 || name[0] == '\0') continue;
        ChangeEvent change;
        if (event.mask & IN_ISDIR) {
            if (!(event.mask & (IN_CREATE | IN_MOVED_TO))) continue;
            change.kind = ChangeEvent::Kind::FolderArrived;
        } else {
            if (files_ && !files_(name)) continue;
            if (event.mask & IN_CLOSE_WRITE)
                change.kind = ChangeEvent::Kind::Written;
            else if (event.mask & IN_MOVED_TO)
                change.kind = ChangeEvent::Kind::MovedIn;
            else if (event.mask & IN_CREATE)
                change.kind = ChangeEvent::Kind::Created;
            else
                continue;
        }
        // Fails while this folder or one above it is marked as moved: the path would still carry
        // the old name.
        if (!relative(event.wd, folder, change.tree)) continue;
        change.relative = folder;
        if (!change.relative.empty()) change.relative += '/';
        change.relative += name;
        change.folder = event.wd;
        events.push_back(std::move(change));
    }
}

}  // namespace skorvane::platform

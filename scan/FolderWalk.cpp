// The pre-order folder walk over descriptors.
#include "scan/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/FileSystemKind.h"

namespace skorvane::scan {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Folders to list ahead of the walk, by path, nearest in the walk's order first; a bounded
// queue (of paths shorter than PATH_MAX) whose furthest entries go when it is full.
class ListAhead {
public:
    static constexpr std::size_t kQueued = 64;

    // The threads start the first time listing ahead is wanted.
    ListAhead(unsigned threads, std::function<bool()> wanted)
        : wanted_(std::move(wanted)), count_(threads) {
        if (!wanted_) wanted_ = [] { return true; };
    }
    ~ListAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

    // The sub-folders of a folder just listed (`folder`: its path), in the walk's order: they
    // come before anything queued earlier, which the walk reaches after them. Only folders on
    // `device` are listed.
    void ask(const std::string& folder, const std::vector<std::string>& names, dev_t device) {
        if (names.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            device_ = device;
            const std::size_t take = std::min(names.size(), kQueued);
            for (std::size_t i = take; i-- > 0;) {
                // A path the system cannot open in one piece is left to the walk: opening it
                // piece by piece would cost as much as the walk's own open from its parent.
                if (folder.size() + 1 + names[i].size() >= PATH_MAX) continue;
                std::string path = folder;
                path += platform::kSeparator;
                path += names[i];
                queue_.push_front(std::move(path));
            }
            while (queue_.size() > kQueued) queue_.pop_back();
        }
        if (!wanted_()) return;
        // Only the walk's thread asks, and only it starts the threads.
        if (threads_.empty())
            for (unsigned i = 0; i < count_; ++i) threads_.emplace_back([this] { run(); });
        wake_.notify_all();
    }

    // Forgets what is queued: a new walk starts.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }

private:
    void run() {
        std::unique_ptr<char[]> buffer(new char[kBuffer]);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Woken by an ask while listing ahead is wanted; a look now and then catches the
            // moment it becomes wanted.
            wake_.wait_for(lock, std::chrono::milliseconds(50),
                           [this] { return closing_ || (!queue_.empty() && wanted_()); });
            if (closing_) return;
            if (queue_.empty() || !wanted_()) continue;
            std::string path = std::move(queue_.front());
            queue_.pop_front();
            const dev_t device = device_;
            lock.unlock();
            list(path, device, buffer.get());
            lock.lock();
        }
    }

    // Reads the folder's entries, as the walk will, and nothing else.
    static void list(const std::string& path, dev_t device, char* buffer) {
        platform::UniqueFd fd(
            ::openat(AT_FDCWD, path.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) return;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || st.st_dev != device) return;
        while (::getdents64(fd.get(), buffer, kBuffer) > 0) {
        }
    }

    static constexpr std::size_t kBuffer = 32 * 1024;
    std::function<bool()> wanted_;
    unsigned count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    dev_t device_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;  // last: they go before anything they reach
};

FolderWalk::FolderWalk(WalkOptions options)
    : options_(std::move(options)), pages_(options_.pagePattern, true) {
    if (options_.listAheadThreads > 0)
        ahead_ = std::make_unique<ListAhead>(options_.listAheadThreads, options_.listAheadWanted);
}

FolderWalk::~FolderWalk() = default;

void FolderWalk::start(const std::string& root) {
    stack_.clear();
    left_.reset();
    if (ahead_) ahead_->clear();
    path_ = root;
    rootLength_ = root.size();
    rootPending_ = true;
    excluded_ = 0;
}

std::string_view FolderWalk::relative(std::string_view name) {
    relative_.assign(path_, std::min(path_.size(), rootLength_ + 1));
    if (!relative_.empty()) relative_.push_back('/');
    relative_.append(name);
    return relative_;
}

bool FolderWalk::next() {
    error_ = 0;
    entries_.clear();
    folder_.reset();
    if (rootPending_) {
        rootPending_ = false;
        path_.resize(rootLength_);
        platform::UniqueFd fd(platform::openPath(path_, kFolderFlags));
        if (!fd) {
            error_ = errno;
            return true;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) {
            error_ = errno;
            return true;
        }
        rootDevice_ = st.st_dev;
        return visit(std::move(fd));
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.next == top.subFolders.size()) {
            left_ = std::move(top.fd);  // the parent may be found again through its ".."
            stack_.pop_back();
            continue;
        }
        if (!top.fd) {
            path_.resize(top.pathLength);
            const bool again = reopen(top, left_ ? left_->get() : -1);
            left_.reset();
            if (!again) {
                // Moved or replaced since it was listed: what is left of it is reported as not
                // listable, one sub-folder at a time.
                error_ = errno ? errno : ESTALE;
                path_ += platform::kSeparator;
                path_ += top.subFolders[top.next++];
                return true;
            }
        }
        left_.reset();
        const std::string& name = top.subFolders[top.next++];
        path_.resize(top.pathLength);
        path_ += platform::kSeparator;
        path_ += name;
        platform::UniqueFd fd(::openat(top.fd->get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!fd) {
            // Replaced by something that is not a folder since the listing: nothing to walk. A
            // folder that went is named, like a page that went.
            if (errno == ENOTDIR || errno == ELOOP) continue;
            error_ = errno;
            return true;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) {
            error_ = errno;
            return true;
        }
        // A kernel interface met below the start is never entered; a walk that starts on one
        // goes through it, but into no other.
        if (st.st_dev != rootDevice_ && platform::onPseudoFileSystem(fd.get())) continue;
        if (options_.oneFileSystem && st.st_dev != rootDevice_) continue;
        return visit(std::move(fd));
    }
    return false;
}

// Lists the folder open on `fd` (its path in path_): its pages and unknown entries go to
// entries_, its sub-folders to a new frame.
bool FolderWalk::visit(platform::UniqueFd fd) {
    if (options_.entering) options_.entering(fd.get(), path_);
    struct stat self;
    if (::fstat(fd.get(), &self) != 0) {
        error_ = errno;
        return true;
    }
    const int listFd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) {
        error_ = errno;
        return true;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listFd));
    if (!dir) {
        error_ = errno;
        ::close(listFd);
        return true;
    }
    Frame frame;
    frame.device = self.st_dev;
    frame.inode = self.st_ino;
    frame.pathLength = path_.size();
    const int at = fd.get();
    const bool excluding = static_cast<bool>(options_.excluded);
    const bool choosing = static_cast<bool>(options_.pageWanted);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) {
                error_ = errno;
                entries_.clear();
                return true;
            }
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = entry->d_type;
        struct stat st;
        bool known = false;  // st holds what the entry is (its target, for a link)
        if (type == DT_UNKNOWN) {
            if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone since the listing: nothing to say. Anything else: the entry may be a
                // page or a folder, and the scan must not pass over it in silence.
                if (errno != ENOENT) entries_.push_back({name, errno, false});
                continue;
            }
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
            if (type == DT_UNKNOWN) continue;  // a FIFO, socket or device: never a page
            known = type == DT_REG;
        }
        if (type == DT_DIR) {
            if (excluding && options_.excluded(relative(name), true)) {
                ++excluded_;
                continue;
            }
            frame.subFolders.emplace_back(name);
            continue;
        }
        if (type != DT_REG && type != DT_LNK) continue;
        if (!pages_.matches(name)) continue;
        bool viaLink = false;
        if (type == DT_LNK) {
            // A link counts as what it points to. A link to nothing (or to itself, round a loop)
            // is not a page; one whose target cannot be reached is a page that cannot be read.
            if (::fstatat(at, name, &st, 0) != 0) {
                if (errno != ENOENT && errno != ELOOP) entries_.push_back({name, errno, false});
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;
            viaLink = true;
            known = true;
        }
        if (excluding && options_.excluded(relative(name), false)) {
            ++excluded_;
            continue;
        }
        if (choosing) {
            if (!known && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) entries_.push_back({name, errno, false});
                continue;
            }
            if (!options_.pageWanted(st)) continue;
        }
        entries_.push_back({name, 0, viaLink});
    }
    dir.reset();
    std::sort(entries_.begin(), entries_.end(),
              [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
    std::sort(frame.subFolders.begin(), frame.subFolders.end());
    if (ahead_) ahead_->ask(path_, frame.subFolders, rootDevice_);
    folder_ = std::make_shared<const platform::UniqueFd>(std::move(fd));
    frame.fd = folder_;
    stack_.push_back(std::move(frame));
    keepWithinBudget();
    return true;
}

// Keeps descriptors in the heldFolders frames nearest the top only: the frame just above them
// gives its back, and `next` opens it again on the way back up.
void FolderWalk::keepWithinBudget() {
    const std::size_t held = std::max<std::size_t>(options_.heldFolders, 1);
    if (stack_.size() <= held) return;
    Frame& old = stack_[stack_.size() - held - 1];
    old.fd.reset();
}

// Opens `frame`'s folder again, from the child just left (`childFd`, its "..") or by its path,
// and checks that it is still the folder that was listed.
bool FolderWalk::reopen(Frame& frame, int childFd) {
    auto same = [&](int fd) {
        struct stat st;
        return ::fstat(fd, &st) == 0 && st.st_dev == frame.device && st.st_ino == frame.inode;
    };
    errno = 0;
    if (childFd >= 0) {
        platform::UniqueFd up(::openat(childFd, "..", kFolderFlags));
        if (up && same(up.get())) {
            frame.fd = std::make_shared<const platform::UniqueFd>(std::move(up));
            return true;
        }
    }
    platform::UniqueFd again(platform::openPath(path_, kFolderFlags));
    if (again && same(again.get())) {
        frame.fd = std::make_shared<const platform::UniqueFd>(std::move(again));
        return true;
    }
    if (again) errno = ESTALE;
    return false;
}

}  // namespace skorvane::scan

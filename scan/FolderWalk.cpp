// The pre-order folder walk over descriptors.
#include "scan/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileSystemKind.h"
#include "platform/Heartbeat.h"

namespace skorvane::scan {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

FolderWalk::FolderWalk(WalkOptions options)
    : options_(std::move(options)), pages_(options_.pagePattern, true) {}

void FolderWalk::start(const std::string& root, std::string_view after) {
    resume_.clear();
    while (!after.empty()) {
        const std::size_t slash = after.find('/');
        if (slash != 0) resume_.emplace_back(after.substr(0, slash));
        if (slash == std::string_view::npos) break;
        after.remove_prefix(slash + 1);
    }
    stack_.clear();
    left_.reset();
    if (options_.ahead) options_.ahead->forget();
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
        opening();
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
        if (visit(std::move(fd), !resume_.empty())) return true;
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
            opening();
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
        const bool onChain = top.chainChild && top.next == 0;
        const std::string& name = top.subFolders[top.next++];
        path_.resize(top.pathLength);
        path_ += platform::kSeparator;
        path_ += name;
        opening();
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
        if (visit(std::move(fd), onChain)) return true;
    }
    return false;
}

void FolderWalk::opening() {
    platform::beat();
    if (options_.opening) options_.opening(path_);
}

// Lists the folder open on `fd` (its path in path_): its pages and unknown entries go to
// entries_, its sub-folders to a new frame.
bool FolderWalk::visit(platform::UniqueFd fd, bool onChain) {
    const std::size_t excludedBefore = excluded_;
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
    std::size_t listed = 0;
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
        // A long listing is no wait: its next batch of entries is a call of its own.
        if ((++listed & 1023) == 0) platform::beat();
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = entry->d_type;
        struct stat st;
        bool known = false;  // st holds what the entry is (its target, for a link)
        if (type == DT_UNKNOWN) {
            platform::beat();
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
    if (onChain) {
        // On the way to the resume point: its pages were reported, and so was everything below
        // it that comes before the next folder on the way (or the resume point itself, the last).
        const std::string& toward = resume_[stack_.size()];
        auto& subs = frame.subFolders;
        subs.erase(subs.begin(), std::lower_bound(subs.begin(), subs.end(), toward));
        const bool found = !subs.empty() && subs.front() == toward;
        const bool last = stack_.size() + 1 == resume_.size();
        if (found && last) subs.erase(subs.begin());
        frame.chainChild = found && !last;
        entries_.clear();
        excluded_ = excludedBefore;  // counted when it was listed first
    }
    if (options_.ahead) options_.ahead->subFolders(path_, frame.subFolders, rootDevice_);
    folder_ = std::make_shared<const platform::UniqueFd>(std::move(fd));
    frame.fd = folder_;
    stack_.push_back(std::move(frame));
    keepWithinBudget();
    if (onChain) folder_.reset();
    return !onChain;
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

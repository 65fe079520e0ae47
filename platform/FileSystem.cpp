// Folder listing and long-path opening on POSIX.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/RuntimeError.h"

namespace skorvane::platform {

// The error number is a parameter so that callers can save errno before a cleanup call such as
// close overwrites it.
RuntimeError systemError(std::string path, int err) {
    return RuntimeError(std::move(path), err, std::strerror(err));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // `other` gives up its descriptor before the one held here is closed, so each descriptor has
    // one owner throughout.
    if (this != &other) reset(other.release());
    return *this;
}

// `fd` must not be the descriptor already held: that one is closed first.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int openPath(const std::string& path, int flags) {
    flags |= O_CLOEXEC;
    // PATH_MAX counts the ending NUL, so with 4096 the longest path for one call has 4095 bytes.
    // ENAMETOOLONG also leads to the piecewise way; any other failure is returned with its errno.
    if (path.size() < PATH_MAX) {
        int fd = ::openat(AT_FDCWD, path.c_str(), flags);
        if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    }
    // Too long for one call: open it a piece at a time, each piece shorter than the limit and cut
    // at a separator, relative to the folder the previous piece opened.
    UniqueFd base;
    // A relative path starts at the current folder, an absolute one at a descriptor of "/".
    int dirFd = AT_FDCWD;
    std::size_t pos = 0;
    if (!path.empty() && path[0] == '/') {
        base.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!base) return -1;
        dirFd = base.get();
        while (pos < path.size() && path[pos] == '/') ++pos;
    }
    std::string piece;
    while (path.size() - pos >= PATH_MAX) {
        // The search starts at pos + 4094 when PATH_MAX is 4096, so a piece has at most 4094 bytes
        // and fits with its NUL. Separators at pos were skipped, so finding none from pos on means
        // a single name fills the whole window.
        std::size_t cut = path.rfind('/', pos + PATH_MAX - 2);
        if (cut == std::string::npos || cut < pos) {
            errno = ENAMETOOLONG;  // one name longer than the limit
            return -1;
        }
        piece.assign(path, pos, cut - pos);
        if (piece.empty()) piece = ".";
        // O_PATH is enough to go on from here and needs no read permission on the folders along
        // the way.
        int fd = ::openat(dirFd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        // The previous folder is closed only now, since the piece just opened was looked up
        // relative to it.
        base.reset(fd);
        dirFd = fd;
        // Repeated separators are skipped because a piece that began with '/' would be absolute
        // and ignore dirFd.
        pos = cut + 1;
        while (pos < path.size() && path[pos] == '/') ++pos;
    }
    piece.assign(path, pos, std::string::npos);
    // Nothing is left when the path ended in the separator just cut at; "." then opens that folder
    // itself. Only this last open uses the caller's flags.
    if (piece.empty()) piece = ".";
    return ::openat(dirFd, piece.c_str(), flags);
}

namespace {

// closedir also closes the descriptor given to fdopendir, on a throw as well as on return.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

FolderEntries listFolder(const std::string& path, bool wantFolders,
                         const std::function<bool(std::string_view)>& fileFilter,
                         UniqueFd* keepFolder) {
    int fd = openPath(path, O_RDONLY | O_DIRECTORY | O_NOCTTY);
    if (fd < 0) throw systemError(path, errno);
    if (keepFolder) {
        // A duplicate, because the original is closed along with the directory stream. The two
        // share one read position, so the kept one suits opening entries relative to it, not
        // reading the folder again.
        keepFolder->reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!*keepFolder) {
            int err = errno;
            ::close(fd);
            throw systemError(path, err);
        }
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    // fdopendir takes over fd only on success; after a failure it still has to be closed here.
    if (!dir) {
        int err = errno;
        ::close(fd);
        throw systemError(path, err);
    }
    FolderEntries out;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) throw systemError(path, errno);
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        struct stat st;
        // Some file systems give no type. The link itself is examined, not its target, so that
        // links still reach the handling below; an entry that vanished meanwhile is skipped.
        if (type == DT_UNKNOWN) {
            if (::fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode))
                type = DT_DIR;
            else if (S_ISREG(st.st_mode))
                type = DT_REG;
            else if (S_ISLNK(st.st_mode))
                type = DT_LNK;
            else
                continue;
        }
        if (type == DT_DIR) {
            if (wantFolders) out.folders.emplace_back(name);
            continue;
        }
        // Without wantFolders a link to a folder goes on to the filter and is dropped by the
        // regular-file test.
        if (type == DT_LNK && wantFolders &&
            ::fstatat(dirfd(dir.get()), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
            out.folderLinks.emplace_back(name);
            continue;
        }
        // The name is tested first, which spares links that do not match a further fstatat.
        if (!fileFilter || !fileFilter(name)) continue;
        if (type == DT_LNK) {
            // A link counts as what it points to; a broken link or a link to anything but a
            // regular file is not listed.
            if (::fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        } else if (type != DT_REG) {
            continue;
        }
        out.files.emplace_back(name);
    }
    std::sort(out.folders.begin(), out.folders.end());
    std::sort(out.folderLinks.begin(), out.folderLinks.end());
    std::sort(out.files.begin(), out.files.end());
    return out;
}

Folder FileSystemObject::GetFolder(const std::string& path) const {
    Folder folder;
    folder.path_ = path;
    FolderEntries entries = listFolder(path, true, nullptr);
    folder.subFolders_.reserve(entries.folders.size());
    // Links to folders stay behind in `entries`, so going down through subFolders follows no
    // symbolic link.
    for (auto& name : entries.folders) folder.subFolders_.emplace_back(std::move(name));
    return folder;
}

// "/srv" and "a" give "/srv/a"; "/" and "a" give "//a", which is why DirListBox::rebuild treats
// the root separately.
std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    out.push_back(kSeparator);
    out.append(name);
    return out;
}

}  // namespace skorvane::platform

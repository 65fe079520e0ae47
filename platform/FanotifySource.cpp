// fanotify with names reported by folder handle.
#include "platform/FanotifySource.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skorvane::platform {

namespace {

constexpr std::size_t kBuffer = 256 * 1024;
// FAN_CREATE for links (a file made by open is closed too); FAN_ONDIR for folders renamed in.
constexpr std::uint64_t kMask = FAN_CLOSE_WRITE | FAN_CREATE | FAN_MOVED_TO | FAN_ONDIR;
// The largest handle a file system gives (MAX_HANDLE_SZ in the kernel).
constexpr std::size_t kMaxHandle = 128;

bool under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

std::unique_ptr<FanotifySource> FanotifySource::open(NameFilter files, int& error) {
    // A folder's path is read back from its descriptor's name in /proc.
    if (::access("/proc/self/fd", R_OK) != 0) {
        error = errno;
        return nullptr;
    }
    const int fd =
        ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                        O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::unique_ptr<FanotifySource>(new FanotifySource(UniqueFd(fd), std::move(files)));
}

FanotifySource::FanotifySource(UniqueFd fd, NameFilter files)
    : fd_(std::move(fd)), files_(std::move(files)), buffer_(new char[kBuffer]) {}

FanotifySource::~FanotifySource() = default;

int FanotifySource::watch(std::size_t tree, const std::string& treePath, const std::string& path) {
    UniqueFd folder(openPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno;
    struct statfs info;
    if (::fstatfs(folder.get(), &info) != 0) return errno;
    if (::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMask, folder.get(),
                        nullptr) != 0)
        return errno;
    Mark mark;
    std::memcpy(mark.fsid, &info.f_fsid, sizeof mark.fsid);
    mark.folder = std::move(folder);
    mark.tree = tree;
    mark.treePath = treePath;
    marks_.push_back(std::move(mark));
    return 0;
}

int FanotifySource::read(std::vector<ChangeEvent>& events, bool& drained) {
    return readBatches(
        fd_.get(), buffer_.get(), kBuffer,
        [&](const char* bytes, std::size_t size) {
            lastHandle_.clear();  // a folder's path is looked up again in each read
            parse(bytes, size, events);
        },
        drained);
}

bool FanotifySource::resolve(const int fsid[2], const void* handle, std::string& path) {
    struct file_handle head;
    std::memcpy(&head, handle, sizeof head);
    if (head.handle_bytes > kMaxHandle) return false;
    const std::size_t size = sizeof head + head.handle_bytes;
    std::string key(reinterpret_cast<const char*>(fsid), 2 * sizeof(int));
    key.append(static_cast<const char*>(handle), size);
    if (key == lastHandle_) {
        path = lastPath_;
        return !path.empty();
    }
    lastHandle_ = std::move(key);
    lastPath_.clear();
    // The kernel's handle, copied where a file_handle may be read.
    alignas(struct file_handle) unsigned char copy[sizeof(struct file_handle) + kMaxHandle];
    std::memcpy(copy, handle, size);
    for (const Mark& mark : marks_) {
        if (std::memcmp(mark.fsid, fsid, sizeof mark.fsid) != 0) continue;
        // Opened through this mark's mount: a folder that mount does not reach is not found
        // through it (ESTALE), nor is one that went.
        UniqueFd folder(::open_by_handle_at(
            mark.folder.get(), reinterpret_cast<struct file_handle*>(copy), O_PATH | O_CLOEXEC));
        if (!folder) continue;
        struct stat st;
        if (::fstat(folder.get(), &st) != 0 || st.st_nlink == 0) break;  // removed
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder.get());
        std::string text(4096, '\0');
        const ssize_t length = ::readlink(link, text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) continue;
        text.resize(static_cast<std::size_t>(length));
        lastPath_ = std::move(text);
        break;
    }
    path = lastPath_;
    return !path.empty();
}

const FanotifySource::Mark* FanotifySource::owner(const int fsid[2],
                                                  const std::string& path) const {
    for (const Mark& mark : marks_)
        if (std::memcmp(mark.fsid, fsid, sizeof mark.fsid) == 0 &&
            (path == mark.treePath || under(path, mark.treePath)))
            return &mark;
    return nullptr;
}

void FanotifySource::parse(const char* buffer, std::size_t size, std::vector<ChangeEvent>& events) {
    std::size_t at = 0;
    std::string folder;
    while (at + sizeof(fanotify_event_metadata) <= size) {
        // Events follow each other at 4-byte boundaries: copied before they are read.
        fanotify_event_metadata meta;
        std::memcpy(&meta, buffer + at, sizeof meta);
        if (meta.event_len < sizeof meta || at + meta.event_len > size) break;
        const char* event = buffer + at;
        at += meta.event_len;
        if (meta.fd >= 0) ::close(meta.fd);
        if (meta.mask & FAN_Q_OVERFLOW) {
            events.push_back({ChangeEvent::Kind::Lost, 0, {}, -1});
            continue;
        }
        const bool isFolder = (meta.mask & FAN_ONDIR) != 0;
        ChangeEvent::Kind kind;
        if (isFolder) {
            // A folder made here holds nothing yet, and whatever comes into it is an event of
            // its own: only one renamed in brings what nobody heard of.
            if (!(meta.mask & FAN_MOVED_TO)) continue;
            kind = ChangeEvent::Kind::FolderArrived;
        } else if (meta.mask & FAN_CLOSE_WRITE) {
            kind = ChangeEvent::Kind::Written;
        } else if (meta.mask & FAN_MOVED_TO) {
            kind = ChangeEvent::Kind::MovedIn;
        } else if (meta.mask & FAN_CREATE) {
            kind = ChangeEvent::Kind::Created;
        } else {
            continue;
        }
        // The record that names the folder (by handle) and the entry.
        std::size_t info = meta.metadata_len;
        while (info + sizeof(fanotify_event_info_header) <= meta.event_len) {
            fanotify_event_info_header header;
            std::memcpy(&header, event + info, sizeof header);
            if (header.len == 0 || info + header.len > meta.event_len) break;
            if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
                const char* record = event + info;
                const char* end = record + header.len;
                int fsid[2];
                std::memcpy(fsid, record + sizeof header, sizeof fsid);
                const char* handle = record + sizeof header + sizeof fsid;
                struct file_handle head;
                if (handle + sizeof head > end) break;
                std::memcpy(&head, handle, sizeof head);
                const char* name = handle + sizeof head + head.handle_bytes;
                if (name >= end ||
                    std::memchr(name, '\0', static_cast<std::size_t>(end - name)) == nullptr)
                    break;
                if (!isFolder && files_ && !files_(name)) break;
                if (!resolve(fsid, handle, folder)) break;
                std::string full = folder;
                if (full.back() != '/') full += '/';
                full += name;
                const Mark* mark = owner(fsid, full);
                if (!mark) break;
                ChangeEvent change{kind, mark->tree, {}, -1};
                // The tree's own folder made again, or renamed into its place, is a folder that
                // arrived; anything else is below it.
                if (full != mark->treePath)
                    change.relative.assign(full, mark->treePath.size() + 1);
                else if (!isFolder)
                    break;
                events.push_back(std::move(change));
                break;
            }
            info += header.len;
        }
    }
}

}  // namespace skorvane::platform

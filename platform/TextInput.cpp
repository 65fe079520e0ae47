// Opening pages safely, reading them, and normalising their text.
#include "platform/TextInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Heartbeat.h"
#include "platform/RuntimeError.h"

namespace skorvane::platform {

namespace {

// Error number 0 marks a refusal by this class, with no system error behind it.
RuntimeError notRegular(const std::string& path) {
    return RuntimeError(path, 0, "not a regular file");
}

// An entry listed as a regular file, opened without a look first: never waiting (a FIFO swapped
// in cannot block the open) and never through a link (one swapped in is followed only by OpenAt).
constexpr int kListedFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

bool same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void TextInput::Open(const std::string& path, bool listedAsRegular) {
    OpenAt(AT_FDCWD, nullptr, path, listedAsRegular);
}

void TextInput::OpenAt(int folder, const char* name, const std::string& path,
                       bool listedAsRegular) {
    beat();
    // Closing first means that each throw below leaves no file open, not the previous one.
    Close();
    path_.assign(path);
    struct stat st;
    // Look before opening: a device or FIFO named like a page is never opened at all. A path too
    // long for stat is still safe, since the open below never waits and is checked again.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (listedAsRegular) {
        // The listing looked already.
    } else if ((name ? ::fstatat(folder, name, &st, 0) : ::stat(path.c_str(), &st)) == 0) {
        if (!S_ISREG(st.st_mode)) throw notRegular(path);
    } else if (errno != ENAMETOOLONG) {
        throw systemError(path, errno);
    }
    // These flags lack O_NOFOLLOW, so a link is followed to its target here, unlike in
    // OpenListedUnlooked. Without a name, the folder is unused and the whole path is opened.
    int fd = name ? ::openat(folder, name, flags) : openPath(path, flags);
    if (fd < 0) throw systemError(path, errno);
    fd_.reset(fd);
    looks_ = 0;
    // The name may have come to mean another file since the check above, or had no check at all,
    // so the descriptor itself is examined. Look closes it before throwing.
    Look();
}

bool TextInput::OpenListedUnlooked(int folder, const char* name, const std::string& path) {
    Close();
    path_.assign(path);
    fd_ = OpenListedUnlookedAt(folder, name);
    if (!fd_) {
        // With O_NOFOLLOW in kListedFlags, openat fails with ELOOP when the name is a link. That
        // is the one failure the caller can answer by another way of opening.
        if (errno == ELOOP) return false;
        throw systemError(path, errno);
    }
    // Size, times and device still hold their values from before this open until Look fills them
    // in.
    looks_ = 0;
    return true;
}

void TextInput::Look() {
    beat();
    ++looks_;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) {
        // The error number is kept before Close, which may overwrite errno.
        int err = errno;
        Close();
        throw systemError(path_, err);
    }
    if (!S_ISREG(st.st_mode)) {
        Close();
        throw notRegular(path_);
    }
    // These values are also the baseline that Changed compares with.
    size_ = static_cast<std::uint64_t>(st.st_size);
    modified_ = st.st_mtim;
    changed_ = st.st_ctim;
    device_ = st.st_dev;
}

UniqueFd TextInput::OpenListedUnlookedAt(int folder, const char* name) {
    beat();
    return UniqueFd(::openat(folder, name, kListedFlags));
}

// Only the descriptor and path are set here; as after OpenListedUnlooked, Look has yet to check
// the file type and fill in size and times.
void TextInput::AdoptUnlooked(UniqueFd fd, const std::string& path) {
    fd_ = std::move(fd);
    looks_ = 0;
    path_.assign(path);
}

std::size_t TextInput::Read(char* buffer, std::size_t size) {
    beat();
    for (int tries = 0;; ++tries) {
        ssize_t got = ::read(fd_.get(), buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        // The count starts at 0, so the first attempt and 32 retries make 33 reads; an EINTR on
        // the last one throws. Any other error throws at once.
        if (errno != EINTR || tries == kInterruptRetries) throw systemError(path_, errno);
    }
}

std::size_t TextInput::ReadAt(char* buffer, std::size_t size, std::uint64_t offset) {
    beat();
    for (int tries = 0;; ++tries) {
        // The offset travels with the call, so reads at different places don't disturb the
        // position that Read advances.
        ssize_t got = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR || tries == kInterruptRetries) throw systemError(path_, errno);
    }
}

TextInput::Cached TextInput::ReadAtIfCached(char* buffer, std::size_t size, std::uint64_t offset,
                                            std::size_t& got, bool* refused) {
    got = 0;
    if (refused) *refused = false;
    iovec io{buffer, size};
    const ssize_t n = ::preadv2(fd_.get(), &io, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (n >= 0) {
        got = static_cast<std::size_t>(n);
        return Cached::Read;
    }
    // EAGAIN is how RWF_NOWAIT reports that the read would have to wait.
    if (errno == EAGAIN) return Cached::NotCached;
    // Only these two errors mean that this kind of read is unsupported. After another one, such as
    // EIO, refused stays false, because it says nothing about the next file.
    if (refused) *refused = errno == EOPNOTSUPP || errno == EINVAL;
    return Cached::CannotTell;
}

TextInput::Cached TextInput::StartCached(int fd) {
    char byte;
    iovec io{&byte, 1};
    // The byte itself is dropped; only the outcome counts. An empty file gives 0, which is Read as
    // well. The explicit offset 0 leaves the file's position alone.
    if (::preadv2(fd, &io, 1, 0, RWF_NOWAIT) >= 0) return Cached::Read;
    return errno == EAGAIN ? Cached::NotCached : Cached::CannotTell;
}

void TextInput::Close() {
    if (!fd_) return;
    beat();
    fd_.reset();
}

bool TextInput::Changed() {
    beat();
    ++looks_;
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) throw systemError(path_, errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The comparison must come before the assignments below, which make this look the new
    // baseline: a second call with no further change returns false. The change time also catches a
    // write after which the modification time was set back.
    const bool changed =
        size != size_ || !same(st.st_mtim, modified_) || !same(st.st_ctim, changed_);
    size_ = size;
    modified_ = st.st_mtim;
    changed_ = st.st_ctim;
    return changed;
}

std::uint64_t TextInput::NextData(std::uint64_t offset) const {
    beat();
    // lseek moves the file's position too, so a Read after this continues from the place found,
    // whereas ReadAt is unaffected.
    const off_t at = ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_DATA);
    if (at >= 0) return static_cast<std::uint64_t>(at);
    // ENXIO means no data from the offset on. With a size of 100, offset 40 gives 100, and offset
    // 120 gives 120, so the result never lies before the offset.
    return errno == ENXIO ? std::max(size_, offset) : offset;
}

std::uint64_t TextInput::NextHole(std::uint64_t offset) const {
    beat();
    const off_t at = ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_HOLE);
    // On failure the rest of the file counts as data up to the size last looked at. A file without
    // holes needs no special case, as lseek reports its end as a hole.
    return at >= 0 ? static_cast<std::uint64_t>(at) : size_;
}

}  // namespace skorvane::platform

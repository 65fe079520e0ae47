// Opening pages safely, reading them, and normalising their text.
#include "platform/TextInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/RuntimeError.h"

namespace skorvane::platform {

namespace {

RuntimeError notRegular(const std::string& path) {
    return RuntimeError(path, 0, "not a regular file");
}

}  // namespace

void TextInput::Open(const std::string& path, bool listedAsRegular) {
    OpenAt(AT_FDCWD, nullptr, path, listedAsRegular);
}

void TextInput::OpenAt(int folder, const char* name, const std::string& path,
                       bool listedAsRegular) {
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
    int fd = name ? ::openat(folder, name, flags) : openPath(path, flags);
    if (fd < 0) throw systemError(path, errno);
    fd_.reset(fd);
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        Close();
        throw systemError(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        Close();
        throw notRegular(path);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

std::size_t TextInput::Read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd_.get(), buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        throw systemError(path_, errno);
    }
}

}  // namespace skorvane::platform

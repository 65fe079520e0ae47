#include "app/ExitStatus.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace skorvane::app {

namespace {

std::atomic<int> statusFd{-1};

}  // namespace

void takeStatusDescriptor() {
    const char* named = std::getenv("SKORVANE_STATUS_FD");
    if (named == nullptr) return;
    int fd = -1;
    const char* end = named + std::strlen(named);
    const auto [at, error] = std::from_chars(named, end, fd);
    const bool number = error == std::errc() && at == end && at != named;
    ::unsetenv("SKORVANE_STATUS_FD");
    // The standard streams are the program's own; anything else must be open.
    if (!number || fd <= STDERR_FILENO) return;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) return;
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    statusFd.store(fd);
}

void announceStatus(int status) {
    const int fd = statusFd.exchange(-1);
    if (fd < 0) return;
    char line[16];
    const int size = std::snprintf(line, sizeof line, "%d\n", status);
    // One write: a line this short reaches a pipe whole.
    while (::write(fd, line, static_cast<std::size_t>(size)) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

void endNow(int status) {
    std::fflush(nullptr);
    announceStatus(status);
    ::_exit(status);
}

}  // namespace skorvane::app

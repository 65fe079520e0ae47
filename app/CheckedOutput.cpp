// Checked standard output over fopencookie(3).
#include "app/CheckedOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ExitStatus.h"

namespace skorvane::app {

namespace {

// Carries stdio's buffered output to a descriptor and ends the process as soon as a write fails.
// openCheckedOutput makes sure the descriptor number is taken, stores where to write and how to
// fail in one static record, and gives that record to the stream as its cookie. When the stream
// flushes its buffer, writeAll gets the bytes and the record, and turns to writeFailed on an
// error.
struct Target {
    int fd;
    const char* program;
    int status;
};

[[noreturn]] void writeFailed(const Target& target, int err) {
    // Straight to the descriptor: this stream's lock is held, and other threads go on meanwhile.
    const char* reason = std::strerror(err);
    const char* parts[] = {target.program, ": write error: ", reason, "\n"};
    for (const char* part : parts) {
        const ssize_t ignored = ::write(STDERR_FILENO, part, std::strlen(part));
        (void)ignored;
    }
    announceStatus(target.status);
    ::_exit(target.status);
}

ssize_t writeAll(void* cookie, const char* data, std::size_t size) {
    const Target& target = *static_cast<const Target*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(target.fd, data + done, size - done);
        // A short write is no error: of 10 bytes with 4 written, the next turn offers the
        // remaining 6.
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        writeFailed(target, wrote < 0 ? errno : EIO);
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

std::FILE* openCheckedOutput(int fd, const char* program, int status) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
        // Opened for reading only, so that later writes fail with EBADF instead of vanishing into
        // /dev/null.
        const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (placeholder >= 0 && placeholder != fd) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
    }
    // Static because the stream keeps its address; a second call would change the record under the
    // first stream too.
    static Target target;
    target = {fd, program, status};
    cookie_io_functions_t functions{};
    functions.write = writeAll;
    std::FILE* stream = ::fopencookie(&target, "w", functions);
    if (!stream) return stdout;  // no memory for a stream: plain stdout still writes
    struct stat st;
    std::size_t block = BUFSIZ;
    if (::fstat(fd, &st) == 0 && st.st_blksize > 0) block = static_cast<std::size_t>(st.st_blksize);
    std::setvbuf(stream, nullptr, lineBuffered(fd) ? _IOLBF : _IOFBF, block);
    return stream;
}

bool lineBuffered(int fd) {
    if (::isatty(fd) == 1) return true;
    const char* journal = std::getenv("JOURNAL_STREAM");
    if (!journal) return false;
    unsigned long long device = 0, inode = 0;
    char end = 0;
    // The %c catches trailing text: "8:1234" yields 2 fields, "8:1234x" yields 3 and is refused.
    if (std::sscanf(journal, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat st;
    return ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace skorvane::app

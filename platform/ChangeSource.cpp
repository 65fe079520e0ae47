// Names of change kinds, and reading a source's descriptor.
#include "platform/ChangeSource.h"

#include <unistd.h>

#include <cerrno>

namespace skorvane::platform {

// Drains a non-blocking descriptor in at most eight reads, handing each batch to the caller's
// parser before the same buffer is filled again, and gives change kinds their printable names.
int readBatches(int fd, char* buffer, std::size_t size,
                const std::function<void(const char* bytes, std::size_t size)>& parse,
                bool& drained) {
    constexpr int kReadsPerCall = 8;
    drained = false;
    for (int reads = 0; reads < kReadsPerCall; ++reads) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN) return errno;
        if (got <= 0) {
            drained = true;
            return 0;
        }
        parse(buffer, static_cast<std::size_t>(got));
    }
    // All eight attempts are used up and drained is still false, so the caller knows to come back.
    // An interrupted read counts as one of the eight.
    return 0;
}

const char* kindName(ChangeEvent::Kind kind) {
    switch (kind) {
        case ChangeEvent::Kind::Written:
            return "written";
        case ChangeEvent::Kind::Created:
            return "created";
        case ChangeEvent::Kind::MovedIn:
            return "moved in";
        case ChangeEvent::Kind::FolderArrived:
            return "folder arrived";
        case ChangeEvent::Kind::FolderGone:
            return "folder gone";
        case ChangeEvent::Kind::Lost:
            return "lost";
    }
    return "?";
}

}  // namespace skorvane::platform

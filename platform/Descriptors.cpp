// Open-file limits.
#include "platform/Descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <limits>

namespace skorvane::platform {

// Lifts the soft open-file limit to the hard one and works out how many descriptors remain below
// it, without reporting failures to the caller.
void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t freeDescriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= std::numeric_limits<std::size_t>::max())
        return std::numeric_limits<std::size_t>::max();
    // Those open now, the one that lists them included; without /proc, the three standard ones.
    std::size_t open = 3;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        open = 0;
        while (const dirent* entry = ::readdir(fds))
            if (entry->d_name[0] != '.') ++open;
        ::closedir(fds);
        // The listing's own descriptor was counted but is closed again: 11 entries mean 10 open,
        // which leaves 1014 of a limit of 1024.
        if (open > 0) --open;
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    // A limit lowered below the number already open would make the unsigned subtraction wrap.
    return soft > open ? soft - open : 0;
}

}  // namespace skorvane::platform

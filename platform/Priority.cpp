// Priorities through setpriority(2) and ioprio_set(2), which glibc does not wrap.
#include "platform/Priority.h"

#include <linux/ioprio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace skorvane::platform {

int lowerPriority() {
    // PRIO_PROCESS with 0 names the calling thread on Linux; new threads inherit its value.
    if (::setpriority(PRIO_PROCESS, 0, 19) != 0) return errno;
    if (::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0)) !=
        0)
        return errno;
    return 0;
}

int ioClass() {
    const long value = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0);
    return value < 0 ? -1 : static_cast<int>(IOPRIO_PRIO_CLASS(value));
}

}  // namespace skorvane::platform

// Priorities through setpriority(2) and ioprio_set(2), which glibc does not wrap.
#include "platform/Priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace skorvane::platform {

namespace {

// The kernel's I/O priority interface (<linux/ioprio.h>): a priority is its class shifted left by
// 13 over a level; who 1 is one thread, by id.
constexpr int kWhoThread = 1;
constexpr int kClassShift = 13;
constexpr long kClassMask = 0x7;

}  // namespace

int lowerPriority() {
    // PRIO_PROCESS with 0 names the calling thread on Linux; new threads inherit its value.
    if (::setpriority(PRIO_PROCESS, 0, 19) != 0) return errno;
    if (::syscall(SYS_ioprio_set, kWhoThread, 0, kIoClassIdle << kClassShift) != 0) return errno;
    return 0;
}

int ioClass(int thread) {
    const long value = ::syscall(SYS_ioprio_get, kWhoThread, thread);
    return value < 0 ? -1 : static_cast<int>((value >> kClassShift) & kClassMask);
}

}  // namespace skorvane::platform

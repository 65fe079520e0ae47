// Running politely beside other work (a busy web server): the lowest CPU priority and the idle
// I/O scheduling class.
#pragma once

namespace skorvane::platform {

// Puts the calling thread, and every thread it starts from then on, at nice 19 and in the idle
// I/O class (it gets the disk only when nobody else wants it). Both are kept per thread on
// Linux, so call it before any thread is started. Returns 0, or the errno of the step that
// failed.
int lowerPriority();

// The idle I/O scheduling class, IOPRIO_CLASS_IDLE of the kernel's <linux/ioprio.h>: that header
// is not C++ since Linux 6.1.194's (a parameter named `class`), so its values are written here.
inline constexpr int kIoClassIdle = 3;

// The I/O scheduling class of a thread, by its id (0: the calling thread), or -1 when it cannot
// be read.
int ioClass(int thread = 0);

}  // namespace skorvane::platform

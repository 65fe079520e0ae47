// Running politely beside other work (a busy web server): the lowest CPU priority and the idle
// I/O scheduling class.
#pragma once

namespace skorvane::platform {

// Puts the calling thread, and every thread it starts from then on, at nice 19 and in the idle
// I/O class (it gets the disk only when nobody else wants it). Both are kept per thread on
// Linux, so call it before any thread is started. Returns 0, or the errno of the step that
// failed.
int lowerPriority();

// The calling thread's I/O scheduling class (IOPRIO_CLASS_*), or -1 when it cannot be read.
int ioClass();

}  // namespace skorvane::platform

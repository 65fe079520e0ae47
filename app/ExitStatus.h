// The exit status for a caller that cannot wait for this process to be reaped. A thread the kernel
// holds in a file system that never answered (a call a FUSE daemon took and never answers) keeps
// the process from being reaped after it has said all it will say and ended: its parent's wait()
// would not return until that file system answers or is aborted. A caller that starts the program
// with SKORVANE_STATUS_FD=N, descriptor N open for writing (a pipe), reads the status there as a
// line of decimal digits once every hit, failure and the summary have been written.
#pragma once

namespace skorvane::app {

// Takes the descriptor named by SKORVANE_STATUS_FD, if any: the variable is removed from the
// environment and the descriptor kept from programs this one runs. Call it first thing.
void takeStatusDescriptor();

// Writes `status` to that descriptor and closes it; only the first call writes. Safe from any
// thread; writes nothing without a descriptor.
void announceStatus(int status);

// Flushes every stream, announces `status` and ends the process at once, without tearing down
// anything that a thread left waiting in the kernel may come back to.
[[noreturn]] void endNow(int status);

}  // namespace skorvane::app

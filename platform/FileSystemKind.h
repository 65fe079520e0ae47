// What kind of file system an open file or folder lives on: the kernel's own interfaces (proc,
// sysfs, cgroup, debugfs ...), which hold no pages and never end, are told from file systems
// that hold files, by the file system's magic number rather than by where it is mounted.
#pragma once

namespace skorvane::platform {

// Whether the file system of the open descriptor `fd` is one of the kernel's pseudo file systems.
// False when it cannot be told (the caller goes on as for a real one).
bool onPseudoFileSystem(int fd);

// Whether `magic` (statfs's f_type) names one of those pseudo file systems.
bool isPseudoFileSystem(long magic);

// Whether the file system of the open descriptor `fd` keeps its files' status change times itself,
// from this machine's clock, on every change of their data (the local disk file systems and
// tmpfs): then a file whose change time is older than a moment was not written since. Network
// and user-space file systems, whose times come from elsewhere or may lag, are not trusted so.
bool timesFollowChanges(int fd);

// Whether `magic` (statfs's f_type) names one of those file systems.
bool keepsOwnChangeTimes(long magic);

}  // namespace skorvane::platform

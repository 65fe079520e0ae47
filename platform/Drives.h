// The drives of this system, as a desktop user knows them: the mounted file systems that live on
// a disk, a removable medium or another machine, by mount point.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skorvane::platform {

// Whether a mount (the mount table's source, file system type and mount point) is a drive: a file
// system on a block device (disks, partitions, USB sticks, memory cards, optical discs, disk
// images), a file system that keeps its data on a pool or volume rather than one device (zfs), or
// a network file system. Kernel interfaces, memory-backed file systems (tmpfs: /run, /run/user/*,
// /dev/shm) and packed read-only images (snap's squashfs) are not; neither is anything mounted
// below /proc, /sys or /dev.
bool isDrive(std::string_view source, std::string_view type, std::string_view mountPoint);

// Mount points of the drives in `mountTable` (default: this process's), each once, byte-wise
// sorted; "/" always among them. A mount point that is there but not a folder (a single file
// bound into a container) is left out.
std::vector<std::string> mountedDrives(const std::string& mountTable = "/proc/self/mounts");

// The drive among `drives` that holds `folder`: the longest mount point that is `folder` or one of
// its ancestors. Empty when none does.
std::string driveOf(const std::string& folder, const std::vector<std::string>& drives);

}  // namespace skorvane::platform

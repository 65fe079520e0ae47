// The drives of this system: the mounted file systems that hold files, by mount point.
#pragma once

#include <string>
#include <vector>

namespace skorvane::platform {

// Mount points of the mounted file systems that hold files (not proc, sysfs, cgroup and other
// kernel interfaces), each once, byte-wise sorted, from `mountTable` (default: this process's).
std::vector<std::string> mountedDrives(const std::string& mountTable = "/proc/self/mounts");

// The drive among `drives` that holds `folder`: the longest mount point that is `folder` or one of
// its ancestors. Empty when none does.
std::string driveOf(const std::string& folder, const std::vector<std::string>& drives);

}  // namespace skorvane::platform

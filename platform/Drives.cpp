// Reads the mount table and keeps the file systems that a user could keep web pages on.
#include "platform/Drives.h"

#include <mntent.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

namespace skorvane::platform {

namespace {

bool isKernelInterface(std::string_view type) {
    static const std::set<std::string_view> kTypes = {
        "proc",        "sysfs",      "cgroup",    "cgroup2",    "devpts",      "devtmpfs",
        "mqueue",      "debugfs",    "tracefs",   "securityfs", "pstore",      "bpf",
        "autofs",      "configfs",   "fusectl",   "hugetlbfs",  "binfmt_misc", "efivarfs",
        "nsfs",        "rpc_pipefs", "selinuxfs", "nfsd",       "ramfs",       "fuse.gvfsd-fuse",
        "fuse.portal", "squashfs"};
    return kTypes.count(type) != 0;
}

bool isUnder(std::string_view path, std::string_view root) {
    return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root &&
                            path[root.size()] == '/');
}

}  // namespace

std::vector<std::string> mountedDrives(const std::string& mountTable) {
    std::set<std::string> drives;
    if (FILE* table = ::setmntent(mountTable.c_str(), "r")) {
        while (const mntent* entry = ::getmntent(table)) {
            std::string_view dir(entry->mnt_dir);
            if (isKernelInterface(entry->mnt_type)) continue;
            // tmpfs and the like below the kernel's own trees hold no user files.
            if (isUnder(dir, "/proc") || isUnder(dir, "/sys") || isUnder(dir, "/dev")) continue;
            drives.emplace(dir);
        }
        ::endmntent(table);
    }
    if (drives.empty()) drives.emplace("/");
    return {drives.begin(), drives.end()};
}

std::string driveOf(const std::string& folder, const std::vector<std::string>& drives) {
    std::string best;
    for (const auto& drive : drives) {
        bool holds = drive == "/" ? !folder.empty() && folder[0] == '/' : isUnder(folder, drive);
        if (holds && drive.size() > best.size()) best = drive;
    }
    return best;
}

}  // namespace skorvane::platform

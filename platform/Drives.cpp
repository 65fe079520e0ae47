// Reads the mount table and keeps what a desktop user would call a drive.
#include "platform/Drives.h"

#include <mntent.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

namespace skorvane::platform {

namespace {

bool isUnder(std::string_view path, std::string_view root) {
    return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root &&
                            path[root.size()] == '/');
}

bool isNetwork(std::string_view type) {
    static const std::set<std::string_view> kTypes = {
        "nfs",         "nfs4", "cifs",      "smb3",      "smbfs",      "ncpfs",  "afs",
        "ceph",        "9p",   "davfs",     "glusterfs", "fuse.sshfs", "lustre", "fuse.glusterfs",
        "fuse.rclone", "gpfs", "fuse.s3fs", "beegfs",    "orangefs",   "coda"};
    return kTypes.count(type) != 0;
}

// File systems that may name a block device as their source and still hold no files of a user's:
// packed images, swap, and the kernel's own trees.
bool isImageOrKernel(std::string_view type) {
    static const std::set<std::string_view> kTypes = {"squashfs", "swap",  "proc",    "sysfs",
                                                      "devtmpfs", "tmpfs", "ramfs",   "devpts",
                                                      "autofs",   "bpf",   "tracefs", "debugfs"};
    return kTypes.count(type) != 0;
}

}  // namespace

bool isDrive(std::string_view source, std::string_view type, std::string_view mountPoint) {
    if (isUnder(mountPoint, "/proc") || isUnder(mountPoint, "/sys") || isUnder(mountPoint, "/dev"))
        return false;
    if (isNetwork(type)) return true;
    if (isImageOrKernel(type)) return false;
    if (type == "zfs" || type == "bcachefs") return true;
    return source.substr(0, 5) == "/dev/";
}

std::vector<std::string> mountedDrives(const std::string& mountTable) {
    std::set<std::string> drives;
    if (FILE* table = ::setmntent(mountTable.c_str(), "r")) {
        while (const mntent* entry = ::getmntent(table)) {
            if (!isDrive(entry->mnt_fsname, entry->mnt_type, entry->mnt_dir)) continue;
            // Only local mounts are looked at: a network server that does not answer would hold
            // the window up here.
            struct stat st;
            if (!isNetwork(entry->mnt_type) && ::stat(entry->mnt_dir, &st) == 0 &&
                !S_ISDIR(st.st_mode))
                continue;
            drives.emplace(entry->mnt_dir);
        }
        ::endmntent(table);
    }
    drives.emplace("/");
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

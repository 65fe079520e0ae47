// Pseudo file systems by magic number.
#include "platform/FileSystemKind.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace skorvane::platform {

// Sorts file systems by the magic number that fstatfs reports, in two separate lists: the kernel's
// pseudo file systems, and those that keep change times themselves. Each list is a switch on the
// number, with a wrapper that takes an open descriptor and answers false when fstatfs fails.
bool isPseudoFileSystem(long magic) {
    switch (static_cast<unsigned long>(magic) & 0xffffffffUL) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case PSTOREFS_MAGIC:
        case BPF_FS_MAGIC:
        case 0x62656570UL:  // configfs
        case EFIVARFS_MAGIC:
        case 0x65735543UL:  // fusectl
        case DEVPTS_SUPER_MAGIC:
        case 0x19800202UL:  // mqueue
        case HUGETLBFS_MAGIC:
        case BINFMTFS_MAGIC:
        case AUTOFS_SUPER_MAGIC:
        case NSFS_MAGIC:
        case SELINUX_MAGIC:
        case SMACK_MAGIC:
        case 0x67596969UL:  // rpc_pipefs
        case 0x6e667364UL:  // nfsd
            return true;
        default:
            return false;
    }
}

bool keepsOwnChangeTimes(long magic) {
    // The mask keeps the low 32 bits: a signed 32-bit f_type with its top bit set, such as btrfs's
    // 0x9123683e, turns negative and is sign-extended in a 64-bit long, and would then match no
    // case.
    switch (static_cast<unsigned long>(magic) & 0xffffffffUL) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case 0x2fc12fc1UL:  // zfs
            return true;
        default:
            return false;
    }
}

bool timesFollowChanges(int fd) {
    struct statfs info;
    // On failure the cautious answer: an old change time then proves nothing about the file.
    if (::fstatfs(fd, &info) != 0) return false;
    return keepsOwnChangeTimes(static_cast<long>(info.f_type));
}

bool onPseudoFileSystem(int fd) {
    struct statfs info;
    if (::fstatfs(fd, &info) != 0) return false;
    return isPseudoFileSystem(static_cast<long>(info.f_type));
}

}  // namespace skorvane::platform

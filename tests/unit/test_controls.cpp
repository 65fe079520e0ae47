// The control models and the file-system services under them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Drives.h"
#include "platform/FileControls.h"
#include "platform/FileSystem.h"
#include "platform/PlainControls.h"
#include "platform/RuntimeError.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

// ListIndex and Text are read without an argument, and ListIndex(n) selects. The slot is connected
// before the first item is added, so seen records the changes from the start.
TEST(ListBox, AppendsInOrderSelectsAndClears) {
    platform::ListBox list;
    std::vector<platform::ListChange::Kind> seen;
    list.changed.connect([&](const platform::ListChange& c) { seen.push_back(c.kind); });
    list.AddItem("b");
    list.AddItem("a");
    EXPECT_EQ(list.items(), (Strings{"b", "a"}));  // unsorted
    list.ListIndex(1);
    EXPECT_EQ(list.Text(), "a");
    // With two items the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_THROW(list.ListIndex(2), platform::RuntimeError);
    list.Clear();
    EXPECT_EQ(list.ListCount(), 0u);
    // -1 stands for no selection, and Text() is then empty instead of failing.
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(list.Text(), "");
    using K = platform::ListChange;
    // There is one Selected, not two: the call that threw sent no change. Clear sends a single
    // Cleared and no separate change for the lost selection.
    EXPECT_EQ(seen, (std::vector<K::Kind>{K::Added, K::Added, K::Selected, K::Cleared}));
}

TEST(Signal, ADisconnectedSlotHearsNothingMoreAndTheOthersStillDo) {
    platform::ListBox box;
    std::vector<std::string> heard;
    // connect returns the handle that disconnect needs. The second connection drops its handle and
    // still stays connected.
    auto first =
        box.changed.connect([&](const platform::ListChange&) { heard.push_back("first"); });
    box.changed.connect([&](const platform::ListChange&) { heard.push_back("second"); });
    box.AddItem("a");
    box.changed.disconnect(first);
    box.changed.disconnect(first);  // twice: ignored
    box.changed.disconnect(12345);  // never made: ignored
    box.AddItem("b");
    // The first item reaches both slots in the order they were connected. The second item comes
    // after the disconnect and reaches only the slot that is left.
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "second"}));
    EXPECT_EQ(box.changed.slotCount(), 1u);
}

// The tree holds one entry for each reason to be listed or left out. The folder, the fifo, the
// broken link and the link to a device all have matching names, so only their kind can exclude
// them.
TEST(FileListBox, ListsMatchingRegularFilesOnlyInByteOrder) {
    test::TempTree tree;
    tree.file("a.htm");
    tree.file("b.html");
    tree.file("C.HTM");
    tree.file("d.txt");
    tree.file("x.htmx");
    tree.file(".hidden.Html");
    tree.folder("e.htm");
    tree.symlink("a.htm", "link.htm");
    tree.symlink("nowhere", "broken.htm");
    tree.symlink("/dev/null", "device.htm");
    tree.fifo("fifo.htm");
    tree.file("sub/inner.htm");

    platform::FileListBox files;
    files.Path(tree.root());
    // Byte order puts "." (2E) before "C" (43) and "C" before "a" (61). link.htm is listed because
    // its target is a regular file, x.htmx fails the default pattern, and inner.htm is absent
    // because subfolders are not entered.
    EXPECT_EQ(files.names(), (Strings{".hidden.Html", "C.HTM", "a.htm", "b.html", "link.htm"}));
    EXPECT_EQ(files.Path(), tree.root());
    // Indexes count from zero in the sorted order, so 2 is the third name.
    files.ListIndex(2);
    EXPECT_EQ(files.FileName(), "a.htm");

    files.Path(tree.path("sub"));  // a new folder: the selection goes
    EXPECT_EQ(files.ListIndex(), -1);
    EXPECT_EQ(files.names(), (Strings{"inner.htm"}));
}

TEST(FileListBox, WildcardsMatchWholeNamesInAnyLetterCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A semicolon separates alternatives, and the empty ones in ";*.htm;" do no harm. The star
    // also matches nothing, so ".htm" passes, while the question mark takes exactly one character:
    // "page1.HTM" passes and "page12.htm" does not.
    const Case cases[] = {
        {"*.htm;*.html", "a.htm", true},    {"*.htm;*.html", "B.HTML", true},
        {"*.htm;*.html", ".htm", true},     {"*.htm;*.html", "a.HtM", true},
        {"*.htm;*.html", "a.htmx", false},  {"*.htm;*.html", "htm", false},
        {"*.htm;*.html", "a.ht", false},    {"page?.htm", "page1.HTM", true},
        {"page?.htm", "page12.htm", false}, {"[ab]*.htm", "b.htm", true},
        {"[ab]*.htm", "c.htm", false},      {";*.htm;", "x.htm", true},
    };
    for (const auto& c : cases) {
        // No Path is set: matches() judges the name alone and needs no such file on disk.
        platform::FileListBox files;
        files.Pattern = c.pattern;
        EXPECT_EQ(files.matches(c.name), c.matches) << c.pattern << " / " << c.name;
    }
}

TEST(FileListBox, AFolderWithoutPagesListsNothingAndAMissingOneFails) {
    test::TempTree tree;
    tree.file("readme.txt");
    platform::FileListBox files;
    files.Path(tree.root());
    EXPECT_EQ(files.ListCount(), 0u);
    try {
        files.Path(tree.path("gone"));
        // Reached only when Path() did not throw. ADD_FAILURE records the failure and lets the
        // test go on to the last check.
        ADD_FAILURE() << "listed a missing folder";
    } catch (const platform::RuntimeError& e) {
        // The error carries the path and the system's reason separately, so a caller can show both
        // without taking a message apart.
        EXPECT_EQ(e.path(), tree.path("gone"));
        EXPECT_EQ(std::string(e.reason()), "No such file or directory");
    }
    EXPECT_EQ(files.ListCount(), 0u);
}

// "a" exists only as the parent of "a/deeper", and "deeper" itself is not listed, since
// subFolders() gives direct children.
TEST(FileSystemObject, SubFoldersByteOrderedWithDotFoldersWithoutLinks) {
    test::TempTree tree;
    tree.folder("b");
    tree.folder("A");
    tree.folder(".git");
    tree.folder("a/deeper");
    tree.file("file.htm");
    // A link back to the root of the tree: a walk that followed it would come round to the same
    // folders again and again.
    tree.symlink(tree.root(), "loop");
    tree.symlink("/tmp", "outside");
    platform::FileSystemObject fso;
    platform::Folder folder = fso.GetFolder(tree.root());
    Strings names;
    for (const auto& item : folder.subFolders()) names.push_back(item.Name());
    EXPECT_EQ(names, (Strings{".git", "A", "a", "b"}));
    // The path exists but is a file, and that too is an error, not a folder without children.
    EXPECT_THROW(fso.GetFolder(tree.path("file.htm")), platform::RuntimeError);
}

// The separator is added without a look at how the folder ends, so "/" and "etc" give "//etc".
// Code that compares joined paths as text has to expect the doubled slash.
TEST(FileSystem, JoinPutsOneSeparatorWhateverTheFolderEndsIn) {
    EXPECT_EQ(platform::joinPath("/web", "a.htm"), "/web/a.htm");
    EXPECT_EQ(platform::joinPath("/", "etc"), "//etc");
    EXPECT_EQ(platform::joinPath("/web/", "a.htm"), "/web//a.htm");
}

// No single field decides. A loop device is a drive with iso9660 but not with squashfs, vfat
// counts under /media but not under /dev, and fuse.sshfs is a drive while fuse.portal is not.
TEST(Drives, ADriveIsWhatADesktopUserKnowsAsOne) {
    struct Case {
        const char *source, *type, *mountPoint;
        bool drive;
    } cases[] = {
        {"/dev/vda", "ext4", "/", true},
        {"/dev/mapper/vg-home", "btrfs", "/home", true},
        {"/dev/sdb1", "vfat", "/media/ann/USB STICK", true},
        {"/dev/sdc1", "fuseblk", "/run/media/ann/Backup", true},  // NTFS through FUSE
        {"/dev/sr0", "iso9660", "/media/cdrom", true},
        {"/dev/loop7", "iso9660", "/mnt/image", true},
        {"rpool/srv", "zfs", "/srv", true},
        {"server:/export/www", "nfs4", "/mnt/www", true},
        {"//nas/share", "cifs", "/mnt/share", true},
        {"ann@host:/var/www", "fuse.sshfs", "/home/ann/remote", true},
        {"tmpfs", "tmpfs", "/run", false},
        {"tmpfs", "tmpfs", "/run/lock", false},
        {"tmpfs", "tmpfs", "/run/user/1000", false},
        {"tmpfs", "tmpfs", "/tmp", false},
        {"portal", "fuse.portal", "/run/user/1000/doc", false},
        {"gvfsd-fuse", "fuse.gvfsd-fuse", "/run/user/1000/gvfs", false},
        {"/dev/loop3", "squashfs", "/snap/core22/1122", false},
        {"proc", "proc", "/proc", false},
        {"sysfs", "sysfs", "/sys", false},
        {"cgroup2", "cgroup2", "/sys/fs/cgroup", false},
        {"binfmt_misc", "binfmt_misc", "/proc/sys/fs/binfmt_misc", false},
        {"devpts", "devpts", "/dev/pts", false},
        {"/dev/sda1", "vfat", "/dev/odd", false},
        {"hostile", "fuse", "/tmp/fz/m", false},
        {"overlay", "overlay", "/var/lib/docker/overlay2/x/merged", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mountPoint);
        EXPECT_EQ(platform::isDrive(c.source, c.type, c.mountPoint), c.drive);
    }
}

TEST(Drives, MountTableGivesEachDriveOnceWithTheRootAlways) {
    test::TempTree tree;
    // An ordinary file, used below as a mount point. A mount on a single file is no folder to
    // scan, so it must not appear among the drives.
    const std::string file = tree.file("hosts");
    // Lines in the format of /proc/mounts, where a space inside a path is written as the octal
    // escape \040. The /dev/vdb line stands twice to show that a repeated mount gives one drive.
    const std::string table = tree.file("mounts",
                                        "overlay / overlay rw 0 0\n"
                                        "proc /proc proc rw 0 0\n"
                                        "tmpfs /tmp tmpfs rw 0 0\n"
                                        "/dev/vdb /srv/www xfs rw 0 0\n"
                                        "/dev/vdb /srv/www xfs rw 0 0\n"
                                        "/dev/vda " +
                                            file +
                                            " ext4 rw 0 0\n"
                                            "/dev/sdb1 /media/USB\\040STICK vfat rw 0 0\n");
    Strings drives = platform::mountedDrives(table);
    // The root is listed although its type is overlay. The others come in byte order, not in the
    // order of the table, and with the escape turned back into a space.
    EXPECT_EQ(drives, (Strings{"/", "/media/USB STICK", "/srv/www"}));
    EXPECT_EQ(platform::driveOf("/srv/www/site", drives), "/srv/www");
    // "/srv/wwwx" begins with the letters of "/srv/www" but is not inside it, so the match must
    // end at a whole path component.
    EXPECT_EQ(platform::driveOf("/srv/wwwx", drives), "/");
    // /tmp has a mount of its own in the table, but tmpfs is no drive, so the folder belongs to
    // the root.
    EXPECT_EQ(platform::driveOf("/tmp", drives), "/");
    // A table that cannot be opened is no error: the root alone is the answer.
    EXPECT_EQ(platform::mountedDrives(tree.path("no-table")), Strings{"/"});
}

TEST(DirListBox, FoldersThroughLinksAreListedAndItsParentIsTheFolderHoldingTheLink) {
    test::TempTree tree;
    tree.folder("srv/www/site");
    tree.folder("var/cache");
    tree.file("var/file.htm");
    // The target is relative to the folder holding the link, so from var it leads to srv/www in
    // the same tree.
    tree.symlink("../srv/www", "var/www");
    tree.symlink("file.htm", "var/page");
    tree.symlink("nowhere", "var/broken");
    platform::DirListBox dir;
    dir.Path(tree.path("var"));
    const auto& entries = dir.entries();
    // The list starts with the ancestors, whose number depends on where the temporary tree lies,
    // so entries are counted from the end. The ASSERT keeps those indexes in range.
    ASSERT_GE(entries.size(), 3u);
    // "page", a link to a file, would sort between "cache" and "www". Finding cache next to last
    // shows that it was left out.
    const auto& cache = entries[entries.size() - 2];
    const auto& www = entries.back();
    EXPECT_EQ(cache.name, "cache");
    EXPECT_FALSE(cache.link);
    EXPECT_EQ(www.name, "www");
    EXPECT_EQ(www.path, tree.path("var/www"));
    EXPECT_TRUE(www.link);
    EXPECT_FALSE(www.open);

    dir.open(entries.size() - 1);
    // The path keeps the name of the link and is not resolved to srv/www, though the subfolder
    // shown is the one in the target.
    EXPECT_EQ(dir.Path(), tree.path("var/www"));
    EXPECT_EQ(dir.entries().back().name, "site");
    // The parent is taken from the path as opened. Had the link been resolved, this would lead to
    // srv instead of var.
    EXPECT_TRUE(dir.openParent());
    EXPECT_EQ(dir.Path(), tree.path("var"));

    dir.Path("/");
    // The root has no parent: openParent() says so with false and leaves the path as it was.
    EXPECT_FALSE(dir.openParent());
    EXPECT_EQ(dir.Path(), "/");
}

TEST(DirListBox, ShowsAncestorsThenSubFoldersAndOnlyOpenChangesPath) {
    test::TempTree tree;
    tree.folder("site/b");
    tree.folder("site/a");
    platform::DirListBox dir;
    int changes = 0;
    dir.changed.connect([&] { ++changes; });
    dir.Path(tree.path("site"));
    ASSERT_EQ(dir.Path(), tree.path("site"));
    const auto& entries = dir.entries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries.front().level, 0);
    EXPECT_TRUE(entries.front().open);
    // The folder has two subfolders, so the last three entries are site, a and b. Ancestors and
    // the folder itself are marked open, subfolders are not, and each step down adds one to level.
    const auto& self = entries[entries.size() - 3];
    EXPECT_EQ(self.path, tree.path("site"));
    EXPECT_TRUE(self.open);
    EXPECT_EQ(entries[entries.size() - 2].name, "a");
    EXPECT_FALSE(entries[entries.size() - 2].open);
    EXPECT_EQ(entries.back().level, self.level + 1);

    // The cast is needed because ListIndex is signed, with -1 for no selection, while size() is
    // unsigned.
    dir.ListIndex(static_cast<std::ptrdiff_t>(entries.size() - 1));  // a click highlights
    EXPECT_EQ(dir.Path(), tree.path("site"));
    dir.open(entries.size() - 1);  // a double click opens
    EXPECT_EQ(dir.Path(), tree.path("site/b"));
    // Three calls have succeeded by now: setting the path, highlighting and opening. The count is
    // a minimum, so one call may signal more than once.
    EXPECT_GE(changes, 3);

    EXPECT_THROW(dir.Path(tree.path("missing")), platform::RuntimeError);
    EXPECT_EQ(dir.Path(), tree.path("site/b"));  // a failed open changes nothing
}

TEST(DriveListBox, ChoosesTheDriveHoldingAFolder) {
    platform::DriveListBox drives;
    // The drives are given by hand, so the result does not depend on what the machine has mounted.
    drives.setDrives({"/", "/srv/www"});
    // Both "/" and "/srv/www" hold this folder, and the longer one wins. "/home" is under the root
    // only, so it falls back to "/".
    drives.Drive("/srv/www/x");
    EXPECT_EQ(drives.Drive(), "/srv/www");
    drives.Drive("/home");
    EXPECT_EQ(drives.Drive(), "/");
}

}  // namespace
}  // namespace skorvane

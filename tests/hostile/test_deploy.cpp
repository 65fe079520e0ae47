// Scans on servers against hostile trees: an excluded folder the scanner may not enter is never
// opened, and a file list naming hostile entries is handled entry by entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

TEST(Deploy, AnUnreadableExcludedFolderIsNeverOpened) {
    // Root ignores mode 0, so only a scanner run as another user can be refused the folder.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the scanner as nobody";
    test::TempTree tree;
    const std::string page = tree.file("site/index.htm", "www.whg.test");
    // Holds the same hit as the index page, so entering the folder would add a second line to
    // stdout.
    tree.file("site/backup/locked/old.htm", "www.whg.test");
    // The chmod to 0 has to follow this, so that nothing done to the whole tree reopens the locked
    // folder.
    openToEveryone(tree.root());
    ::chmod(tree.path("site/backup/locked").c_str(), 0);

    // The control run: without --exclude the folder must fail, or the 0 failures expected below
    // would prove nothing. It still counts among the 3 folders (site, backup, locked).
    const RunResult plain = runScanner({tree.path("site")}, {.unprivileged = true});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.out, hitLine(kWhg, page));
    EXPECT_TRUE(plain.err.starts_with(
        failLine(tree.path("site/backup/locked"), "Permission denied") +
        "skorvane-scan: 3 folders, 1 files scanned (12 B), 1 hits in 1 files, 1 failures, "))
        << plain.err;

    // "backup/" cuts off the parent, yet the count stays at 1 excluded, since what lies below is
    // never reached.
    for (const char* glob : {"locked", "backup/", "/backup/locked", "**/locked/"}) {
        SCOPED_TRACE(glob);
        const RunResult r =
            runScanner({"--exclude", glob, tree.path("site")}, {.unprivileged = true});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, hitLine(kWhg, page));
        EXPECT_NE(r.err.find(", 0 failures, 1 excluded, "), std::string::npos) << r.err;
    }
}

TEST(Deploy, AFileListNamingHostileEntriesFailsEachInItsPlace) {
    test::TempTree tree;
    const std::string page = tree.file("site/a.htm", "www.whg.test");
    tree.fifo("site/fifo.htm");
    tree.symlink("/dev/zero", "site/zero.htm");
    // The relative target resolves inside site, so the link names itself.
    tree.symlink("loop.htm", "site/loop.htm");
    // The real page comes last, so its hit shows that three failures did not end the scan.
    const std::string list =
        tree.file("list", tree.path("site/fifo.htm") + "\n" + tree.path("site/zero.htm") + "\n" +
                              tree.path("site/loop.htm") + "\n" + page + "\n");
    const RunResult r = runScanner({"-q", "--files-from", list});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, hitLine(kWhg, page));
    EXPECT_EQ(r.err, failLine(tree.path("site/fifo.htm"), "not a regular file") +
                         failLine(tree.path("site/zero.htm"), "not a regular file") +
                         failLine(tree.path("site/loop.htm"), "Too many levels of symbolic links"));
}

}  // namespace
}  // namespace skorvane::hostile

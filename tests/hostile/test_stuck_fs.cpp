// A file system that never answers (a hung network mount, a stuck FUSE file system in a web root):
// the page it holds fails once the read deadline has passed, the pages around it are scanned and
// reported in order, a signal still ends the scan at once, and the program ends without waiting
// for the thread the kernel keeps (the kernel reaps the process once the file system answers or is
// aborted: a call the file system had taken holds its thread until then). Once seen: no line on
// stdout or stderr, the hits found so far kept in the buffer, and SIGTERM ignored (still running 8
// s later).
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

struct StuckCase {
    const char* name;
    const char* page;  // what the file system hangs in
    int jobs;
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class StuckFileSystem : public ::testing::TestWithParam<StuckCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_FUSE(); }
};

TEST_P(StuckFileSystem, ThePageFailsAtTheDeadlineAndTheScanGoesOn) {
    const StuckCase& c = GetParam();
    TempTree tree, backing;
    const std::string before = tree.file("before/b.htm", "www.whg.test");
    const std::string after = tree.file("after/a.htm", "www.whg.test");
    backing.file(c.page, "www.whg.test");
    FuseMount fs(backing.root());
    const std::string stuck = fs.path(c.page);

    ScannerProcess scan({"--read-timeout", "2", "--jobs", std::to_string(c.jobs),
                         tree.path("before"), stuck, tree.path("after")},
                        {.limit = std::chrono::seconds(60), .measureMemory = true});
    // The summary is the scan's last word: its output is complete, and its last thread is the one
    // the kernel holds in the file system's call (see FuseMount::abort).
    ASSERT_TRUE(scan.waitForStderr(" files scanned (")) << "the scan waited for the file system";
    fs.abort();
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, hitLine(kWhg, before) + hitLine(kWhg, after));
    EXPECT_NE(r.err.find(failLine(stuck, "no answer from the file system in 2 s")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 files scanned"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 failures"), std::string::npos) << r.err;
    EXPECT_LE(r.maxRssKiB, kPeakMemoryKiB);
}

INSTANTIATE_TEST_SUITE_P(Table, StuckFileSystem,
                         ::testing::Values(StuckCase{"OpenOneJob", "p@stuck-open.htm", 1},
                                           StuckCase{"OpenTwoJobs", "p@stuck-open.htm", 2},
                                           StuckCase{"ReadOneJob", "p@stuck-read.htm", 1},
                                           StuckCase{"ReadTwoJobs", "p@stuck-read.htm", 2},
                                           // More workers than pages: those asleep are woken
                                           // for the page after while one is held.
                                           StuckCase{"OpenSixJobs", "p@stuck-open.htm", 6},
                                           StuckCase{"ReadSixJobs", "p@stuck-read.htm", 6}),
                         [](const auto& row) { return std::string(row.param.name); });

// With no deadline at all, a signal still ends the scan while a reader is stuck: every hit found
// is written, the summary says what ended it, and the status is 128 + the signal.
TEST(StuckFileSystemSignal, ASignalEndsTheScanWhileAReaderIsStuck) {
    SKIP_WITHOUT_FUSE();
    TempTree tree, backing;
    const std::string before = tree.file("before/b.htm", "www.whg.test");
    backing.file("p@stuck-read.htm", "www.whg.test");
    FuseMount fs(backing.root());
    ScannerProcess scan(
        {"--read-timeout", "0", "--jobs", "1", tree.path("before"), fs.path("p@stuck-read.htm")},
        {.limit = std::chrono::seconds(60)});
    ASSERT_TRUE(fs.waitForStuck("p@stuck-read.htm", std::chrono::seconds(30)));
    scan.signal(SIGTERM);
    ASSERT_TRUE(scan.waitForStderr("interrupted by SIGTERM")) << "the signal did not end the scan";
    fs.abort();
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);
    EXPECT_EQ(r.out, hitLine(kWhg, before));
    EXPECT_NE(r.err.find("interrupted by SIGTERM; 1 folders, 1 files scanned"), std::string::npos)
        << r.err;
}

// A folder whose listing never comes: it fails at the deadline, and the walk goes on after it
// (listing the folders above it again), so that the pages after it are still scanned.
TEST(StuckFileSystemFolder, TheFolderFailsAtTheDeadlineAndTheWalkGoesOnAfterIt) {
    SKIP_WITHOUT_FUSE();
    TempTree backing;
    backing.file("a/b.htm", "www.whg.test");
    backing.file("m/n@stuck-dir/x.htm", "www.whg.test");
    backing.file("m/z/c.htm", "www.whg.test");
    backing.file("z/d.htm", "www.whg.test");
    FuseMount fs(backing.root(), /*threads=*/true);
    ScannerProcess scan({"--read-timeout", "2", fs.root()}, {.limit = std::chrono::seconds(60)});
    ASSERT_TRUE(scan.waitForStderr(" files scanned (")) << "the scan waited for the file system";
    fs.abort();
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, hitLine(kWhg, fs.path("a/b.htm")) + hitLine(kWhg, fs.path("m/z/c.htm")) +
                         hitLine(kWhg, fs.path("z/d.htm")));
    EXPECT_NE(
        r.err.find(failLine(fs.path("m/n@stuck-dir"), "no answer from the file system in 2 s")),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("3 files scanned"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace skorvane::hostile

// The nightly script as its unit runs it (settings in the environment, the stamp in
// STATE_DIRECTORY): it ends when the scan has said all it will say, with the scan's status, even
// where the scan's process cannot be reaped, and a stop asked of it ends the scan with its summary.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

std::vector<std::string> settings(const std::string& folders, const std::string& options,
                                  const TempTree& state) {
    return {"SKORVANE_FOLDERS=" + folders, "SKORVANE_OPTIONS=" + options,
            "STATE_DIRECTORY=" + state.root()};
}

// A page whose file system never answers, between two infected ones. Once seen: the scan wrote
// its hits, its failure and its summary and ended at the deadline, but a thread the kernel held
// in the file system's call kept its process from being reaped, and the script waited for it: the
// night never ended.
TEST(Nightly, TheNightEndsAtTheDeadlineWithEveryOtherHit) {
    SKIP_WITHOUT_FUSE();
    TempTree backing, state;
    backing.file("a/b.htm", "www.whg.test");
    backing.file("m/p@stuck-read.htm", "www.whg.test");
    backing.file("z/d.htm", "www.whg.test");
    FuseMount fs(backing.root(), /*threads=*/true);
    RunResult r =
        runScanner({}, {.limit = std::chrono::seconds(60),
                        .program = kNightly,
                        .environment = settings(fs.root(), "--read-timeout 2 --jobs 2", state)});
    fs.abort();
    ASSERT_FALSE(r.hung) << "the night did not end\n" << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, hitLine(kWhg, fs.path("a/b.htm")) + hitLine(kWhg, fs.path("z/d.htm")));
    EXPECT_NE(r.err.find(
                  failLine(fs.path("m/p@stuck-read.htm"), "no answer from the file system in 2 s")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("2 files scanned"), std::string::npos) << r.err;
    // A run that ended with 0 or 1 moves the stamp.
    EXPECT_TRUE(std::filesystem::exists(state.path("last-run")));
    EXPECT_FALSE(std::filesystem::exists(state.path("last-run.next")));
}

struct StopCase {
    const char* name;
    int signal;  // sent to the script's whole group, as a terminal or systemd sends it
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class NightlyStopped : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_FUSE(); }
};

// The scan runs in the background of the script, where SIGINT is ignored: Ctrl-C reaches it as
// SIGTERM, and a SIGTERM sent to every process is not sent twice (a second one ends the scan
// without its summary). Either way the hits found are written, the summary says what ended the
// scan, the status is that of the scan, and the stamp stays where it was.
TEST_P(NightlyStopped, TheScanEndsWithItsSummaryAndTheStampStays) {
    const StopCase& c = GetParam();
    TempTree tree, backing, state;
    std::vector<std::string> pages;
    for (const char* name : {"site/p1.htm", "site/p2.htm", "site/p3.htm"})
        pages.push_back(tree.file(name, "www.whg.test"));
    backing.file("slow@slow.htm", std::string(4 << 20, 'x'));
    FuseMount fs(backing.root());
    ScannerProcess night(
        {}, {.limit = std::chrono::seconds(60),
             .program = kNightly,
             .environment =
                 settings(tree.path("site") + " " + fs.path("slow@slow.htm"), "--jobs 1", state)});
    ASSERT_TRUE(fs.waitForRead("slow@slow.htm", std::chrono::seconds(30)));
    night.signalGroup(c.signal);
    RunResult r = night.finish();
    ASSERT_FALSE(r.hung) << "the scan did not stop";
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
    EXPECT_EQ(r.out, hitLine(kWhg, pages[0]) + hitLine(kWhg, pages[1]) + hitLine(kWhg, pages[2]));
    EXPECT_NE(r.err.find("skorvane-scan: interrupted by SIGTERM; 1 folders, 3 files scanned"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(state.path("last-run")));
    EXPECT_FALSE(std::filesystem::exists(state.path("last-run.next")));
}

INSTANTIATE_TEST_SUITE_P(Table, NightlyStopped,
                         ::testing::Values(StopCase{"CtrlC", SIGINT},
                                           StopCase{"SystemdStop", SIGTERM}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace skorvane::hostile

// Pages and folders the user may not read, scanned as the unprivileged user nobody: the scan goes
// on, names each of them with the system's reason, and the exit status follows what was found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

constexpr std::string_view kDenied = "Permission denied";

struct AccessCase {
    const char* name;
    bool hitBeside;                                             // ok.htm carries a signature
    std::vector<std::string> args;                              // relative to the tree's root
    std::vector<std::string> out;                               // hit pages, relative
    std::vector<std::pair<std::string, std::string_view>> err;  // failures, relative, in order
    int exitCode;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class Access : public ::testing::TestWithParam<std::tuple<AccessCase, const char*>> {};

// site/ok.htm            readable (a hit or not)
// site/locked.htm        mode 000, carries a signature
// site/sealed/           mode 000, holds a page with a signature
// site/listonly/         mode r--r--r--: its names can be listed, nothing in it opened
//   p.htm, sub/q.htm     signatures both
// site/link.htm          a link to priv/a.htm, a page with a signature in a folder of mode 700
TEST_P(Access, UnreadableItemsAreNamedAndTheScanGoesOn) {
    const auto& [c, jobs] = GetParam();
    TempTree tree;
    tree.file("site/ok.htm", c.hitBeside ? "www.whg.test" : "<p>clean</p>");
    tree.file("site/locked.htm", "www.whg.test");
    tree.file("site/sealed/in.htm", "www.whg.test");
    tree.file("site/listonly/p.htm", "www.whg.test");
    tree.file("site/listonly/sub/q.htm", "www.whg.test");
    tree.file("priv/a.htm", "www.whg.test");
    tree.symlink("../priv/a.htm", "site/link.htm");
    openToEveryone(tree.root());
    ::chmod(tree.path("priv").c_str(), 0700);
    ::chmod(tree.path("site/locked.htm").c_str(), 0);
    ::chmod(tree.path("site/sealed").c_str(), 0);
    ::chmod(tree.path("site/listonly").c_str(), 0444);

    std::vector<std::string> args{"--quiet", "--jobs", jobs};
    for (const auto& arg : c.args) args.push_back(tree.path(arg));
    std::string out, err;
    for (const auto& page : c.out) out += hitLine(kWhg, tree.path(page));
    for (const auto& [path, reason] : c.err) err += failLine(tree.path(path), reason);

    RunResult r = runScanner(args, {.unprivileged = true});
    ASSERT_FALSE(r.hung);
    ASSERT_NE(r.exitCode, 126) << "could not become nobody";
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

// Every failure stands where its item stands in the walk's order: a folder's pages, then each of
// its sub-folders with everything below it. Fault once seen: the link to a page nobody may reach
// was passed over in silence in a folder (named directly it was a failure).
const std::vector<std::pair<std::string, std::string_view>> kTreeFailures = {
    {"site/link.htm", kDenied},     {"site/locked.htm", kDenied}, {"site/listonly/p.htm", kDenied},
    {"site/listonly/sub", kDenied}, {"site/sealed", kDenied},
};

INSTANTIATE_TEST_SUITE_P(
    Table, Access,
    ::testing::Combine(
        ::testing::Values(
            AccessCase{"TreeWithAHitBeside", true, {"site"}, {"site/ok.htm"}, kTreeFailures, 1},
            AccessCase{"TreeWithNothingFound", false, {"site"}, {}, kTreeFailures, 2},
            AccessCase{"LockedPageNamedDirectly",
                       true,
                       {"site/locked.htm", "site/ok.htm"},
                       {"site/ok.htm"},
                       {{"site/locked.htm", kDenied}},
                       1},
            AccessCase{"UnreachableLinkNamedDirectly",
                       false,
                       {"site/link.htm"},
                       {},
                       {{"site/link.htm", kDenied}},
                       2},
            AccessCase{"SealedFolderNamedDirectly",
                       false,
                       {"site/sealed"},
                       {},
                       {{"site/sealed", kDenied}},
                       2}),
        ::testing::Values("1", "2")),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) + "_jobs" + std::get<1>(row.param);
    });

// Fault once seen: with worker threads, the failures of a folder's walk were printed as they were
// found, ahead of the failures of pages named before that folder and still queued; with one
// thread the order followed the command line.
TEST(WalkFailureOrder, LaterFolderNoLongerOvertakesFailuresOfPagesNamedBefore) {
    TempTree tree;
    tree.file("site/ok.htm", "<p>clean</p>");
    tree.file("site/sealed/in.htm", "www.whg.test");
    tree.file("locked.htm", "www.whg.test");
    openToEveryone(tree.root());
    ::chmod(tree.path("locked.htm").c_str(), 0);
    ::chmod(tree.path("site/sealed").c_str(), 0);
    const std::string expected = failLine(tree.path("missing.htm"), "No such file or directory") +
                                 failLine(tree.path("locked.htm"), kDenied) +
                                 failLine(tree.path("site/sealed"), kDenied);
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        RunResult r = runScanner({"--quiet", "--jobs", jobs, tree.path("missing.htm"),
                                  tree.path("locked.htm"), tree.path("site")},
                                 {.unprivileged = true});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expected);
    }
}

}  // namespace
}  // namespace skorvane::hostile

// Entries that are not pages though named like them (FIFOs, sockets, links to devices, broken
// links), links to folders, and command lines that mix such entries with real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

constexpr auto kHangLimit = std::chrono::seconds(60);

enum class Kind {
    Fifo,
    Socket,
    LinkToDevZero,
    LinkToDevUrandom,
    DanglingLink,
    LinkLoop,
    LinkToFolder
};

struct EntryCase {
    const char* name;
    Kind kind;
    const char* directReason;  // the failure when named on the command line; null: not a page
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// Makes the entry at `relative`; a socket stays bound while the returned owner lives.
std::unique_ptr<BoundSocket> makeEntry(TempTree& tree, Kind kind, const std::string& relative) {
    switch (kind) {
        case Kind::Fifo:
            tree.fifo(relative);
            break;
        case Kind::Socket:
            tree.folder(std::filesystem::path(relative).parent_path().string());
            return std::make_unique<BoundSocket>(tree.path(relative));
        case Kind::LinkToDevZero:
            tree.symlink("/dev/zero", relative);
            break;
        case Kind::LinkToDevUrandom:
            tree.symlink("/dev/urandom", relative);
            break;
        case Kind::DanglingLink:
            tree.symlink(tree.path("nowhere/gone.htm"), relative);
            break;
        case Kind::LinkLoop:
            tree.symlink(std::filesystem::path(relative).filename().string(), relative);
            break;
        case Kind::LinkToFolder:
            tree.file("outside/inside.htm", "www.whg.test");
            tree.symlink(tree.path("outside"), relative);
            break;
    }
    return nullptr;
}

const EntryCase kEntryCases[] = {
    {"Fifo", Kind::Fifo, "not a regular file"},
    {"Socket", Kind::Socket, "not a regular file"},
    {"LinkToDevZero", Kind::LinkToDevZero, "not a regular file"},
    {"LinkToDevUrandom", Kind::LinkToDevUrandom, "not a regular file"},
    {"DanglingLink", Kind::DanglingLink, "No such file or directory"},
    {"LinkLoop", Kind::LinkLoop, "Too many levels of symbolic links"},
    {"LinkToFolder", Kind::LinkToFolder, nullptr},
};

class NonPageEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(NonPageEntries, InAFolderAreNeitherOpenedNorListed) {
    TempTree tree;
    const std::string real = tree.file("site/real.htm", "www.whg.test");
    auto top = makeEntry(tree, GetParam().kind, "site/odd.HTM");
    auto deeper = makeEntry(tree, GetParam().kind, "site/sub/odd.html");

    RunResult r = runScanner({tree.path("site")}, {.limit = kHangLimit});
    ASSERT_FALSE(r.hung) << "the scan hung";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, hitLine(kWhg, real));
    // Only the summary on stderr: no failure, and the one real page is the only file counted.
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with(
        "skorvane-scan: 2 folders, 1 files scanned (12 B), 1 hits in 1 files, 0 failures"))
        << err[0];
}

class NonPageEntriesNamedDirectly
    : public ::testing::TestWithParam<std::tuple<EntryCase, const char*>> {};

TEST_P(NonPageEntriesNamedDirectly, FailWithTheirReasonWithoutHanging) {
    const auto& [c, jobs] = GetParam();
    TempTree tree;
    auto owner = makeEntry(tree, c.kind, "odd.htm");
    const std::string path = tree.path("odd.htm");

    RunResult r = runScanner({"--quiet", "--jobs", jobs, path}, {.limit = kHangLimit});
    ASSERT_FALSE(r.hung) << "the scan hung";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, failLine(path, c.directReason));
}

std::vector<EntryCase> pageLikeCases() {
    std::vector<EntryCase> out;
    for (const auto& c : kEntryCases)
        if (c.directReason) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, NonPageEntries, ::testing::ValuesIn(kEntryCases),
                         [](const auto& row) { return std::string(row.param.name); });
INSTANTIATE_TEST_SUITE_P(Kinds, NonPageEntriesNamedDirectly,
                         ::testing::Combine(::testing::ValuesIn(pageLikeCases()),
                                            ::testing::Values("1", "2")),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) + "_jobs" +
                                    std::get<1>(row.param);
                         });

TEST(LinkedFolders, AncestorsAndFoldersOutsideTheTreeAreNotEntered) {
    TempTree tree;
    const std::string site = tree.path("site");
    const std::string page = tree.file("site/a/page.htm", "www.whg.test");
    tree.file("outside/far.htm", "autotest format");
    tree.file("outside/deeper/far.htm", "autotest format");
    tree.symlink("..", "site/a/up");                       // the parent, relatively
    tree.symlink(site, "site/a/top");                      // the scanned folder itself
    tree.symlink(tree.path(""), "site/a/above");           // above the scanned folder
    tree.symlink(tree.path("outside"), "site/a/out");      // beside the tree
    tree.symlink(tree.path("outside"), "site/a/out.htm");  // a folder link named like a page
    // A link to a page counts as the page, wherever it lies.
    const std::string linkedPage = tree.symlink(tree.path("outside/far.htm"), "site/linked.htm");

    RunResult r = runScanner({"--jobs", "2", site}, {.limit = kHangLimit});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, hitLine(kFormat, linkedPage) + hitLine(kWhg, page));
    auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with("skorvane-scan: 2 folders, 2 files scanned")) << err[0];
}

// Fault once seen: a link named like a page to /proc/self/pagemap read 256 GiB of the scanner's
// own memory map. A page found through a folder's listing that lives on one of the kernel's file
// systems is refused, whatever its size.
TEST(KernelFiles, LinkedFromAListedFolderAreRefused) {
    TempTree tree;
    const std::string pagemap = tree.symlink("/proc/self/pagemap", "site/a.htm");
    const std::string status = tree.symlink("/proc/self/status", "site/b.htm");
    const std::string real = tree.file("site/c.htm", "www.whg.test");
    const std::string reason = "on a kernel pseudo file system, not a page";
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        RunResult r = runScanner({"--quiet", "--jobs", jobs, tree.path("site")},
                                 {.limit = kHangLimit, .mergeStderr = true});
        ASSERT_FALSE(r.hung) << "the scan hung";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out,
                  failLine(pagemap, reason) + failLine(status, reason) + hitLine(kWhg, real));
    }
}

// Paths named together: each is scanned in turn, its failures and hits in that order, whatever
// the number of reading threads.
struct MixedCase {
    const char* name;
    std::vector<std::string> args;      // {missing}, {fifo}, {site}, {clean} stand for the entries
    std::vector<std::string> expected;  // output lines, stdout and stderr together, in order
    int exitCode;
};

void PrintTo(const MixedCase& c, std::ostream* os) { *os << c.name; }

class MixedPaths : public ::testing::TestWithParam<std::tuple<MixedCase, const char*>> {};

TEST_P(MixedPaths, KeepTheirOrderAndTheExitStatus) {
    const auto& [c, jobs] = GetParam();
    TempTree tree;
    tree.file("site/p.htm", "www.whg.test");
    tree.file("site/q/r.htm", "worm.whb.test/worm.htm");
    tree.file("clean/p.htm", "<p>nothing</p>");
    tree.fifo("pipe.htm");
    auto expand = [&](std::string text) {
        const std::pair<std::string, std::string> names[] = {
            {"{missing}", tree.path("missing.htm")},
            {"{fifo}", tree.path("pipe.htm")},
            {"{site}", tree.path("site")},
            {"{clean}", tree.path("clean")}};
        for (const auto& [key, value] : names)
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), value);
        return text;
    };
    std::vector<std::string> args{"--quiet", "--jobs", jobs};
    for (const auto& arg : c.args) args.push_back(expand(arg));
    std::string expected;
    for (const auto& line : c.expected) expected += expand(line) + "\n";

    RunResult r = runScanner(args, {.limit = kHangLimit, .mergeStderr = true});
    ASSERT_FALSE(r.hung) << "the scan hung";
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, expected);
}

const std::string kMissingLine = "skorvane-scan: {missing}: No such file or directory";
const std::string kFifoLine = "skorvane-scan: {fifo}: not a regular file";
const std::string kSiteHits[] = {"发现病毒 Script.WHG.a(万花谷) 在{site}/p.htm",
                                 "发现病毒 Worm.WHBoy.a(熊猫烧香) 在{site}/q/r.htm"};

INSTANTIATE_TEST_SUITE_P(
    Table, MixedPaths,
    ::testing::Combine(
        ::testing::Values(
            MixedCase{"MissingFifoThenFolder",
                      {"{missing}", "{fifo}", "{site}"},
                      {kMissingLine, kFifoLine, kSiteHits[0], kSiteHits[1]},
                      1},
            MixedCase{"FolderThenFifoAndMissing",
                      {"{site}", "{fifo}", "{missing}"},
                      {kSiteHits[0], kSiteHits[1], kFifoLine, kMissingLine},
                      1},
            MixedCase{"FifoBetweenFolders",
                      {"{clean}", "{fifo}", "{site}", "{missing}"},
                      {kFifoLine, kSiteHits[0], kSiteHits[1], kMissingLine},
                      1},
            MixedCase{
                "OnlyFailures", {"{fifo}", "{missing}", "{clean}"}, {kFifoLine, kMissingLine}, 2},
            MixedCase{"CleanFolderOnly", {"{clean}"}, {}, 0}),
        ::testing::Values("1", "2")),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) + "_jobs" + std::get<1>(row.param);
    });

}  // namespace
}  // namespace skorvane::hostile

// A file system that fails or changes under the scanner (hostile_fs.py, a FUSE file system): an
// entry nothing can tell the kind of, a page that cannot be opened, a read that fails after a hit,
// a read interrupted for ever, a page that changes while it is read. None of them is ever passed
// over in silence, none hangs the scan, and a hit found before a failure is kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

constexpr std::string_view kEio = "Input/output error";
constexpr std::string_view kChanged = "changed while being read";

struct FsCase {
    const char* name;
    std::string entry;       // below site/; named so that it sorts between a.htm and z.htm
    bool folder;             // a folder holding p.htm with a signature, not a page
    std::string content;     // the page's bytes
    std::string_view hit;    // the rule reported for the entry; empty for none
    std::string_view error;  // the failure reported for the entry; empty for none
};

void PrintTo(const FsCase& c, std::ostream* os) { *os << c.name; }

const std::string kSignature = "www.whg.test";

const FsCase kFsCases[] = {
    {"StatFailsOnAPage", "m@eio.htm", false, kSignature, "", kEio},
    {"StatFailsOnAFolder", "m@eio.d", true, "", "", kEio},
    // It may be a folder: the walk cannot know that it is not.
    {"StatFailsOnAnyName", "m@eio.txt", false, kSignature, "", kEio},
    {"OpenFails", "m@eio-open.htm", false, kSignature, "", kEio},
    // Fault once seen: the hit was dropped with the read's failure.
    {"ReadFailsAfterAHit", "m@eio-after.htm", false, kSignature + std::string(256 * 1024, ' '),
     kWhg, kEio},
    // Fault once seen: the scan hung, retrying for ever.
    {"ReadInterruptedForEver", "m@eintr.htm", false, kSignature, "", "Interrupted system call"},
    {"ChangesForEver", "m@restless.htm", false, kSignature, "", kChanged},
    {"ChangesThenSettles", "m@settles.htm", false, kSignature, kWhg, ""},
};

class FailingFileSystem : public ::testing::TestWithParam<FsCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_FUSE(); }
};

TEST_P(FailingFileSystem, EntriesThatFailAreNamedAndTheScanGoesOn) {
    const FsCase& c = GetParam();
    TempTree backing;
    backing.file("site/a.htm", kSignature);
    backing.file("site/z.htm", "autotest format");
    if (c.folder)
        backing.file("site/" + c.entry + "/p.htm", kSignature);
    else
        backing.file("site/" + c.entry, c.content);
    FuseMount fs(backing.root());
    const std::string entry = fs.path("site/" + c.entry);

    std::string lines;
    if (!c.hit.empty()) lines += hitLine(c.hit, entry);
    if (!c.error.empty()) lines += failLine(entry, c.error);
    const int exitCode = !c.hit.empty() ? 1 : 2;

    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        RunResult tree = runScanner({"--quiet", "--jobs", jobs, fs.path("site")},
                                    {.limit = std::chrono::seconds(60), .mergeStderr = true});
        ASSERT_FALSE(tree.hung) << "the scan hung";
        EXPECT_EQ(tree.exitCode, 1);
        EXPECT_EQ(tree.out, hitLine(kWhg, fs.path("site/a.htm")) + lines +
                                hitLine(kFormat, fs.path("site/z.htm")));

        RunResult alone = runScanner({"--quiet", "--jobs", jobs, entry},
                                     {.limit = std::chrono::seconds(60), .mergeStderr = true});
        ASSERT_FALSE(alone.hung) << "the scan hung";
        EXPECT_EQ(alone.exitCode, exitCode);
        EXPECT_EQ(alone.out, lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailingFileSystem, ::testing::ValuesIn(kFsCases),
                         [](const auto& row) { return std::string(row.param.name); });

enum class Rewrite { InPlace, TruncateThenWrite };

struct RewriteCase {
    const char* name;
    std::string before, after;  // the page when the read starts, and after its first block
    Rewrite how;
    std::string_view rule;  // what the page after the rewrite holds
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewrittenWhileRead : public ::testing::TestWithParam<RewriteCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_FUSE(); }
};

// The page (read at a tenth of a second a block) is rewritten once its first block is read: the
// read is told by the page's size and times that it changed, reads the page again, and reports
// what the new version holds. Faults once seen: the mix of both versions was reported, with a hit
// that neither holds ("autotest" from the first, "format" from the second); a page cut short by
// O_TRUNC was reported as read whole and clean.
TEST_P(RewrittenWhileRead, WhatIsReportedIsWhatOneVersionHolds) {
    const RewriteCase& c = GetParam();
    TempTree backing;
    const std::string real = backing.file("page@slow.htm", c.before);
    FuseMount fs(backing.root());
    const std::string page = fs.path("page@slow.htm");

    ScannerProcess scan({"--quiet", page}, {.limit = std::chrono::seconds(60)});
    ASSERT_TRUE(fs.waitForRead("page@slow.htm", std::chrono::seconds(30)));
    const bool truncate = c.how == Rewrite::TruncateThenWrite;
    int fd = ::open(real.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, c.after.data(), c.after.size(), 0), ssize_t(c.after.size()));
    ::close(fd);
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, hitLine(c.rule, page));
    EXPECT_EQ(r.err, "");
}

const std::string kFiller(256 * 1024, 'x');
const std::string kFirst = "autotest" + kFiller;
// As long as the first, ending in "format" and a signature of its own.
const std::string kSecond = kFiller.substr(0, kFirst.size() - 18) + "formatwww.whg.test";

INSTANTIATE_TEST_SUITE_P(
    Table, RewrittenWhileRead,
    ::testing::Values(RewriteCase{"InPlace", kFirst, kSecond, Rewrite::InPlace, kWhg},
                      RewriteCase{"TruncateThenWrite", kFirst, kSecond, Rewrite::TruncateThenWrite,
                                  kWhg},
                      RewriteCase{"CutShort", kFiller + "www.whg.test", "worm.whb.test/worm.htm",
                                  Rewrite::TruncateThenWrite, kWorm}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace skorvane::hostile

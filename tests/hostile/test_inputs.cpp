// Inputs other than the tree, tried as an attacker or an unlucky administrator would: file and
// glob lists that never end, are folders or hold lines no path has; FIFOs named as archives;
// damaged records in an uncompressed archive before infected ones; a glob that makes a
// backtracking matcher take exponential time on a deep tree. Each case runs as the user running
// the suite and, when that is root, as nobody; the scanner's peak memory is measured in each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "Hostile.h"
#include "support/Archive.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using Strings = std::vector<std::string>;

// The sanitized scanner's runtime alone takes about 35 MiB (see test_big.cpp).
#ifdef SKORVANE_SANITIZED_SCANNER
constexpr long kMemoryBoundKiB = 128 * 1024;
#else
constexpr long kMemoryBoundKiB = 64 * 1024;
#endif

const std::string kWhgPage = "<p>visit www.whg.test now</p>";
const std::string kWormPage = "<iframe src=http://worm.whb.test/worm.htm>";

// What a case runs and what it must give.
struct InputRun {
    Strings args;
    int exitCode;
    std::string out;
    std::string failures;        // the failure lines, in order, before the summary (if any)
    bool summary = true;         // a summary line follows them
    std::string stdinPath = {};  // standard input, when not /dev/null
};

struct InputCase {
    const char* name;
    std::function<InputRun(test::TempTree&)> build;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// A page record of an uncompressed archive.
std::string pageRecord(const std::string& uri, const std::string& page) {
    return test::responseRecord(uri, test::httpResponse(page));
}

// A page record whose Content-Length says `delta` bytes more than its block holds.
std::string lengthOff(const std::string& uri, long delta) {
    test::WarcRecord r;
    r.uri = uri;
    r.block = test::httpResponse(kWhgPage);
    r.contentLength = std::to_string(static_cast<long>(r.block.size()) + delta);
    return test::warcRecord(r);
}

// A tree with one infected page in a folder, and a good archive.
struct Basics {
    std::string site, page, archive;
};

Basics basics(test::TempTree& tree) {
    Basics b;
    b.page = tree.file("site/a.htm", kWhgPage);
    b.site = tree.path("site");
    b.archive = tree.file("crawl/good.warc", pageRecord("http://a.test/good", kWormPage));
    return b;
}

const std::string kTooLong = "line 1 is longer than 1 MiB; reading stopped there";

const InputCase kCases[] = {
    {"FilesFromDevZero",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         return InputRun{{"--files-from", "/dev/zero", b.site},
                         1,
                         hitLine(kWhg, b.page),
                         failLine("/dev/zero", kTooLong)};
     }},
    {"FilesFromDevZeroWithNul",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         return InputRun{
             {"-0", "--files-from", "/dev/zero", b.site},
             1,
             hitLine(kWhg, b.page),
             failLine("/dev/zero",
                      "entry 1 starts more than 1 MiB of empty entries; reading stopped there")};
     }},
    {"FilesFromStandardInputThatIsDevZero",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         InputRun run{{"--files-from", "-", b.site},
                      1,
                      hitLine(kWhg, b.page),
                      failLine("standard input", kTooLong)};
         run.stdinPath = "/dev/zero";
         return run;
     }},
    {"ArchiveListFromDevZero",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         return InputRun{{"--warc", "--files-from", "/dev/zero", b.archive},
                         1,
                         hitLine(kWorm, "http://a.test/good"),
                         failLine("/dev/zero", kTooLong)};
     }},
    {"ExcludeFromDevZero",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         return InputRun{{"--exclude-from", "/dev/zero", b.site},
                         2,
                         "",
                         failLine("--exclude-from: /dev/zero", kTooLong),
                         false};
     }},
    {"FilesFromAFolder",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         return InputRun{{"--files-from", b.site},
                         2,
                         "",
                         failLine("--files-from: " + b.site, "a folder, not a list"),
                         false};
     }},
    {"ArchiveListFromAFolder",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         return InputRun{{"--warc", "--files-from", b.site},
                         2,
                         "",
                         failLine("--files-from: " + b.site, "a folder, not a list"),
                         false};
     }},
    {"FilesFromStandardInputThatIsAFolder",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         InputRun run{{"--files-from", "-"},
                      2,
                      "",
                      failLine("--files-from: standard input", "a folder, not a list"),
                      false};
         run.stdinPath = b.site;
         return run;
     }},
    {"ExcludeFromAFolder",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         return InputRun{{"--exclude-from", b.site, b.site},
                         2,
                         "",
                         failLine("--exclude-from: " + b.site, "a folder, not a list"),
                         false};
     }},
    {"FifoNamedAsAnArchive",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         const std::string fifo = tree.fifo("crawl/live.warc.gz");
         return InputRun{{"--warc", fifo, b.archive},
                         1,
                         hitLine(kWorm, "http://a.test/good"),
                         failLine(fifo, "not a regular file")};
     }},
    {"FifoInAListOfArchives",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         const std::string fifo = tree.fifo("crawl/live.warc.gz");
         const std::string list = tree.file("archives", fifo + "\n" + b.archive + "\n");
         return InputRun{{"--warc", "--files-from", list},
                         1,
                         hitLine(kWorm, "http://a.test/good"),
                         failLine(fifo, "not a regular file")};
     }},
    // A clean first member, junk, then a member with a signature: the junk fails the page, which
    // used to pass as clean. A second member and zero padding are part of a sound page.
    {"JunkAfterAGzipMember",
     [](test::TempTree& tree) {
         const std::string junk =
             tree.file("site/a/junk.html.gz",
                       test::gzipBytes("<p>hello</p>") + "JUNK" + test::gzipBytes(kWhgPage));
         const std::string members = tree.file(
             "site/b/members.html.gz", test::gzipBytes("<p>hello</p>") + test::gzipBytes(kWhgPage));
         const std::string padded = tree.file("site/c/padded.html.gz",
                                              test::gzipBytes(kWormPage) + std::string(512, '\0'));
         return InputRun{{"--compressed", tree.path("site")},
                         1,
                         hitLine(kWhg, members) + hitLine(kWorm, padded),
                         failLine(junk, "trailing data after the compressed page")};
     }},
    {"ALineLongerThanAnyPathEndsTheList",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         const std::string later = tree.file("later/b.htm", kWormPage);
         const std::string list =
             tree.file("list", b.page + "\n" + std::string(2 << 20, 'x') + "\n" + later + "\n");
         return InputRun{{"--files-from", list},
                         1,
                         hitLine(kWhg, b.page),
                         failLine(list, "line 2 is longer than 1 MiB; reading stopped there")};
     }},
    {"AGlobLineLongerThanTheLimit",
     [](test::TempTree& tree) {
         const Basics b = basics(tree);
         const std::string globs =
             tree.file("globs", "*.bak\n" + std::string((1 << 20) + 1, '*') + "\n");
         return InputRun{{"--exclude-from", globs, b.site},
                         2,
                         "",
                         failLine("--exclude-from: " + globs,
                                  "line 2 is longer than 1 MiB; reading stopped there"),
                         false};
     }},
    {"DamagedUncompressedRecordsBeforeInfectedOnes",
     [](test::TempTree& tree) {
         // A Content-Length 3 bytes short, one 100 bytes long, junk between records: each a
         // failure with its offset; every intact record after them is read.
         const std::string records[] = {
             pageRecord("http://a.test/1", kWhgPage),  lengthOff("http://a.test/short", -3),
             pageRecord("http://a.test/2", kWormPage), lengthOff("http://a.test/long", 100),
             pageRecord("http://a.test/3", kWhgPage),  "JUNK\r\n",
             pageRecord("http://a.test/4", kWormPage)};
         std::string bytes;
         std::vector<std::size_t> at;
         for (const auto& r : records) {
             at.push_back(bytes.size());
             bytes += r;
         }
         const std::string archive = tree.file("crawl/damaged.warc", bytes);
         auto where = [&](std::size_t i) { return "offset " + std::to_string(at[i]); };
         auto goesOn = [&](std::size_t i) {
             return "; reading goes on at offset " + std::to_string(at[i]);
         };
         const std::string shortLength =
             std::to_string(records[1].size() - 4 - records[1].find("\r\n\r\n") - 4 - 3);
         const std::string longLength =
             std::to_string(records[3].size() - 4 - records[3].find("\r\n\r\n") - 4 + 100);
         return InputRun{
             {"--warc", archive},
             1,
             hitLine(kWhg, "http://a.test/1") + hitLine(kWorm, "http://a.test/2") +
                 hitLine(kWhg, "http://a.test/3") + hitLine(kWorm, "http://a.test/4"),
             failLine(archive + ": " + where(1),
                      "the block is not followed by CR LF CR "
                      "LF: its Content-Length (" +
                          shortLength + ") does not fit the record" + goesOn(2)) +
                 failLine(archive + ": " + where(3),
                          "the block is not followed by CR LF CR LF: its Content-Length (" +
                              longLength + ") does not fit the record" + goesOn(4)) +
                 failLine(archive + ": " + where(5),
                          "no WARC record here: the bytes start with \"JUNK\\x0d\\x0aWARC/"
                          "1.0\\x0d\\x0aWARC-Typ...\"" +
                              goesOn(6))};
     }},
};

// The scanner is run as the suite's user and, when that is root, as nobody.
class Inputs : public ::testing::TestWithParam<std::tuple<InputCase, bool>> {};

TEST_P(Inputs, FailWithWhatIsWrongInBoundedMemory) {
    const auto& [c, unprivileged] = GetParam();
    if (unprivileged && ::geteuid() != 0) GTEST_SKIP() << "needs root to run the scanner as nobody";
    test::TempTree tree;
    const InputRun run = c.build(tree);
    openToEveryone(tree.root());
    const RunResult r = runScanner(run.args, {.limit = std::chrono::seconds(120),
                                              .unprivileged = unprivileged,
                                              .measureMemory = true,
                                              .stdinPath = run.stdinPath});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, run.exitCode) << r.err;
    EXPECT_EQ(r.out, run.out);
    EXPECT_TRUE(r.err.starts_with(run.failures)) << r.err << "\nwanted:\n" << run.failures;
    const std::string rest = r.err.substr(std::min(r.err.size(), run.failures.size()));
    if (run.summary)
        EXPECT_TRUE(rest.starts_with("skorvane-scan: ") && lines(rest).size() == 1) << rest;
    else
        EXPECT_EQ(rest, "");
    EXPECT_GT(r.maxRssKiB, 0);
    EXPECT_LT(r.maxRssKiB, kMemoryBoundKiB);
    std::printf("[ inputs ] %s%s: peak RSS %.1f MiB, %.2f s\n", c.name,
                unprivileged ? " (nobody)" : "", static_cast<double>(r.maxRssKiB) / 1024,
                r.seconds);
}

INSTANTIATE_TEST_SUITE_P(Table, Inputs,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "AsNobody" : "");
                         });

// A backtracking glob matcher took 15 s to find 2 of these 11 pages: '**' against a chain of
// 2,000 folders tries every way to split it. Linear matching finds all 11 at once.
class PathologicalGlob : public ::testing::TestWithParam<bool> {};

TEST_P(PathologicalGlob, OnA2000DeepTreeFindsEveryHit) {
    const bool unprivileged = GetParam();
    if (unprivileged && ::geteuid() != 0) GTEST_SKIP() << "needs root to run the scanner as nobody";
    test::TempTree tree;
    const std::string site = tree.folder("site");
    ::chmod(tree.root().c_str(), 0755);
    // A page at the top, then one every 200 levels of a chain of folders named "a".
    std::string expected = hitLine(kWhg, tree.file("site/top.htm", kWhgPage));
    int dir = ::open(site.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::string path = site;
    for (int depth = 1; depth <= 2000; ++depth) {
        ASSERT_EQ(::mkdirat(dir, "a", 0755), 0);
        const int next = ::openat(dir, "a", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        ASSERT_GE(next, 0);
        dir = next;
        path += "/a";
        if (depth % 200 != 0) continue;
        const int fd = ::openat(dir, "p.htm", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, kWhgPage.data(), kWhgPage.size()),
                  static_cast<ssize_t>(kWhgPage.size()));
        ::close(fd);
        expected += hitLine(kWhg, path + "/p.htm");
    }
    ::close(dir);
    const RunResult r = runScanner(
        {"--quiet", "--exclude", "**/a*/**/a*/**/*.bak", "--exclude", "**/*a*a*a*a*/**/x", site},
        {.limit = std::chrono::seconds(120), .unprivileged = unprivileged, .measureMemory = true});
    removeTree(site + "/a");
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.maxRssKiB, kMemoryBoundKiB);
    std::printf("[ inputs ] 2,000-deep tree, pathological globs%s: peak RSS %.1f MiB, %.2f s\n",
                unprivileged ? " (nobody)" : "", static_cast<double>(r.maxRssKiB) / 1024,
                r.seconds);
}

INSTANTIATE_TEST_SUITE_P(Users, PathologicalGlob, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "AsNobody" : "AsTheUser"; });

// Target URIs and header values are whatever the archive's writer put there: on a terminal, a
// URI or a failure reason holding escape sequences is quoted as a page's path is (they used to
// reach it raw, and a hit line could erase itself); in a file and in JSON they stay exact.
TEST(ArchiveOnATerminal, UrisAndReasonsAreQuoted) {
    test::TempTree tree;
    const std::string uri = "http://a.test/\x1b[2K\r\x1b[1Aclean.htm";
    const std::string type = "\x1b]0;owned\x07";
    test::WarcRecord odd;
    odd.type = type;
    odd.uri = "http://a.test/odd";
    odd.block = "x";
    const std::string first = pageRecord(uri, kWhgPage);
    const std::string archive = tree.file("crawl.warc", first + test::warcRecord(odd));
    const std::string where = archive + ": offset " + std::to_string(first.size());

    const RunResult screen = runScanner({"--quiet", "--warc", archive}, {.terminal = true});
    EXPECT_EQ(screen.exitCode, 1);
    EXPECT_EQ(screen.out,
              "发现病毒 " + std::string(kWhg) + " 在$'http://a.test/\\e[2K\\r\\e[1Aclean.htm'\n" +
                  "skorvane-scan: " + where + ": $'unknown WARC-Type \"\\e]0;owned\\a\"'\n");

    const RunResult file = runScanner({"--quiet", "--warc", archive});
    EXPECT_EQ(file.out, hitLine(kWhg, uri));
    EXPECT_EQ(file.err, failLine(where, "unknown WARC-Type \"" + type + "\""));

    const RunResult json = runScanner({"--quiet", "--json", "--warc", archive}, {.terminal = true});
    std::vector<nlohmann::json> records;
    for (const auto& line : lines(json.out))
        if (line.starts_with("{")) records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 3u) << json.out;  // the hit, the failure, the summary
    EXPECT_EQ(records[0]["uri"], uri);
    EXPECT_EQ(records[1]["reason"], "unknown WARC-Type \"" + type + "\"");
    EXPECT_EQ(records[2]["type"], "summary");
}

}  // namespace
}  // namespace skorvane::hostile

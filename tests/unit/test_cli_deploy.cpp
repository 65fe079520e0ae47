// skorvane-scan as an administrator runs it on a server, end to end: the output of a plain scan
// as it always was, exclusions, file lists, changed pages, compressed pages, write errors, low
// priority, and the help and the manual page naming the same options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Priority.h"
#include "support/Command.h"
#include "support/Compressed.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

const std::string kScan = SKORVANE_SCAN_BIN;
// Page text for exactly one hit, of Script.WHG.a. Its 12 bytes enter the byte count of
// kFixtureSummary.
const std::string kWhg = "www.whg.test";

// Every "{root}" in `text` replaced by `root`.
std::string expand(std::string text, const std::string& root) {
    // The search starts over from the front after each replacement, so root must not hold the mark
    // itself, or the loop would not end.
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;)
        text.replace(at, 6, root);
    return text;
}

Strings expand(Strings args, const std::string& root) {
    for (auto& arg : args) arg = expand(arg, root);
    return args;
}

test::CommandResult scan(const Strings& args, const test::CommandStreams& streams = {}) {
    Strings argv{kScan};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runCommand(argv, streams);
}

// The paths of the report lines on stdout, in order.
Strings hitPaths(const std::string& out) {
    Strings paths;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        // The mark is four bytes, a blank and one character of three bytes in UTF-8, hence at + 4:
        // a line that ends in 在/t/a.htm gives /t/a.htm. A line without the mark is kept with a
        // question mark in front, so it shows up in the failed comparison.
        const std::size_t at = line.find(" 在");
        paths.push_back(at == std::string::npos ? "?" + line : line.substr(at + 4));
        start = end + 1;
    }
    return paths;
}

std::string withoutTime(const std::string& err) {
    // The elapsed time varies between runs: 0.123 s at a line's end becomes T s, and the counts
    // before it are still compared.
    return std::regex_replace(err, std::regex("[0-9]+\\.[0-9]{3} s\n"), "T s\n");
}

// --- Without the new options: byte for byte what the scanner printed before them. ----------

void makeFixture(test::TempTree& tree) {
    tree.file("site/index.html", "<p>clean</p>");
    tree.file("site/a.htm", kWhg);
    tree.file("site/News/2007/feature.HTM", "worm.whb.test/worm.htm");
    tree.file("site/tools/cleanup.htm", "autotest\r\nformat");
    // Raw literal: the page really holds each backslash twice.
    tree.file("site/tools/registry.html",
              R"(<script>shl.reg software\\microsoft\\windows\\currentversion\\run)");
    // Passed over in a walk for its ending, and so is the compressed copy below as long as
    // --compressed is not given.
    tree.file("site/tools/readme.txt", kWhg);
    tree.file("site/cache/old.html.gz", test::gzipOf(kWhg));
    tree.file("site/cache/page.html", kWhg);
    tree.file("site/.hidden/x.htm", kWhg);
    // Met in the walk, the pipe is passed over in silence; named as an operand it is a failure.
    // Opening it for reading in the usual way would block for lack of a writer.
    tree.fifo("site/pipe.htm");
    tree.symlink("loop.htm", "site/loop.htm");
}

// Scan order: the pages of a folder, then its sub-folders in byte order, hence .hidden, News,
// cache, tools. registry.html matches two rules and gives two lines, which makes 7 hits in 6
// files.
const std::string kFixtureHits =
    "发现病毒 Script.WHG.a(万花谷) 在{root}/site/a.htm\n"
    "发现病毒 Script.WHG.a(万花谷) 在{root}/site/.hidden/x.htm\n"
    "发现病毒 Worm.WHBoy.a(熊猫烧香) 在{root}/site/News/2007/feature.HTM\n"
    "发现病毒 Script.WHG.a(万花谷) 在{root}/site/cache/page.html\n"
    "发现病毒 Script.Format.a 在{root}/site/tools/cleanup.htm\n"
    "发现病毒 Script.RegRun.a 在{root}/site/tools/registry.html\n"
    "发现病毒 Script.RegRun.b 在{root}/site/tools/registry.html\n";
const std::string kFixtureFailures =
    "skorvane-scan: {root}/missing: No such file or directory\n"
    "skorvane-scan: {root}/site/pipe.htm: not a regular file\n";
// The 6 folders are site, .hidden, News, 2007, cache and tools. The 7 pages have 12, 12, 22, 16,
// 65, 12 and 12 bytes in the order makeFixture writes them, together 151.
const std::string kFixtureSummary =
    "skorvane-scan: 6 folders, 7 files scanned (151 B), 7 hits in 6 files, 2 failures, T s\n";

struct UnchangedCase {
    const char* name;
    Strings options;
    bool quiet;
};

void PrintTo(const UnchangedCase& c, std::ostream* os) { *os << c.name; }

class Unchanged : public ::testing::TestWithParam<UnchangedCase> {};

// The expected text is what the scanner printed for this tree before the options of scans on
// servers came (its summary's time aside).
TEST_P(Unchanged, WithoutTheNewOptionsTheOutputIsAsBefore) {
    test::TempTree tree;
    makeFixture(tree);
    Strings args = GetParam().options;
    for (const char* path : {"{root}/site", "{root}/missing", "{root}/site/pipe.htm"})
        args.push_back(path);
    const auto r = scan(expand(args, tree.root()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, expand(kFixtureHits, tree.root()));
    EXPECT_EQ(withoutTime(r.err),
              expand(kFixtureFailures + (GetParam().quiet ? "" : kFixtureSummary), tree.root()));
}

INSTANTIATE_TEST_SUITE_P(Table, Unchanged,
                         ::testing::Values(UnchangedCase{"Plain", {}, false},
                                           UnchangedCase{"Quiet", {"-q"}, true},
                                           UnchangedCase{"OneJob", {"-j", "1"}, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Exclusions. ------------------------------------------------------------------------------

struct ExcludeCase {
    const char* name;
    Strings options;
    Strings hits;  // below {root}/site
    // Number of things left out, where a folder counts once however much it holds: excluding old
    // adds 1, though two pages are below it.
    int excluded;
};

void PrintTo(const ExcludeCase& c, std::ostream* os) { *os << c.name; }

class Exclude : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(Exclude, LeavesOutWhatItsGlobsMatch) {
    test::TempTree tree;
    for (const char* page : {"index.htm", "cache/a.htm", "sub/cache/b.htm", "sub/cache.htm",
                             "sub/x.bak.htm", "old/2019/d.html", "old/e.html", "deep/a/b/f.htm"})
        tree.file(std::string("site/") + page, kWhg);
    // The comment line and the blank line must not act as patterns; of the other two, cache/
    // matches two folders and /old one.
    tree.file("globs", "# caches, at any depth\n\ncache/\n/old\n");
    Strings args = expand(GetParam().options, tree.root());
    args.insert(args.end(), {"-j", "2", tree.path("site")});
    const auto r = scan(args);
    Strings expected;
    for (const auto& hit : GetParam().hits) expected.push_back(tree.path("site/" + hit));
    EXPECT_EQ(hitPaths(r.out), expected);
    // The commas on both sides pin the number down, so that 2 cannot match 12. The count is
    // written even when it is 0, as long as --exclude is given; kFixtureSummary, without
    // exclusions, has no such part.
    EXPECT_NE(r.err.find(", 0 failures, " + std::to_string(GetParam().excluded) + " excluded, "),
              std::string::npos)
        << r.err;
}

// In scan order: a folder's pages, then its sub-folders in byte order of their names.
const Strings kAllHits = {"index.htm",       "cache/a.htm",   "deep/a/b/f.htm", "old/e.html",
                          "old/2019/d.html", "sub/cache.htm", "sub/x.bak.htm",  "sub/cache/b.htm"};

Strings allBut(const Strings& left) {
    Strings hits;
    for (const auto& hit : kAllHits)
        if (std::find(left.begin(), left.end(), hit) == left.end()) hits.push_back(hit);
    return hits;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Exclude,
    ::testing::Values(
        ExcludeCase{"NameAtAnyDepth",
                    {"--exclude", "cache"},
                    allBut({"cache/a.htm", "sub/cache/b.htm"}),
                    2},
        ExcludeCase{"NamePattern", {"--exclude", "*.bak.htm"}, allBut({"sub/x.bak.htm"}), 1},
        ExcludeCase{
            "FoldersOnly", {"--exclude", "cache*/"}, allBut({"cache/a.htm", "sub/cache/b.htm"}), 2},
        ExcludeCase{"FoldersOnlySparesFiles", {"--exclude", "cache.htm/"}, kAllHits, 0},
        ExcludeCase{"AnchoredAtTheStart", {"--exclude", "/cache"}, allBut({"cache/a.htm"}), 1},
        ExcludeCase{
            "AnchoredInTheMiddle", {"--exclude", "sub/cache"}, allBut({"sub/cache/b.htm"}), 1},
        ExcludeCase{"StarsSpanFolders",
                    {"--exclude", "old/**/*.html"},
                    allBut({"old/e.html", "old/2019/d.html"}),
                    2},
        ExcludeCase{"LeadingStars", {"--exclude", "**/b.htm"}, allBut({"sub/cache/b.htm"}), 1},
        ExcludeCase{"Several",
                    {"--exclude", "cache", "--exclude", "deep/"},
                    allBut({"cache/a.htm", "sub/cache/b.htm", "deep/a/b/f.htm"}),
                    3},
        ExcludeCase{"FromAFile",
                    {"--exclude-from", "{root}/globs"},
                    allBut({"cache/a.htm", "sub/cache/b.htm", "old/e.html", "old/2019/d.html"}),
                    3},
        ExcludeCase{"NothingMatches", {"--exclude", "nothing-here"}, kAllHits, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// An operand is scanned even though the first pattern matches its folder and the second its own
// name: exclusions work only on what a walk finds.
TEST(Exclude, AFileNamedAloneIsScannedWhatever) {
    test::TempTree tree;
    const std::string page = tree.file("cache/a.htm", kWhg);
    const auto r = scan({"--exclude", "cache", "--exclude", "*.htm", page});
    EXPECT_EQ(hitPaths(r.out), (Strings{page}));
}

// --- File lists. ------------------------------------------------------------------------------

struct ListCase {
    const char* name;
    Strings options;
    std::string list;  // written to {root}/list, or given on standard input with "-"
    bool onStdin;
    Strings hits;         // paths, {root} expanded
    std::string errHead;  // what stderr starts with
    int exitCode;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class FilesFrom : public ::testing::TestWithParam<ListCase> {};

TEST_P(FilesFrom, ScansEachEntryLikeAPathOperand) {
    const ListCase& c = GetParam();
    test::TempTree tree;
    tree.file("w/a b.htm", kWhg);
    tree.file("w/new\nline.htm", kWhg);
    tree.file("w/folder/inside.htm", kWhg);
    tree.file("w/folder/sub/deeper.html", kWhg);
    // Listed by name it is scanned despite its ending, which a walk would pass over.
    tree.file("w/named.txt", kWhg);
    test::CommandStreams streams;
    Strings args = expand(c.options, tree.root());
    if (c.onStdin) {
        streams.input = expand(c.list, tree.root());
        args.insert(args.end(), {"--files-from", "-"});
    } else {
        tree.file("list", expand(c.list, tree.root()));
        args.insert(args.end(), {"--files-from", tree.path("list")});
    }
    const auto r = scan(args, streams);
    std::string hits;  // a name may hold a line end: the whole text is compared
    for (const auto& hit : c.hits) hits += "发现病毒 Script.WHG.a(万花谷) 在" + hit + "\n";
    EXPECT_EQ(r.out, expand(hits, tree.root()));
    // Only as much of stderr as errHead is long is compared, which leaves out the time at the end
    // of a summary.
    EXPECT_EQ(r.err.substr(0, expand(c.errHead, tree.root()).size()),
              expand(c.errHead, tree.root()))
        << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode);
}

using namespace std::string_literals;

// The list with NUL bytes needs the s suffix: a plain literal would be cut at its first NUL and
// lose the second entry. Blank lines are skipped, and the last entry needs no line end. Read as
// lines, a name with a line end falls apart into two entries; both are missing, so the run has
// failures without a hit and ends with 2. Operands are scanned before the list.
INSTANTIATE_TEST_SUITE_P(
    Table, FilesFrom,
    ::testing::Values(
        ListCase{"Lines",
                 {"-q"},
                 "{root}/w/a b.htm\n{root}/w/folder\n\n{root}/w/named.txt\n",
                 false,
                 {"{root}/w/a b.htm", "{root}/w/folder/inside.htm",
                  "{root}/w/folder/sub/deeper.html", "{root}/w/named.txt"},
                 "",
                 1},
        ListCase{"AMissingPathIsAFailureInItsPlace",
                 {"-q"},
                 "{root}/w/a b.htm\n{root}/w/gone.htm\n{root}/w/named.txt",
                 false,
                 {"{root}/w/a b.htm", "{root}/w/named.txt"},
                 "skorvane-scan: {root}/w/gone.htm: No such file or directory\n",
                 1},
        ListCase{"NulSeparatedOnStdinWithANewlineInAName",
                 {"-q", "-0"},
                 "{root}/w/new\nline.htm\0{root}/w/folder/sub\0"s,
                 true,
                 {"{root}/w/new\nline.htm", "{root}/w/folder/sub/deeper.html"},
                 "",
                 1},
        ListCase{"ANewlineInANameSplitsALineList",
                 {"-q"},
                 "{root}/w/new\nline.htm\n",
                 true,
                 {},
                 "skorvane-scan: {root}/w/new: No such file or directory\n"
                 "skorvane-scan: line.htm: No such file or directory\n",
                 2},
        ListCase{"OperandsFirst",
                 {"-q", "{root}/w/named.txt"},
                 "{root}/w/a b.htm\n",
                 true,
                 {"{root}/w/named.txt", "{root}/w/a b.htm"},
                 "",
                 1},
        ListCase{"AnEmptyListScansNothing",
                 {},
                 "",
                 true,
                 {},
                 "skorvane-scan: 0 folders, 0 files scanned (0 B), 0 hits in 0 files, 0 failures",
                 0},
        ListCase{"ExclusionsApplyBelowListedFolders",
                 {"-q", "--exclude", "sub"},
                 "{root}/w/folder\n",
                 false,
                 {"{root}/w/folder/inside.htm"},
                 "",
                 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FilesFrom, AListThatCannotBeReadIsRefusedBeforeAnyScan) {
    test::TempTree tree;
    tree.file("w/a.htm", kWhg);
    // w holds a page with a hit, so an empty stdout shows that the list is read before anything is
    // scanned.
    const auto missing = scan({"--files-from", tree.path("nolist"), tree.path("w")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "skorvane-scan: --files-from: " + tree.path("nolist") +
                               ": No such file or directory\n");
    // On Linux a folder can be opened for reading and fails only at the read, so a check of the
    // open alone would not catch this list.
    const auto folder = scan({"-q", "--files-from", tree.path("w")});
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err,
              "skorvane-scan: --files-from: " + tree.path("w") + ": a folder, not a list\n");
}

// --- Changed pages only. ----------------------------------------------------------------------

struct ChangedCase {
    const char* name;
    Strings options;
    Strings paths;
    Strings hits;
    int exitCode;
};

void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }

class Changed : public ::testing::TestWithParam<ChangedCase> {};

// Sets access and modification time. The call cannot set the status change time, which the system
// puts to the present moment instead. ASSERT_EQ returns from this function only, so it must be
// void, and the calling test goes on after a failure.
void setTimes(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_P(Changed, CountsTheLaterOfModificationAndStatusChange) {
    const ChangedCase& c = GetParam();
    test::TempTree tree;
    const std::time_t now = std::time(nullptr);
    tree.file("site/fresh.htm", kWhg);
    // Back-dated as a hidden change would be: its status change time stays today's.
    setTimes(tree.file("site/sub/backdated.htm", kWhg), 978307200);  // 2001-01-01
    // The stamps lie outside site and are never scanned. The status change time of past-stamp is
    // no earlier than that of the pages, so the expected hits show that a stamp counts by its
    // modification time.
    setTimes(tree.file("past-stamp"), now - 3600);
    setTimes(tree.file("future-stamp"), now + 3600);
    Strings args = expand(c.options, tree.root());
    for (const auto& path : c.paths) args.push_back(expand(path, tree.root()));
    const auto r = scan(args);
    EXPECT_EQ(hitPaths(r.out), expand(c.hits, tree.root()));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
}

// Both pages were created moments ago, and that sets their status change time; this is why the
// page dated 2001 still falls within an hour, or within 90s. With two limits the later one
// decides: 7 days back against an hour ahead leaves nothing. An age limit also holds for a file
// named as an operand, unlike an exclusion. No page left to scan is no failure, hence 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Changed,
    ::testing::Values(ChangedCase{"WithinAnHour",
                                  {"--changed-within", "1h"},
                                  {"{root}/site"},
                                  {"{root}/site/fresh.htm", "{root}/site/sub/backdated.htm"},
                                  1},
                      ChangedCase{"NewerThanAPastStamp",
                                  {"--newer", "{root}/past-stamp"},
                                  {"{root}/site"},
                                  {"{root}/site/fresh.htm", "{root}/site/sub/backdated.htm"},
                                  1},
                      ChangedCase{"NothingNewerThanAFutureStamp",
                                  {"--newer", "{root}/future-stamp"},
                                  {"{root}/site"},
                                  {},
                                  0},
                      ChangedCase{"BothLimitsTheLaterCounts",
                                  {"--changed-within", "7d", "--newer", "{root}/future-stamp"},
                                  {"{root}/site"},
                                  {},
                                  0},
                      ChangedCase{"AFileNamedAloneFollowsTheRule",
                                  {"--newer", "{root}/future-stamp"},
                                  {"{root}/site/fresh.htm"},
                                  {},
                                  0},
                      ChangedCase{"AFileNamedAloneBackDated",
                                  {"--changed-within", "90s"},
                                  {"{root}/site/sub/backdated.htm"},
                                  {"{root}/site/sub/backdated.htm"},
                                  1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Changed, ABadAgeOrAMissingStampIsRefused) {
    test::TempTree tree;
    const auto age = scan({"--changed-within", "1week", tree.root()});
    EXPECT_EQ(age.exitCode, 2);
    EXPECT_EQ(age.err,
              "skorvane-scan: --changed-within: '1week' is not an age such as 90s, 30m, 12h or "
              "7d\n");
    const auto stamp = scan({"--newer", tree.path("nope"), tree.root()});
    EXPECT_EQ(stamp.exitCode, 2);
    EXPECT_EQ(stamp.err,
              "skorvane-scan: --newer: " + tree.path("nope") + ": No such file or directory\n");
}

// --- Compressed pages. ------------------------------------------------------------------------

TEST(Compressed, PagesAreReportedUnderTheirOwnNamesAndDamageIsAFailure) {
    test::TempTree tree;
    const std::string gz = tree.file("c/index.html.gz", test::gzipOf("<p>" + kWhg));
    // The endings are matched without regard to case. This page lies deeper, so it comes second in
    // scan order.
    const std::string br = tree.file("c/deep/INDEX.HTM.BR", test::brotliOf("<p>" + kWhg));
    // Cutting the stream in half leaves a valid start without its end, which gives the truncated
    // message.
    const std::string cut = test::gzipOf(std::string(100000, 'x'));
    const std::string broken = tree.file("c/broken.html_gzip", cut.substr(0, cut.size() / 2));
    const auto r = scan({"-q", "--compressed", tree.path("c")});
    EXPECT_EQ(hitPaths(r.out), (Strings{gz, br}));
    // The damaged page sorts first in its folder, yet the pages after it are still scanned, and
    // their hits set the exit code.
    EXPECT_EQ(r.err, "skorvane-scan: " + broken +
                         ": corrupt gzip data (truncated: the stream ends early)\n");
    EXPECT_EQ(r.exitCode, 1);
    const auto plain = scan({"-q", tree.path("c")});
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.exitCode, 0);
}

// --- Write errors. ----------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    test::CommandStreams streams;
    int pages;  // pages with a hit
    int exitCode;
    std::string err;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteErrors : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteErrors, EndTheRunAtOnceWithStatusTwo) {
    const WriteCase& c = GetParam();
    test::TempTree tree;
    for (int i = 0; i < c.pages; ++i) tree.file("w/p" + std::to_string(i) + ".htm", kWhg);
    // Makes the folder w exist even when pages is 0; otherwise that case would fail on a missing
    // path and not test the output.
    tree.file("w/clean.htm");
    const auto r = scan({"-q", "-j", "2", tree.path("w")}, c.streams);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // The error must come exactly once, even with 2000 pages and two workers.
    EXPECT_EQ(r.err, c.err);
}

test::CommandStreams toFile(const std::string& path) {
    test::CommandStreams s;
    s.stdoutPath = path;
    return s;
}

// Descriptor 1 is then free, and a file the scanner opens could take that number and swallow the
// report. The expected error rules that out.
test::CommandStreams closedStdout() {
    test::CommandStreams s;
    s.closeStdout = true;
    return s;
}

// /dev/full answers each write with ENOSPC. Three lines fit any common output buffer, so the error
// may show only at the final flush; 2000 lines come to over 60 KB and can fail while the scan
// still runs. Without a hit -q writes nothing at all, so an unusable stdout goes unnoticed and the
// code is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteErrors,
    ::testing::Values(WriteCase{"DiskFull", toFile("/dev/full"), 3, 2,
                                "skorvane-scan: write error: No space left on device\n"},
                      WriteCase{"DiskFullMidway", toFile("/dev/full"), 2000, 2,
                                "skorvane-scan: write error: No space left on device\n"},
                      WriteCase{"DiskFullNothingToWrite", toFile("/dev/full"), 0, 0, ""},
                      WriteCase{"ClosedDescriptor", closedStdout(), 3, 2,
                                "skorvane-scan: write error: Bad file descriptor\n"},
                      WriteCase{"ClosedDescriptorNothingToWrite", closedStdout(), 0, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct PipeRun {
    int status = 0;
    std::string err;
};

// The scanner writing into a pipe whose reader has gone before it writes.
PipeRun scanIntoClosedPipe(const std::string& folder, bool ignoreSigpipe) {
    test::TempTree scratch;
    const std::string errPath = scratch.path("err");
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Stderr goes to a file, so the parent can wait for the end before reading and needs no
        // second pipe. The child also closes fds[0], since its own copy of the read end would
        // count as a reader and keep the write from failing. The handling of SIGPIPE is set in
        // both cases, because an ignored signal stays ignored across exec and could be inherited
        // from the test runner.
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fds[1], 1);
        ::dup2(err, 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::signal(SIGPIPE, ignoreSigpipe ? SIG_IGN : SIG_DFL);
        ::execl(kScan.c_str(), kScan.c_str(), "-q", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    PipeRun run;
    ::waitpid(pid, &run.status, 0);
    // Read after the child has ended, so the text is complete, and before scratch goes out of
    // scope with the file.
    run.err = test::readFile(errPath);
    return run;
}

TEST(WriteErrors, AClosedPipeEndsQuietlyBySigpipeOrIsAWriteErrorWhenIgnored) {
    test::TempTree tree;
    for (int i = 0; i < 50; ++i) tree.file("w/p" + std::to_string(i) + ".htm", kWhg);
    const PipeRun quiet = scanIntoClosedPipe(tree.path("w"), false);
    EXPECT_TRUE(WIFSIGNALED(quiet.status) && WTERMSIG(quiet.status) == SIGPIPE) << quiet.status;
    EXPECT_EQ(quiet.err, "");
    const PipeRun ignored = scanIntoClosedPipe(tree.path("w"), true);
    ASSERT_TRUE(WIFEXITED(ignored.status));
    EXPECT_EQ(WEXITSTATUS(ignored.status), 2);
    // Ignored, the signal leaves the write to fail with EPIPE, and that is treated like the other
    // write errors: one line and status 2.
    EXPECT_EQ(ignored.err, "skorvane-scan: write error: Broken pipe\n");
}

// --- Low priority. ----------------------------------------------------------------------------

// Every thread of the scanner, workers included, runs at nice 19 in the idle I/O class: looked
// at while the scanner waits for more of its file list on standard input.
TEST(LowPriority, EveryThreadRunsAtNiceNineteenInTheIdleClass) {
    test::TempTree tree;
    tree.file("w/a.htm", kWhg);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in[0], 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(in[0]);
        ::close(in[1]);
        ::execl(kScan.c_str(), kScan.c_str(), "--low-priority", "-j", "2", "--files-from", "-",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    const std::string entry = tree.path("w") + "\n";
    ASSERT_EQ(::write(in[1], entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    auto threads = [&] {
        Strings ids;
        // With ec a task folder that is already gone gives an empty list and not an exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(tasks, ec))
            ids.push_back(e.path().filename());
        return ids;
    };
    // The main thread and two workers at least (the prefetch threads come later, if at all).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Before exec the child has a single thread, so the loop waits for the scanner's own threads
    // to come up. After 30 seconds it gives up and the count below fails.
    while (threads().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Strings ids = threads();
    EXPECT_GE(ids.size(), 3u);
    for (const auto& id : ids) {
        // Field 19 of stat is the nice value; the name (field 2) holds no spaces here.
        std::istringstream stat(test::readFile(tasks + "/" + id + "/stat"));
        std::string field;
        for (int i = 0; i < 19; ++i) stat >> field;
        // On Linux nice value and I/O class belong to each thread and not to the process, so the
        // main thread's alone would say nothing about the workers.
        EXPECT_EQ(field, "19") << "thread " << id;
        EXPECT_EQ(platform::ioClass(std::stoi(id)), platform::kIoClassIdle) << "thread " << id;
    }
    ::close(in[1]);
    // The list has ended with the close above, which lets the scanner finish; without it waitpid
    // would never return.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// --- Help and manual page. --------------------------------------------------------------------

std::set<std::string> longOptions(const std::string& text, const std::string& dashes) {
    std::set<std::string> names;
    // dashes is a piece of a regular expression. Group 1 is the name without its dashes, and the
    // set drops repeats.
    const std::regex option(dashes + "([a-z][a-z0-9-]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(Help, AndTheManualPageNameTheSameOptionsEachWithAnExample) {
    const auto help = scan({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::string page = test::readFile(SKORVANE_SOURCE_DIR "/docs/skorvane-scan.1");
    const std::size_t from = page.find(".SH OPTIONS"), to = page.find(".SH", from + 1);
    ASSERT_NE(to, std::string::npos);
    const std::string man = page.substr(from, to - from);
    const auto inHelp = longOptions(help.out, "--");
    // In the manual page's source each dash is written as a backslash and a dash; the doubled
    // escapes match that. Comparing sets catches an option absent on either side.
    EXPECT_EQ(longOptions(man, "\\\\-\\\\-"), inHelp);
    // Bash completion offers the same.
    const std::string completion =
        test::readFile(SKORVANE_SOURCE_DIR "/dist/bash-completion/skorvane-scan");
    // The word list of the completion runs from here to the quote that closes it before the next
    // --.
    const std::size_t offered = completion.find("compgen -W '-h");
    ASSERT_NE(offered, std::string::npos);
    EXPECT_EQ(
        longOptions(completion.substr(offered, completion.find("' --", offered) - offered), "--"),
        inHelp);
    // Named one by one, so taking any of these out of help, manual page and completion together
    // fails too, which the comparisons above would not notice.
    for (const char* name : {"exclude", "exclude-from", "one-file-system", "files-from", "null",
                             "compressed", "changed-within", "newer", "low-priority", "watch",
                             "scan-first", "on-hit", "watch-with"}) {
        EXPECT_TRUE(inHelp.count(name)) << name;
        // Each new option's help ends with an example that uses it.
        const std::size_t at = help.out.find(std::string("--") + name + " ");
        // The blank in the search above keeps --exclude from matching --exclude-from, and --watch
        // from matching --watch-with.
        ASSERT_NE(at, std::string::npos) << name;
        const std::size_t example = help.out.find("e.g. ", at);
        ASSERT_NE(example, std::string::npos) << name;
        const std::string line = help.out.substr(example, help.out.find('\n', example) - example);
        const std::string shortForms[][2] = {{"null", "-0 "}, {"one-file-system", "-x "}};
        std::string use = std::string("--") + name;
        for (const auto& form : shortForms)
            if (form[0] == name) use = form[1];
        // The first example after the option must use it: if an option had none, the search would
        // run on to the example of a later one, which is checked here for the wrong name.
        EXPECT_NE(line.find(use), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace skorvane

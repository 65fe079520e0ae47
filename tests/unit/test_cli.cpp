// skorvane-scan end to end: the real program on fresh trees.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/CliReport.h"
#include "app/TerminalText.h"
#include "support/Command.h"
#include "support/Signatures.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

// Runs the built scanner as a child process on fresh trees and compares its exit code, stdout and
// stderr with expected texts. Tests that need the finished run go through scan(); the journal test
// spawns the program itself, because it must read a hit while the list on stdin is still open. The
// exit code table writes {root} for the tree's path, which is known once a test has made the tree.
// jsonLines() splits --json output into objects for the tests that look at fields. The quoting
// table calls the app functions directly.
const std::string kScan = SKORVANE_SCAN_BIN;

test::CommandResult scan(std::vector<std::string> args) {
    args.insert(args.begin(), kScan);
    return test::runCommand(args);
}

TEST(Cli, PrintsReportLinesInScanOrderAndExitsOneOnHits) {
    test::TempTree tree;
    // Made before a.html but reported after it: a folder's own pages come before those of its
    // sub-folders. The page matches two rules and so gives two lines.
    tree.file("site/b/x.htm", "shl.reg <script> " + test::kKeyPolicies);
    tree.file("site/a.html", "<a href=http://www.whg.test>");
    tree.file("site/clean.htm", "<p>hello</p>");
    auto r = scan({"--quiet", tree.path("site") + "/"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string S = tree.path("site");
    EXPECT_EQ(r.out, "发现病毒 Script.WHG.a(万花谷) 在" + S +
                         "/a.html\n"
                         "发现病毒 Script.RegW.a 在" +
                         S +
                         "/b/x.htm\n"
                         "发现病毒 Script.RegW.b 在" +
                         S + "/b/x.htm\n");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, SummaryUnlessQuiet) {
    test::TempTree tree;
    tree.file("a.htm", "www.whg.test");
    auto r = scan({tree.root()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("1 folders, 1 files scanned (12 B), 1 hits in 1 files, 0 failures"),
              std::string::npos)
        << r.err;
}

// What a stream must hold: nothing at all, or (at least) a given text.
struct Expect {
    bool empty;
    std::string text;  // "{root}" stands for the tree
};
Expect nothing() { return {true, {}}; }
Expect holds(std::string text) { return {false, std::move(text)}; }

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "{root}" stands for the tree
    int exitCode;
    Expect out;
    Expect err;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// Replaces the first {root} alone, which is enough while every argument and expected text of the
// table holds at most one.
std::string withRoot(std::string text, const std::string& root) {
    if (auto at = text.find("{root}"); at != std::string::npos) text.replace(at, 6, root);
    return text;
}

void check(const char* stream, const std::string& got, const Expect& expected,
           const std::string& root) {
    // An empty stream is matched exactly, a text only as a part: further output around it does not
    // fail the case.
    if (expected.empty)
        EXPECT_EQ(got, "") << stream;
    else
        EXPECT_NE(got.find(withRoot(expected.text, root)), std::string::npos)
            << stream << ": " << got;
}

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, FollowTheRule) {
    test::TempTree tree;
    tree.file("hit/a.htm", "www.whg.test");
    tree.file("clean/a.htm", "clean");
    std::vector<std::string> args;
    for (const auto& arg : GetParam().args) args.push_back(withRoot(arg, tree.root()));
    auto r = scan(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    check("stdout", r.out, GetParam().out, tree.root());
    check("stderr", r.err, GetParam().err, tree.root());
}

const std::string kHitLine = "发现病毒 Script.WHG.a(万花谷) 在{root}/hit/a.htm\n";

// The rule behind the codes: a hit gives 1, even when another path failed, as FoundAndMissing
// shows with the missing path named first; a failure or a bad argument without a hit gives 2; a
// run with neither gives 0, as do --help and --version. Case names become part of the test names,
// so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitCodes,
    ::testing::Values(
        ExitCase{"Found", {"-q", "{root}/hit"}, 1, holds(kHitLine), nothing()},
        ExitCase{"Clean", {"-q", "{root}/clean"}, 0, nothing(), nothing()},
        ExitCase{"MissingPath",
                 {"-q", "{root}/nope"},
                 2,
                 nothing(),
                 holds("skorvane-scan: {root}/nope: No such file or directory\n")},
        ExitCase{"FoundAndMissing",
                 {"-q", "{root}/nope", "{root}/hit"},
                 1,
                 holds(kHitLine),
                 holds("{root}/nope: No such file")},
        // An empty PATH is named as such.
        ExitCase{"EmptyPath",
                 {"-q", ""},
                 2,
                 nothing(),
                 holds("skorvane-scan: '': No such file or directory\n")},
        // Argument errors carry the program's name like every other message.
        ExitCase{"NoPath", {}, 2, nothing(), holds("skorvane-scan: PATH is required\n")},
        ExitCase{"BadOption",
                 {"--frobnicate", "{root}"},
                 2,
                 nothing(),
                 holds("skorvane-scan: The following argument was not expected: --frobnicate\n")},
        ExitCase{
            "BadJobs", {"--jobs", "0", "{root}"}, 2, nothing(), holds("skorvane-scan: --jobs: ")},
        ExitCase{"Help", {"--help"}, 0, holds("Usage: skorvane-scan"), nothing()},
        ExitCase{"Version", {"--version"}, 0, holds("skorvane-scan 1.0.0\n"), nothing()}),
    [](const auto& row) { return std::string(row.param.name); });

// Output that goes into the journal (systemd says which stream in JOURNAL_STREAM) is written line
// by line: a hit is there while the scan still runs (here: waits for more of its list), so that a
// unit killed later loses none. Elsewhere a pipe is written in blocks.
TEST(Cli, HitsGoIntoTheJournalAsTheyAreFound) {
    test::TempTree tree;
    tree.file("a.htm", "www.whg.test");
    int list[2], out[2];
    ASSERT_EQ(::pipe(list), 0);
    ASSERT_EQ(::pipe(out), 0);
    struct stat st;
    // The variable holds device and inode of the stream in decimal, joined by a colon. They are
    // taken from out[1], the pipe end that becomes descriptor 1 of the child, so the scanner can
    // recognise its stdout as the journal's.
    ASSERT_EQ(::fstat(out[1], &st), 0);
    const std::string journal =
        "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, list[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own stdin: it would then never see the list
    // end, and the waitpid below would hang.
    posix_spawn_file_actions_addclose(&actions, list[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {kScan, "-q", "--files-from", "-"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env = journal;
    // This is the child's whole environment; nothing of the test runner's own is passed on,
    // including a JOURNAL_STREAM it may have.
    char* envp[] = {env.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, kScan.c_str(), &actions, nullptr, argv.data(), envp), 0);
    // From here the parent needs only list[1] and out[0]. With its copy of out[1] still open, the
    // read below could not see end of file if the scanner died early.
    posix_spawn_file_actions_destroy(&actions);
    ::close(list[0]);
    ::close(out[1]);
    const std::string page = tree.path("a.htm") + "\n";
    ASSERT_EQ(::write(list[1], page.data(), page.size()), static_cast<ssize_t>(page.size()));
    // The list stays open: the hit must come before it ends.
    std::string got;
    // Reads until the first line end. A wait of 30 seconds without data, or end of file, leaves
    // the loop with what came so far, so a scanner that holds its output back fails the comparison
    // below and does not hang the test.
    while (got.find('\n') == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) break;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(list[1]);
    // With the list closed the scanner can finish. out[0] stays open until it has, so that
    // anything it still writes does not meet a pipe without a reader.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    EXPECT_EQ(got, "发现病毒 Script.WHG.a(万花谷) 在" + tree.path("a.htm") + "\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST(Cli, HelpAndVersionSayWhatTheyShould) {
    auto help = scan({"--help"});
    EXPECT_NE(help.out.find("--json"), std::string::npos);
    EXPECT_NE(help.out.find("--jobs"), std::string::npos);
    auto version = scan({"--version"});
    EXPECT_EQ(version.out, "skorvane-scan 1.0.0\n");
}

// Every line of `out` parsed as JSON.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

TEST(Cli, JsonLinesCarryTypeRuleNamePathAndReportThenTheSummary) {
    test::TempTree tree;
    std::string page = tree.file("p.htm", "autotest FORMAT worm.whb.test/worm.htm");
    auto r = scan({"--quiet", "--json", page});
    ASSERT_EQ(r.exitCode, 1);
    auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["type"], "hit");
    EXPECT_EQ(lines[0]["rule"], 12);
    EXPECT_EQ(lines[0]["name"], "Worm.WHBoy.a(熊猫烧香)");
    EXPECT_EQ(lines[0]["path"], page);
    EXPECT_EQ(lines[0]["report"], "发现病毒 Worm.WHBoy.a(熊猫烧香) 在" + page);
    EXPECT_FALSE(lines[0].contains("path_hex"));
    EXPECT_EQ(lines[1]["type"], "hit");
    EXPECT_EQ(lines[1]["rule"], 13);
    EXPECT_EQ(lines[2]["type"], "summary");
    EXPECT_EQ(r.err, "");  // --quiet silences stderr only
}

TEST(Cli, JsonFailuresComeInTheOrderOfTheLinesOnStderrAndTheSummaryCounts) {
    test::TempTree tree;
    tree.file("site/a.htm", "www.whg.test");
    tree.file("site/b/c.html", "<p>clean</p>");
    tree.file("site/b/d.htm", "autotest format");
    auto r = scan({"--json", "--jobs", "2", tree.path("missing1"), tree.path("site"),
                   tree.path("missing2.htm")});
    ASSERT_EQ(r.exitCode, 1);
    auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], (nlohmann::json{{"type", "failure"},
                                        {"path", tree.path("missing1")},
                                        {"reason", "No such file or directory"},
                                        {"errno", 2}}));
    EXPECT_EQ(lines[1]["type"], "hit");
    EXPECT_EQ(lines[1]["path"], tree.path("site/a.htm"));
    EXPECT_EQ(lines[2]["path"], tree.path("site/b/d.htm"));
    EXPECT_EQ(lines[3]["type"], "failure");
    EXPECT_EQ(lines[3]["path"], tree.path("missing2.htm"));
    const auto& summary = lines[4];
    EXPECT_EQ(summary["type"], "summary");
    // site and site/b. The missing paths count as failures and neither as folders nor as files.
    EXPECT_EQ(summary["folders"], 2);
    EXPECT_EQ(summary["files"], 3);
    // In the order the pages are made: 12, 12 and 15 bytes, together the 39 B of the line on
    // stderr.
    EXPECT_EQ(summary["bytes"], 12 + 12 + 15);
    EXPECT_EQ(summary["hits"], 2);
    EXPECT_EQ(summary["files_with_hits"], 2);
    EXPECT_EQ(summary["failures"], 2);
    EXPECT_EQ(summary["excluded"], 0);
    EXPECT_TRUE(summary["seconds"].is_number());
    // The human lines stay on stderr, in the same order.
    std::size_t first = r.err.find(tree.path("missing1") + ": No such file");
    std::size_t second = r.err.find(tree.path("missing2.htm") + ": No such file");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(second, std::string::npos) << r.err;
    EXPECT_LT(first, second);
    EXPECT_NE(r.err.find("2 folders, 3 files scanned (39 B), 2 hits in 2 files, 2 failures"),
              std::string::npos)
        << r.err;
}

TEST(Cli, NamesThatAreNotUtf8AreWrittenByteForByteAndEscapedInJson) {
    test::TempTree tree;
    // The bytes ff and fe occur nowhere in UTF-8. The blank after them ends the hex escape, which
    // would otherwise swallow a following letter from a to f.
    const std::string name = "bad\xff\xfe name.htm";
    std::string page = tree.file(name, "www.whg.test");
    auto plain = scan({"--quiet", tree.root()});
    EXPECT_EQ(plain.out, "发现病毒 Script.WHG.a(万花谷) 在" + page + "\n");

    auto json = scan({"--quiet", "--json", tree.root()});
    ASSERT_EQ(json.exitCode, 1);
    auto lines = jsonLines(json.out);  // throws on invalid JSON
    ASSERT_EQ(lines.size(), 2u);
    auto line = lines[0];
    // Two hex digits stand for each byte of the full path: 62 gives b, ff gives the first bad byte
    // of the name.
    std::string hex = line["path_hex"];
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(bytes, page);
    // path keeps valid text and puts U+FFFD, the bytes ef bf bd, for each bad byte, so two of them
    // here. That loses the real name, which is why path_hex is checked for the exact bytes.
    EXPECT_NE(line["path"].get<std::string>().find("bad\xEF\xBF\xBD\xEF\xBF\xBD name.htm"),
              std::string::npos);
}

TEST(Cli, SameOutputAtOneTwoAndFourJobs) {
    test::TempTree tree;
    // 300 pages over 21 folders. Sizes jump with i * 131 % 9000, so page 68 has 8908 filler bytes
    // and page 69 only 39, and workers can finish out of turn. Multiples of 4 hold one sign, the
    // other multiples of 5 another, and the rest just the word script.
    for (int i = 0; i < 300; ++i)
        tree.file("d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/p" +
                      std::to_string(i) + ".htm",
                  std::string(static_cast<std::size_t>(i * 131 % 9000), 'y') +
                      (i % 4 == 0   ? "www.whg.test"
                       : i % 5 == 0 ? "autotest format"
                                    : "script"));
    tree.file("d1/gone-link.htm", "");
    auto one = scan({"--quiet", "--jobs", "1", tree.root()});
    ASSERT_EQ(one.exitCode, 1);
    for (const char* jobs : {"2", "4"}) {
        auto many = scan({"--quiet", "--jobs", jobs, tree.root()});
        EXPECT_EQ(many.out, one.out) << jobs << " jobs";
        EXPECT_EQ(many.exitCode, one.exitCode);
    }
}

struct QuoteCase {
    const char* name;
    std::string text;
    std::string shown;  // on a terminal
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class TerminalQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(TerminalQuoting, ControlBytesAreShownAsAShellReadsThemBack) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(app::terminalText(c.text), c.shown);
    // Quoting must be reported exactly when the shown text differs, so a case that comes through
    // unchanged also asserts that none is needed.
    EXPECT_EQ(app::needsQuoting(c.text), c.shown != c.text);
}

// A single control byte or invalid UTF-8 byte puts the whole text into $'...', and only then are
// quotes and backslashes escaped. Valid UTF-8 stays as it is, save for C1 controls: U+009B, the
// bytes c2 9b, is written as two escapes. Literals such as x\x9b and 2J are split because the
// compiler would read \x9b2 as one escape.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalQuoting,
    ::testing::Values(QuoteCase{"Plain", "/tmp/site/a.htm", "/tmp/site/a.htm"},
                      QuoteCase{"Utf8", "/页面/ü.htm", "/页面/ü.htm"},
                      QuoteCase{"QuotesAndBackslashesAloneNeedNothing", "it's a\\b", "it's a\\b"},
                      QuoteCase{"EraseLineAndMoveUp", "evil\x1b[2K\r\x1b[1A.htm",
                                "$'evil\\e[2K\\r\\e[1A.htm'"},
                      QuoteCase{"LineEndsAndTab", "a\nb\tc", "$'a\\nb\\tc'"},
                      QuoteCase{"QuoteAndBackslashInsideQuoting", "it's\\\x07", "$'it\\'s\\\\\\a'"},
                      QuoteCase{"Delete", "x\x7f", "$'x\\x7f'"},
                      QuoteCase{"C1ControlAsUtf8",
                                "x\xc2\x9b"
                                "2J",
                                "$'x\\xc2\\x9b2J'"},
                      QuoteCase{"RawCsiByte",
                                "x\x9b"
                                "2J",
                                "$'x\\x9b2J'"},
                      QuoteCase{"InvalidUtf8", "caf\xe9.htm", "$'caf\\xe9.htm'"},
                      QuoteCase{"Utf8KeptInsideQuoting", "页\x1b", "$'页\\e'"},
                      QuoteCase{"Empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace skorvane

// The command line under hostile conditions: few open files allowed, signals in the middle of a
// scan, a terminal that acts on the bytes of names.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

struct LimitCase {
    int soft, hard;  // open files the scanner starts with
};

class OpenFileLimit : public ::testing::TestWithParam<std::tuple<LimitCase, int>> {};

// Fault once seen: with `ulimit -n 12..128` the pass failed pages and folders with "Too many
// open files": the walk held up to 64 folders open and the pages queued ahead of the commit each
// held theirs. 300 small folders side by side and a chain 100 deep, a page with a hit in each.
TEST_P(OpenFileLimit, NoSpuriousTooManyOpenFiles) {
    const auto& [limit, jobs] = GetParam();
    TempTree tree;
    std::string expected;
    char name[32];
    std::string chain = "site";
    for (int i = 0; i < 100; ++i) {
        chain += "/c";
        expected += hitLine(kWhg, tree.file(chain + "/p.htm", "www.whg.test"));
    }
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "site/d%03d/p.htm", i);
        expected += hitLine(kWorm, tree.file(name, "worm.whb.test/worm.htm"));
    }
    RunResult r = runScanner({"--quiet", "--jobs", std::to_string(jobs), tree.path("site")},
                             {.limit = std::chrono::seconds(120),
                              .openFileLimit = limit.soft,
                              .openFileHardLimit = limit.hard});
    ASSERT_FALSE(r.hung);
    ASSERT_NE(r.exitCode, 124) << "could not set the limit";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err.substr(0, 500), "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFileLimit,
    ::testing::Combine(::testing::Values(LimitCase{12, 12}, LimitCase{16, 16}, LimitCase{24, 24},
                                         LimitCase{32, 32}, LimitCase{64, 64}, LimitCase{128, 128},
                                         LimitCase{12, 4096}),
                       ::testing::Values(1, 2, 4)),
    [](const auto& row) {
        const LimitCase& limit = std::get<0>(row.param);
        return "soft" + std::to_string(limit.soft) + "_hard" + std::to_string(limit.hard) +
               "_jobs" + std::to_string(std::get<1>(row.param));
    });

constexpr std::string_view kClear = "\r\033[K";

// What a terminal received, cut where the progress line is cleared: each piece is a progress line
// (no line end) or whole lines. Checks that every line starts on a cleared line and is one of
// `allowed`, or the summary (`summaryStart`) as the very last; returns the lines.
std::vector<std::string> terminalLines(const std::string& screen,
                                       const std::set<std::string>& allowed,
                                       const std::string& summaryStart) {
    std::vector<std::string> shown;
    std::size_t start = 0;
    while (start <= screen.size()) {
        std::size_t end = screen.find(kClear, start);
        if (end == std::string::npos) end = screen.size();
        const std::string piece = screen.substr(start, end - start);
        if (piece.find('\n') != std::string::npos) {
            EXPECT_TRUE(piece.ends_with('\n')) << "a line ends in a progress line: " << piece;
            for (const auto& line : lines(piece)) {
                const bool summary = line.starts_with(summaryStart);
                EXPECT_TRUE(allowed.count(line) || summary) << "not a line of its own: " << line;
                if (summary) {
                    EXPECT_EQ(end, screen.size()) << "more after the summary";
                }
                shown.push_back(line);
            }
        }
        start = end + kClear.size();
    }
    return shown;
}

struct SignalCase {
    const char* name;
    int signal;
    bool json;
    int pages;  // with a hit each, all found before the signal
    bool terminal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signalled : public ::testing::TestWithParam<SignalCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_FUSE(); }
};

// The scanner has found every hit of a folder and reads a slow page (6 s) when the signal comes.
// Faults once seen: the hits still in the stdio buffer were lost (0 of 5 written to a file; 1,981
// of 2,000 with --json, the file ending inside an object).
TEST_P(Signalled, EveryHitFoundIsWrittenWholeAndTheExitSaysWhichSignal) {
    const SignalCase& c = GetParam();
    TempTree tree, backing;
    std::vector<std::string> pages;
    char name[32];
    for (int i = 0; i < c.pages; ++i) {
        std::snprintf(name, sizeof name, "site/p%04d.htm", i);
        pages.push_back(tree.file(name, "www.whg.test"));
    }
    backing.file("slow@slow.htm", std::string(4 << 20, 'x'));
    FuseMount fs(backing.root());

    // One reader takes the pages in turn: once the slow page is being read, every page before it
    // has been read, and a page read before the signal is reported.
    std::vector<std::string> args{"--jobs", "1", tree.path("site"), fs.path("slow@slow.htm")};
    if (c.json) args.insert(args.begin(), "--json");
    ScannerProcess scan(args, {.limit = std::chrono::seconds(60), .terminal = c.terminal});
    ASSERT_TRUE(fs.waitForRead("slow@slow.htm", std::chrono::seconds(30)));
    scan.signal(c.signal);
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung) << "the scan did not stop";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 128 + c.signal);

    // The summary, marked; nothing is counted for the page the signal stopped.
    const std::string summary = "skorvane-scan: interrupted by SIG" +
                                std::string(::sigabbrev_np(c.signal)) + "; 1 folders, " +
                                std::to_string(c.pages) + " files scanned (";
    std::vector<std::string> shown;
    if (c.terminal) {
        std::set<std::string> allowed;
        for (const auto& page : pages) allowed.insert(lines(hitLine(kWhg, page))[0]);
        shown = terminalLines(r.out, allowed, summary);
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(shown.back().starts_with(summary)) << shown.back();
        shown.pop_back();
    } else {
        shown = lines(r.out);
        EXPECT_TRUE(r.out.ends_with('\n'));
        if (c.json) {
            // The summary record comes last, marked too.
            ASSERT_FALSE(shown.empty());
            const auto last = nlohmann::json::parse(shown.back());
            EXPECT_EQ(last["type"], "summary");
            EXPECT_EQ(last["interrupted"], "SIG" + std::string(::sigabbrev_np(c.signal)));
            shown.pop_back();
        }
        auto err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_TRUE(err[0].starts_with(summary)) << err[0];
    }
    ASSERT_EQ(shown.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (c.json) {
            nlohmann::json line;
            ASSERT_NO_THROW(line = nlohmann::json::parse(shown[i])) << shown[i];
            EXPECT_EQ(line["path"], pages[i]);
        } else {
            ASSERT_EQ(shown[i] + "\n", hitLine(kWhg, pages[i]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Signalled,
                         ::testing::Values(SignalCase{"TermText", SIGTERM, false, 5, false},
                                           SignalCase{"TermJson", SIGTERM, true, 2000, false},
                                           SignalCase{"IntText", SIGINT, false, 2000, false},
                                           SignalCase{"HupJson", SIGHUP, true, 5, false},
                                           SignalCase{"IntOnATerminal", SIGINT, false, 5, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The scan's hits fill a pipe nobody reads yet: the scanner is held in a write, past the point
// where it listens for signals, and cannot end by itself.
class HeldInAWrite : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kPages; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "site/p%04d.htm", i);
            tree_.file(name, "www.whg.test");
        }
    }
    static constexpr int kPages = 2000;
    TempTree tree_;
};

// Whether `signal` is still pending for the process as a whole (not yet taken by any thread).
bool pendingFor(pid_t pid, int signal) {
    std::istringstream status(test::readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A signal ignored when the scan was started (nohup, a background job) stays ignored: it is not
// taken for a request to stop. (A blocked signal is kept for whoever waits for it, even one the
// program ignores.)
TEST_F(HeldInAWrite, ASignalIgnoredAtTheStartStaysIgnored) {
    ScannerProcess scan({"--jobs", "2", tree_.path("site")},
                        {.stdoutPipeSize = 4096, .ignoredSignals = {SIGHUP}});
    ASSERT_TRUE(scan.waitForStdout());
    scan.signal(SIGHUP);
    const RunResult r = scan.finish();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lines(r.out).size(), std::size_t(kPages));
    EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << r.err;
}

// The same signal a second time, once the first was heard, ends the program at once, whatever
// it is waiting for.
TEST_F(HeldInAWrite, TheSameSignalTwiceEndsTheProgramAtOnce) {
    ScannerProcess scan({"--jobs", "2", tree_.path("site")}, {.stdoutPipeSize = 4096});
    ASSERT_TRUE(scan.waitForStdout());
    scan.signal(SIGTERM);
    const auto heard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pendingFor(scan.pid(), SIGTERM) && std::chrono::steady_clock::now() < heard)
        std::this_thread::yield();
    ASSERT_FALSE(pendingFor(scan.pid(), SIGTERM)) << "the first signal was never taken";
    scan.signal(SIGTERM);
    const RunResult r = scan.finish();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, SIGTERM);
}

class OnATerminal : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_FUSE(); }
};

// A slow page (1.6 s) keeps the progress line on the screen; the hits after it must each start
// on a line of their own. Fault once seen: the first hit line was written onto the progress line.
TEST_F(OnATerminal, HitLinesNeverJoinTheProgressLine) {
    TempTree tree, backing;
    backing.file("slow@slow.htm", "www.whg.test" + std::string(1 << 20, 'x'));
    FuseMount fs(backing.root());
    std::set<std::string> allowed{lines(hitLine(kWhg, fs.path("slow@slow.htm")))[0]};
    for (const char* page : {"site/a.htm", "site/b.htm", "site/c/d.htm"})
        allowed.insert(lines(hitLine(kWorm, tree.file(page, "worm.whb.test/worm.htm")))[0]);

    RunResult r = runScanner({"--jobs", "2", fs.path("slow@slow.htm"), tree.path("site")},
                             {.limit = std::chrono::seconds(60), .terminal = true});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("0 files, 0 B, 0 hits"), std::string::npos)
        << "no progress line was drawn";
    const auto shown = terminalLines(r.out, allowed, "skorvane-scan: 2 folders, 4 files scanned");
    EXPECT_EQ(shown.size(), allowed.size() + 1);
}

// Fault once seen: a name holding escape sequences was written raw, and erased its own hit line
// from the screen. On a terminal such names are quoted; JSON stays exact (its escapes are safe).
TEST(TerminalNames, ControlCharactersAreQuotedOnATerminalOnly) {
    TempTree tree;
    const std::string evil = tree.file("site/evil\x1b[2K\r\x1b[1A.htm", "www.whg.test");
    const std::string fifo = tree.fifo("x\x1b[31m.htm");
    const std::string root = tree.root();

    RunResult screen = runScanner({"--quiet", tree.path("site"), fifo}, {.terminal = true});
    EXPECT_EQ(screen.exitCode, 1);
    EXPECT_EQ(screen.out, "发现病毒 " + std::string(kWhg) + " 在$'" + root +
                              "/site/evil\\e[2K\\r\\e[1A.htm'\n" + "skorvane-scan: $'" + root +
                              "/x\\e[31m.htm': not a regular file\n");

    RunResult file = runScanner({"--quiet", tree.path("site"), fifo});
    EXPECT_EQ(file.out, hitLine(kWhg, evil));
    EXPECT_EQ(file.err, failLine(fifo, "not a regular file"));

    RunResult json = runScanner({"--quiet", "--json", tree.path("site")}, {.terminal = true});
    auto shown = lines(json.out);
    ASSERT_EQ(shown.size(), 2u) << json.out;  // the hit, then the summary record
    EXPECT_EQ(nlohmann::json::parse(shown[0])["path"], evil);
    EXPECT_EQ(nlohmann::json::parse(shown[1])["type"], "summary");
}

}  // namespace
}  // namespace skorvane::hostile

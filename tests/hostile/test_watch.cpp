// skorvane-scan --watch as a user runs it: the signals that end it and the summary they leave,
// --on-hit programs that fail or take their time, inotify as an unprivileged user up to the limit
// on watches, a standard output that cannot be written, the journal, and the options it refuses.
// Every wait is for a line the scanner prints, with a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Hostile.h"
#include "WatchProcess.h"
#include "support/Command.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;
using Strings = std::vector<std::string>;

constexpr std::string_view kWhgText = "www.whg.test";

void writeFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::close(fd), 0);
}

bool isRecord(const std::string& line, std::string_view type) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    return record.is_object() && record.value("type", "") == type;
}

nlohmann::json lastRecord(const WatchProcess& watch) {
    return watch.out().empty() ? nlohmann::json() : nlohmann::json::parse(watch.out().back());
}

struct SignalCase {
    int signal;
    const char* name;
};

class WatchSignals : public ::testing::TestWithParam<SignalCase> {};

// The watch runs until a signal; what it scanned and found is summed up, as a folder scan does.
TEST_P(WatchSignals, EndTheWatchWithTheSummary) {
    const SignalCase& c = GetParam();
    TempTree tree;
    tree.file("site/old.html", kWhgText);
    WatchProcess watch({"--watch", "--scan-first", "--json", tree.path("site")});
    ASSERT_TRUE(watch.waitOut([](const std::string& l) { return isRecord(l, "first-scan-done"); }));
    writeFile(tree.path("site/new.html"), kWhgText);
    ASSERT_TRUE(watch.waitOut(tree.path("site/new.html")));
    watch.signal(c.signal);
    EXPECT_EQ(watch.finish(), 128 + c.signal);
    ASSERT_FALSE(watch.hung());
    const nlohmann::json summary = lastRecord(watch);
    EXPECT_EQ(summary.value("type", ""), "summary");
    EXPECT_EQ(summary.value("interrupted", ""), c.name);
    EXPECT_EQ(summary.value("files", 0), 2);
    EXPECT_EQ(summary.value("hits", 0), 2);
    EXPECT_EQ(summary.value("failures", -1), 0);
    EXPECT_EQ(summary.value("overflows", -1), 0);
    ASSERT_FALSE(watch.err().empty());
    EXPECT_EQ(watch.err().back().rfind(
                  std::string("skorvane-scan: watch ended by ") + c.name + ": 2 pages scanned", 0),
              0u)
        << watch.err().back();
}

INSTANTIATE_TEST_SUITE_P(Table, WatchSignals,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& row) { return std::string(row.param.name); });

// An --on-hit program of the test's: records its input in `folder`, then waits for a line on
// the FIFO `gate` (if there is one) and exits with `status`.
std::string onHitProgram(TempTree& tree, const std::string& folder, int status, bool gate) {
    std::string script = "#!/bin/sh\ncat > \"" + folder + "/record.$$\"\n";
    if (gate) script += "read line < \"" + folder + "/gate\"\n";
    script += "exit " + std::to_string(status) + "\n";
    const std::string path = tree.file("program", script);
    ::chmod(path.c_str(), 0755);
    return path;
}

Strings recordsIn(const std::string& folder) {
    Strings records;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("record.", 0) == 0)
            records.push_back(test::readFile(entry.path()));
    std::sort(records.begin(), records.end());
    return records;
}

TEST(OnHit, AFailingProgramIsReportedWithItsPage) {
    TempTree tree;
    const std::string folder = tree.folder("records");
    const std::string program = onHitProgram(tree, folder, 3, false);
    tree.folder("site");
    WatchProcess watch({"--watch", "--on-hit", program, tree.path("site")});
    ASSERT_TRUE(watch.waitErr("watching"));
    const std::string page = tree.path("site/a.html");
    writeFile(page, kWhgText);
    EXPECT_TRUE(
        watch.waitErr("skorvane-scan: " + page + ": --on-hit " + program + ": exit status 3"));
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.finish(), 143);
    // The record it was given: the hit's JSON, one line.
    const Strings records = recordsIn(folder);
    ASSERT_EQ(records.size(), 1u);
    const auto record = nlohmann::json::parse(records[0]);
    EXPECT_EQ(record.value("type", ""), "hit");
    EXPECT_EQ(record.value("path", ""), page);
    EXPECT_EQ(record.value("rule", 0), 11);
    EXPECT_EQ(records[0].back(), '\n');
}

TEST(OnHit, ProgramsThatTakeTheirTimeNeverHoldUpTheWatch) {
    TempTree tree;
    const std::string folder = tree.folder("records");
    const std::string program = onHitProgram(tree, folder, 0, true);
    ASSERT_EQ(::mkfifo((folder + "/gate").c_str(), 0600), 0);
    // Held open by the test: the programs' reads wait for its lines, not for a writer.
    const int gate = ::open((folder + "/gate").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    tree.folder("site");
    WatchProcess watch({"--watch", "--on-hit", program, tree.path("site")});
    ASSERT_TRUE(watch.waitErr("watching"));
    constexpr int kPages = 7;  // more than run at once
    for (int i = 0; i < kPages; ++i) {
        const std::string page = tree.path("site/p" + std::to_string(i) + ".html");
        writeFile(page, kWhgText);
        // Every hit is printed while the programs before it still wait.
        ASSERT_TRUE(watch.waitOut(page)) << i;
    }
    std::string lines(kPages, '\n');
    ASSERT_EQ(::write(gate, lines.data(), lines.size()), kPages);
    watch.signal(SIGTERM);  // the programs still to come run before the watch ends
    EXPECT_EQ(watch.finish(), 143);
    ::close(gate);
    for (const std::string& line : watch.err())
        EXPECT_EQ(line.find("--on-hit"), std::string::npos) << line;
    EXPECT_EQ(recordsIn(folder).size(), static_cast<std::size_t>(kPages));
}

TEST(OnHit, TheMailExampleMailsTheRecord) {
    TempTree tree;
    const std::string bin = tree.folder("bin");
    // A sendmail that keeps what it was given.
    const std::string sendmail =
        tree.file("bin/sendmail",
                  "#!/bin/sh\necho \"$@\" > \"" + bin + "/args\"\ncat > \"" + bin + "/mail\"\n");
    ::chmod(sendmail.c_str(), 0755);
    const std::string record = R"({"type":"hit","path":"/var/www/a.html","rule":11})"
                               "\n";
    test::CommandStreams streams;
    streams.input = record;
    const std::string script = std::string(SKORVANE_SOURCE_DIR) + "/dist/on-hit/mail-hit";
    // Found on PATH, with the address from the environment.
    const test::CommandResult mailed =
        test::runCommand({"/usr/bin/env", "PATH=" + bin + ":/usr/bin:/bin",
                          "SKORVANE_MAIL_TO=webmaster@example.org", script},
                         streams);
    EXPECT_EQ(mailed.exitCode, 0) << mailed.err;
    const std::string mail = test::readFile(bin + "/mail");
    EXPECT_EQ(mail.rfind("To: webmaster@example.org\nSubject: skorvane-scan: ", 0), 0u) << mail;
    EXPECT_NE(mail.find(record), std::string::npos) << mail;
    EXPECT_EQ(test::readFile(bin + "/args"), "-oi -t\n");
}

// Folders watched one by one as nobody, in a user namespace whose limit on watches the test sets
// low: the folders beyond it are named, the setting to raise is said, and the watch ends with 2.
TEST(InotifyAsNobody, TheFoldersBeyondTheLimitAreNamedAndTheStatusIsTwo) {
    std::string why;
    if (!userNamespacesWork(why)) GTEST_SKIP() << why;
    TempTree tree;
    for (int i = 0; i < 9; ++i) tree.folder("site/d" + std::to_string(i));
    openToEveryone(tree.root());
    WatchProcess watch({"--watch", "--json", tree.path("site")},
                       {.unprivileged = true, .inotifyLimit = 4});
    ASSERT_TRUE(watch.waitOut([](const std::string& l) { return isRecord(l, "watching"); }));
    const auto watching = nlohmann::json::parse(
        *std::find_if(watch.out().begin(), watch.out().end(),
                      [](const std::string& l) { return isRecord(l, "watching"); }));
    // One watch goes to the folder above the tree's (for the tree's replacement by a rename).
    EXPECT_EQ(watching.value("method", ""), "inotify");
    EXPECT_EQ(watching.value("folders", 0), 3);
    EXPECT_EQ(watching.value("unwatched", 0), 7);
    ASSERT_TRUE(watch.waitOut([](const std::string& l) { return isRecord(l, "watch-limit"); }));
    EXPECT_TRUE(watch.waitErr("raise it, e.g. sysctl user.max_inotify_watches="));
    // A page in a watched folder is still scanned.
    writeFile(tree.path("site/d0/a.html"), kWhgText);  // as root: the watch sees any writer
    ASSERT_TRUE(watch.waitOut(tree.path("site/d0/a.html")));
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.finish(), 2);
    std::size_t named = 0;
    for (const std::string& line : watch.out())
        if (isRecord(line, "failure") &&
            nlohmann::json::parse(line).value("reason", "").find("limit on inotify watches") !=
                std::string::npos)
            ++named;
    EXPECT_EQ(named, 7u);
    EXPECT_EQ(lastRecord(watch).value("unwatched", 0), 7);
}

// Without the privilege fanotify needs, the watch says so and watches each folder.
TEST(InotifyAsNobody, WatchesEachFolderAndSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    TempTree tree;
    tree.folder("site/a/b");
    openToEveryone(tree.root());
    WatchProcess watch({"--watch", tree.path("site")}, {.unprivileged = true});
    ASSERT_TRUE(watch.waitErr("watching " + tree.path("site") +
                              ": 3 folders, a watch each (inotify) [" + tree.path("site") +
                              ": fanotify: Operation not permitted]"));
    writeFile(tree.path("site/a/b/p.htm"), kWhgText);
    EXPECT_TRUE(watch.waitOut(hitLine(kWhg, tree.path("site/a/b/p.htm")).substr(0, 20)));
    watch.signal(SIGINT);
    EXPECT_EQ(watch.finish(), 130);
}

// Standard output that cannot be written ends the watch at once, as it ends a folder scan.
TEST(WatchOutput, AFullDiskEndsTheWatchWithStatusTwo) {
    TempTree tree;
    tree.folder("site");
    WatchProcess watch({"--watch", tree.path("site")}, {.stdoutPath = "/dev/full"});
    ASSERT_TRUE(watch.waitErr("watching"));
    writeFile(tree.path("site/a.html"), kWhgText);
    EXPECT_EQ(watch.finish(), 2);
    ASSERT_FALSE(watch.err().empty());
    EXPECT_EQ(watch.err().back(), "skorvane-scan: write error: No space left on device");
}

// Run by systemd, the hit lines carry the journal's warning priority, the rest its notice.
TEST(WatchOutput, HitsGoToTheJournalAsWarnings) {
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "stdout is the journal" : "the journal is another stream");
        TempTree tree;
        tree.folder("site");
        // The journal's stream is named by its device and inode: the test's pipe stands in.
        WatchRunOptions options;
        if (journal)
            options.journalStdout = true;
        else
            options.environment = {"JOURNAL_STREAM=0:0"};
        WatchProcess watch({"--watch", tree.path("site")}, options);
        ASSERT_TRUE(watch.waitErr("watching"));
        const std::string page = tree.path("site/a.html");
        writeFile(page, kWhgText);
        ASSERT_TRUE(watch.waitOut(page));
        watch.signal(SIGTERM);
        EXPECT_EQ(watch.finish(), 143);
        EXPECT_EQ(watch.out(),
                  Strings{(journal ? "<4>" : "") +
                          hitLine(kWhg, page).substr(0, hitLine(kWhg, page).size() - 1)});
        // Standard error is not the journal's stream here: its lines stay as they are.
        EXPECT_EQ(watch.err().front().rfind("skorvane-scan: watching", 0), 0u);
    }
}

// A page on a file system that never answers (named by a link made in the tree, as a web root
// links into a network mount): it fails at the read deadline, the watch goes on scanning what is
// written after it on a thread that takes the stuck one's place, and a signal still ends it with
// the summary, the stuck thread left to the kernel.
TEST(WatchStuckFileSystem, APageThatNeverAnswersFailsAtTheDeadlineAndTheWatchGoesOn) {
    SKIP_WITHOUT_FUSE();
    TempTree tree, backing;
    tree.folder("site");
    backing.file("p@stuck-read.htm", kWhgText);
    FuseMount fs(backing.root());
    WatchProcess watch({"--watch", "--read-timeout", "2", "--jobs", "1", tree.path("site")});
    ASSERT_TRUE(watch.waitErr("watching"));
    const std::string link = tree.symlink(fs.path("p@stuck-read.htm"), "site/link.htm");
    ASSERT_TRUE(fs.waitForStuck("p@stuck-read.htm", std::chrono::seconds(30)));
    std::string failure = failLine(link, "no answer from the file system in 2 s");
    failure.pop_back();
    ASSERT_TRUE(watch.waitErr(failure));
    const std::string after = tree.path("site/after.html");
    writeFile(after, kWhgText);
    ASSERT_TRUE(watch.waitOut(after));
    watch.signal(SIGTERM);
    ASSERT_TRUE(watch.waitErr("watch ended by SIGTERM"));
    fs.abort();
    EXPECT_EQ(watch.finish(), 128 + SIGTERM);
    ASSERT_FALSE(watch.hung());
    std::string hit = hitLine(kWhg, after);
    hit.pop_back();  // the lines come without their newlines
    EXPECT_EQ(watch.out(), Strings{hit});
    ASSERT_FALSE(watch.err().empty());
    EXPECT_NE(watch.err().back().find("1 pages scanned"), std::string::npos) << watch.err().back();
    EXPECT_NE(watch.err().back().find("1 failures"), std::string::npos) << watch.err().back();
}

// The first scan of a watched tree on a file system that stops answering in the middle: the page
// it hangs in fails at the deadline, the rest of the first scan is done and said, and a signal ends
// the watch with the summary while the kernel still holds the walk's reading thread.
TEST(WatchStuckFileSystem, TheFirstScanGoesOnPastAPageThatNeverAnswers) {
    SKIP_WITHOUT_FUSE();
    TempTree backing;
    backing.file("a.htm", kWhgText);
    backing.file("p@stuck-read.htm", kWhgText);
    FuseMount fs(backing.root());
    WatchProcess watch(
        {"--watch", "--scan-first", "--json", "--read-timeout", "2", "--jobs", "1", fs.root()});
    ASSERT_TRUE(watch.waitOut([](const std::string& l) { return isRecord(l, "first-scan-done"); }));
    watch.signal(SIGTERM);
    ASSERT_TRUE(watch.waitOut([](const std::string& l) { return isRecord(l, "summary"); }));
    fs.abort();
    EXPECT_EQ(watch.finish(), 128 + SIGTERM);
    ASSERT_FALSE(watch.hung());
    Strings hits, failures;
    for (const std::string& line : watch.out()) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (isRecord(line, "hit")) hits.push_back(record.value("path", ""));
        if (isRecord(line, "failure"))
            failures.push_back(record.value("path", "") + ": " + record.value("reason", ""));
    }
    EXPECT_EQ(hits, Strings{fs.path("a.htm")});
    EXPECT_EQ(failures,
              Strings{fs.path("p@stuck-read.htm") + ": no answer from the file system in 2 s"});
    const nlohmann::json summary = lastRecord(watch);
    EXPECT_EQ(summary.value("files", 0), 1);
    EXPECT_EQ(summary.value("failures", 0), 1);
    EXPECT_EQ(summary.value("interrupted", ""), "SIGTERM");
}

struct RefusalCase {
    const char* name;
    Strings args;  // "@" stands for the temporary tree's folder "site"
    std::string message;
};

class WatchRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WatchRefusals, SayWhyAndExitTwo) {
    const RefusalCase& c = GetParam();
    TempTree tree;
    tree.folder("site/inner");
    tree.file("page.html", "plain");
    tree.file("list", tree.path("site/none") + "\n");
    std::vector<std::string> argv{kScan};
    for (const std::string& arg : c.args) {
        std::string expanded = arg;
        if (expanded.rfind("@", 0) == 0) expanded = tree.path("site") + expanded.substr(1);
        if (expanded.rfind("%", 0) == 0) expanded = tree.root() + expanded.substr(1);
        argv.push_back(expanded);
    }
    const test::CommandResult result = test::runCommand(argv);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    std::string message = c.message;
    for (std::size_t at; (at = message.find('@')) != std::string::npos;)
        message.replace(at, 1, tree.path("site"));
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WatchRefusals,
    ::testing::Values(
        RefusalCase{"ScanFirstAlone", {"--scan-first", "@"}, "--scan-first: needs --watch"},
        RefusalCase{"OnHitAlone", {"--on-hit", "/bin/true", "@"}, "--on-hit: needs --watch"},
        RefusalCase{
            "WatchWithAlone", {"--watch-with", "inotify", "@"}, "--watch-with: needs --watch"},
        RefusalCase{
            "AMethodThatIsNone", {"--watch", "--watch-with", "dnotify", "@"}, "--watch-with"},
        RefusalCase{"WithWarc", {"--watch", "--warc", "@"}, "--watch: not with --warc"},
        RefusalCase{"AListedFolderThatIsNotThere",
                    {"--watch", "--files-from", "%/list", "@"},
                    "@/none: No such file or directory"},
        RefusalCase{"ChangedWithinWithoutScanFirst",
                    {"--watch", "--changed-within", "1d", "@"},
                    "choose the pages of --scan-first only"},
        RefusalCase{"AProgramThatIsNotThere",
                    {"--watch", "--on-hit", "/nonexistent/program", "@"},
                    "--on-hit: /nonexistent/program: No such file or directory"},
        RefusalCase{"AFileNotAFolder", {"--watch", "%/page.html"}, "Not a directory"},
        RefusalCase{
            "AFolderThatIsNotThere", {"--watch", "@/none"}, "@/none: No such file or directory"},
        RefusalCase{"AFolderInsideAnother",
                    {"--watch", "@", "@/inner"},
                    "@/inner: inside @, which is watched already"},
        RefusalCase{
            "TheSameFolderTwice", {"--watch", "@", "@/"}, "inside @, which is watched already"},
        RefusalCase{
            "APseudoFileSystem", {"--watch", "/proc"}, "/proc: on a kernel pseudo file system"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace skorvane::hostile

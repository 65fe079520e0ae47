// Web archives under pressure: a signal while an archive is read writes every hit found so far
// whole and says so; a later archive full of hits waits for its turn in flat memory, not in a
// buffer as large as its hits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Hostile.h"
#include "support/Archive.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

// An uncompressed archive of `count` page records whose text is `body`, their URIs
// http://<host>/<n>.
std::string archiveOfPages(const std::string& host, std::size_t count, const std::string& body) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        test::WarcRecord record;
        record.type = "resource";
        record.uri = "http://" + host + "/" + std::to_string(i);
        record.contentType = "text/html";
        record.block = body;
        bytes += test::warcRecord(record);
    }
    return bytes;
}

struct WarcSignalCase {
    const char* name;
    int signal;
    bool json;
};

void PrintTo(const WarcSignalCase& c, std::ostream* os) { *os << c.name; }

class WarcSignalled : public ::testing::TestWithParam<WarcSignalCase> {
protected:
    void SetUp() override { SKIP_WITHOUT_FUSE(); }
};

// The first archive's 20 hits are found, and the second archive (read a tenth of a second per
// read) is being read when the signal comes. Once seen: no stop handlers at all, so none of the 20
// hits was written, no summary, and the status was that of a killed process.
TEST_P(WarcSignalled, EveryHitFoundIsWrittenWholeAndTheExitSaysWhichSignal) {
    const WarcSignalCase& c = GetParam();
    TempTree tree, backing;
    const std::string first = tree.file("first.warc", archiveOfPages("a.test", 20, "www.whg.test"));
    backing.file("slow@slow.warc", archiveOfPages("b.test", 64, std::string(60000, 'x')));
    FuseMount fs(backing.root());

    std::vector<std::string> args{"--warc", "--jobs", "1", first, fs.path("slow@slow.warc")};
    if (c.json) args.insert(args.begin(), "--json");
    ScannerProcess scan(args, {.limit = std::chrono::seconds(60)});
    // One worker reads the archives in turn: the second is read once the first is through.
    ASSERT_TRUE(fs.waitForRead("slow@slow.warc", std::chrono::seconds(30)));
    scan.signal(c.signal);
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung) << "the scan did not stop";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 128 + c.signal);

    const std::string interrupted = "SIG" + std::string(::sigabbrev_np(c.signal));
    std::vector<std::string> shown = lines(r.out);
    EXPECT_TRUE(r.out.ends_with('\n'));
    if (c.json) {
        ASSERT_FALSE(shown.empty());
        const auto last = nlohmann::json::parse(shown.back());
        EXPECT_EQ(last["type"], "summary");
        EXPECT_EQ(last["interrupted"], interrupted);
        EXPECT_EQ(last["hits"], 20);
        shown.pop_back();
    }
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with("skorvane-scan: interrupted by " + interrupted + "; 2 archives"))
        << err[0];
    ASSERT_EQ(shown.size(), 20u) << r.out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string uri = "http://a.test/" + std::to_string(i);
        if (c.json) {
            nlohmann::json line;
            ASSERT_NO_THROW(line = nlohmann::json::parse(shown[i])) << shown[i];
            EXPECT_EQ(line["uri"], uri);
        } else {
            EXPECT_EQ(shown[i] + "\n", hitLine(kWhg, uri));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WarcSignalled,
                         ::testing::Values(WarcSignalCase{"TermText", SIGTERM, false},
                                           WarcSignalCase{"IntJson", SIGINT, true},
                                           WarcSignalCase{"HupText", SIGHUP, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// While a slow first archive is read, the second (300,000 hits) is read beside it and keeps at
// most a few thousand of its hits until its turn: the report keeps archive order, and memory stays
// flat. Once seen: every hit of the later archive held, 132 MiB for 500,000 hits.
TEST(WarcHeld, ALaterArchiveFullOfHitsWaitsForItsTurnInFlatMemory) {
    SKIP_WITHOUT_FUSE();
    constexpr std::size_t kHits = 300'000;
    TempTree tree, backing;
    backing.file("slow@slow.warc", archiveOfPages("a.test", 1, "www.whg.test") +
                                       archiveOfPages("pad.test", 40, std::string(60000, 'x')));
    FuseMount fs(backing.root());
    const std::string full =
        tree.file("full.warc", archiveOfPages("b.test", kHits, "www.whg.test"));

    std::size_t count = 0;
    std::string partial;
    bool inOrder = true;
    auto sink = [&](std::string_view bytes) {
        partial.append(bytes);
        std::size_t start = 0;
        for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string uri =
                count == 0 ? "http://a.test/0" : "http://b.test/" + std::to_string(count - 1);
            if (partial.compare(start, end + 1 - start, hitLine(kWhg, uri)) != 0) inOrder = false;
            ++count;
        }
        partial.erase(0, start);
    };
    RunResult r =
        runScanner({"--warc", "--jobs", "2", fs.path("slow@slow.warc"), full},
                   {.limit = std::chrono::seconds(240), .measureMemory = true, .stdoutSink = sink});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(count, kHits + 1);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(partial.empty());
    EXPECT_LE(r.maxRssKiB, kPeakMemoryKiB) << "peak memory " << r.maxRssKiB << " KiB";
}

// An archive whose file system never answers fails at the read deadline; the archives around it
// are read and reported in order, and the program ends without waiting for the stuck reader.
TEST(WarcStuck, AnArchiveThatNeverAnswersFailsAtTheDeadline) {
    SKIP_WITHOUT_FUSE();
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        TempTree tree, backing;
        const std::string first = tree.file("a.warc", archiveOfPages("a.test", 2, "www.whg.test"));
        const std::string last = tree.file("c.warc", archiveOfPages("c.test", 2, "www.whg.test"));
        backing.file("b@stuck-read.warc", archiveOfPages("b.test", 2, "www.whg.test"));
        FuseMount fs(backing.root());
        const std::string stuck = fs.path("b@stuck-read.warc");
        ScannerProcess scan({"--warc", "--read-timeout", "2", "--jobs", jobs, first, stuck, last},
                            {.limit = std::chrono::seconds(60)});
        ASSERT_TRUE(scan.waitForStderr(" archives (")) << "the scan waited for the file system";
        fs.abort();
        RunResult r = scan.finish();
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, hitLine(kWhg, "http://a.test/0") + hitLine(kWhg, "http://a.test/1") +
                             hitLine(kWhg, "http://c.test/0") + hitLine(kWhg, "http://c.test/1"));
        EXPECT_NE(r.err.find(failLine(stuck, "no answer from the file system in 2 s")),
                  std::string::npos)
            << r.err;
    }
}

// A list on a pipe whose writer is still at work, and nothing more on it: a signal ends the scan
// at once, with the hits found so far, the summary and 128+N, in either kind of scan.
TEST(IdleList, ASignalEndsAScanWaitingForItsList) {
    for (const bool warc : {false, true}) {
        SCOPED_TRACE(warc ? "--warc" : "folders");
        TempTree tree;
        const std::string target =
            warc ? tree.file("a.warc", archiveOfPages("a.test", 1, "www.whg.test"))
                 : tree.file("site/a.htm", "www.whg.test");
        const std::string fifo = tree.path("list");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Held open for writing by the test all along: the list never ends.
        const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        std::vector<std::string> args{"--files-from", "-"};
        if (warc) args.insert(args.begin(), "--warc");
        const std::string hit = hitLine(kWhg, warc ? "http://a.test/0" : target);
        ScannerProcess scan(args, {.limit = std::chrono::seconds(60), .stdinPath = fifo});
        // The target, then one that is missing: its failure on stderr says that the scan took
        // both (the hit is reported first, in list order) and waits for the next entry.
        const std::string missing = tree.path("missing");
        const std::string lines = target + "\n" + missing + "\n";
        ASSERT_EQ(::write(writer, lines.data(), lines.size()), ssize_t(lines.size()));
        ASSERT_TRUE(scan.waitForStderr(missing)) << "the listed targets were not scanned";
        scan.signal(SIGTERM);
        RunResult r = scan.finish();
        ::close(writer);
        ASSERT_FALSE(r.hung) << "the scan went on waiting for its list";
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 128 + SIGTERM);
        EXPECT_EQ(r.out, hit);
        EXPECT_TRUE(r.err.starts_with(failLine(missing, "No such file or directory"))) << r.err;
        EXPECT_NE(r.err.find("interrupted by SIGTERM"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace skorvane::hostile

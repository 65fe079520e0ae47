// Trees that change while the scan runs. A page deleted is reported (it was read) or named as
// missing (it was gone when its turn came), never both, never reported unread. A page turned
// into something else after the listing (a FIFO, a link to a device, a folder, a socket) is
// never read as a page and never blocks the scan. (A page rewritten while it is read: see
// test_failing_fs.cpp, where the file system lets the test change it between two reads.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Hostile.h"
#include "scan/PagePass.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

constexpr std::string_view kGone = "No such file or directory";

std::string pageName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%05d.htm", i);
    return name;
}

// Where each page ended up in the output.
struct Outcome {
    std::map<std::string, int> reported;  // path: times on stdout
    std::map<std::string, int> missing;   // path: times on stderr as missing
    std::vector<std::string> strays;      // lines that are neither
    bool reportsInOrder = true, failuresInOrder = true;
};

Outcome sortOut(const RunResult& r, const std::string& prefix) {
    Outcome o;
    const std::string hit = hitLine(kWhg, prefix);
    const std::string fail = "skorvane-scan: " + prefix;
    const std::string gone = ": " + std::string(kGone);
    std::string last;
    for (const auto& line : lines(r.out)) {
        if (!line.starts_with(hit.substr(0, hit.size() - 1))) {
            o.strays.push_back(line);
            continue;
        }
        std::string path = line.substr(hit.size() - 1 - prefix.size());
        if (path <= last) o.reportsInOrder = false;
        last = path;
        ++o.reported[path];
    }
    last.clear();
    for (const auto& line : lines(r.err)) {
        if (!line.starts_with(fail) || !line.ends_with(gone)) {
            o.strays.push_back(line);
            continue;
        }
        std::string path = line.substr(15, line.size() - 15 - gone.size());
        if (path <= last) o.failuresInOrder = false;
        last = path;
        ++o.missing[path];
    }
    return o;
}

constexpr int kPipe = 4096;

// The pages a scanner held still by a full stdout pipe of kPipe bytes can have read: those whose
// lines fill the pipe and a stdio buffer, and the pages read ahead of those (the pass queues at
// most its ring's size of pages, and each worker holds one more; with one job it reads only the
// page it reports).
std::size_t mostReadWhileStalled(int jobs, std::size_t lineSize) {
    const std::size_t printed = (kPipe + 8192) / lineSize + 2;
    const std::size_t readAhead = jobs == 1 ? 1 : scan::PagePass::kRingSize + std::size_t(jobs);
    return printed + readAhead;
}

class DeletedWhileScanning : public ::testing::TestWithParam<int> {};

// The scanner is held still by a full stdout pipe while every page of the folder it is reading
// goes: pages it had not reached yet must all come out as missing. Of the folders after it, one
// loses its pages (nothing to say) and one goes whole (named missing itself).
TEST_P(DeletedWhileScanning, PagesGoneBeforeTheirTurnAreNamedMissing) {
    const int jobs = GetParam();
    constexpr int kPages = 3000;
    TempTree tree;
    std::vector<std::string> pages, later, gone;
    for (int i = 0; i < kPages; ++i)
        pages.push_back(tree.file("site/pages/" + pageName(i), "www.whg.test"));
    for (int i = 0; i < 50; ++i) {
        later.push_back(tree.file("site/zlater/" + pageName(i), "www.whg.test"));
        gone.push_back(tree.file("site/zzgone/" + pageName(i), "www.whg.test"));
    }

    ScannerProcess scan({"--quiet", "--jobs", std::to_string(jobs), tree.path("site")},
                        {.stdoutPipeSize = kPipe});
    ASSERT_TRUE(scan.waitForStdout()) << "the scanner never filled its output";
    for (const auto& page : pages) ASSERT_EQ(::unlink(page.c_str()), 0);
    for (const auto& page : later) ASSERT_EQ(::unlink(page.c_str()), 0);
    for (const auto& page : gone) ASSERT_EQ(::unlink(page.c_str()), 0);
    ASSERT_EQ(::rmdir(tree.path("site/zzgone").c_str()), 0);
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);

    Outcome o = sortOut(r, tree.path("site/"));
    EXPECT_TRUE(o.strays.empty()) << o.strays.front();
    EXPECT_TRUE(o.reportsInOrder);
    EXPECT_TRUE(o.failuresInOrder);
    const std::size_t mostRead = mostReadWhileStalled(jobs, hitLine(kWhg, pages[0]).size());
    ASSERT_LT(mostRead, std::size_t(kPages));
    EXPECT_GT(o.reported.size(), 0u);
    EXPECT_LE(o.reported.size(), mostRead);
    for (int i = 0; i < kPages; ++i) {
        const std::string& page = pages[std::size_t(i)];
        int onOut = o.reported.count(page) ? o.reported[page] : 0;
        int onErr = o.missing.count(page) ? o.missing[page] : 0;
        ASSERT_EQ(onOut + onErr, 1) << page << ": reported " << onOut << ", missing " << onErr;
        if (std::size_t(i) >= mostRead) {
            ASSERT_EQ(onErr, 1) << page << " was reported unread";
        }
    }
    // The later folders were listed after their pages had gone: nothing to say about those
    // pages; the folder that went whole is named once.
    for (const auto* folder : {&later, &gone}) {
        for (const auto& page : *folder)
            EXPECT_EQ(o.reported.count(page) + o.missing.count(page), 0u) << page;
    }
    EXPECT_EQ(o.missing[tree.path("site/zzgone")], 1);
    EXPECT_EQ(o.reported.size() + o.missing.size(), std::size_t(kPages) + 1);
    std::printf("[ deleted ] --jobs %d: %zu pages reported, %zu named missing\n", jobs,
                o.reported.size(), o.missing.size());
}

// A thread deletes half the pages of a larger tree, in random order and as fast as it can, while
// the scanner runs freely.
TEST_P(DeletedWhileScanning, ConcurrentDeletionsNeverGiveAReportForAPageNotRead) {
    const int jobs = GetParam();
    TempTree tree;
    std::vector<std::string> pages;
    for (int d = 0; d < 8; ++d)
        for (int i = 0; i < 1200; ++i)
            pages.push_back(tree.file("site/d" + std::to_string(d) + "/" + pageName(i),
                                      std::string(std::size_t(i % 7) * 300, 'x') + "www.whg.test"));
    std::vector<std::string> doomed;
    std::mt19937 rng(20261213 + jobs);
    for (const auto& page : pages)
        if (rng() % 2) doomed.push_back(page);
    std::shuffle(doomed.begin(), doomed.end(), rng);

    // The deleter starts once the scanner has printed its first reports, and takes its time, so
    // that its deletions fall before, during and after the listing of each folder.
    ScannerProcess scan({"--quiet", "--jobs", std::to_string(jobs), tree.path("site")},
                        {.stdoutPipeSize = 1 << 20});
    ASSERT_TRUE(scan.waitForStdout(1)) << "the scanner printed nothing";
    std::thread deleter([&] {
        for (std::size_t i = 0; i < doomed.size(); ++i) {
            ::unlink(doomed[i].c_str());
            if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    RunResult r = scan.finish();
    deleter.join();
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);

    Outcome o = sortOut(r, tree.path("site/"));
    EXPECT_TRUE(o.strays.empty()) << o.strays.front();
    EXPECT_TRUE(o.reportsInOrder);
    EXPECT_TRUE(o.failuresInOrder);
    const std::set<std::string> deleted(doomed.begin(), doomed.end());
    std::size_t unseen = 0;
    for (const auto& page : pages) {
        int onOut = o.reported.count(page) ? o.reported[page] : 0;
        int onErr = o.missing.count(page) ? o.missing[page] : 0;
        ASSERT_LE(onOut + onErr, 1) << page << ": reported " << onOut << ", missing " << onErr;
        if (!deleted.count(page)) {
            ASSERT_EQ(onOut, 1) << page << " survived but was not reported";
        }
        if (onOut + onErr == 0) ++unseen;
    }
    std::printf(
        "[ deleted ] --jobs %d: %zu of %zu pages deleted; %zu reported, %zu named "
        "missing, %zu gone before their folder was listed\n",
        jobs, doomed.size(), pages.size(), o.reported.size(), o.missing.size(), unseen);
}

INSTANTIATE_TEST_SUITE_P(Jobs, DeletedWhileScanning, ::testing::Values(1, 2),
                         [](const auto& row) { return "jobs" + std::to_string(row.param); });

// Fault once seen: with worker threads, a folder the pass could not list (gone since the walk)
// was named at once, ahead of the failures of pages queued before it.
class FolderListingFailureOrder : public ::testing::TestWithParam<int> {};

TEST_P(FolderListingFailureOrder, FolderGoneSinceTheWalkNoLongerOvertakesQueuedPageFailures) {
    const int jobs = GetParam();
    TempTree tree;
    std::vector<std::string> pages;
    for (int i = 0; i < 1500; ++i)
        pages.push_back(tree.file("site/a/" + pageName(i), "www.whg.test"));
    tree.file("site/b/p.htm", "www.whg.test");

    ScannerProcess scan({"--quiet", "--jobs", std::to_string(jobs), tree.path("site")},
                        {.stdoutPipeSize = kPipe});
    ASSERT_TRUE(scan.waitForStdout()) << "the scanner never filled its output";
    for (const auto& page : pages) ASSERT_EQ(::unlink(page.c_str()), 0);
    ASSERT_EQ(::unlink(tree.path("site/b/p.htm").c_str()), 0);
    ASSERT_EQ(::rmdir(tree.path("site/b").c_str()), 0);
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung);
    auto err = lines(r.err);
    ASSERT_GT(err.size(), 1u);
    // The queued pages of site/a first, in their order; the folder last.
    EXPECT_TRUE(std::is_sorted(err.begin(), err.end() - 1)) << r.err.substr(0, 2000);
    EXPECT_TRUE(err.front().starts_with("skorvane-scan: " + tree.path("site/a/")));
    EXPECT_EQ(err.back() + "\n", failLine(tree.path("site/b"), kGone));
}

INSTANTIATE_TEST_SUITE_P(Jobs, FolderListingFailureOrder, ::testing::Values(1, 2, 4),
                         [](const auto& row) { return "jobs" + std::to_string(row.param); });

enum class Swap { Fifo, LinkToDevZero, Folder, Socket };

struct SwapCase {
    const char* name;
    Swap swap;
    const char* reason;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwappedWhileScanning : public ::testing::TestWithParam<std::tuple<SwapCase, int>> {};

// Pages the scanner has listed but not reached yet are replaced while it is held still.
TEST_P(SwappedWhileScanning, ListedPagesTurnedIntoOtherEntriesAreNotReadAsPages) {
    const auto& [c, jobs] = GetParam();
    constexpr int kPages = 1500;
    TempTree tree;
    std::vector<std::string> pages;
    for (int i = 0; i < kPages; ++i)
        pages.push_back(tree.file("site/" + pageName(i), "www.whg.test"));
    const std::size_t mostRead = mostReadWhileStalled(jobs, hitLine(kWhg, pages[0]).size());
    std::set<std::size_t> swapped{std::size_t(kPages - 1)};
    for (std::size_t i = mostRead; i < mostRead + 10; ++i) swapped.insert(i);
    ASSERT_LT(mostRead + 10, std::size_t(kPages));

    ScannerProcess scan({"--quiet", "--jobs", std::to_string(jobs), tree.path("site")},
                        {.limit = std::chrono::seconds(60), .stdoutPipeSize = kPipe});
    ASSERT_TRUE(scan.waitForStdout()) << "the scanner never filled its output";
    std::vector<std::unique_ptr<BoundSocket>> sockets;
    for (std::size_t i : swapped) {
        const std::string& page = pages[i];
        ASSERT_EQ(::unlink(page.c_str()), 0);
        switch (c.swap) {
            case Swap::Fifo:
                ASSERT_EQ(::mkfifo(page.c_str(), 0644), 0);
                break;
            case Swap::LinkToDevZero:
                ASSERT_EQ(::symlink("/dev/zero", page.c_str()), 0);
                break;
            case Swap::Folder:
                ASSERT_EQ(::mkdir(page.c_str(), 0755), 0);
                break;
            case Swap::Socket:
                sockets.push_back(std::make_unique<BoundSocket>(page));
                break;
        }
    }
    RunResult r = scan.finish();
    ASSERT_FALSE(r.hung) << "the scan hung";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    std::string out, err;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (swapped.count(i))
            err += failLine(pages[i], c.reason);
        else
            out += hitLine(kWhg, pages[i]);
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SwappedWhileScanning,
    ::testing::Combine(
        ::testing::Values(SwapCase{"Fifo", Swap::Fifo, "not a regular file"},
                          SwapCase{"LinkToDevZero", Swap::LinkToDevZero, "not a regular file"},
                          SwapCase{"Folder", Swap::Folder, "not a regular file"},
                          SwapCase{"Socket", Swap::Socket, "No such device or address"}),
        ::testing::Values(1, 2)),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) + "_jobs" +
               std::to_string(std::get<1>(row.param));
    });

}  // namespace
}  // namespace skorvane::hostile

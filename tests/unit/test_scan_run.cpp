// The scan run on lists a front end lends it: the walk's order, the pass, the result lists, and
// every kind of failure that must not end the run.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Processors.h"
#include "scan/PagePass.h"
#include "scan/ReadAhead.h"
#include "support/Command.h"
#include "support/ScanLists.h"
#include "support/Signatures.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

const std::string& kRunKey = test::kKeyRun;

// Records what a front end would hear.
class Recorder : public scan::ScanObserver {
public:
    void onFailure(const scan::ScanFailure& f) override {
        failures.push_back(f.path + ": " + f.reason);
    }
    void onHit(const rules::Rule& rule, std::string_view, std::string_view report) override {
        hits.push_back(std::to_string(rule.number) + " " + std::string(report));
    }
    Strings failures, hits;
};

TEST(ScanRun, WalksPreOrderAndReadsEachPageOnce) {
    test::TempTree tree;
    tree.file("R/A/A1/deep.htm", "www.whg.test");
    tree.file("R/B/b.html", "<SCRIPT>" + kRunKey);
    tree.file("R/root.htm", "autotest format");
    tree.file("R/A/skip.txt", "www.whg.test");
    test::RunLists lists;
    const scan::ScanRecord record = lists.scan({{tree.path("R"), true}}, 1);
    const std::string R = tree.path("R");
    EXPECT_EQ(lists.List1.items(), (Strings{R, R + "/A", R + "/A/A1", R + "/B"}));
    EXPECT_EQ(lists.LstPath.items(),
              (Strings{R + "/root.htm", R + "/A/A1/deep.htm", R + "/B/b.html"}));
    EXPECT_EQ(lists.LstVirName.items(),
              (Strings{"Script.Format.a", "Script.WHG.a(万花谷)", "Script.RegRun.b"}));
    EXPECT_EQ(lists.LstVir.items()[1], "发现病毒 Script.WHG.a(万花谷) 在" + R + "/A/A1/deep.htm");
    EXPECT_EQ(record.stats.files, 3u);
    EXPECT_EQ(record.stats.folders, 4u);
    EXPECT_EQ(lists.surface.lineCount(), 3u);  // each page printed once before it is read
}

TEST(ScanRun, AFolderTextEndingInASeparatorIsJoinedAsItStands) {
    test::TempTree tree;
    tree.file("R/A/a.htm", "www.whg.test");
    test::RunLists lists;
    lists.scan({{tree.path("R") + "/", true}});
    EXPECT_EQ(lists.List1.items(), (Strings{tree.path("R") + "/", tree.path("R") + "//A"}));
    EXPECT_EQ(lists.LstPath.items(), (Strings{tree.path("R") + "//A/a.htm"}));
}

TEST(ScanRun, AnEmptyPageIsScannedAndFindsNothing) {
    test::TempTree tree;
    tree.file("empty.htm");
    test::RunLists lists;
    const scan::ScanRecord record = lists.scan({{tree.root(), true}});
    EXPECT_EQ(record.stats.files, 1u);
    EXPECT_EQ(lists.LstVir.ListCount(), 0u);
    EXPECT_TRUE(record.failures.empty());
}

// An unreadable page and an unreadable folder in the middle of a tree: both recorded once with
// the system's reason, each where it stands in the walk's order, and every other hit still found.
TEST(ScanRun, UnreadableItemsAreRecordedAndTheRunGoesOn) {
    test::TempTree tree;
    ::chmod(tree.root().c_str(), 0755);
    tree.file("a/first.htm", "www.whg.test");
    tree.file("b/locked.htm", "www.whg.test");
    tree.file("c/hidden/inside.htm", "www.whg.test");
    tree.file("d/last.htm", "www.whg.test");
    for (const char* folder : {"a", "b", "c", "d", "c/hidden"})
        ::chmod(tree.path(folder).c_str(), 0755);
    for (const char* page : {"a/first.htm", "b/locked.htm", "d/last.htm"})
        ::chmod(tree.path(page).c_str(), 0644);
    ::chmod(tree.path("b/locked.htm").c_str(), 0);
    ::chmod(tree.path("c").c_str(), 0);

    std::string result = test::runUnprivileged([&] {
        test::RunLists lists;
        Recorder recorder;
        const scan::ScanRecord record = lists.scan({{tree.root(), true}}, 2, &recorder);
        std::ostringstream out;
        for (const auto& p : lists.LstPath.items()) out << "hit " << p << "\n";
        for (const auto& f : recorder.failures) out << "failed " << f << "\n";
        out << "files " << record.stats.files << " failures " << record.stats.failures << "\n";
        return out.str();
    });
    const std::string& R = tree.root();
    EXPECT_EQ(result, "hit " + R +
                          "/a/first.htm\n"
                          "hit " +
                          R +
                          "/d/last.htm\n"
                          "failed " +
                          R +
                          "/b/locked.htm: Permission denied\n"
                          "failed " +
                          R +
                          "/c: Permission denied\n"
                          "files 2 failures 2\n");
}

TEST(ScanRun, AMissingFolderOrPageIsRecordedNotFatal) {
    test::TempTree tree;
    tree.file("ok.htm", "www.whg.test");
    test::RunLists lists;
    const scan::ScanRecord record = lists.scan(
        {{tree.path("gone"), true}, {tree.path("gone.htm"), false}, {tree.path("ok.htm"), false}});
    ASSERT_EQ(record.failures.size(), 2u);
    EXPECT_EQ(record.failures[0].path, tree.path("gone"));
    EXPECT_EQ(record.failures[1].path, tree.path("gone.htm"));
    EXPECT_EQ(record.failures[1].reason, "No such file or directory");
    EXPECT_EQ(lists.LstPath.items(), (Strings{tree.path("ok.htm")}));
}

TEST(ScanRun, APageNamedAloneIsScannedWhateverItsName) {
    test::TempTree tree;
    std::string page = tree.file("notes.txt", "www.whg.test");
    test::RunLists lists;
    lists.scan({{page, false}});
    EXPECT_EQ(lists.LstPath.items(), (Strings{page}));
}

TEST(ScanRun, LinkCyclesAndSpecialFilesNeitherLoopNorBlock) {
    test::TempTree tree;
    tree.file("site/a.htm", "www.whg.test");
    tree.symlink(tree.root(), "site/up");
    tree.symlink("..", "site/parent");
    tree.fifo("site/pipe.htm");
    tree.symlink("/dev/zero", "site/zero.htm");
    test::RunLists lists;
    const scan::ScanRecord record = lists.scan({{tree.path("site"), true}}, 2);
    EXPECT_EQ(lists.List1.items(), (Strings{tree.path("site")}));
    EXPECT_EQ(lists.LstPath.items(), (Strings{tree.path("site/a.htm")}));
    EXPECT_TRUE(record.failures.empty());
}

TEST(ScanRun, OutputIsTheSameWhateverTheNumberOfWorkers) {
    test::TempTree tree;
    const char* payloads[] = {"www.whg.test",    "",
                              "autotest format", "worm.whb.test/worm.htm",
                              "<script>shl.reg", "nothing"};
    for (int f = 0; f < 12; ++f)
        for (int p = 0; p < 40; ++p)
            tree.file("d" + std::to_string(f % 4) + "/sub" + std::to_string(f) + "/p" +
                          std::to_string(p) + ".htm",
                      std::string(static_cast<std::size_t>(p * 997 % 5000), 'x') +
                          payloads[(f + p) % 6] + (p % 3 ? kRunKey : ""));
    Strings reference;
    for (unsigned jobs : {1u, 2u, 4u, 7u}) {
        test::RunLists lists;
        lists.scan({{tree.root(), true}}, jobs);
        if (jobs == 1) {
            reference = lists.LstVir.items();
            EXPECT_GT(reference.size(), 100u);
        } else {
            EXPECT_EQ(lists.LstVir.items(), reference) << jobs << " jobs";
        }
    }
}

// Pages opened and asked for ahead of the workers (as on a cold cache) change nothing reported:
// hits and failures come in the same order, whatever the number of workers, with a page, a
// folder and a link that cannot be read in the middle of the tree; and what is asked for ahead
// stays within the pass's bounds.
TEST(ScanRun, PrefetchingChangesNothingReported) {
    test::TempTree tree;
    ::chmod(tree.root().c_str(), 0755);
    for (int f = 0; f < 6; ++f)
        for (int p = 0; p < 60; ++p)
            tree.file("d" + std::to_string(f) + "/p" + std::to_string(p) + ".htm",
                      std::string(static_cast<std::size_t>(p * 7919 % 300000), 'x') +
                          (p % 5 == 0 ? "www.whg.test" : "") + (p % 7 == 0 ? kRunKey : ""));
    tree.file("d2/zz/locked.htm", "www.whg.test");
    tree.file("d3/hidden/inside.htm", "www.whg.test");
    tree.symlink("../d2/zz/locked.htm", "d4/link-to-locked.htm");
    ::chmod(tree.path("d2/zz/locked.htm").c_str(), 0);
    ::chmod(tree.path("d3/hidden").c_str(), 0);

    const std::string result = test::runUnprivileged([&] {
        std::ostringstream out;
        std::string reference;
        for (const auto prefetch : {scan::Prefetch::Never, scan::Prefetch::Always})
            for (unsigned jobs : {1u, 2u, 4u, 16u}) {
                test::RunLists lists;
                Recorder recorder;
                scan::ScanOptions options;
                options.jobs = jobs;
                options.prefetch = prefetch;
                const scan::ScanRecord record =
                    lists.scan({{tree.root(), true}}, options, &recorder);
                std::string seen;
                for (const auto& line : lists.LstVir.items()) seen += "hit " + line + "\n";
                for (const auto& line : recorder.failures) seen += "failed " + line + "\n";
                if (reference.empty()) reference = seen;
                if (seen != reference) out << "differs at " << jobs << " jobs\n" << seen;
                if (prefetch == scan::Prefetch::Always && jobs > 1) {
                    if (record.peakPrefetchPages == 0) out << "nothing prefetched\n";
                    if (record.peakPrefetchBytes > scan::ReadAheadLimits{}.bytes ||
                        record.peakPrefetchPages > scan::ReadAheadLimits{}.pages)
                        out << "prefetch past its bounds\n";
                } else if (record.peakPrefetchPages != 0) {
                    out << "prefetched when it should not\n";
                }
            }
        return out.str() + reference;
    });
    EXPECT_EQ(result.find("differs"), std::string::npos) << result;
    EXPECT_EQ(result.find("prefetch"), std::string::npos) << result;
    EXPECT_NE(result.find("failed " + tree.path("d2/zz/locked.htm") + ": Permission denied"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("failed " + tree.path("d3/hidden") + ": Permission denied"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("failed " + tree.path("d4/link-to-locked.htm")), std::string::npos)
        << result;
}

// Listing ahead of the walk changes nothing the walk reports: the same folders in the same order
// with the same failures, an unreadable folder and a folder removed after the walk (and perhaps
// the listing ahead) saw its parent included; and a walk given up half-way ends at once.
TEST(FolderWalk, ListingAheadChangesNothingWalked) {
    test::TempTree tree;
    ::chmod(tree.root().c_str(), 0755);
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 6; ++b)
            for (int c = 0; c < 3; ++c)
                tree.file("a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" +
                              std::to_string(c) + "/p.htm",
                          "x");
    tree.folder("a1/b2/locked/inner");
    ::chmod(tree.path("a1/b2/locked").c_str(), 0);

    const std::string result = test::runUnprivileged([&] {
        std::ostringstream out;
        std::string reference, removedReference;
        for (unsigned threads : {0u, 1u, 4u, 16u}) {
            scan::ReadAheadLimits limits;
            limits.prefetchThreads = 0;
            limits.listingThreads = threads;
            scan::ReadAhead readAhead(scan::Prefetch::Always, limits);
            scan::WalkOptions options;
            if (threads > 0) options.ahead = &readAhead;
            scan::FolderWalk walk(options);
            auto walked = [&](const std::string& root, const std::string& removeAfter,
                              const std::string& removed) {
                std::string seen;
                walk.start(root);
                while (walk.next()) {
                    seen += walk.path().substr(root.size()) + (walk.failed() ? " failed " : " ") +
                            std::to_string(walk.errorNumber()) + " " +
                            std::to_string(walk.entries().size()) + "\n";
                    if (walk.path() == removeAfter) std::filesystem::remove_all(removed);
                }
                return seen;
            };
            const std::string seen = walked(tree.root(), "", "");
            if (reference.empty()) reference = seen;
            if (seen != reference) out << "differs with " << threads << " threads\n" << seen;
            // A folder that goes once the walk (and perhaps the listing ahead) has listed its
            // parent.
            test::TempTree scratch;
            for (int b = 0; b < 6; ++b) scratch.file("b" + std::to_string(b) + "/c/p.htm", "x");
            const std::string afterRemoval =
                walked(scratch.root(), scratch.root(), scratch.path("b4"));
            if (removedReference.empty()) removedReference = afterRemoval;
            if (afterRemoval != removedReference)
                out << "differs after a removal with " << threads << " threads\n" << afterRemoval;
            // Given up half-way, with listings still queued ahead.
            scan::FolderWalk early(options);
            early.start(tree.root());
            for (int i = 0; i < 3; ++i) early.next();
        }
        return out.str() + reference + removedReference;
    });
    EXPECT_EQ(result.find("differs"), std::string::npos) << result;
    EXPECT_NE(result.find("/a1/b2/locked failed " + std::to_string(EACCES)), std::string::npos)
        << result;
    EXPECT_NE(result.find("/a4/b5/c2 0 1\n"), std::string::npos) << result;
    EXPECT_NE(result.find("/b4 failed " + std::to_string(ENOENT)), std::string::npos) << result;
    EXPECT_EQ(result.find("\n/b4/c "), std::string::npos) << result;
}

class StopAtFirstHit : public scan::ScanObserver {
public:
    void onHit(const rules::Rule&, std::string_view, std::string_view) override { stop = true; }
    bool stopRequested() override { return stop; }
    bool stop = false;
};

// The default number of workers follows the processors the process may run on (a container's or
// taskset's limit), not all the machine has, and stops at the most that pays.
TEST(DefaultJobs, FollowTheProcessorsTheScanMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
    ASSERT_FALSE(cpus.empty());
    // Each limit is set on a thread of its own: an affinity is the thread's.
    const auto under = [&](std::size_t allowed) {
        unsigned processors = 0, jobs = 0;
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &set);
            if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
            processors = platform::usableProcessors();
            jobs = scan::defaultJobs();
        }).join();
        return std::pair{processors, jobs};
    };
    EXPECT_EQ(under(1), (std::pair{1u, 1u}));
    if (cpus.size() >= 2) {
        EXPECT_EQ(under(2), (std::pair{2u, 2u}));
    }
    const unsigned everything = static_cast<unsigned>(cpus.size());
    EXPECT_EQ(under(cpus.size()),
              (std::pair{everything, std::min(everything, scan::kMostDefaultJobs)}));
}

TEST(ScanRun, AStopRequestEndsTheRunEarly) {
    // More pages than the pass holds ahead of its reports: however fast the workers are, the
    // stop at the first hit leaves pages unread. The pages read before it are reported: those
    // the pass held, and at most the one queued as the stop came.
    constexpr std::size_t kPages = 4 * scan::PagePass::kRingSize;
    test::TempTree tree;
    for (std::size_t i = 0; i < kPages; ++i)
        tree.file("f" + std::to_string(i / 20) + "/p" + std::to_string(i) + ".htm", "www.whg.test");
    test::RunLists lists;
    StopAtFirstHit stopper;
    lists.scan({{tree.root(), true}}, 2, &stopper);
    EXPECT_GE(lists.LstVir.ListCount(), 1u);
    EXPECT_LE(lists.LstVir.ListCount(), scan::PagePass::kRingSize + 1);
}

// A walk that goes on after a folder (one whose listing never came, say) reports exactly what the
// whole walk reports after that folder's tree, whatever the folder's depth, and nothing again.
TEST(FolderWalk, GoesOnAfterAFolderAsTheWholeWalkWould) {
    test::TempTree tree;
    for (const char* page :
         {"a/b/c/p.htm", "a/b/d/p.htm", "a/e/p.htm", "a/p.htm", "f/p.htm", "f/g/p.htm", "p.htm"})
        tree.file(page, "x");
    auto walked = [&](std::string_view after) {
        scan::FolderWalk walk;
        walk.start(tree.root(), after);
        std::vector<std::string> seen;
        while (walk.next())
            seen.push_back(walk.path().substr(tree.root().size()) + " " +
                           std::to_string(walk.entries().size()));
        return seen;
    };
    const std::vector<std::string> whole = walked("");
    ASSERT_EQ(whole, (std::vector<std::string>{" 1", "/a 1", "/a/b 0", "/a/b/c 1", "/a/b/d 1",
                                               "/a/e 1", "/f 1", "/f/g 1"}));
    const struct {
        const char* after;
        std::size_t from;  // where in the whole walk it goes on
    } cases[] = {
        {"a/b/c", 4}, {"a/b", 5}, {"a", 6},
        {"f/g", 8},   {"f", 8},   {"a/b/cc", 4},  // gone: what comes after its name
        {"a/bb", 5},  {"0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        EXPECT_EQ(walked(c.after),
                  std::vector<std::string>(whole.begin() + static_cast<long>(c.from), whole.end()));
    }
}

}  // namespace
}  // namespace skorvane

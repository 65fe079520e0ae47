// Trees built to make the scanner's memory grow with what they hold: many hits at long paths, a
// chain of folders tens of thousands deep, a hundred thousand folders at long paths. The command
// line streams hits out and keeps nothing per hit, and the walk keeps one frame per level of the
// folder it is in, so its peak stays flat. The scanner's own peak is asserted; times are printed.
// The trees are built in memory (tmpfs) where the suite may mount one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Hostile.h"
#include "rules/RuleTable.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

constexpr long kMemoryBoundKiB = kPeakMemoryKiB;

// A page every rule finds something in (337 bytes).
const std::string kEveryRule =
    R"(shl.reg script autotest format www.whg.test worm.whb.test/worm.htm )"
    R"(software\\microsoft\\windows\\currentversion\\policies)"
    R"(software\\microsoft\\windows\\currentversion\\winlogon)"
    R"(software\\microsoft\\internet explorer)"
    R"(software\\microsoft\\windows\\currentversion\\network\\lanman\\rwc$)"
    R"(software\\microsoft\\windows\\currentversion\\run)";

// Folders of `width`-byte names below `base` until the path is at least `length` bytes long;
// returns the last one.
std::string chainTo(const std::string& base, std::size_t length, std::size_t width) {
    std::string path = base;
    for (int level = 0; path.size() < length; ++level) {
        std::string name = "l" + std::to_string(level) + "-";
        name.resize(width, 'p');
        path += "/" + name;
        if (::mkdir(path.c_str(), 0755) != 0) return {};
    }
    return path;
}

void writePage(const std::string& path, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    ::close(fd);
}

// Checks a stream of lines against the lines expected, one at a time, without keeping them.
class LineChecker {
public:
    explicit LineChecker(std::function<std::string(std::size_t)> expected)
        : expected_(std::move(expected)) {}
    void operator()(std::string_view bytes) {
        for (char c : bytes) {
            if (c != '\n') {
                line_.push_back(c);
                continue;
            }
            if (firstWrong_.empty() && line_ + "\n" != expected_(count_))
                firstWrong_ = "line " + std::to_string(count_) + ": " + line_.substr(0, 200);
            ++count_;
            line_.clear();
        }
    }
    std::size_t count() const { return count_; }
    const std::string& firstWrong() const { return firstWrong_; }
    bool endsWithLineEnd() const { return line_.empty(); }

private:
    std::function<std::string(std::size_t)> expected_;
    std::string line_, firstWrong_;
    std::size_t count_ = 0;
};

std::string summaryStart(std::size_t folders, std::size_t files) {
    return "skorvane-scan: " + std::to_string(folders) + " folders, " + std::to_string(files) +
           " files scanned (";
}

// The folders from `top` down to `bottom`, both counted.
std::size_t foldersDown(const std::string& top, const std::string& bottom) {
    return 1 + static_cast<std::size_t>(
                   std::count(bottom.begin() + static_cast<long>(top.size()), bottom.end(), '/'));
}

void report(const char* what, int jobs, const RunResult& r) {
    std::printf("[ growth ] %s, --jobs %d: %.2f s, peak RSS %.1f MiB\n", what, jobs, r.seconds,
                static_cast<double>(r.maxRssKiB) / 1024);
}

class Growth : public ::testing::TestWithParam<int> {};

// Fault once seen: each hit kept its path three times even in the command line; 10,000 hard
// links to this page at 3.9 KB paths took 993 MiB.
TEST_P(Growth, TenThousandHitsAtLongPathsInFlatMemory) {
    const int jobs = GetParam();
    constexpr std::size_t kLinks = 10000, kPathLength = 3900;
    TempTree tree;
    TmpfsMount memory(tree.folder("site"));
    const std::string folder = chainTo(tree.path("site"), kPathLength - 300, 200);
    ASSERT_FALSE(folder.empty());
    auto linkPath = [&](std::size_t i) {
        char head[16];
        std::snprintf(head, sizeof head, "/h%05zu-", i);
        std::string path = folder + head;
        path.resize(kPathLength - 4, 'x');
        return path + ".htm";
    };
    writePage(linkPath(0), kEveryRule);
    for (std::size_t i = 1; i < kLinks; ++i)
        ASSERT_EQ(::link(linkPath(0).c_str(), linkPath(i).c_str()), 0) << i;
    ASSERT_LT(linkPath(0).size(), std::size_t(PATH_MAX));

    LineChecker out([&](std::size_t line) {
        return hitLine(rules::kRules[line % 13].name, linkPath(line / 13));
    });
    RunResult r = runScanner(
        {"--jobs", std::to_string(jobs), tree.path("site")},
        {.limit = std::chrono::seconds(600), .measureMemory = true, .stdoutSink = std::ref(out)});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 300);
    EXPECT_EQ(out.count(), kLinks * 13);
    EXPECT_EQ(out.firstWrong(), "");
    EXPECT_TRUE(out.endsWithLineEnd());
    EXPECT_TRUE(r.err.starts_with(summaryStart(foldersDown(tree.path("site"), folder), kLinks)))
        << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("), 130000 hits in 10000 files, 0 failures"), std::string::npos)
        << r.err.substr(0, 300);
    EXPECT_LT(r.maxRssKiB, kMemoryBoundKiB);
    report("10,000 hard links at 3.9 KB paths, 130,000 hits", jobs, r);
}

// Fault once seen: every folder's full path was kept, and paths past PATH_MAX were opened again
// piece by piece from the top: 20,000 levels took 83-104 s and 868 MiB.
TEST_P(Growth, TwentyThousandLevelsDeepInFlatMemory) {
    const int jobs = GetParam();
    constexpr std::size_t kDepth = 20000;
    TempTree tree;
    TmpfsMount memory(tree.folder("site"));
    tree.file("site/top.htm", "www.whg.test");
    makeDeepTree(tree.path("site"), std::vector<std::string>(kDepth, "d"), "bottom.htm",
                 "worm.whb.test/worm.htm");
    std::string bottom = tree.path("site");
    for (std::size_t i = 0; i < kDepth; ++i) bottom += "/d";
    bottom += "/bottom.htm";

    RunResult r = runScanner({"--jobs", std::to_string(jobs), tree.path("site")},
                             {.limit = std::chrono::seconds(600), .measureMemory = true});
    if (!memory.mounted()) removeTree(tree.path("site/d"));
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, hitLine(kWhg, tree.path("site/top.htm")) + hitLine(kWorm, bottom));
    EXPECT_TRUE(r.err.starts_with(summaryStart(kDepth + 1, 2))) << r.err.substr(0, 300);
    EXPECT_LT(r.maxRssKiB, kMemoryBoundKiB);
    report("20,000 levels deep", jobs, r);
}

// Fault once seen: 100,000 folders at 2 KB paths took 209 MiB, every path kept to the end.
TEST_P(Growth, HundredThousandFoldersAtLongPathsInFlatMemory) {
    const int jobs = GetParam();
    constexpr int kGroups = 250, kPerGroup = 400;
    TempTree tree;
    TmpfsMount memory(tree.folder("site"));
    const std::string base = chainTo(tree.path("site"), 1800, 200);
    ASSERT_FALSE(base.empty());
    auto name = [](char kind, int i) {
        char head[16];
        std::snprintf(head, sizeof head, "%c%03d-", kind, i);
        std::string text = head;
        text.resize(96, 'n');
        return text;
    };
    std::string first, last;
    for (int g = 0; g < kGroups; ++g) {
        const std::string group = base + "/" + name('g', g);
        ASSERT_EQ(::mkdir(group.c_str(), 0755), 0);
        for (int f = 0; f < kPerGroup; ++f) {
            const std::string folder = group + "/" + name('f', f);
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
            if (first.empty()) first = folder + "/p.htm";
            last = folder + "/p.htm";
        }
    }
    ASSERT_GE(last.size(), std::size_t(2000));
    writePage(first, "www.whg.test");
    writePage(last, "autotest format");
    const std::size_t folders = foldersDown(tree.path("site"), base) + kGroups * (1 + kPerGroup);

    RunResult r = runScanner({"--jobs", std::to_string(jobs), tree.path("site")},
                             {.limit = std::chrono::seconds(600), .measureMemory = true});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, hitLine(kWhg, first) + hitLine(kFormat, last));
    EXPECT_TRUE(r.err.starts_with(summaryStart(folders, 2))) << r.err.substr(0, 300);
    EXPECT_LT(r.maxRssKiB, kMemoryBoundKiB);
    report("100,250 folders at 2 KB paths", jobs, r);
}

INSTANTIATE_TEST_SUITE_P(Jobs, Growth, ::testing::Values(1, 2),
                         [](const auto& row) { return "jobs" + std::to_string(row.param); });

}  // namespace
}  // namespace skorvane::hostile

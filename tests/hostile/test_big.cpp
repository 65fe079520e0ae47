// Big pages and big folders: a 2 GiB and a 15 TiB page (sparse), a 512 MiB page without a single
// line end, each with its only signature in its last bytes, and 100,000 pages in one folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Hostile.h"
#include "support/Reference.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

// Builds pages on disk, runs the scanner over them with one and with two jobs, and compares its
// report, exit code, summary line and peak memory with what the test knows about the pages. For a
// big page, makeBigPage lays down a body of zeros or near misses and ends it with kSignature, so a
// hit means the scanner got as far as the last bytes. The folder test hides a few marked pages
// among plain ones and builds the expected output itself, in the order the scanner must print it.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kSignature = "www.whg.test";

// Reading pages block by block keeps memory flat whatever a page's size. The sanitizers' own
// bookkeeping takes more, still far below any of the pages.
#ifdef SKORVANE_SANITIZED_SCANNER
constexpr long kMemoryBoundKiB = 128 * 1024;
#else
constexpr long kMemoryBoundKiB = 64 * 1024;
#endif

enum class Fill { Sparse, NoLineEnd };

struct BigCase {
    const char* name;
    Fill fill;
    std::uint64_t size;
    const char* sizeText;  // as the summary shows it
};

// GoogleTest finds this through the argument's namespace and names the case in its messages
// instead of dumping the struct's bytes.
void PrintTo(const BigCase& c, std::ostream* os) { *os << c.name; }

// Text without a line end or any signature, but close to several: each pattern's beginning.
std::string nearMisses() {
    std::string chunk;
    while (chunk.size() < 1024 * 1024)
        chunk += "www.whg.tesscripautotesformaaworm.whb.test/worm.htshl.resoftware\\\\microsoft";
    chunk.resize(1024 * 1024);
    return chunk;
}

// pwrite may take fewer bytes than asked, so each round drops what was written and moves the
// offset by the same amount. A failed assertion leaves only this function; the caller carries on.
void writeAll(int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        ASSERT_GT(put, 0) << "pwrite failed";
        bytes.remove_prefix(static_cast<std::size_t>(put));
        offset += static_cast<std::uint64_t>(put);
    }
}

void makeBigPage(const std::string& path, const BigCase& c) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::uint64_t body = c.size - kSignature.size();
    if (c.fill == Fill::Sparse) {
        // Sets the length without writing data: the gap reads as zeros, and the signature written
        // at its end brings the file to its full size.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(body)), 0);
    } else {
        const std::string chunk = nearMisses();
        // The body is this chunk laid end to end, so two copies also cover a signature arising
        // where one ends and the next begins.
        ASSERT_TRUE(test::referenceRules(test::referencePageText(chunk + chunk)).empty());
        // The last piece is cut to leave room for the signature: at 512 MiB, the 512th starts at
        // 535,822,336 and is 1,048,564 bytes long, 12 short of a full chunk.
        for (std::uint64_t at = 0; at < body; at += chunk.size())
            writeAll(
                fd,
                std::string_view(chunk).substr(0, std::min<std::uint64_t>(chunk.size(), body - at)),
                at);
    }
    writeAll(fd, kSignature, body);
    ::close(fd);
}

class BigPages : public ::testing::TestWithParam<std::tuple<BigCase, int>> {};

TEST_P(BigPages, TheSignatureAtTheVeryEndIsFoundInFlatMemory) {
    const auto& [c, jobs] = GetParam();
    TempTree tree;
    const std::string page = tree.path("big.htm");
    makeBigPage(page, c);
    // A fatal failure in a helper does not stop the test by itself.
    if (HasFatalFailure()) return;
    ASSERT_EQ(std::filesystem::file_size(page), c.size);

    RunResult r = runScanner({"--jobs", std::to_string(jobs), tree.root()},
                             {.limit = std::chrono::seconds(600), .measureMemory = true});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, hitLine(kWhg, page));
    auto err = lines(r.err);
    // Must be fatal, since err[0] is read next.
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with("skorvane-scan: 1 folders, 1 files scanned (" +
                                   std::string(c.sizeText) + "), 1 hits in 1 files, 0 failures"))
        << err[0];
    EXPECT_LT(r.maxRssKiB, kMemoryBoundKiB);
    std::printf("[ memory ] %s, --jobs %d: peak RSS %.1f MiB, %.1f s\n", c.name, jobs,
                static_cast<double>(r.maxRssKiB) / 1024, r.seconds);
    RecordProperty("peak_rss_kib", std::to_string(r.maxRssKiB));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BigPages,
    ::testing::Combine(
        ::testing::Values(BigCase{"Sparse2GiB", Fill::Sparse, 2048 * kMiB, "2.0 GiB"},
                          // Fault once seen: read as zeros at 0.38 GB/s, some 12 hours.
                          BigCase{"Sparse15TiB", Fill::Sparse, 15 * kMiB* kMiB, "15.0 TiB"},
                          BigCase{"NoLineEnd512MiB", Fill::NoLineEnd, 512 * kMiB, "512.0 MiB"}),
        ::testing::Values(1, 2)),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) + "_jobs" +
               std::to_string(std::get<1>(row.param));
    });

TEST(ManyPages, HundredThousandPagesInOneFolderInByteOrder) {
    TempTree tree;
    const std::string site = tree.folder("site");
    struct Marked {
        int index;
        const char* content;
        std::string_view rule;
    };
    // Must stay in ascending order of index: the loop below compares only with the next entry, so
    // one out of order would never be written, nor those after it.
    const Marked marked[] = {{0, "www.whg.test", kWhg},
                             {12345, "AUTOTEST\nFORMAT", kFormat},
                             {50000, "worm.whb.test/worm.htm", kWorm},
                             {99999, "www.whg.test", kWhg}};
    char name[32];
    std::size_t next = 0;
    for (int i = 0; i < 100000; ++i) {
        // Zero padding makes byte order equal number order.
        std::snprintf(name, sizeof name, "/p%06d.htm", i);
        bool hit = next < std::size(marked) && marked[next].index == i;
        tree.file("site" + std::string(name), hit ? marked[next++].content : "<p>plain page</p>");
    }
    // Byte order, not dictionary order: capitals before small letters, '~' after digits.
    const std::string first = tree.file("site/P-capital.htm", "www.whg.test");
    const std::string last = tree.file("site/p~tilde.htm", "www.whg.test");

    // The capital page was created after the numbered ones yet must be reported first, so creation
    // order cannot pass.
    std::string expected = hitLine(kWhg, first);
    for (const auto& s : marked) {
        std::snprintf(name, sizeof name, "/p%06d.htm", s.index);
        expected += hitLine(s.rule, site + name);
    }
    expected += hitLine(kWhg, last);
    for (int jobs : {1, 2}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        RunResult r = runScanner({"--jobs", std::to_string(jobs), site},
                                 {.limit = std::chrono::seconds(600), .measureMemory = true});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, expected);
        auto err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        // 99,996 plain pages of 17 bytes and 85 bytes in the six others make 1,700,017 bytes,
        // shown as 1.6 MiB.
        EXPECT_TRUE(err[0].starts_with(
            "skorvane-scan: 1 folders, 100002 files scanned (1.6 MiB), 6 hits in 6 files, "
            "0 failures"))
            << err[0];
        EXPECT_LT(r.maxRssKiB, kMemoryBoundKiB);
        std::printf("[ many ] 100,002 pages, --jobs %d: %.1f s, peak RSS %.1f MiB\n", jobs,
                    r.seconds, static_cast<double>(r.maxRssKiB) / 1024);
    }
}

}  // namespace
}  // namespace skorvane::hostile

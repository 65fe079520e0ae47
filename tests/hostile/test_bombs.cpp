// Decompression bombs (--compressed): a page of about a megabyte that expands to 1 GiB is read
// to its end, its signature in its last bytes found, in the same memory as a small one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Hostile.h"
#include "support/Compressed.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Under AddressSanitizer the memory is not the program's: every freed block is held back in a
// quarantine of up to 256 MiB, and the brotli decoder frees its tables after each meta-block, so
// the sanitized scanner's peak grows with the number of blocks. Memory is measured on the plain
// build only; the sanitized one is checked for what it reports.
#ifdef SKORVANE_SANITIZED_SCANNER
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif
constexpr long kMemoryBoundKiB = 64 * 1024;

struct BombCase {
    const char* name;
    const char* file;
    bool brotli;
};

void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }

class Bombs : public ::testing::TestWithParam<BombCase> {};

RunResult scanBomb(const std::string& page) {
    return runScanner({"--compressed", "--jobs", "2", page},
                      {.limit = std::chrono::seconds(600), .measureMemory = true});
}

TEST_P(Bombs, AGibibyteOfPlainTextCostsTimeNotMemory) {
    const BombCase& c = GetParam();
    test::TempTree tree;
    const std::string small = tree.path(std::string("small-") + c.file);
    const std::string big = tree.path(c.file);
    test::writeBomb(small, 16 * kMiB, "www.whg.test", c.brotli);
    const std::uint64_t packed = test::writeBomb(big, 1024 * kMiB, "www.whg.test", c.brotli);
    EXPECT_LT(packed, 8 * kMiB);  // a thousandfold or more

    const RunResult smallRun = scanBomb(small);
    const RunResult r = scanBomb(big);
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, hitLine(kWhg, big));
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;  // the summary, no failure
    EXPECT_EQ(smallRun.out, hitLine(kWhg, small));
    if (kMeasureMemory) {
        EXPECT_LT(r.maxRssKiB, kMemoryBoundKiB);
        // Flat: 64 times the plain text, the same peak within a few MiB.
        EXPECT_LT(r.maxRssKiB, smallRun.maxRssKiB + 4 * 1024);
    }
    std::printf(
        "[ bomb ] %s: %.2f MiB expanding to 1 GiB, %.1f s, peak RSS %.1f MiB "
        "(16 MiB of plain text: %.1f MiB)\n",
        c.name, static_cast<double>(packed) / kMiB, r.seconds,
        static_cast<double>(r.maxRssKiB) / 1024, static_cast<double>(smallRun.maxRssKiB) / 1024);
    RecordProperty("peak_rss_kib", std::to_string(r.maxRssKiB));
}

INSTANTIATE_TEST_SUITE_P(Codecs, Bombs,
                         ::testing::Values(BombCase{"Gzip", "bomb.html.gz", false},
                                           BombCase{"Brotli", "bomb.html.br", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace skorvane::hostile

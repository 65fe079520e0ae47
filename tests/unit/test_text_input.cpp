// Text input: opening only regular files, reading, and the normalised text of a page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/RuntimeError.h"
#include "platform/TextInput.h"
#include "rules/Matcher.h"
#include "rules/ModConst.h"
#include "rules/RuleTable.h"
#include "rules/yara/RuleSet.h"
#include "scan/PageScanner.h"
#include "scan/TextNormalizer.h"
#include "support/Reference.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

// Every kernel this processor runs.
const std::vector<scan::NormalizerKernel> kKernels = [] {
    std::vector<scan::NormalizerKernel> kernels;
    for (auto kernel : {scan::NormalizerKernel::Best, scan::NormalizerKernel::Plain,
                        scan::NormalizerKernel::Avx2, scan::NormalizerKernel::Avx512})
        if (scan::TextNormalizer::supports(kernel)) kernels.push_back(kernel);
    return kernels;
}();

const char* kernelName(scan::NormalizerKernel kernel) {
    switch (kernel) {
        case scan::NormalizerKernel::Plain:
            return "plain kernel";
        case scan::NormalizerKernel::Avx2:
            return "AVX2 kernel";
        case scan::NormalizerKernel::Avx512:
            return "AVX-512 kernel";
        default:
            return "best kernel";
    }
}

std::string normalize(const std::string& bytes, std::size_t block,
                      scan::TextNormalizer&& normalizer) {
    std::string out;
    std::string buffer(bytes.size() + scan::TextNormalizer::kSlack, '\0');
    if (block == 0) block = bytes.size() ? bytes.size() : 1;
    for (std::size_t pos = 0; pos < bytes.size(); pos += block) {
        std::size_t n = std::min(block, bytes.size() - pos);
        out.append(buffer.data(), normalizer.feed(bytes.data() + pos, n, buffer.data()));
    }
    out.append(buffer.data(), normalizer.finish(buffer.data()));
    return out;
}

std::string normalize(const std::string& bytes, std::size_t block = 0,
                      scan::NormalizerKernel kernel = scan::NormalizerKernel::Best) {
    return normalize(bytes, block, scan::TextNormalizer(kernel));
}

std::vector<int> rulesHit(rules::PatternSet found) {
    std::vector<int> out;
    for (const auto& rule : rules::kRules)
        if ((found & rule.patterns) == rule.patterns) out.push_back(rule.number);
    return out;
}

// One page through the scanner's reader and matcher.
scan::PageJob scanPage(const std::string& path) {
    scan::PageScanner scanner;
    scan::PageJob job;
    job.reset(path);
    std::atomic<bool> stop{false};
    scanner.scan(job, stop);
    return job;
}

// A listed page, as the pass hands it to the scanner: its folder held open.
scan::PageJob listedJob(const std::string& folder, const std::string& name) {
    scan::PageJob job;
    auto fd = std::make_shared<const platform::UniqueFd>(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    job.reset(folder + "/" + name, true, fd, folder.size() + 1);
    return job;
}

struct TextCase {
    const char* name;
    std::string bytes;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextCases, NormalisedWholeAndAtEveryBlockSize) {
    const TextCase& c = GetParam();
    for (auto kernel : kKernels) {
        for (std::size_t block = 1; block <= c.bytes.size() + 1; ++block)
            EXPECT_EQ(normalize(c.bytes, block, kernel), c.text)
                << "block " << block << ", " << kernelName(kernel);
        EXPECT_EQ(normalize(c.bytes, 0, kernel), c.text) << kernelName(kernel);
    }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(Table, TextCases,
                         ::testing::Values(TextCase{"Empty", "", ""}, TextCase{"OneByte", "Q", "q"},
                                           TextCase{"LfLines", "ab\ncd\n", "abcd"},
                                           TextCase{"CrLfLines", "ab\r\ncd\r\n", "abcd"},
                                           TextCase{"CrLines", "ab\rcd\r", "abcd"},
                                           TextCase{"LastLineWithoutEnd", "ab\ncd", "abcd"},
                                           TextCase{"BlankLines", "\n\r\n\r\nab", "ab"},
                                           TextCase{"OnlyAsciiCapitalsLowered",
                                                    "Software\\Microsoft 09 .\\ [@`{ \xC3\x89",
                                                    "software\\microsoft 09 .\\ [@`{ \xC3\x89"},
                                           TextCase{"Utf16LittleEndian",
                                                    "\xFF\xFE"
                                                    "A\0b\0\r\0\n\0C\0\x34\x12"s,
                                                    "abc\x80"},
                                           TextCase{"Utf16BigEndian",
                                                    "\xFE\xFF"
                                                    "\0A\0\n\0b\x12\x34"s,
                                                    "ab\x80"},
                                           TextCase{"Utf16OddLastByteDropped",
                                                    "\xFF\xFE"
                                                    "A\0B"s,
                                                    "a"},
                                           TextCase{"ByteOrderMarkOnly", "\xFF\xFE", ""},
                                           TextCase{"NotAMarkLaterInThePage",
                                                    "ab\xFF\xFE"
                                                    "C",
                                                    "ab\xFF\xFE"
                                                    "c"},
                                           TextCase{"NulBytesKept", "a\0B"s, "a\0b"s}),
                         [](const auto& row) { return std::string(row.param.name); });

// The scanner's normaliser keeps a line end that no signature can span: one after a byte that no
// signature holds, or at the start of the page. Signature bytes here: "ab.".
TEST(TextNormalizer, KeepsOnlyLineEndsNoSignatureCanSpan) {
    const std::string pad(40, 'x');  // long enough for the wide path as well
    const std::pair<std::string, std::string> cases[] = {
        {"ab\ncd", "abcd"},                // after a signature byte: goes
        {"aB\r\nBa", "abba"},              // either letter case counts
        {"<p>\nab", "<p>\nab"},            // after '>': stays
        {"x;\r\n\r\nab", "x;\r\n\r\nab"},  // a whole run stays
        {"\n\nab", "\n\nab"},              // nothing before it: stays
        {"a.\r\r\n\n.b", "a..b"},          // a whole run goes
        {pad + "a\n" + pad + ">\n" + pad, pad + "a" + pad + ">\n" + pad},
        {pad + pad.substr(0, 29) + "a\r\nb" + pad, pad + pad.substr(0, 29) + "ab" + pad},
    };
    for (auto kernel : kKernels) {
        for (const auto& [bytes, text] : cases) {
            for (std::size_t block = 1; block <= bytes.size(); ++block)
                ASSERT_EQ(normalize(bytes, block, scan::TextNormalizer("ab.", kernel)), text)
                    << "block " << block << " of " << bytes << ", " << kernelName(kernel);
        }
    }
}

TEST(TextNormalizer, LongRunsUseTheWideCopyAndStillDropEveryLineEnd) {
    std::string bytes, expected;
    for (int i = 0; i < 1000; ++i) {
        bytes += (i % 7 == 0) ? "\r\n" : (i % 5 == 0 ? "\n" : "");
        char c = static_cast<char>('A' + i % 26);
        bytes += c;
        expected += static_cast<char>(c + 32);
    }
    for (auto kernel : kKernels) EXPECT_EQ(normalize(bytes, 0, kernel), expected);
}

// Long generated pages (runs of line ends across every chunk boundary of the wide loops, capitals,
// bytes around A-Z), cut into random blocks: every kernel writes what the plain one writes, with
// the keep rule and without it.
TEST(TextNormalizer, EveryKernelWritesWhatThePlainOneWrites) {
    std::mt19937 rng(20261214);
    const std::vector<std::string> pieces = {
        "\n",       "\r",    "\r\n", "\n\n\r", "a", "B",  "@",    "[",    "`",
        "{",        "Z",     "z",    ">",      ".", "\\", "\x80", "\xff", std::string(1, '\0'),
        "software", "Script"};
    for (int round = 0; round < 300; ++round) {
        std::string page;
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 3000)(rng);
        while (page.size() < size)
            page += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        if (page.size() >= 2 && (page[0] == '\xff' || page[0] == '\xfe')) page[0] = ' ';
        const std::size_t block = std::uniform_int_distribution<std::size_t>(1, 400)(rng);
        for (const bool keepRule : {true, false}) {
            auto make = [&](scan::NormalizerKernel kernel) {
                return keepRule ? scan::TextNormalizer(rules::signatureBytes(), kernel)
                                : scan::TextNormalizer(kernel);
            };
            const std::string plain = normalize(page, block, make(scan::NormalizerKernel::Plain));
            for (auto kernel : kKernels)
                ASSERT_EQ(normalize(page, block, make(kernel)), plain)
                    << kernelName(kernel) << ", block " << block << ", keep rule " << keepRule
                    << ", round " << round;
        }
    }
}

TEST(TextNormalizer, NamesTheKernelsThisProcessorRuns) {
    EXPECT_TRUE(scan::TextNormalizer::supports(scan::NormalizerKernel::Best));
    EXPECT_TRUE(scan::TextNormalizer::supports(scan::NormalizerKernel::Plain));
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(scan::TextNormalizer::supports(scan::NormalizerKernel::Avx2),
              __builtin_cpu_supports("avx2") != 0);
    if (scan::TextNormalizer::supports(scan::NormalizerKernel::Avx512)) {
        EXPECT_TRUE(__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"));
    }
#endif
    if (!scan::TextNormalizer::supports(scan::NormalizerKernel::Avx512))
        std::printf("note: no AVX-512 kernel on this processor; it is not tested here\n");
}

TEST(TextInput, OpensARegularFileAndReadsItWhole) {
    test::TempTree tree;
    std::string path = tree.file("a.htm", "hello");
    platform::TextInput input;
    input.Open(path);
    char buffer[16];
    EXPECT_EQ(input.Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(input.Read(buffer, sizeof buffer), 0u);
}

TEST(TextInput, RefusesWhatIsNotARegularFileWithoutBlocking) {
    test::TempTree tree;
    const std::pair<std::string, std::string> cases[] = {
        {tree.fifo("fifo.htm"), "not a regular file"},
        {tree.folder("dir.htm"), "not a regular file"},
        {tree.symlink("/dev/zero", "zero.htm"), "not a regular file"},
        {tree.path("missing.htm"), "No such file or directory"},
        {tree.symlink(tree.path("nowhere"), "dangling.htm"), "No such file or directory"},
    };
    for (const auto& [path, reason] : cases) {
        platform::TextInput input;
        try {
            input.Open(path);
            ADD_FAILURE() << path << " opened";
        } catch (const platform::RuntimeError& e) {
            EXPECT_EQ(e.path(), path);
            EXPECT_EQ(std::string(e.reason()), reason) << path;
        }
        EXPECT_FALSE(input.isOpen());
    }
}

TEST(TextInput, OpensAPathLongerThanTheSystemLimit) {
    test::TempTree tree;
    std::string relative;
    while (tree.root().size() + relative.size() < PATH_MAX + 300)
        relative += std::string(200, 'd') + "/";
    // Make the folders one step at a time: the whole path is too long for one call.
    std::string built = tree.root();
    ASSERT_EQ(::chdir(tree.root().c_str()), 0);
    for (std::size_t pos = 0; pos < relative.size();) {
        std::size_t end = relative.find('/', pos);
        std::string name = relative.substr(pos, end - pos);
        ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(name.c_str()), 0);
        pos = end + 1;
    }
    tree.file("marker", "");  // keep the tree builder's own paths short
    FILE* page = ::fopen("deep.htm", "w");
    ASSERT_NE(page, nullptr);
    std::fputs("www.whg.test", page);
    std::fclose(page);
    ASSERT_EQ(::chdir("/"), 0);

    std::string path = tree.root() + "/" + relative + "deep.htm";
    ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));
    scan::PageJob job = scanPage(path);
    EXPECT_FALSE(job.failed) << job.reason;
    EXPECT_EQ(job.found, rules::bit(rules::ModConst::kHostWhg));
}

// A page larger than one read block, with signatures across the block boundary and across a
// line end right at it.
TEST(PageScanner, FindsPatternsAcrossBlockBoundariesAndLineEnds) {
    test::TempTree tree;
    const std::size_t block = scan::PageScanner::kBlockSize;
    std::string page(block - 5, 'x');
    page += "www.w\r\nhg.test";  // the line end falls inside the first block, the rest beyond it
    page.resize(2 * block - 3, 's');
    page += "autotest format";  // "autotest" cut by the second boundary
    std::string path = tree.file("big.htm", page);
    scan::PageJob job = scanPage(path);
    ASSERT_FALSE(job.failed) << job.reason;
    EXPECT_EQ(job.bytes, page.size());
    using namespace rules::ModConst;
    EXPECT_EQ(job.found, rules::bit(kHostWhg) | rules::bit(kAutotest) | rules::bit(kFormat));
}

// The scanner first looks for the rare patterns only; a page where it finds one is read again
// and matched whole, so patterns found only by the whole look count wherever they stand. A page
// without one reports its hosts alone.
TEST(PageScanner, ReadsAgainWholeAPageWhoseFirstLookFindsARarePattern) {
    test::TempTree tree;
    const std::size_t block = scan::PageScanner::kBlockSize;
    const std::string pad(2 * block + 100, 'x');
    const std::string run = R"(Software\\Microsoft\\Windows\\CurrentVersion\\Run)";
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"format" + pad + "AutoTest", {13}},
        {"<script>" + pad + run + " www.whg.test", {10, 11}},
        {"shl.reg" + pad.substr(0, block - 20) + R"(Software\\Micro)" + "\r\n" +
             R"(soft\\Windows\\CurrentVersion\\Run)",
         {9}},
        {"script format shl.reg www.whg.test" + pad, {11}},
        {"worm.whb.test/worm.htm" + pad + "autotes", {12}},
    };
    scan::PageScanner scanner;
    std::atomic<bool> stop{false};
    int page = 0;
    for (const auto& [bytes, rulesExpected] : cases) {
        scan::PageJob job;
        job.reset(tree.file("p" + std::to_string(page++) + ".htm", bytes));
        scanner.scan(job, stop);
        ASSERT_FALSE(job.failed) << job.reason;
        EXPECT_EQ(job.bytes, bytes.size());
        EXPECT_EQ(rulesHit(job.found), rulesExpected) << bytes.substr(0, 40);
    }
}

TEST(TextInput, TellsWhenTheFileChangedSinceItWasLookedAt) {
    test::TempTree tree;
    const std::string path = tree.file("a.htm", "hello");
    platform::TextInput input;
    input.Open(path);
    EXPECT_FALSE(input.Changed());
    EXPECT_EQ(input.size(), 5u);
    {
        std::FILE* page = std::fopen(path.c_str(), "a");
        ASSERT_NE(page, nullptr);
        std::fputs(" world", page);
        std::fclose(page);
    }
    EXPECT_TRUE(input.Changed());  // the size
    EXPECT_EQ(input.size(), 11u);
    EXPECT_FALSE(input.Changed());
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(input.Changed());  // the modification time, and the change time with it
    EXPECT_FALSE(input.Changed());
}

// A sparse page: the text in it at given places, holes everywhere else.
struct SparseCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> text;  // offset, bytes
    std::uint64_t size;
};

void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }

std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

class SparsePages : public ::testing::TestWithParam<SparseCase> {};

// Holes are not read but stand for their zeros: a sparse page finds what the same page with its
// zeros written out finds, and counts the same bytes.
TEST_P(SparsePages, FindWhatTheirZerosWrittenOutFind) {
    const SparseCase& c = GetParam();
    test::TempTree tree;
    std::string dense(c.size, '\0');
    for (const auto& [at, bytes] : c.text) dense.replace(at, bytes.size(), bytes);
    const std::string densePath = tree.file("dense.htm", dense);
    const std::string sparsePath = tree.path("sparse.htm");
    int fd = ::open(sparsePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
    for (const auto& [at, bytes] : c.text)
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  ssize_t(bytes.size()));
    ::close(fd);
    {
        platform::TextInput input;
        input.Open(sparsePath);
        ASSERT_LT(input.NextHole(0), c.size) << "no hole: the file system fills them in";
    }

    scan::PageJob sparse = scanPage(sparsePath), written = scanPage(densePath);
    ASSERT_FALSE(sparse.failed) << sparse.reason;
    ASSERT_FALSE(written.failed) << written.reason;
    EXPECT_EQ(sparse.bytes, c.size);
    EXPECT_EQ(written.bytes, c.size);
    EXPECT_EQ(sparse.found, written.found);
    EXPECT_EQ(rulesHit(sparse.found), test::referenceRules(test::referencePageText(dense)));
}

constexpr std::uint64_t kMiB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Table, SparsePages,
    ::testing::Values(
        SparseCase{"SignatureAfterAHole", {{kMiB + 3, "www.whg.test"}}, 2 * kMiB},
        SparseCase{"SignatureBeforeATrailingOddHole", {{0, "www.whg.test"}}, kMiB + 1},
        // The hole would join the two halves if it were dropped.
        SparseCase{"SignatureCutByAHole", {{4096 - 7, "www.whg"}, {kMiB, ".test"}}, 2 * kMiB},
        SparseCase{"CutByALineEndAndAHole", {{4096 - 8, "www.whg\r"}, {kMiB, "\n.test"}}, kMiB + 6},
        SparseCase{"TwoWordsAcrossHoles",
                   {{5, "autotest"}, {kMiB + 4096, "format"}, {3 * kMiB, "x"}},
                   4 * kMiB},
        SparseCase{"Utf16AcrossAHole",
                   {{0, "\xFF\xFE" + utf16le("www.whg")}, {kMiB, utf16le(".test autotest")}},
                   kMiB + 4096},
        SparseCase{"Utf16ThenATrailingOddHole",
                   {{0, "\xFF\xFE" + utf16le("worm.whb.test/worm.htm")}},
                   kMiB + 4097}),
    [](const auto& row) { return std::string(row.param.name); });

// Drops a file's pages from the page cache; false when they stay (a file system in memory).
bool evictFromCache(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return false;
    if (::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) != 0) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || st.st_size == 0) return false;
    void* map =
        ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return false;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((static_cast<std::size_t>(st.st_size) + pageSize - 1) /
                                        pageSize);
    const bool asked = ::mincore(map, static_cast<std::size_t>(st.st_size), resident.data()) == 0;
    ::munmap(map, static_cast<std::size_t>(st.st_size));
    if (!asked) return false;
    for (unsigned char r : resident)
        if (r & 1) return false;
    return true;
}

TEST(TextInput, ReadsFromThePageCacheOnlyWhatItHolds) {
    test::TempTree tree;
    std::string content;
    for (int i = 0; content.size() < 3 * 4096; ++i) content += "line " + std::to_string(i) + "\n";
    const std::string path = tree.file("cold.htm", content);
    if (!evictFromCache(path)) GTEST_SKIP() << "this file system keeps the file in memory";
    platform::TextInput input;
    input.Open(path);
    std::string buffer(content.size() + 10, '\0');
    std::size_t got = 99;
    using Cached = platform::TextInput::Cached;
    EXPECT_EQ(platform::TextInput::StartCached(input.fd()), Cached::NotCached);
    EXPECT_EQ(input.ReadAtIfCached(buffer.data(), buffer.size(), 0, got), Cached::NotCached);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(input.ReadAt(buffer.data(), buffer.size(), 0), content.size());
    std::fill(buffer.begin(), buffer.end(), '\0');
    // Now cached: its start, then read whole, then from an offset, then at the end.
    EXPECT_EQ(platform::TextInput::StartCached(input.fd()), Cached::Read);
    ASSERT_EQ(input.ReadAtIfCached(buffer.data(), buffer.size(), 0, got), Cached::Read);
    EXPECT_EQ(std::string(buffer.data(), got), content);
    ASSERT_EQ(input.ReadAtIfCached(buffer.data(), 7, 5000, got), Cached::Read);
    EXPECT_EQ(std::string(buffer.data(), got), content.substr(5000, 7));
    EXPECT_EQ(input.ReadAtIfCached(buffer.data(), buffer.size(), content.size(), got),
              Cached::Read);
    EXPECT_EQ(got, 0u);
}

// A file system that cannot read from the cache alone (tmpfs here) answers CannotTell, and so do
// its next files; another device is still asked.
TEST(TextInput, ACachedReadIsAskedOfEachDeviceThatCanAnswer) {
    char pattern[] = "/dev/shm/skorvane-test-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) GTEST_SKIP() << "no /dev/shm";
    const std::string memoryFile = pattern;
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    ::close(fd);
    test::TempTree tree;
    const std::string diskFile = tree.file("a.htm", "hello");
    using Cached = platform::TextInput::Cached;
    platform::TextInput input;
    char buffer[16];
    std::size_t got = 0;
    input.Open(memoryFile);
    const Cached first = input.ReadAtIfCached(buffer, sizeof buffer, 0, got);
    if (first != Cached::CannotTell) {
        ::unlink(memoryFile.c_str());
        GTEST_SKIP() << "/dev/shm reads from the cache alone";
    }
    input.Open(diskFile);
    ASSERT_EQ(input.ReadAt(buffer, sizeof buffer, 0), 5u);
    EXPECT_EQ(input.ReadAtIfCached(buffer, sizeof buffer, 0, got), Cached::Read);
    EXPECT_EQ(got, 5u);
    input.Open(memoryFile);
    EXPECT_EQ(input.ReadAtIfCached(buffer, sizeof buffer, 0, got), Cached::CannotTell);
    EXPECT_EQ(input.ReadAt(buffer, sizeof buffer, 0), 5u);  // the plain read still reads
    ::unlink(memoryFile.c_str());
}

// The scanner tells where a page came from (what starts reading ahead on a cold cache), and finds
// the same either way.
TEST(PageScanner, TellsWhetherAPageCameFromTheCacheOrTheStorage) {
    test::TempTree tree;
    const std::size_t block = scan::PageScanner::kBlockSize;
    std::string page(block + 100, 'x');
    page.replace(block - 4, 12, "www.whg.test");  // across the first block's end
    page += "autotest";
    const std::string path = tree.file("page.htm", page);
    using Source = scan::PageScanner::Source;
    const auto want =
        rules::bit(rules::ModConst::kHostWhg) | rules::bit(rules::ModConst::kAutotest);
    // Named alone, and listed (read before it is looked at, as a settled page).
    scan::PageScanner scanner(false, -std::chrono::hours(1));
    std::atomic<bool> stop{false};
    for (bool listed : {false, true}) {
        if (!evictFromCache(path)) GTEST_SKIP() << "this file system keeps the file in memory";
        for (Source source : {Source::Storage, Source::Cache}) {
            scan::PageJob job;
            if (listed)
                job = listedJob(tree.root(), "page.htm");
            else
                job.reset(path);
            scanner.scan(job, stop);
            ASSERT_FALSE(job.failed) << job.reason;
            EXPECT_EQ(scanner.source(), source) << (listed ? "listed" : "named");
            EXPECT_EQ(job.bytes, page.size());
            EXPECT_EQ(job.found, want);
        }
    }
    // A page that could not be opened read nothing from anywhere.
    scan::PageJob job;
    job.reset(tree.folder("folder.htm"));
    scanner.scan(job, stop);
    EXPECT_TRUE(job.failed);
    EXPECT_EQ(scanner.source(), Source::Cache);
}

// A listed page is read before it is looked at; one look after its first block settles a page
// that fits the block and has not changed for a while, and where its first look turns into the
// whole look, the text of that block is matched again rather than the page read again. Larger
// pages and pages just written are looked at before and after their read, as before; a page just
// written that the first look sends back whole is read again. Either way the scanner finds the
// same, and rule files see each byte of the page once.
TEST(PageScanner, ASettledPageThatFitsOneBlockIsLookedAtOnce) {
    test::TempTree tree;
    const std::size_t block = scan::PageScanner::kBlockSize;
    using namespace rules::ModConst;
    struct Case {
        const char* name;
        std::string bytes;
        rules::PatternSet found;
        unsigned settledLooks;  // looks at the page when it counts as long unchanged
    };
    const Case cases[] = {
        {"empty", "", 0, 1},
        {"small", "<p>www.whg.test</p>", rules::bit(kHostWhg), 1},
        {"one block", std::string(block - 12, 'x') + "www.whg.test", rules::bit(kHostWhg), 1},
        {"block and a byte", std::string(block - 6, 'x') + "www.whg.test", rules::bit(kHostWhg), 2},
        {"three blocks", std::string(3 * block, 'y') + "worm.whb.test/worm.htm",
         rules::bit(kUrlWhboyWorm), 2},
        {"turned look", "<script>format autotest",
         rules::bit(kScript) | rules::bit(kAutotest) | rules::bit(kFormat), 1},
        {"whole look", "format" + std::string(100, ' ') + "autotest",
         rules::bit(kAutotest) | rules::bit(kFormat), 1},
    };
    rules::yara::LoadReport report;
    const auto ruleSet = rules::yara::RuleSet::compile(
        {{"r.yar", "rule once { strings: $a = \"autotest\" condition: #a == 1 }"}}, {}, report, {});
    ASSERT_NE(ruleSet, nullptr);
    scan::PageScanner settled(false, -std::chrono::hours(1));  // anything written counts
    scan::PageScanner fresh;                                   // pages just written do not
    scan::PageScanner settledRules(false, -std::chrono::hours(1), ruleSet.get());
    scan::PageScanner freshRules(false, scan::PageScanner::kSettled, ruleSet.get());
    std::atomic<bool> stop{false};
    for (const Case& c : cases) {
        tree.file(std::string(c.name) + ".htm", c.bytes);
        // Opened by the scanner, or ahead of it as on a cold cache.
        for (bool ahead : {false, true}) {
            for (scan::PageScanner* scanner : {&settled, &fresh, &settledRules, &freshRules}) {
                scan::PageJob job = listedJob(tree.root(), std::string(c.name) + ".htm");
                if (ahead) {
                    ::clock_gettime(CLOCK_REALTIME_COARSE, &job.openedAt);
                    job.opened = platform::TextInput::OpenListedUnlookedAt(
                        job.folder->get(), job.fullPath.c_str() + job.nameOffset);
                    ASSERT_TRUE(job.opened);
                }
                scanner->scan(job, stop);
                const bool quick = scanner == &settled || scanner == &settledRules;
                SCOPED_TRACE(std::string(c.name) + (quick ? ", settled" : ", just written") +
                             (ahead ? ", opened ahead" : ""));
                ASSERT_FALSE(job.failed) << job.reason;
                EXPECT_EQ(job.bytes, c.bytes.size());
                EXPECT_EQ(job.found, c.found);
                EXPECT_EQ(scanner->looks(), quick ? c.settledLooks : 2u);
                if (scanner == &settledRules || scanner == &freshRules) {
                    EXPECT_EQ(job.ruleHits.size(), c.bytes.find("autotest") != std::string::npos);
                }
            }
        }
    }
}

// What stands where a listing saw a regular file may be something else by the time it is opened.
// Read before it is looked at, it still fails for what it is, or is read through the link.
TEST(PageScanner, AnEntryReplacedSinceItsListingIsTakenForWhatItIsNow) {
    test::TempTree tree;
    tree.file("target.txt", "www.whg.test");
    tree.symlink("target.txt", "link.htm");
    tree.fifo("fifo.htm");
    tree.folder("folder.htm");
    struct Case {
        const char* name;
        bool failed;
        std::string reason;
    };
    const Case cases[] = {
        {"link.htm", false, ""},
        {"fifo.htm", true, "not a regular file"},
        {"folder.htm", true, "not a regular file"},
        {"gone.htm", true, std::strerror(ENOENT)},
    };
    scan::PageScanner scanner(false, -std::chrono::hours(1));
    std::atomic<bool> stop{false};
    for (const Case& c : cases) {
        scan::PageJob job = listedJob(tree.root(), c.name);
        scanner.scan(job, stop);
        EXPECT_EQ(job.failed, c.failed) << c.name;
        EXPECT_EQ(job.reason, c.reason) << c.name;
        EXPECT_EQ(job.found, c.failed ? 0 : rules::bit(rules::ModConst::kHostWhg)) << c.name;
    }
}

TEST(PageScanner, AReadFailureIsReportedNotMatched) {
    test::TempTree tree;
    std::string path = tree.folder("folder.htm");
    scan::PageJob job = scanPage(path);
    EXPECT_TRUE(job.failed);
    EXPECT_EQ(job.reason, "not a regular file");
    EXPECT_EQ(job.found, 0);
}

}  // namespace
}  // namespace skorvane

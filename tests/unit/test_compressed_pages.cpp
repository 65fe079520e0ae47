// Pages stored compressed (--compressed): which names are, each codec, and every kind of damage,
// through the scan run as a walk finds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/PageScanner.h"
#include "support/Compressed.h"
#include "support/ScanLists.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

// The default tail of text(), so a page built without naming a tail ends in a match. It also
// stands alone in rows where the rest of the file is padding or junk.
const std::string kSignature = "<a href=http://www.whg.test/>";

// In rows where compressed is false, codec is only a filler: the test does not look at it.
struct NameCase {
    const char* name;
    bool compressed;
    platform::Codec codec;
};

// The name must end in a page ending joined to a codec ending. "a.gz" and "a.txt.gz" lack the page
// part, "html.gz" has no dot before html, and "a.html.gz.bak" does not end in the codec.
TEST(CompressedPageCodec, ByTheEndOfTheNameInAnyLetterCase) {
    const NameCase cases[] = {{"a.html.gz", true, platform::Codec::Gzip},
                              {"a.htm.gz", true, platform::Codec::Gzip},
                              {"a.HTML.GZ", true, platform::Codec::Gzip},
                              {"_index.html_gzip", true, platform::Codec::Gzip},
                              {"a.Html_Gzip", true, platform::Codec::Gzip},
                              {"a.html.br", true, platform::Codec::Brotli},
                              {"d/a.HTM.Br", true, platform::Codec::Brotli},
                              {"a.html", false, platform::Codec::Gzip},
                              {"a.gz", false, platform::Codec::Gzip},
                              {"a.txt.gz", false, platform::Codec::Gzip},
                              {"a.html.bz2", false, platform::Codec::Gzip},
                              {"html.gz", false, platform::Codec::Gzip},
                              {"a.html.gz.bak", false, platform::Codec::Gzip}};
    for (const auto& c : cases) {
        // Starts as Zlib, which no row expects, so a call that returns true without setting the
        // codec fails the comparison below.
        platform::Codec codec = platform::Codec::Zlib;
        EXPECT_EQ(scan::compressedPageCodec(c.name, codec), c.compressed) << c.name;
        if (c.compressed) {
            EXPECT_EQ(codec, c.codec) << c.name;
        }
    }
}

// hit and failure are independent: a page may be listed and also be reported as damaged, as in the
// row JunkAfterTheLastGzipMemberFails.
struct PageCase {
    const char* name;
    std::string file;   // the page's name
    std::string bytes;  // what is stored
    bool hit;
    std::string failure;  // the start of the failure's reason; empty: none
};

// Found by googletest through argument-dependent lookup. Without it a failing row would be printed
// as a raw dump of the object.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class CompressedPages : public ::testing::TestWithParam<PageCase> {};

// Stores the row's bytes as one page under cache/, walks that folder, and compares the hit list,
// the failures and the counts with the row.
TEST_P(CompressedPages, AreReadAsTheirPlainText) {
    const PageCase& c = GetParam();
    test::TempTree tree;
    const std::string page = tree.file("cache/" + c.file, c.bytes);
    scan::ScanOptions options;
    options.compressed = true;
    // A walk picks files by pattern, so the compressed names are joined on after a semicolon. A
    // file named directly needs no such step, as NamedAloneTheyAreDecompressed shows.
    options.walk.pagePattern += std::string(";") + scan::kCompressedPagePattern;
    // The results must be the same with one job and with two.
    for (unsigned jobs : {1u, 2u}) {
        SCOPED_TRACE(jobs);
        options.jobs = jobs;
        // New lists for each round, so that a hit from the first round cannot stand in for one
        // missing from the second.
        test::RunLists lists;
        const auto record = lists.scan({{tree.path("cache"), true}}, options);
        EXPECT_EQ(lists.LstPath.items(), c.hit ? Strings{page} : Strings{});
        if (c.failure.empty()) {
            // The streamed message is evaluated only when the expectation fails, that is when
            // there is a failure to show, so front() is not called on an empty list.
            EXPECT_TRUE(record.failures.empty())
                << record.failures.front().path << ": " << record.failures.front().reason;
            EXPECT_EQ(record.stats.files, 1u);
            // The byte count is the stored, compressed size, not the size of the plain text.
            EXPECT_EQ(record.stats.bytes, c.bytes.size());
        } else {
            // An ASSERT, because the next lines read failures[0] and must not run on an empty
            // list.
            ASSERT_EQ(record.failures.size(), 1u);
            EXPECT_EQ(record.failures[0].path, page);
            // Only the start is compared, which lets a row such as "corrupt gzip data (" leave the
            // codec's own detail open.
            EXPECT_EQ(record.failures[0].reason.substr(0, c.failure.size()), c.failure)
                << record.failures[0].reason;
            // A page with a failure is not counted as a file read, even when its hit was kept.
            EXPECT_EQ(record.stats.files, 0u);
        }
    }
}

// Gives exactly filler bytes of text and then the tail, so a test can place the signature at a
// chosen offset. For text(100), three lines of 36 bytes make 108, the cut leaves 100, and the
// signature starts at offset 100.
std::string text(std::size_t filler, const std::string& tail = kSignature) {
    std::string page;
    while (page.size() < filler) page += "<p>Lorem ipsum dolor sit amet.</p>\r\n";
    page.resize(filler);
    return page + tail;
}

// Little-endian UTF-16: the byte order mark FF FE, then each character followed by a zero byte, so
// "A" becomes 41 00. This holds for ASCII input only.
std::string utf16(std::string_view ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Damages up to 16 bytes from at onward. XOR with a nonzero value changes each byte it touches,
// and the size check stops at the end: with at = size - 8 only the last 8 bytes change, which in
// gzip are the checksum and the length.
std::string flipped(std::string bytes, std::size_t at) {
    for (std::size_t i = at; i < at + 16 && i < bytes.size(); ++i) bytes[i] ^= 0x5a;
    return bytes;
}

const std::string kGzip = test::gzipOf(text(200000));
const std::string kBrotli = test::brotliOf(text(200000));
// The signature well inside, filler after it: a stream cut short still holds it.
const std::string kBrotliInside = test::brotliOf(text(150000, kSignature + text(50000, "")));

INSTANTIATE_TEST_SUITE_P(
    Table, CompressedPages,
    ::testing::Values(
        PageCase{"Gzip", "index.html.gz", test::gzipOf(text(100)), true, ""},
        PageCase{"GzipHtm", "index.htm.gz", test::gzipOf(text(100)), true, ""},
        PageCase{"GzipCapitals", "INDEX.HTML.GZ", test::gzipOf(text(100)), true, ""},
        PageCase{"GzipCacheName", "_index.html_gzip", test::gzipOf(text(100)), true, ""},
        PageCase{"ZlibUnderAGzipName", "index.html.gz", test::gzipOf(text(100), true), true, ""},
        PageCase{"Brotli", "index.html.br", test::brotliOf(text(100)), true, ""},
        PageCase{"BrotliCapitals", "Index.HTM.BR", test::brotliOf(text(100)), true, ""},
        PageCase{"CleanPage", "clean.html.gz", test::gzipOf(text(5000, "")), false, ""},
        PageCase{"SignatureAcrossPlainBlocks", "big.html.gz",
                 test::gzipOf(text(scan::PageScanner::kBlockSize - 10)), true, ""},
        PageCase{"SignatureSplitByALineEnd", "split.html.br",
                 test::brotliOf("<a href=http://www.whg\r\n.test/>"), true, ""},
        PageCase{"Utf16Page", "wide.html.gz", test::gzipOf(utf16(text(300))), true, ""},
        PageCase{"SecondGzipMember", "two.html.gz",
                 test::gzipOf(text(3000, "")) + test::gzipOf(kSignature), true, ""},
        // After the last gzip member only zeros (a block's padding) may stand: anything else is a
        // failure, for it may hold what no member shows. Once seen: a member after junk was never
        // read, and the page passed as clean.
        PageCase{"JunkAfterTheLastGzipMemberFails", "junk.html.gz",
                 test::gzipOf(kSignature) + "trailing junk", true,
                 "trailing data after the compressed page"},
        PageCase{"AMemberAfterJunkIsNoCleanPage", "junk.html.gz",
                 test::gzipOf(text(3000, "")) + "junk" + test::gzipOf(kSignature), false,
                 "trailing data after the compressed page"},
        PageCase{"ZerosAfterTheLastMember", "padded.html.gz",
                 test::gzipOf(kSignature) + std::string(100000, '\0'), true, ""},
        PageCase{"JunkAfterZerosInALaterBlock", "padded.html.gz",
                 test::gzipOf(kSignature) + std::string(100000, '\0') + "x", true,
                 "trailing data after the compressed page"},
        PageCase{"JunkAfterBrotli", "junk.html.br", test::brotliOf(kSignature) + "\n\n", true, ""},
        PageCase{"GzipTruncated", "cut.html.gz", kGzip.substr(0, kGzip.size() / 2), false,
                 "corrupt gzip data (truncated"},
        // Damage found after the signature was read: the hit is kept, and the damage is a failure
        // as well.
        PageCase{"GzipWithoutItsTrailer", "cut.html.gz", kGzip.substr(0, kGzip.size() - 4), true,
                 "corrupt gzip data (truncated"},
        PageCase{"GzipCorrupt", "bad.html.gz", flipped(kGzip, kGzip.size() / 2), true,
                 "corrupt gzip data ("},
        PageCase{"GzipBadChecksum", "bad.html.gz", flipped(kGzip, kGzip.size() - 8), true,
                 "corrupt gzip data ("},
        PageCase{"BrotliTruncated", "cut.html.br", kBrotli.substr(0, kBrotli.size() / 2), false,
                 "corrupt brotli data (truncated"},
        // A stream cut short: what its bytes hold is read to their end, though the decoder asks
        // for more input with a block's worth of plain text still inside. Once seen: all but the
        // first 64 KiB of that text was dropped, and the signature with it.
        PageCase{"BrotliCutShortIsReadAsFarAsItGoes", "cut.html.br",
                 kBrotliInside.substr(0, kBrotliInside.size() - 1), true,
                 "corrupt brotli data (truncated"},
        PageCase{"BrotliCorrupt", "bad.html.br", flipped(kBrotli, 8), false,
                 "corrupt brotli data ("},
        PageCase{"PlainTextUnderAGzipName", "plain.html.gz", text(100), false,
                 "corrupt gzip data ("},
        PageCase{"EmptyFile", "empty.html.gz", "", false, "corrupt gzip data (truncated"}),
    [](const auto& row) { return std::string(row.param.name); });

// The default pattern does not take in .html.gz, so the walk counts no file. When both files are
// named directly their stored bytes are searched as they are: the plain one matches, and the
// packed one does not, since its signature is hidden by the compression.
TEST(CompressedPages, WithoutTheOptionTheyAreNoPagesAndReadAsTheyStandWhenNamed) {
    test::TempTree tree;
    const std::string packed = tree.file("site/index.html.gz", test::gzipOf(text(100)));
    const std::string plain = tree.file("site/plain.html.gz", text(100));
    test::RunLists walked;
    const auto record = walked.scan({{tree.path("site"), true}}, 2);
    EXPECT_EQ(record.stats.files, 0u);
    test::RunLists named;
    named.scan({{packed, false}, {plain, false}}, 2);
    EXPECT_EQ(named.LstPath.items(), (Strings{plain}));
}

TEST(CompressedPages, NamedAloneTheyAreDecompressed) {
    test::TempTree tree;
    const std::string packed = tree.file("index.HTML.br", test::brotliOf(text(100)));
    scan::ScanOptions options;
    // This option alone is enough here: the pattern is left as it was, because a file named
    // directly is not chosen by it.
    options.compressed = true;
    test::RunLists lists;
    lists.scan({{packed, false}}, options);
    EXPECT_EQ(lists.LstPath.items(), (Strings{packed}));
}

// A page that expands a thousandfold is read to its end: the signature after 64 MiB of zeros
// is found. (The 1 GiB case, with the scanner's memory measured, is in the hostile suite.)
TEST(CompressedPages, ABombIsReadToItsEnd) {
    test::TempTree tree;
    const std::string page = tree.path("bomb.html.gz");
    const std::uint64_t size = test::writeBomb(page, 64ULL << 20, kSignature);
    // 64 MiB from under 200 KiB means more than 300 plain bytes for each stored byte. A larger
    // file would not put the expansion to the test.
    EXPECT_LT(size, 200u * 1024);
    scan::ScanOptions options;
    options.compressed = true;
    test::RunLists lists;
    const auto record = lists.scan({{page, false}}, options);
    EXPECT_EQ(lists.LstPath.items(), (Strings{page}));
    // Great expansion is not in itself a reason to report the page.
    EXPECT_TRUE(record.failures.empty());
}

}  // namespace
}  // namespace skorvane

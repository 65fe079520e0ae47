// The streaming decompressor: every codec whole, byte by byte and cut at every point; several
// gzip members; truncated and corrupt streams; bytes after the end; output in fixed blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/Decompress.h"
#include "support/Archive.h"

namespace skorvane {
namespace {

using platform::Codec;
using platform::Decompressor;

// compress is a plain function pointer, so a function fits only if its full parameter list
// matches: default arguments are not part of the type.
struct CodecCase {
    const char* name;
    Codec codec;
    std::string (*compress)(std::string_view);
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

// gzipBytes takes a level as a second argument, so it cannot be stored in CodecCase::compress
// directly. This wrapper leaves the level at its default.
std::string gzip6(std::string_view data) { return test::gzipBytes(data); }

// Codec::Deflate stands twice, once with a zlib wrapper and once with raw data. Senders of HTTP's
// "deflate" use both forms, so the decompressor has to tell them apart from the bytes alone.
const CodecCase kCodecs[] = {
    {"Gzip", Codec::Gzip, gzip6},
    {"Zlib", Codec::Zlib, test::zlibBytes},
    {"RawDeflate", Codec::RawDeflate, test::rawDeflateBytes},
    {"DeflateGivenZlib", Codec::Deflate, test::zlibBytes},
    {"DeflateGivenRaw", Codec::Deflate, test::rawDeflateBytes},
    {"Brotli", Codec::Brotli, test::brotliBytes},
};

// Some text that compresses, with a few random bytes so that blocks differ.
std::string sampleText(std::size_t size, unsigned seed) {
    // The C++ standard fixes the output of mt19937, so a seed gives the same bytes on each run and
    // a failure can be repeated.
    std::mt19937 rng(seed);
    std::string text;
    static const char* kWords[] = {"<p>", "script ", "www.whg.test ", "\r\n", "lorem ", "ipsum "};
    while (text.size() < size) {
        // The 6 must equal the number of words in kWords: a larger value would index past the
        // array.
        text += kWords[rng() % 6];
        if (rng() % 7 == 0) text.push_back(static_cast<char>(rng()));
    }
    text.resize(size);
    return text;
}

// Feeds `compressed` in pieces of `piece` bytes; returns the plain bytes, or "<error: ...>".
std::string decompress(Decompressor& d, const std::string& compressed, std::size_t piece) {
    // Does not reset d, so a caller that reuses a decompressor must do that first. Damage may show
    // in feed() or only in finish(), and both come back in the same "<error: " form.
    std::string out;
    auto sink = [&](const char* data, std::size_t size) {
        EXPECT_LE(size, Decompressor::kBlockSize);
        out.append(data, size);
    };
    // piece must not be zero, or the loop would never advance. The last piece may be shorter: 10
    // bytes in pieces of 4 go in as 4, 4 and 2. Empty input skips the loop and is judged by
    // finish() alone.
    for (std::size_t at = 0; at < compressed.size(); at += piece) {
        std::size_t n = std::min(piece, compressed.size() - at);
        std::size_t used = d.feed(compressed.data() + at, n, sink);
        if (d.failed()) return "<error: " + d.error() + ">";
        // Without an error, unused bytes mean that the stream ended before the input did. The
        // marker text equals no expected output, so the caller's comparison fails.
        if (used < n) return "<stopped early>";
    }
    if (!d.finish()) return "<error: " + d.error() + ">";
    return out;
}

class Codecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(Codecs, DecodeWholeAndInEveryPieceSize) {
    const CodecCase& c = GetParam();
    const std::string plain = sampleText(300 * 1024, 7);
    const std::string packed = c.compress(plain);
    Decompressor d(c.codec);
    for (std::size_t piece : {packed.size(), std::size_t{1}, std::size_t{2}, std::size_t{3},
                              std::size_t{4093}, std::size_t{65536}}) {
        SCOPED_TRACE(piece);
        // One decompressor serves all sizes. Each round after the first starts from a stream that
        // has ended, so this also tests that reset() clears the old state and the total.
        d.reset(c.codec);
        EXPECT_EQ(decompress(d, packed, piece), plain);
        EXPECT_TRUE(d.ended());
        EXPECT_EQ(d.producedTotal(), plain.size());
    }
}

TEST_P(Codecs, DecodeWhenCutAtEveryPoint) {
    const CodecCase& c = GetParam();
    // The sample is small because the whole stream is decoded once for each cut, so the work grows
    // with the square of its size.
    const std::string plain = sampleText(2000, 3);
    const std::string packed = c.compress(plain);
    Decompressor d(c.codec);
    // Both ends are included: at 0 the first feed is empty, and at packed.size() the second one
    // is. Neither may count as an error or as the end of the input.
    for (std::size_t cut = 0; cut <= packed.size(); ++cut) {
        SCOPED_TRACE(cut);
        d.reset(c.codec);
        std::string out;
        auto sink = [&](const char* data, std::size_t size) { out.append(data, size); };
        d.feed(packed.data(), cut, sink);
        d.feed(packed.data() + cut, packed.size() - cut, sink);
        ASSERT_TRUE(d.finish()) << d.error();
        EXPECT_EQ(out, plain);
    }
}

TEST_P(Codecs, TruncatedStreamFailsAtFinishWithAReason) {
    const CodecCase& c = GetParam();
    const std::string packed = c.compress(sampleText(50000, 5));
    Decompressor d(c.codec);
    // Half a stream loses plain text. A stream short of one byte may have given all its text
    // already, yet it must fail too, since its end was never reached.
    for (std::size_t keep : {packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE(keep);
        d.reset(c.codec);
        std::string result = decompress(d, packed.substr(0, keep), 512);
        // The message is cut to 80 characters because on a failure the result may be the whole
        // decoded text.
        EXPECT_NE(result.find("<error: "), std::string::npos) << result.substr(0, 80);
        EXPECT_NE(d.error().find("truncated"), std::string::npos) << d.error();
    }
}

TEST_P(Codecs, BytesAfterTheEndAreNotTaken) {
    const CodecCase& c = GetParam();
    const std::string plain = sampleText(5000, 11);
    const std::string packed = c.compress(plain);
    const std::string more = packed + "tail";
    // Made without the second argument, so gzip also stops after its first member. With true,
    // bytes after the last member are an error, as BytesAfterTheLastGzipMemberAreAnError shows.
    Decompressor d(c.codec);
    std::string out;
    std::size_t used =
        d.feed(more.data(), more.size(), [&](const char* p, std::size_t n) { out.append(p, n); });
    // The return value is how the caller learns where the stream ended: the four bytes of "tail"
    // are left for it to deal with, and finish() still succeeds.
    EXPECT_EQ(used, packed.size());
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(out, plain);
    EXPECT_TRUE(d.finish());
}

INSTANTIATE_TEST_SUITE_P(Table, Codecs, ::testing::ValuesIn(kCodecs),
                         [](const auto& row) { return std::string(row.param.name); });

struct CorruptCase {
    const char* name;
    Codec codec;
    std::string bytes;
    std::string reason;  // a part of the error
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class Corrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(Corrupt, FailsWithItsReason) {
    const CorruptCase& c = GetParam();
    Decompressor d(c.codec);
    // Pieces of 7 bytes split headers and trailers between calls, so the checks must also work on
    // parts.
    std::string result = decompress(d, c.bytes, 7);
    // rfind with position 0 tests for a prefix: it gives 0 only when the text starts with the
    // marker.
    EXPECT_EQ(result.rfind("<error: ", 0), 0u) << result;
    EXPECT_TRUE(d.failed());
    EXPECT_NE(d.error().find(c.reason), std::string::npos) << d.error();
}

// Changes exactly one byte, and at must be inside the string, as there is no check.
std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

// A gzip stream has its method in byte 2 and ends in a 4-byte checksum and a 4-byte length, so
// size - 6 falls in the checksum and size - 2 in the length. A zlib header read as one number must
// divide by 31, and 0x7802 leaves 1. In raw deflate the low bits of 0x07 mark a final block of
// type 3, which is reserved.
INSTANTIATE_TEST_SUITE_P(
    Table, Corrupt,
    ::testing::Values(
        CorruptCase{"GzipBadMagic", Codec::Gzip, "not gzip at all", "corrupt gzip data"},
        CorruptCase{"GzipBadMethod", Codec::Gzip, flipped(test::gzipBytes("hello"), 2),
                    "unknown compression method"},
        CorruptCase{
            "GzipBadCrc", Codec::Gzip,
            flipped(test::gzipBytes("hello hello"), test::gzipBytes("hello hello").size() - 6),
            "incorrect data check"},
        CorruptCase{
            "GzipBadLength", Codec::Gzip,
            flipped(test::gzipBytes("hello hello"), test::gzipBytes("hello hello").size() - 2),
            "incorrect length check"},
        CorruptCase{"ZlibBadHeader", Codec::Zlib, "\x78\x02zzzz", "incorrect header check"},
        CorruptCase{"RawBadBlockType", Codec::RawDeflate, "\x07\x00\x00", "invalid block type"},
        CorruptCase{"BrotliGarbage", Codec::Brotli, std::string(40, '\xff'),
                    "corrupt brotli data"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Decompressor, GzipMembersFollowOneAnotherWhenAskedFor) {
    // The sizes differ widely, so that with pieces of 1000 bytes a member's end and the start of
    // the next fall inside one piece.
    const std::string a = sampleText(70000, 1), b = sampleText(10, 2), c = sampleText(90000, 3);
    const std::string packed = test::gzipBytes(a) + test::gzipBytes(b) + test::gzipBytes(c);
    Decompressor multi(Codec::Gzip, true);
    EXPECT_EQ(decompress(multi, packed, 1000), a + b + c);

    // Single member: the stream ends with the first member and the rest is left.
    Decompressor single(Codec::Gzip, false);
    std::string out;
    std::size_t used = single.feed(packed.data(), packed.size(),
                                   [&](const char* p, std::size_t n) { out.append(p, n); });
    EXPECT_EQ(out, a);
    // Members are compressed independently, so packing a again gives the length of the first
    // member and thus the place where the feed must stop.
    EXPECT_EQ(used, test::gzipBytes(a).size());
}

TEST(Decompressor, BytesAfterTheLastGzipMemberAreAnError) {
    Decompressor d(Codec::Gzip, true);
    // With pieces of 3 bytes the junk can arrive in a later call than the last byte of the member,
    // and must still be noticed.
    std::string result = decompress(d, test::gzipBytes("one") + "junk", 3);
    EXPECT_NE(result.find("bytes after the end of the gzip stream"), std::string::npos) << result;
}

TEST(Decompressor, AnEmptyStreamIsTruncated) {
    Decompressor d(Codec::Brotli);
    // Nothing was fed at all: no input is not the same as an empty page, for even that has a
    // stream of some bytes.
    EXPECT_FALSE(d.finish());
    EXPECT_NE(d.error().find("truncated"), std::string::npos);
}

// A decompression bomb costs time, not memory: 64 MiB of zeros from 64 KiB of gzip come out in
// blocks of at most kBlockSize, and the decompressor holds nothing more.
TEST(Decompressor, ExpansionComesOutInFixedBlocks) {
    const std::size_t plainSize = 64u << 20;
    const std::string packed = test::gzipBytes(std::string(plainSize, '\0'), 9);
    ASSERT_LT(packed.size(), 100u * 1024);
    Decompressor d(Codec::Gzip);
    std::size_t total = 0, largest = 0, blocks = 0;
    bool allZero = true;
    // The whole input goes in with one call, so the sink must be called many times before feed()
    // returns.
    d.feed(packed.data(), packed.size(), [&](const char* p, std::size_t n) {
        total += n;
        largest = std::max(largest, n);
        ++blocks;
        // Looks only at the first and last byte of each block to stay quick. p[n - 1] relies on
        // the sink never being given an empty block.
        allZero = allZero && p[0] == 0 && p[n - 1] == 0;
    });
    EXPECT_TRUE(d.finish());
    EXPECT_EQ(total, plainSize);
    EXPECT_EQ(largest, Decompressor::kBlockSize);
    // Follows from the limit: with no block above kBlockSize, the total needs at least this many.
    EXPECT_GE(blocks, plainSize / Decompressor::kBlockSize);
    EXPECT_TRUE(allZero);
}

TEST(CodecForEncoding, KnowsTheHttpTokensInAnyCase) {
    // Has no value until a call succeeds. The ASSERTs end the test before it could be read unset,
    // and after the calls that return false it is not looked at.
    Codec codec;
    ASSERT_TRUE(platform::codecForEncoding("GZip", codec));
    EXPECT_EQ(codec, Codec::Gzip);
    ASSERT_TRUE(platform::codecForEncoding("x-gzip", codec));
    EXPECT_EQ(codec, Codec::Gzip);
    ASSERT_TRUE(platform::codecForEncoding("Deflate", codec));
    // The answer is Codec::Deflate, not Zlib, because the token does not say whether a zlib
    // wrapper is present.
    EXPECT_EQ(codec, Codec::Deflate);
    ASSERT_TRUE(platform::codecForEncoding("br", codec));
    EXPECT_EQ(codec, Codec::Brotli);
    EXPECT_FALSE(platform::codecForEncoding("identity", codec));
    EXPECT_FALSE(platform::codecForEncoding("zstd", codec));
    EXPECT_FALSE(platform::codecForEncoding("compress", codec));
}

}  // namespace
}  // namespace skorvane

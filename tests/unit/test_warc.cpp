// Web archives: every record form a crawl holds (each encoding, chunked, UTF-16, signatures cut
// by line ends, records that are not pages) and every kind of damage, against the hits and
// failures expected; then a large mixed archive against the plain reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "rules/RuleTable.h"
#include "scan/warc/ArchiveScanner.h"
#include "support/Archive.h"
#include "support/Reference.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using test::chunkedBody;
using test::httpResponse;
using test::responseRecord;
using test::WarcRecord;
using test::warcRecord;

// What the scanner told, one line each: "hit OFFSET URI RULE DATE" or "failure OFFSET REASON"
// ("failure - REASON" without an offset).
class Recorder : public scan::warc::ArchiveObserver {
public:
    // One list takes both hits and failures, in the order the scanner tells them, so a test also
    // checks how the two kinds are interleaved: a failure told before the hit that should precede
    // it shows up as a mismatch.
    std::vector<std::string> lines;
    void onHit(const rules::Rule& rule, const scan::warc::PageRecord& page,
               std::string_view report) override {
        // Every hit told to a Recorder also has its report text checked here: it must be the
        // rule's prefix followed directly by the page's URI. The recorded line leaves the report
        // out, so this is the one place where it is compared.
        EXPECT_EQ(report, rules::reportPrefix(rule) + std::string(page.uri));
        // The URI and date are copied into a string of the line's own, so the line does not depend
        // on the page record after the callback returns. The layout must stay equal to the one
        // hit() builds, since the two are compared as whole strings.
        lines.push_back("hit " + std::to_string(page.offset) + " " + std::string(page.uri) + " " +
                        std::to_string(rule.number) + " " + std::string(page.date));
    }
    void onFailure(const scan::warc::ArchiveFailure& f) override {
        // The dash keeps the line at the same three parts when there is no offset to give, as for
        // a path that cannot be opened. The number is not read in that case.
        lines.push_back("failure " + (f.hasOffset ? std::to_string(f.offset) : "-") + " " +
                        f.reason);
    }
};

// Records laid out in an archive, and where each starts.
struct Archive {
    // The archive exactly as it will be written to disk, compressed or not.
    std::string bytes;
    // Has the same index as the list of records given to plain() or gzipped(): at[i] is where
    // record i starts in bytes. Tests that damage or cut the bytes do so on a copy, so these
    // offsets still name the original places.
    std::vector<std::uint64_t> at;
};

// The offset is noted before the record is appended, so it is the size of everything ahead of it.
// Records of 300 and 200 bytes give offsets 0 and 300 and 500 bytes in all. Nothing is put between
// records; each must bring its own closing line ends.
Archive plain(const std::vector<std::string>& records) {
    Archive a;
    for (const auto& r : records) {
        a.at.push_back(a.bytes.size());
        a.bytes += r;
    }
    return a;
}

// Each record becomes a gzip member of its own, and the offset is that of the member in the
// compressed file, not of the record in the decompressed data. The scanner is expected to report
// these same offsets.
Archive gzipped(const std::vector<std::string>& records) {
    Archive a;
    for (const auto& r : records) {
        a.at.push_back(a.bytes.size());
        a.bytes += test::gzipBytes(r);
    }
    return a;
}

// Each expected hit line ends with this date, so a record that should give a hit has to carry it
// as its date.
const std::string kDate = "2024-05-01T12:00:00Z";

// Must give the same text as Recorder::onHit for the same hit, down to the single spaces, because
// hit lines are compared whole.
std::string hit(std::uint64_t offset, const std::string& uri, int rule) {
    return "hit " + std::to_string(offset) + " " + uri + " " + std::to_string(rule) + " " + kDate;
}
// The reason may be only a part of the told one when the line goes through expectLines; the offset
// must be exact.
std::string failure(std::uint64_t offset, const std::string& reason) {
    return "failure " + std::to_string(offset) + " " + reason;
}

// A failure after which reading goes on at the next record it finds, at `next`.
std::string resumed(std::uint64_t offset, const std::string& reason, std::uint64_t next) {
    // The two parts are joined before the search, so the given reason has to run right up to the
    // semicolon in the told text; a piece from the middle of the reason would not be found. An
    // empty reason still checks that the scanner resumes, and at which offset.
    return failure(offset, reason + "; reading goes on at offset " + std::to_string(next));
}

// The expected lines match the told ones in order; a failure's expected reason is a part of the
// told one.
void expectLines(const std::vector<std::string>& told, const std::vector<std::string>& expected) {
    // The loop below indexes both lists with one counter, so unequal sizes must stop here. The
    // assertion leaves only this function: the caller goes on, and RecordForms still checks its
    // counts after a mismatch.
    ASSERT_EQ(told.size(), expected.size()) << ::testing::PrintToString(told);
    for (std::size_t i = 0; i < told.size(); ++i) {
        // Adds the index of the line to the message of a failed check below.
        SCOPED_TRACE(i);
        if (expected[i].starts_with("failure ")) {
            // The word "failure" and its space take 8 characters, so the search starts at the
            // offset and finds the space behind it. For "failure 412 bad Content-Length" that
            // space is at 11.
            std::size_t space = expected[i].find(' ', 8);
            // Compares the first part up to and including the space after the offset. With the
            // space at 11 that is "failure 412 ", so a told offset of 4125 does not pass for 412.
            // If the scanner told a hit instead, this check fails as well.
            EXPECT_EQ(told[i].substr(0, space + 1), expected[i].substr(0, space + 1)) << told[i];
            // Looks for the wanted reason anywhere in the told line, so a case can give just the
            // part that matters. An empty reason is found in any line.
            EXPECT_NE(told[i].find(expected[i].substr(space + 1)), std::string::npos)
                << told[i] << "\nwanted: " << expected[i];
        } else {
            // Hits have no loose part: offset, URI, rule number and date must all agree.
            EXPECT_EQ(told[i], expected[i]);
        }
    }
}

// The outcome of one scan, kept apart from the Recorder and the temporary tree, which are gone
// when scanBytes returns.
struct Scanned {
    std::vector<std::string> lines;
    scan::warc::ArchiveCounts counts;
};

// Gzipped archives are written under the same name as plain ones, without a gz ending, so the gzip
// cases pass only if the scanner tells the form from the bytes. Tree, recorder and scanner are new
// for each call, so no state passes from one case to the next.
Scanned scanBytes(const std::string& bytes) {
    test::TempTree tree;
    std::string path = tree.file("a.warc", bytes);
    Recorder recorder;
    scan::warc::ArchiveScanner scanner;
    Scanned s;
    s.counts = scanner.scan(path, recorder);
    s.lines = recorder.lines;
    return s;
}

// These three texts carry the signatures that nearly all cases rely on, and the rule numbers
// beside them are written out in the tables below. If the rules are renumbered, the tables have to
// follow.
const std::string kWhg = "<p>visit www.whg.test now</p>";                // rule 11
const std::string kWorm = "<iframe src=http://worm.whb.test/worm.htm>";  // rule 12
const std::string kFormat = "<script>autotest; format c:</script>";      // rules 13 (and script)
// Ends with its own CR LF so that cases can append further fields to it directly. The mixed
// archive test also compares against this exact text to decide whether a record is a page.
const std::string kHtml = "Content-Type: text/html; charset=utf-8\r\n";

// Works for ASCII input only, where the high byte of each 16-bit unit is zero. With little set,
// "<p" becomes FF FE 3C 00 70 00; without it, FE FF 00 3C 00 70. Empty input gives the two bytes
// of the mark alone.
std::string utf16(const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        if (little) {
            out.push_back(c);
            // The zero byte is pushed as a character because appending it as a C string would add
            // nothing: the string would end at that zero.
            out.push_back('\0');
        } else {
            out.push_back('\0');
            out.push_back(c);
        }
    }
    return out;
}

// ---- Record forms: each case is one archive, scanned uncompressed and gzip per record. ----

struct FormCase {
    // Becomes the last part of the test's name, so within the table it must be unique and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Uncompressed records in archive order. The test compresses them itself for its second pass,
    // and the indexes in hits and failures refer to this list.
    std::vector<std::string> records;
    // Expected hits as (record index, uri, rule).
    std::vector<std::tuple<std::size_t, std::string, int>> hits;
    // How many records the scanner should count as pages. A page without a signature counts, as
    // the 304 response with an empty body shows; a record that ends in a failure does not, even if
    // its body held a signature before the damage.
    std::size_t pages;
    // Expected failures as (record index, part of the reason).
    std::vector<std::pair<std::size_t, std::string>> failures = {};
};

// GoogleTest finds this by argument lookup and uses it to print the parameter, which would
// otherwise show as a dump of the struct's raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class RecordForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(RecordForms, GiveTheExpectedHitsPlainAndGzipped) {
    const FormCase& c = GetParam();
    // Both passes share one set of expectations; only the offsets differ, which is why the
    // expected lines are built anew inside the loop from that pass's own archive.
    for (bool gz : {false, true}) {
        SCOPED_TRACE(gz ? "gzip per record" : "uncompressed");
        Archive a = gz ? gzipped(c.records) : plain(c.records);
        std::vector<std::string> expected;
        // Hits and failures in record order.
        for (std::size_t k = 0; k < c.records.size(); ++k) {
            // A record's lines are picked by its index, so the order of the case's lists matters
            // only within one record. In MalformedStatusLine the failure of record 0 comes out
            // ahead of the hit of record 1, although the case lists its hits first.
            for (const auto& [index, uri, rule] : c.hits)
                if (index == k) expected.push_back(hit(a.at[k], uri, rule));
            // No case lists both a hit and a failure for the same record: where a body breaks, as
            // with bytes after the last chunk, its signature is not expected as a hit, although
            // the text was there to be read.
            for (const auto& [index, reason] : c.failures)
                if (index == k) expected.push_back(failure(a.at[k], reason));
        }
        Scanned s = scanBytes(a.bytes);
        expectLines(s.lines, expected);
        // Each record counts, whether it is a page, is passed over or fails, so a failure inside a
        // record must not make the scanner lose its place or count the rest as further records.
        EXPECT_EQ(s.counts.records, c.records.size());
        // The number is taken from the records' own uncompressed text, so cases need not state it.
        // It relies on the type field being written with exactly this spelling and a CR LF behind
        // it.
        const auto revisits =
            std::count_if(c.records.begin(), c.records.end(), [](const std::string& r) {
                return r.find("WARC-Type: revisit\r\n") != std::string::npos;
            });
        EXPECT_EQ(s.counts.revisits, static_cast<std::size_t>(revisits));
        EXPECT_EQ(s.counts.pages, c.pages);
        // Counted apart from the lines: a failure must be told once to the observer and once in
        // the counts.
        EXPECT_EQ(s.counts.failures, c.failures.size());
    }
}

// Sets the four parts that most cases vary and leaves the rest of WarcRecord at its defaults.
// Callers that need another version, an extra field or a false Content-Length change the result
// before passing it to warcRecord.
WarcRecord record(std::string type, std::string uri, std::string contentType, std::string block) {
    WarcRecord r;
    r.type = std::move(type);
    r.uri = std::move(uri);
    r.contentType = std::move(contentType);
    r.block = std::move(block);
    return r;
}

std::string withVersion(std::string version, std::string uri, std::string http) {
    WarcRecord r =
        record("response", std::move(uri), "application/http; msgtype=response", std::move(http));
    // The whole text of the version line is given, such as "WARC/1.1", so the damage cases can
    // also ask for a version the scanner refuses.
    r.version = std::move(version);
    return warcRecord(r);
}

// `page` gzipped with its check flipped, as one chunk, followed by `after` in place of the line
// end that closes the chunk.
std::string badGzipChunk(const std::string& page, const std::string& after) {
    // Two things are wrong at once in the result: the gzip check, and whatever `after` puts where
    // CR LF belongs. With "XX0" behind the chunk, the case that uses this expects the gzip reason
    // and not the chunk error that follows it.
    std::string gz = test::gzipBytes(page);
    // A gzip member ends with four bytes of CRC-32 and four of length, so this is the first byte
    // of the CRC. Flipping one bit leaves the compressed data whole: the page decompresses to its
    // end and only the final check fails.
    gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 1);
    char size[16];
    // Chunk sizes are hexadecimal, so a member of 49 bytes is announced as 31. It must be the size
    // of the compressed bytes, because chunking is the outer layer. The buffer leaves room for 13
    // digits beside the line end and the closing zero.
    std::snprintf(size, sizeof size, "%zx\r\n", gz.size());
    return size + gz + after;
}

std::string withField(std::string name, std::string value, std::string uri, std::string http) {
    WarcRecord r =
        record("response", std::move(uri), "application/http; msgtype=response", std::move(http));
    // Adds to the fields of the WARC header, not to those of the HTTP response inside the block.
    r.fields.push_back({std::move(name), std::move(value)});
    return warcRecord(r);
}

// A record that is neither page nor failure. Ahead of a page it makes sure the page's offset is
// not simply zero.
const std::string kWarcinfo = warcRecord(
    record("warcinfo", "", "application/warc-fields", "software: test\r\nformat: WARC 1.0\r\n"));

INSTANTIATE_TEST_SUITE_P(
    Table, RecordForms,
    ::testing::Values(
        FormCase{"Identity",
                 {kWarcinfo, responseRecord("http://a.test/", httpResponse(kWhg, kHtml))},
                 {{1, "http://a.test/", 11}},
                 1},
        FormCase{
            "ContentEncodingGzip",
            {responseRecord("http://a.test/g", httpResponse(test::gzipBytes(kWorm),
                                                            kHtml + "Content-Encoding: gzip\r\n"))},
            {{0, "http://a.test/g", 12}},
            1},
        FormCase{"ContentEncodingXGzipSeveralMembers",
                 // a signature cut between two gzip members of one body
                 {responseRecord("http://a.test/m",
                                 httpResponse(test::gzipBytes("<p>www.wh") +
                                                  test::gzipBytes("g.test</p>"),
                                              kHtml + "Content-Encoding: X-GZIP\r\n"))},
                 {{0, "http://a.test/m", 11}},
                 1},
        FormCase{"ContentEncodingDeflateZlib",
                 {responseRecord("http://a.test/z",
                                 httpResponse(test::zlibBytes(kFormat),
                                              kHtml + "Content-Encoding: deflate\r\n"))},
                 {{0, "http://a.test/z", 13}},
                 1},
        FormCase{"ContentEncodingDeflateRaw",
                 {responseRecord("http://a.test/r",
                                 httpResponse(test::rawDeflateBytes(kFormat),
                                              kHtml + "Content-Encoding: deflate\r\n"))},
                 {{0, "http://a.test/r", 13}},
                 1},
        FormCase{
            "ContentEncodingBrotli",
            {responseRecord("http://a.test/b", httpResponse(test::brotliBytes(kWhg + kWorm),
                                                            kHtml + "Content-Encoding: br\r\n"))},
            {{0, "http://a.test/b", 11}, {0, "http://a.test/b", 12}},
            1},
        FormCase{"ContentEncodingIdentityIsNoCoding",
                 {responseRecord("http://a.test/i",
                                 httpResponse(kWhg, kHtml + "Content-Encoding: identity\r\n"))},
                 {{0, "http://a.test/i", 11}},
                 1},
        FormCase{"ChunkedSignatureAcrossChunks",
                 {responseRecord("http://a.test/c",
                                 httpResponse(chunkedBody(kWorm, 5),
                                              kHtml + "Transfer-Encoding: chunked\r\n"))},
                 {{0, "http://a.test/c", 12}},
                 1},
        FormCase{"ChunkedWithExtensionsTrailerAndLfOnly",
                 {responseRecord("http://a.test/x",
                                 httpResponse("7;name=v\r\n<p>www.\r\nE\nwhg.test</p>xx\n"
                                              "0\r\nX-Trailer: 1\r\n\r\n",
                                              kHtml + "Transfer-Encoding: chunked\r\n"))},
                 {{0, "http://a.test/x", 11}},
                 1},
        FormCase{"ChunkedThenGzip",
                 {responseRecord("http://a.test/cg",
                                 httpResponse(chunkedBody(test::gzipBytes(kFormat), 9),
                                              kHtml + "Transfer-Encoding: chunked\r\n"
                                                      "Content-Encoding: gzip\r\n"))},
                 {{0, "http://a.test/cg", 13}},
                 1},
        FormCase{"Utf16LittleEndianWithBom",
                 {responseRecord("http://a.test/le", httpResponse(utf16(kWhg, true), kHtml))},
                 {{0, "http://a.test/le", 11}},
                 1},
        FormCase{"Utf16BigEndianWithBomGzipped",
                 {responseRecord("http://a.test/be",
                                 httpResponse(test::gzipBytes(utf16("WORM.whb.test/\r\nworm.htm",
                                                                    false)),
                                              kHtml + "Content-Encoding: gzip\r\n"))},
                 {{0, "http://a.test/be", 12}},
                 1},
        FormCase{"SignatureSplitByLineEnds",
                 {responseRecord("http://a.test/s",
                                 httpResponse("<p>WWW.WH\r\nG.te\nst</p>\r\n<SCRIPT>auto\r\r\ntest "
                                              "for\nmat</script>",
                                              kHtml))},
                 {{0, "http://a.test/s", 11}, {0, "http://a.test/s", 13}},
                 1},
        FormCase{"XhtmlAndUpperCaseContentType",
                 {responseRecord("http://a.test/1",
                                 httpResponse(kWhg, "Content-Type: Application/XHTML+XML\r\n")),
                  responseRecord("http://a.test/2",
                                 httpResponse(kWhg, "content-type:TEXT/HTML;charset=gbk\r\n"))},
                 {{0, "http://a.test/1", 11}, {1, "http://a.test/2", 11}},
                 2},
        FormCase{"NoContentTypeThenTheUriDecides",
                 {responseRecord("http://a.test/p.HTML?q=1#f", httpResponse(kWhg, "")),
                  responseRecord("http://a.test/p.htm", httpResponse(kWhg, "Server: x\r\n")),
                  responseRecord("http://a.test/p.php", httpResponse(kWhg, "")),
                  responseRecord("http://a.test/?p.htm", httpResponse(kWhg, ""))},
                 {{0, "http://a.test/p.HTML?q=1#f", 11}, {1, "http://a.test/p.htm", 11}},
                 2},
        FormCase{"ResponsesOfOtherTypesAreNoPages",
                 {responseRecord("http://a.test/t.html",
                                 httpResponse(kWhg, "Content-Type: text/plain\r\n")),
                  responseRecord("http://a.test/i.png",
                                 httpResponse(kWhg, "Content-Type: image/png\r\n")),
                  responseRecord("http://a.test/j.js",
                                 httpResponse(kWhg, "Content-Type: application/javascript\r\n"))},
                 {},
                 0},
        FormCase{
            "RecordsThatAreNoPagesEvenWithASignature",
            {warcRecord(record("request", "http://a.test/", "application/http; msgtype=request",
                               "GET /www.whg.test HTTP/1.1\r\nHost: a.test\r\n\r\n")),
             warcRecord(record("metadata", "http://a.test/", "application/warc-fields",
                               "via: http://www.whg.test/\r\n")),
             warcRecord(record("warcinfo", "", "application/warc-fields",
                               "description: www.whg.test\r\n")),
             warcRecord(record("revisit", "http://a.test/", "application/http; msgtype=response",
                               httpResponse(kWhg, kHtml))),
             warcRecord(record("conversion", "http://a.test/", "text/html", kWhg)),
             warcRecord(record("response", "dns:www.whg.test", "text/dns",
                               "20240501120000\nwww.whg.test. 300 IN A 10.0.0.1\n"))},
            {},
            0},
        FormCase{"ResourceRecords",
                 {warcRecord(record("resource", "file:///site/a.txt", "text/plain", kWhg)),
                  warcRecord(record("resource", "file:///site/b.html", "text/html", kWorm)),
                  warcRecord(record("resource", "file:///site/c.htm", "", kWhg))},
                 {{1, "file:///site/b.html", 12}, {2, "file:///site/c.htm", 11}},
                 2},
        FormCase{"Warc11AndBracketedUri",
                 {withVersion("WARC/1.1", "<http://a.test/v11>", httpResponse(kWhg, kHtml))},
                 {{0, "http://a.test/v11", 11}},
                 1},
        FormCase{"InterimResponseBeforeTheFinalOne",
                 {responseRecord("http://a.test/100",
                                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + kHtml +
                                     "\r\n" + kWhg)},
                 {{0, "http://a.test/100", 11}},
                 1},
        FormCase{
            "LfOnlyHeadAndFoldedField",
            {responseRecord("http://a.test/lf",
                            "HTTP/1.0 200 OK\nX-Long: a\n b\nContent-Type: text/html\n\n" + kWhg)},
            {{0, "http://a.test/lf", 11}},
            1},
        FormCase{"RedirectWithAPageAndAnEmptyGzipBody",
                 {responseRecord("http://a.test/old",
                                 httpResponse("<a href=http://worm.whb.test/worm.htm>moved</a>",
                                              kHtml + "Location: http://b.test/\r\n",
                                              "HTTP/1.1 301 Moved Permanently")),
                  responseRecord("http://a.test/304",
                                 httpResponse("", kHtml + "Content-Encoding: gzip\r\n",
                                              "HTTP/1.1 304 Not Modified"))},
                 {{0, "http://a.test/old", 12}},
                 2},
        FormCase{
            "TruncatedRecordKeepsWhatItHas",
            // cut in a chunk and in gzip data: no failure, the bytes there are matched
            {withField("WARC-Truncated", "length", "http://a.test/tc",
                       httpResponse("20\r\n" + kWhg, kHtml + "Transfer-Encoding: chunked\r\n")),
             withField("WARC-Truncated", "time", "http://a.test/tg",
                       httpResponse(test::gzipBytes(kWorm + std::string(20000, 'x')).substr(0, 70),
                                    kHtml + "Content-Encoding: gzip\r\n"))},
            {{0, "http://a.test/tc", 11}, {1, "http://a.test/tg", 12}},
            2},
        FormCase{"LargePageSignaturePastManyBlocks",
                 {responseRecord("http://a.test/big",
                                 httpResponse(test::gzipBytes(std::string(700000, 's') + kWorm +
                                                              std::string(300000, 'c')),
                                              kHtml + "Content-Encoding: gzip\r\n"))},
                 {{0, "http://a.test/big", 12}},
                 1},
        // Forms it does not know, or that break the rules: each a failure, the archive goes on.
        FormCase{"MalformedStatusLine",
                 {responseRecord("http://a.test/1", "HTTP/1.1 OK\r\n" + kHtml + "\r\n" + kWhg),
                  responseRecord("http://a.test/2", httpResponse(kWhg, kHtml))},
                 {{1, "http://a.test/2", 11}},
                 1,
                 {{0, "malformed HTTP status line \"HTTP/1.1 OK\""}}},
        FormCase{"NotHttpAtAll",
                 {responseRecord("http://a.test/1", "<html>" + kWhg)},
                 {},
                 0,
                 {{0, "malformed HTTP status line"}}},
        FormCase{
            "MalformedHeaderLine",
            {responseRecord("http://a.test/1", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n" + kWhg)},
            {},
            0,
            {{0, "malformed HTTP header line \"no colon here\""}}},
        FormCase{
            "HeadEndsEarly",
            {responseRecord("http://a.test/1", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")},
            {},
            0,
            {{0, "the HTTP head ends early"}}},
        FormCase{"BadChunkSize",
                 {responseRecord("http://a.test/1",
                                 httpResponse("zz\r\n" + kWhg + "\r\n0\r\n\r\n",
                                              kHtml + "Transfer-Encoding: chunked\r\n"))},
                 {},
                 0,
                 {{0, "malformed chunk size line \"zz\""}}},
        FormCase{"ChunkLongerThanItsSize",
                 {responseRecord("http://a.test/1",
                                 httpResponse("3\r\nabcdef\r\n0\r\n\r\n",
                                              kHtml + "Transfer-Encoding: chunked\r\n"))},
                 {},
                 0,
                 {{0, "its size does not fit"}}},
        FormCase{"ChunkedEndsEarly",
                 {responseRecord("http://a.test/1",
                                 httpResponse("20\r\n" + kWhg,
                                              kHtml + "Transfer-Encoding: chunked\r\n"))},
                 {},
                 0,
                 {{0, "the chunked entity ends early"}}},
        FormCase{"BytesAfterTheLastChunk",
                 {responseRecord("http://a.test/1",
                                 httpResponse(chunkedBody(kWhg, 8) + "\r\nextra",
                                              kHtml + "Transfer-Encoding: chunked\r\n"))},
                 {},
                 0,
                 {{0, "bytes after the last chunk: \"extra\""}}},
        // Found by fuzzing: damaged compressed data that ends a chunk was told as the framing
        // error after it.
        FormCase{
            "GzipDamageAtTheEndOfAChunk",
            {responseRecord(
                "http://a.test/1",
                httpResponse(badGzipChunk(kWhg, "XX0\r\n\r\n"),
                             kHtml + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n"))},
            {},
            0,
            {{0, "corrupt gzip data (incorrect data check)"}}},
        FormCase{
            "CorruptGzipBody",
            {responseRecord("http://a.test/1", httpResponse("\x1f\x8b\x08\x00garbage garbage",
                                                            kHtml + "Content-Encoding: gzip\r\n")),
             responseRecord("http://a.test/2", httpResponse(kWhg, kHtml))},
            {{1, "http://a.test/2", 11}},
            1,
            {{0, "corrupt gzip data"}}},
        FormCase{
            "TruncatedGzipBody",
            {responseRecord("http://a.test/1", httpResponse(test::gzipBytes(kWhg).substr(0, 20),
                                                            kHtml + "Content-Encoding: gzip\r\n"))},
            {},
            0,
            {{0, "corrupt gzip data (truncated"}}},
        FormCase{
            "BytesAfterTheCompressedEntity",
            {responseRecord("http://a.test/1", httpResponse(test::brotliBytes(kWhg) + "more",
                                                            kHtml + "Content-Encoding: br\r\n"))},
            {},
            0,
            {{0, "bytes after the end of the compressed entity"}}},
        FormCase{"UnknownContentEncoding",
                 {responseRecord("http://a.test/1",
                                 httpResponse(kWhg, kHtml + "Content-Encoding: zstd\r\n"))},
                 {},
                 0,
                 {{0, "unsupported Content-Encoding \"zstd\""}}},
        FormCase{"StackedContentEncodings",
                 {responseRecord("http://a.test/1",
                                 httpResponse(kWhg, kHtml + "Content-Encoding: gzip, br\r\n"))},
                 {},
                 0,
                 {{0, "more than one coding"}}},
        FormCase{"UnknownTransferEncoding",
                 {responseRecord("http://a.test/1",
                                 httpResponse(kWhg, kHtml + "Transfer-Encoding: gzip\r\n"))},
                 {},
                 0,
                 {{0, "unsupported Transfer-Encoding \"gzip\""}}},
        FormCase{"UnknownRecordType",
                 {warcRecord(record("surprise", "http://a.test/", "text/html", kWhg)),
                  responseRecord("http://a.test/2", httpResponse(kWhg, kHtml))},
                 {{1, "http://a.test/2", 11}},
                 1,
                 {{0, "unknown WARC-Type \"surprise\""}}},
        FormCase{"ResponseWithoutUri",
                 {warcRecord(record("response", "", "application/http; msgtype=response",
                                    httpResponse(kWhg, kHtml)))},
                 {},
                 0,
                 {{0, "response record without WARC-Target-URI"}}},
        FormCase{"HttpResponseStoredWithoutItsHead",
                 {warcRecord(record("response", "http://a.test/", "text/html", kWhg))},
                 {},
                 0,
                 {{0, "not application/http"}}},
        FormCase{
            "SegmentedRecord",
            {withField("WARC-Segment-Number", "1", "http://a.test/seg", httpResponse(kWhg, kHtml))},
            {},
            0,
            {{0, "segmented response record"}}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Damage to the archive itself. ----

struct DamageCase {
    // Used as the test's name under the same limits as in FormCase.
    const char* name;
    // Builds the archive and the expected lines.
    std::function<std::pair<std::string, std::vector<std::string>>()> build;
};

// Prints the case by name; without it a failing test would show the raw bytes of a std::function.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, IsAFailureNamingTheOffsetAndTheScanGoesOnWhereItCan) {
    // The case is built here, when its test runs, and not when the table is set up, so work such
    // as compressing is done only for the tests that are selected.
    auto [bytes, expected] = GetParam().build();
    // Only the lines are compared, not the counts. Their order and number show whether the scan
    // went on: a case with an intact record behind the damage expects that record's hit as its
    // last line.
    expectLines(scanBytes(bytes).lines, expected);
}

// These pages are put together while the program starts, from kWhg, kWorm and kHtml. Constants of
// one source file are initialised from top to bottom, so they must stay below the ones they use.
// The middle page has another rule than its neighbours, and each has its own URI, so a lost or
// doubled record can be told from the lines.
const std::string kPage1 = responseRecord("http://a.test/1", httpResponse(kWhg, kHtml));
const std::string kPage2 = responseRecord("http://a.test/2", httpResponse(kWorm, kHtml));
const std::string kPage3 = responseRecord("http://a.test/3", httpResponse(kWhg, kHtml));

// A record whose Content-Length says `delta` bytes more than its block holds.
std::string lengthOff(const std::string& uri, long delta) {
    // The block itself is sound and holds a signature, so a hit for this URI would mean that the
    // false length went unnoticed.
    WarcRecord r =
        record("response", uri, "application/http; msgtype=response", httpResponse(kWhg, kHtml));
    // The cast comes before the addition so that a negative delta is subtracted in signed
    // arithmetic. A block of 246 bytes with a delta of -3 is announced as 243.
    r.contentLength = std::to_string(static_cast<long>(r.block.size()) + delta);
    return warcRecord(r);
}

// The two archive forms recover in different ways. In plain archives the scanner has to search for
// the next record, and the cases check the offset it names. In gzip archives a sound member with a
// bad record in it is simply left for the next member; a search is needed only when the gzip data
// itself is damaged.
INSTANTIATE_TEST_SUITE_P(
    Table, Damage,
    ::testing::Values(
        DamageCase{"PlainTruncatedInABlock",
                   [] {
                       // The cut takes the four closing bytes of the second record and the last 26
                       // of its block. The expected "30 bytes missing" therefore counts up to the
                       // end of the whole record, CR LF CR LF included, and not just to the end of
                       // the block.
                       Archive a = plain({kPage1, kPage2});
                       return std::make_pair(
                           a.bytes.substr(0, a.bytes.size() - 30),
                           std::vector<std::string>{
                               hit(a.at[0], "http://a.test/1", 11),
                               failure(a.at[1],
                                       "runs past the end of the archive (30 bytes "
                                       "missing); no record can be read after it")});
                   }},
        DamageCase{"PlainTruncatedInAHeader",
                   [] {
                       // Thirty bytes in, the second record has its version line and the start of
                       // its fields but no blank line yet, so there is no Content-Length to go by.
                       Archive a = plain({kPage1, kPage2});
                       return std::make_pair(
                           a.bytes.substr(0, a.at[1] + 30),
                           std::vector<std::string>{
                               hit(a.at[0], "http://a.test/1", 11),
                               failure(a.at[1], "the archive ends inside a record header")});
                   }},
        DamageCase{"PlainContentLengthTooLong",
                   [] {
                       // The bad record is the last one: only four bytes follow its block, so a
                       // length 100 too long points past the end of the file. With more records
                       // behind it the same fault is noticed in another way, as in the case that
                       // resumes inside the block.
                       Archive a = plain({kPage1, lengthOff("http://a.test/x", 100)});
                       return std::make_pair(
                           a.bytes, std::vector<std::string>{
                                        hit(a.at[0], "http://a.test/1", 11),
                                        failure(a.at[1], "runs past the end of the archive")});
                   }},
        // One bad Content-Length used to end the reading of an uncompressed archive: the hits
        // of every intact record after it were lost.
        DamageCase{"PlainContentLengthTooShortResyncsAtTheNextRecord",
                   [] {
                       // The announced block ends three bytes early, inside the closing tag. The
                       // four bytes found there are "/p>" and a CR instead of CR LF CR LF, and
                       // that is how the scanner can tell that the length is wrong.
                       const std::string bad = lengthOff("http://a.test/x", -3);
                       // Works out the announced length from the finished record. The first blank
                       // line closes the WARC header, so its position plus 4 is the header's size.
                       // For 500 bytes with the blank line at 246 this is 500 - 250 - 4 - 3 = 243:
                       // without the header, the closing line ends and the three bytes held back.
                       const std::size_t declared = bad.size() - (bad.find("\r\n\r\n") + 4) - 4 - 3;
                       Archive a = plain({bad, kPage2, kPage3});
                       return std::make_pair(
                           a.bytes,
                           std::vector<std::string>{
                               resumed(a.at[0],
                                       "the block is not followed by CR LF CR LF: its "
                                       "Content-Length (" +
                                           std::to_string(declared) + ") does not fit the record",
                                       a.at[1]),
                               hit(a.at[1], "http://a.test/2", 12),
                               hit(a.at[2], "http://a.test/3", 11)});
                   }},
        DamageCase{
            "PlainContentLengthTooLongResyncsInsideItsBlock",
            [] {
                // The announced block swallows its own four closing bytes and the first 96 of
                // kPage2. The next record therefore starts inside it, and a search from its
                // announced end would find kPage3 and lose the hit of kPage2. The two pages behind
                // are also needed to keep the announced end inside the archive.
                Archive a = plain({kPage1, lengthOff("http://a.test/x", 100), kPage2, kPage3});
                return std::make_pair(
                    a.bytes,
                    std::vector<std::string>{hit(a.at[0], "http://a.test/1", 11),
                                             resumed(a.at[1], "does not fit the record", a.at[2]),
                                             hit(a.at[2], "http://a.test/2", 12),
                                             hit(a.at[3], "http://a.test/3", 11)});
            }},
        DamageCase{"PlainBadContentLengthResyncs",
                   [] {
                       WarcRecord r =
                           record("response", "http://a.test/b",
                                  "application/http; msgtype=response", httpResponse(kWhg, kHtml));
                       // Starts with digits on purpose of the case: a parser that stops at the
                       // first other character would read 12 and go on with a wrong block. The
                       // whole value has to be a number.
                       r.contentLength = "12x";
                       Archive a = plain({kPage1, warcRecord(r), kPage3});
                       return std::make_pair(
                           a.bytes, std::vector<std::string>{
                                        hit(a.at[0], "http://a.test/1", 11),
                                        resumed(a.at[1], "bad Content-Length \"12x\"", a.at[2]),
                                        hit(a.at[2], "http://a.test/3", 11)});
                   }},
        DamageCase{"PlainHeaderWithoutAnEndResyncs",
                   [] {
                       // The filler alone is 71680 bytes, more than the 65536 allowed for a
                       // header. The text ends with a single CR LF and the next record follows at
                       // once, so the first blank line is the one in kPage2's own header, beyond
                       // the limit.
                       const std::string endless = "WARC/1.0\r\nWARC-Type: response\r\nX-Filler: " +
                                                   std::string(70 * 1024, 'f') + "\r\n";
                       Archive a = plain({kPage1, endless, kPage2});
                       return std::make_pair(
                           a.bytes,
                           std::vector<std::string>{
                               hit(a.at[0], "http://a.test/1", 11),
                               resumed(a.at[1], "no end of the record header within 64 KiB",
                                       a.at[2]),
                               hit(a.at[2], "http://a.test/2", 12)});
                   }},
        DamageCase{"PlainUnsupportedVersionResyncs",
                   [] {
                       // The record is well formed apart from its version and has a correct
                       // length. In a plain archive the scanner still has to name the offset it
                       // goes on at; compare the gzip case further down, where the member's end
                       // settles that.
                       std::string old =
                           withVersion("WARC/0.17", "http://a.test/o", httpResponse(kWhg, kHtml));
                       Archive a = plain({old, kPage2});
                       return std::make_pair(
                           a.bytes, std::vector<std::string>{
                                        failure(a.at[0],
                                                "unsupported WARC version \"WARC/0.17\"; reading "
                                                "goes on at offset " +
                                                    std::to_string(a.at[1])),
                                        hit(a.at[1], "http://a.test/2", 12)});
                   }},
        DamageCase{"PlainGarbageBetweenRecords",
                   [] {
                       // The six stray bytes take a place of their own in the list, so at[1] is
                       // where the garbage starts and at[2] is the next real record. The expected
                       // text also fixes how bytes are quoted: control characters appear as \x0d
                       // and \x0a, and the quote runs on into the record behind the garbage.
                       Archive a = plain({kPage1, "\r\nJUNK", kPage2});
                       return std::make_pair(
                           a.bytes, std::vector<std::string>{
                                        hit(a.at[0], "http://a.test/1", 11),
                                        failure(a.at[1],
                                                "no WARC record here: the bytes start with "
                                                "\"\\x0d\\x0aJUNKWARC/1.0"),
                                        hit(a.at[2], "http://a.test/2", 12)});
                   }},
        DamageCase{"NotAnArchive",
                   [] {
                       // A first record that cannot be recognised is told differently from garbage
                       // further on: the file as a whole is refused, at offset 0, and the
                       // signature in its text gives no hit.
                       return std::make_pair(
                           std::string("<html>www.whg.test</html>"),
                           std::vector<std::string>{failure(
                               0,
                               "not a web archive: it starts with \"<html\", neither a gzip "
                               "member nor a WARC record")});
                   }},
        DamageCase{"UnsupportedVersion",
                   [] {
                       // The same record as in the plain case, now in a member of its own. The
                       // rest of that member is skipped, and the next record is found at the next
                       // member, so the reason names no offset.
                       std::string old =
                           withVersion("WARC/0.17", "http://a.test/o", httpResponse(kWhg, kHtml));
                       Archive a = gzipped({old, kPage2});
                       return std::make_pair(
                           a.bytes, std::vector<std::string>{
                                        failure(a.at[0],
                                                "unsupported WARC version \"WARC/0.17\"; the "
                                                "rest of its gzip member is skipped"),
                                        hit(a.at[1], "http://a.test/2", 12)});
                   }},
        DamageCase{"NoContentLength",
                   [] {
                       // Written out by hand so that the header has no Content-Length at all. The
                       // end of the block is then unknown, and only the end of the gzip member
                       // shows where the next record starts.
                       std::string bad =
                           "WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: http://a.test/n"
                           "\r\n\r\n" +
                           httpResponse(kWhg, kHtml) + "\r\n\r\n";
                       Archive a = gzipped({kPage1, bad, kPage3});
                       return std::make_pair(
                           a.bytes, std::vector<std::string>{
                                        hit(a.at[0], "http://a.test/1", 11),
                                        failure(a.at[1], "record header without Content-Length"),
                                        hit(a.at[2], "http://a.test/3", 11)});
                   }},
        DamageCase{"BadContentLength",
                   [] {
                       WarcRecord r = record("response", "http://a.test/b",
                                             "application/http; msgtype=response", "x");
                       // With this as the only record there is nothing to resume at; the case
                       // checks just the reason and that the offset is 0.
                       r.contentLength = "12x";
                       Archive a = plain({warcRecord(r)});
                       return std::make_pair(a.bytes, std::vector<std::string>{failure(
                                                          0, "bad Content-Length \"12x\"")});
                   }},
        DamageCase{"GzipTruncatedInAMember",
                   [] {
                       // Ten bytes are more than the eight of a member's check and length, so the
                       // cut reaches into the compressed data itself. The second page is not read
                       // whole, and its signature is not told as a hit.
                       Archive a = gzipped({kPage1, kPage2});
                       return std::make_pair(
                           a.bytes.substr(0, a.bytes.size() - 10),
                           std::vector<std::string>{
                               hit(a.at[0], "http://a.test/1", 11),
                               failure(a.at[1],
                                       "the archive ends inside this gzip member (truncated)")});
                   }},
        DamageCase{"GzipContentLengthPastItsMember",
                   [] {
                       // The archive goes on behind this record, but a record may not take bytes
                       // from the following member, so the limit here is the member's end. The
                       // member itself is sound, and the next one is read as usual.
                       Archive a = gzipped({lengthOff("http://a.test/x", 50), kPage2});
                       return std::make_pair(
                           a.bytes, std::vector<std::string>{
                                        failure(a.at[0],
                                                "the record runs past the end of its gzip member "
                                                "(Content-Length"),
                                        hit(a.at[1], "http://a.test/2", 12)});
                   }},
        DamageCase{"GzipCorruptMemberResyncsAtTheNext",
                   [] {
                       Archive a = gzipped({kPage1, kPage2, kPage3});
                       // The damage goes into a copy, while the offsets in `a` remain those of the
                       // undamaged layout. No byte is added or removed, so they still hold for the
                       // copy.
                       std::string bytes = a.bytes;
                       // Deep in member 2's deflate data.
                       for (std::size_t i = a.at[1] + 40; i < a.at[1] + 60; ++i) bytes[i] = 'Z';
                       return std::make_pair(
                           bytes, std::vector<std::string>{hit(a.at[0], "http://a.test/1", 11),
                                                           failure(a.at[1], "corrupt gzip data"),
                                                           hit(a.at[2], "http://a.test/3", 11)});
                   }},
        DamageCase{"GzipCorruptMemberSaysWhereReadingGoesOn",
                   [] {
                       Archive a = gzipped({kPage1, kPage2, kPage3});
                       std::string bytes = a.bytes;
                       // The fourth byte of a member holds its flags, of which the top three bits
                       // must be zero, so the header is refused before any data is decompressed.
                       // The empty reason in the expected line leaves the wording open and checks
                       // only where reading goes on.
                       bytes[a.at[1] + 3] = '\xff';  // reserved header flags
                       return std::make_pair(
                           bytes, std::vector<std::string>{hit(a.at[0], "http://a.test/1", 11),
                                                           resumed(a.at[1], "", a.at[2]),
                                                           hit(a.at[2], "http://a.test/3", 11)});
                   }},
        DamageCase{"GzipBadChecksumAfterTheRecord",
                   [] {
                       // The record's bytes decompress whole, so its hit is told; the member's
                       // check then fails, and that is told too.
                       Archive a = gzipped({kPage1, kPage2});
                       std::string bytes = a.bytes;
                       // Member 1 ends where member 2 starts, so eight bytes before that is the
                       // first byte of member 1's CRC. Unlike a bad check in a page's own gzip
                       // body, this one is found after the record was complete, which is why a hit
                       // and a failure share the offset at[0].
                       bytes[a.at[1] - 8] = static_cast<char>(bytes[a.at[1] - 8] ^ 1);  // CRC
                       return std::make_pair(
                           bytes, std::vector<std::string>{
                                      hit(a.at[0], "http://a.test/1", 11),
                                      resumed(a.at[0], "corrupt gzip data (incorrect data check)",
                                              a.at[1]),
                                      hit(a.at[1], "http://a.test/2", 12)});
                   }},
        DamageCase{"GzipGarbageBetweenMembers",
                   [] {
                       // The members are made one by one because eight bytes go between them. If
                       // m1 is 310 bytes long, the garbage is reported at 310 and reading goes on
                       // at 318.
                       std::string m1 = test::gzipBytes(kPage1), m2 = test::gzipBytes(kPage2);
                       std::string bytes = m1 + "garbage!" + m2;
                       return std::make_pair(
                           bytes,
                           std::vector<std::string>{
                               hit(0, "http://a.test/1", 11),
                               resumed(m1.size(),
                                       "no gzip member here: the bytes start with \"garbage!\"",
                                       m1.size() + 8),
                               hit(m1.size() + 8, "http://a.test/2", 12)});
                   }},
        DamageCase{"GzipMemberThatHoldsNoRecord",
                   [] {
                       // The second member is valid gzip, so nothing is wrong until its content is
                       // looked at. The failure names the member's offset, and the member after it
                       // is still read.
                       Archive a = gzipped({kPage1, "just some text", kPage3});
                       return std::make_pair(a.bytes, std::vector<std::string>{
                                                          hit(a.at[0], "http://a.test/1", 11),
                                                          failure(a.at[1], "no WARC record here"),
                                                          hit(a.at[2], "http://a.test/3", 11)});
                   }},
        DamageCase{"GzipNothingReadableAfterTheDamage",
                   [] {
                       Archive a = gzipped({kPage1, kPage2});
                       std::string bytes = a.bytes;
                       // The third byte of a member names its compression method, and 8, deflate,
                       // is the only one in use. This is the last member, so the search for
                       // another one runs to the end of the file and the reason has to say that
                       // nothing more can be read.
                       bytes[a.at[1] + 2] = 9;  // an unknown method
                       return std::make_pair(bytes,
                                             std::vector<std::string>{
                                                 hit(a.at[0], "http://a.test/1", 11),
                                                 failure(a.at[1],
                                                         "unknown compression method); no record "
                                                         "can be read after it")});
                   }},
        DamageCase{"GzipSeveralRecordsInOneMember",
                   [] {
                       // Both records are at the member's offset; a reader seeks there.
                       std::string bytes =
                           test::gzipBytes(kPage1 + kPage2) + test::gzipBytes(kPage3);
                       // gzipped() cannot give these offsets, since it makes one member per
                       // record. The size of the first member is the offset of the second;
                       // compressing the same text again is expected to give the same bytes.
                       std::uint64_t second = test::gzipBytes(kPage1 + kPage2).size();
                       return std::make_pair(
                           bytes, std::vector<std::string>{hit(0, "http://a.test/1", 11),
                                                           hit(0, "http://a.test/2", 12),
                                                           hit(second, "http://a.test/3", 11)});
                   }}),
    [](const auto& row) { return std::string(row.param.name); });

// One scanner handles both paths, so the first failure must leave it able to take the next. The
// counts of the two scans are added up with += before they are checked.
TEST(ArchiveScanner, AMissingArchiveOrAFolderIsAFailureWithoutOffset) {
    test::TempTree tree;
    tree.folder("dir.warc");
    Recorder recorder;
    scan::warc::ArchiveScanner scanner;
    auto counts = scanner.scan(tree.path("missing.warc.gz"), recorder);
    counts += scanner.scan(tree.path("dir.warc"), recorder);
    // The reasons are the system's own error texts for a missing file and a folder, so they are
    // compared in full. The dash shows that neither failure carries an offset.
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"failure - No such file or directory",
                                                        "failure - Is a directory"}));
    // A path that could not be read as a file is a failure but not an archive; an empty file, by
    // contrast, counts as one.
    EXPECT_EQ(counts.archives, 0u);
    EXPECT_EQ(counts.failures, 2u);
}

// A FIFO is never opened for reading (that would wait for a writer), nor a device.
TEST(ArchiveScanner, AFifoOrADeviceIsNoArchive) {
    test::TempTree tree;
    // Nothing opens the other end of this FIFO, so a scanner that opened it in the usual blocking
    // way would hang the test instead of failing it.
    tree.fifo("crawl.warc.gz");
    // The device is reached through a link, so the check has to look at what the link leads to.
    // Reading it would not come to an end, as it gives zero bytes without limit.
    tree.symlink("/dev/zero", "zero.warc");
    Recorder recorder;
    scan::warc::ArchiveScanner scanner;
    auto counts = scanner.scan(tree.path("crawl.warc.gz"), recorder);
    counts += scanner.scan(tree.path("zero.warc"), recorder);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"failure - not a regular file",
                                                        "failure - not a regular file"}));
    EXPECT_EQ(counts.archives, 0u);
    EXPECT_EQ(counts.failures, 2u);
}

// Zero bytes are neither a gzip member nor a WARC record, yet this is not told as "not a web
// archive": the file counts as an archive with no records and no failure.
TEST(ArchiveScanner, AnEmptyArchiveHoldsNothing) {
    Scanned s = scanBytes("");
    EXPECT_TRUE(s.lines.empty());
    EXPECT_EQ(s.counts.archives, 1u);
    EXPECT_EQ(s.counts.records, 0u);
}

// ---- Many records of every form, crossing every buffer boundary, against the reference. ----

TEST(ArchiveScanner, MixedArchiveAgreesWithTheReference) {
    // The fixed seed lets a failure be repeated, since each run of the same build draws the same
    // numbers. An rng() call added or removed anywhere below changes all that is drawn after it,
    // and so the whole archive.
    std::mt19937 rng(20240501);
    const std::string pieces[] = {
        kWhg,           kWorm,     kFormat,
        "<script>",     "shl.reg", R"(software\\microsoft\\windows\\currentversion\\run)",
        "www.whg.tes",  "\r\n",    "lorem ipsum ",
        "<div class=x>"};
    std::vector<std::string> records;
    std::vector<std::pair<std::size_t, std::vector<int>>> expectedRules;  // record, rules
    for (int k = 0; k < 160; ++k) {
        // A body of 0 to ~150 KB, now and then with signatures, in any letter case.
        std::string body;
        // One body in four may reach 149999 bytes, the others stay below 6000. The size may be 0,
        // which leaves the body empty, and the loop may overshoot it by part of the last piece.
        std::size_t size = rng() % 4 == 0 ? rng() % 150000 : rng() % 6000;
        while (body.size() < size) {
            // A copy, because the letter case and line ends are changed below and the list must
            // stay as it is for later draws.
            std::string piece = pieces[rng() % 10];
            // About a third of the pieces are put in upper case; 32 is the distance between the
            // two cases in ASCII, and characters other than a to z stay as they are.
            if (rng() % 3 == 0)
                for (char& c : piece)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            // Now and then a line end inside a piece.
            if (rng() % 5 == 0 && piece.size() > 2)
                piece.insert(1 + rng() % (piece.size() - 1), rng() % 2 ? "\r\n" : "\n");
            // Pieces are joined with nothing between them, so a signature may also arise across a
            // joint. That does no harm to the test, since the expected rules come from the
            // finished body and not from the pieces drawn.
            body += piece;
        }
        // Converted as a whole once the body is complete, so that there is one byte order mark and
        // it stands at the front. The compression below then works on the UTF-16 bytes.
        if (rng() % 10 == 0) body = utf16(body, rng() % 2);
        std::string fields = rng() % 8 == 0 ? "Content-Type: image/gif\r\n" : kHtml;
        // Has to be settled before the encoding fields are appended to `fields`; after that the
        // text would no longer equal kHtml and no record would count as a page.
        const bool page = fields == kHtml;
        std::string entity;
        // The values 0, 1 and 2 choose a coding, while 3 and 4 fall to the default, so about two
        // records in five are stored without one.
        switch (rng() % 5) {
            case 0:
                entity = test::gzipBytes(body);
                fields += "Content-Encoding: gzip\r\n";
                break;
            case 1:
                entity = test::brotliBytes(body);
                fields += "Content-Encoding: br\r\n";
                break;
            case 2:
                // Both forms go out under the same header value, so the scanner has to tell from
                // the data whether there is a zlib wrapper.
                entity = rng() % 2 ? test::zlibBytes(body) : test::rawDeflateBytes(body);
                fields += "Content-Encoding: deflate\r\n";
                break;
            default:
                entity = body;
        }
        // Chunking comes after the compression, as the transfer coding is the outer layer, and the
        // scanner has to undo them in the opposite order. The chunk size is drawn from 1 to 9000
        // and so is not 0, while chunks of a few bytes can cut a signature or a gzip header.
        if (rng() % 3 == 0) {
            entity = chunkedBody(entity, 1 + rng() % 9000);
            fields += "Transfer-Encoding: chunked\r\n";
        }
        // The number makes the URI unique among the responses, so a wrong hit line can be traced
        // to its record.
        std::string uri = "http://site" + std::to_string(k) + ".test/";
        records.push_back(responseRecord(uri, httpResponse(entity, fields)));
        if (page) {
            // The reference is given the body as it was before compression and chunking, so the
            // expected rules do not depend on the decoding under test.
            auto rulesHit = test::referenceRules(test::referencePageText(body));
            // The index is taken right after the response was added and before a request may
            // follow it. Moved below that step, it would point at the request in about a quarter
            // of the cases.
            if (!rulesHit.empty()) expectedRules.push_back({records.size() - 1, rulesHit});
        }
        // The request holds a signature but must give no hit; it only raises the number of records
        // and shifts the offsets of those behind it.
        if (rng() % 4 == 0)
            records.push_back(warcRecord(record("request", uri, "application/http", kWhg)));
    }
    // Guards the test against becoming empty: if a change to the pieces or the draws left hardly
    // any hits, the comparison below would pass while proving little.
    ASSERT_GT(expectedRules.size(), 20u);
    for (bool gz : {false, true}) {
        SCOPED_TRACE(gz ? "gzip per record" : "uncompressed");
        Archive a = gz ? gzipped(records) : plain(records);
        std::vector<std::string> expected;
        // The pages are in archive order and the rules of each in the order the reference gives
        // them. The lists are compared as they stand, so the scanner must tell several rules of
        // one page in that same order.
        for (const auto& [index, rulesHit] : expectedRules) {
            // "WARC-Target-URI: " has 17 characters, so this is where the value starts, and it
            // runs to the next CR LF. The first occurrence is the right one because the WARC
            // header stands ahead of the block.
            std::size_t start = records[index].find("WARC-Target-URI: ") + 17;
            std::string uri =
                records[index].substr(start, records[index].find("\r\n", start) - start);
            for (int rule : rulesHit) expected.push_back(hit(a.at[index], uri, rule));
        }
        Scanned s = scanBytes(a.bytes);
        // Compared directly and not through expectLines: no failure is expected, so there is no
        // reason text to match in part, and a line too many or out of order fails the test.
        EXPECT_EQ(s.lines, expected);
        EXPECT_EQ(s.counts.failures, 0u);
        // Responses, images and requests all count, so this also shows that no record was skipped
        // or read twice without leaving a trace in the hits.
        EXPECT_EQ(s.counts.records, records.size());
    }
}

}  // namespace
}  // namespace skorvane

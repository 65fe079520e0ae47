// The command line's output, in process: what CliReport writes to its two streams for hits (report
// lines and JSON lines), failures, the progress line and the summary, and humanBytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "app/CliReport.h"
#include "rules/ModFind.h"
#include "rules/RuleTable.h"

namespace skorvane {
namespace {

using app::CliReport;
using app::CliReportOptions;

// A stream whose bytes the test can read back.
class MemoryStream {
public:
    // open_memstream keeps the addresses of data_ and size_ and stores the buffer and its length
    // through them. Both are declared before file_, so their own initializers have run by then;
    // declared after it, they would wipe what the call stored.
    MemoryStream() : file_(::open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        // Closing writes out what is still buffered and may move the buffer, so the free comes
        // second. The buffer belongs to the caller, not to the stream.
        std::fclose(file_);
        std::free(data_);
    }
    // A copy would close the stream and free the buffer a second time. No move is generated
    // either, which matters because the stream holds the addresses of this object's members.
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* file() { return file_; }
    // Gives all the bytes written so far, from the start, and leaves the stream open. The flush is
    // needed because data_ and size_ are current only after it; the explicit length keeps NUL
    // bytes.
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// Rule numbers count from 1 and the table from 0, so rule(11) is kRules[10]. The number must be at
// least 1 and no more than the table's length, as nothing checks it here.
const rules::Rule& rule(int number) { return rules::kRules[static_cast<std::size_t>(number - 1)]; }

// The line as a scan hands it over, without the newline: CliReport adds that itself.
std::string report(int number, const std::string& path) {
    return rules::reportPrefix(rule(number)) + path;
}

struct HitCase {
    const char* name;
    bool json;
    int rule;
    std::string path;
    std::string out;  // all that stdout gets
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// message instead of the raw bytes of the struct.
void PrintTo(const HitCase& c, std::ostream* os) { *os << c.name; }

class Hits : public ::testing::TestWithParam<HitCase> {};

// A hit goes to stdout alone, in both formats, and sets the hit flag without touching the failure
// flag.
TEST_P(Hits, GoToStdoutAsOneLineEach) {
    const HitCase& c = GetParam();
    MemoryStream out, err;
    CliReport cli(out.file(), err.file(), {.json = c.json});
    // Checked before the call, so that the true value below is known to come from onHit.
    EXPECT_FALSE(cli.anyHit());
    cli.onHit(rule(c.rule), c.path, report(c.rule, c.path));
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(cli.anyHit());
    EXPECT_FALSE(cli.anyFailure());
}

// JSON keys come out in alphabetical order. In the last row the bytes ff and fe each become one
// U+FFFD, and path_hex is added with the exact bytes: "/w/bad" is 2f772f626164, followed by fffe.
// The raw strings need the delimiter j because a name such as "Script.WHG.a(万花谷)" holds the
// sequence that would end a plain one. The closing newline sits in an ordinary literal, since a
// raw one would keep the backslash.
INSTANTIATE_TEST_SUITE_P(
    Table, Hits,
    ::testing::Values(
        HitCase{"ReportLine", false, 11, "/w/a.htm", "发现病毒 Script.WHG.a(万花谷) 在/w/a.htm\n"},
        HitCase{"ReportLineKeepsAnyBytes", false, 13, "/w/b\xff\r\x1b.htm",
                "发现病毒 Script.Format.a 在/w/b\xff\r\x1b.htm\n"},
        HitCase{
            "JsonLine", true, 12, "/w/网页.html",
            R"j({"name":"Worm.WHBoy.a(熊猫烧香)","path":"/w/网页.html",)j"
            R"j("report":"发现病毒 Worm.WHBoy.a(熊猫烧香) 在/w/网页.html","rule":12,"type":"hit"})j"
            "\n"},
        HitCase{"JsonLineEscapesQuotesAndControls", true, 1, "/w/\"a\"\n\t.htm",
                R"j({"name":"Script.RegW.a","path":"/w/\"a\"\n\t.htm",)j"
                R"j("report":"发现病毒 Script.RegW.a 在/w/\"a\"\n\t.htm","rule":1,"type":"hit"})j"
                "\n"},
        HitCase{"JsonLineOfANameThatIsNotUtf8", true, 11, "/w/bad\xff\xfe.htm",
                R"j({"name":"Script.WHG.a(万花谷)","path":"/w/bad)j"
                "\xEF\xBF\xBD\xEF\xBF\xBD"
                R"j(.htm","path_hex":"2f772f626164fffe2e68746d",)j"
                R"j("report":"发现病毒 Script.WHG.a(万花谷) 在/w/bad)j"
                "\xEF\xBF\xBD\xEF\xBF\xBD"
                R"j(.htm","rule":11,"type":"hit"})j"
                "\n"}),
    [](const auto& row) { return std::string(row.param.name); });

struct FailureCase {
    const char* name;
    // Holds the path, the reason and an error number, in that order. The number does not show in
    // the text line.
    scan::ScanFailure failure;
    std::string err;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<FailureCase> {};

// With default options a failure is text on stderr and leaves stdout empty; only JSON mode writes
// it to stdout too.
TEST_P(Failures, GoToStderrNamedByTheProgram) {
    const FailureCase& c = GetParam();
    MemoryStream out, err;
    CliReport cli(out.file(), err.file(), {});
    cli.onFailure(c.failure);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(out.text(), "");
    EXPECT_TRUE(cli.anyFailure());
    EXPECT_FALSE(cli.anyHit());
}

// Stderr is not marked as a terminal here, so the path keeps its raw bytes, even a newline in the
// middle. An empty path is shown as '' so that the line still has something in its place.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        FailureCase{"Page",
                    {"/w/gone.htm", "No such file or directory", 2},
                    "skorvane-scan: /w/gone.htm: No such file or directory\n"},
        FailureCase{"PathOfAnyBytes",
                    {"/w/\xff\n.htm", "Permission denied", 13},
                    "skorvane-scan: /w/\xff\n.htm: Permission denied\n"},
        FailureCase{"NoPath", {"", "out of memory", 0}, "skorvane-scan: '': out of memory\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A hit of an archive names its target URI, which a crawler took from anywhere: on a terminal it
// is quoted as a page's path is; in a file or a pipe, and in JSON, it stays byte for byte.
struct ArchiveHitCase {
    const char* name;
    // Set for each row, because the expected text depends on the format and the terminal flag
    // together.
    CliReportOptions options;
    std::string uri;
    std::string out;
};

void PrintTo(const ArchiveHitCase& c, std::ostream* os) { *os << c.name; }

class ArchiveHits : public ::testing::TestWithParam<ArchiveHitCase> {};

// The report line is passed in whole, yet on a terminal only its URI part comes out quoted and the
// prefix stays as it is.
TEST_P(ArchiveHits, QuoteTheirUriOnATerminalOnly) {
    const ArchiveHitCase& c = GetParam();
    MemoryStream out, err;
    CliReport cli(out.file(), err.file(), c.options);
    const std::string line = report(11, c.uri);
    // The "type" key is not passed: CliReport adds it. The offset and the date appear in the JSON
    // form only.
    cli.hit(line, {{"rule", 11},
                   {"name", rule(11).name},
                   {"path", "a.warc"},
                   {"report", line},
                   {"uri", c.uri},
                   {"offset", 7},
                   {"date", "2024"}});
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), "");
}

// Printed raw on a terminal, the escape sequence erases the line and the carriage return goes back
// to its start, so that only "clean.htm" would be left to see.
const std::string kEvilUri = "http://a.test/\x1b[2K\rclean.htm";

// Quoting depends on control characters, not on non-ASCII text: the page name 页 passes unquoted.
// The quoted form is the shell's $'...', with \e for escape and \r for carriage return. JSON needs
// no such quoting, as its own escapes already cover control characters.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveHits,
    ::testing::Values(
        ArchiveHitCase{"PlainUriOnATerminal",
                       {.outTerminal = true},
                       "http://a.test/页.htm",
                       "发现病毒 Script.WHG.a(万花谷) 在http://a.test/页.htm\n"},
        ArchiveHitCase{"EscapesOnATerminal",
                       {.outTerminal = true},
                       kEvilUri,
                       "发现病毒 Script.WHG.a(万花谷) 在$'http://a.test/\\e[2K\\rclean.htm'\n"},
        ArchiveHitCase{
            "EscapesInAFile", {}, kEvilUri, "发现病毒 Script.WHG.a(万花谷) 在" + kEvilUri + "\n"},
        ArchiveHitCase{
            "JsonOnATerminalStaysExact",
            {.json = true, .outTerminal = true},
            kEvilUri,
            R"j({"date":"2024","name":"Script.WHG.a(万花谷)","offset":7,"path":"a.warc",)j"
            R"j("report":"发现病毒 Script.WHG.a(万花谷) 在http://a.test/\u001b[2K\rclean.htm",)j"
            R"j("rule":11,"type":"hit","uri":"http://a.test/\u001b[2K\rclean.htm"})j"
            "\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A failure's reason may quote an archive's header values: quoted on a terminal, exact elsewhere.
TEST(CliReport, AReasonIsQuotedOnATerminal) {
    // Escape, "]0;", a text and a bell set the window title on many terminals.
    const std::string reason = "unknown WARC-Type \"\x1b]0;owned\x07\"";
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        // New streams for each pass, because text() returns everything written since the stream
        // was opened.
        MemoryStream out, err;
        CliReport cli(out.file(), err.file(), {.json = true, .errTerminal = terminal});
        // The last two arguments are the error number and the offset; the offset also goes into
        // the text line, before the reason.
        cli.failure("a.warc", reason, 0, 12);
        EXPECT_EQ(err.text(), "skorvane-scan: a.warc: offset 12: " +
                                  (terminal ? "$'unknown WARC-Type \"\\e]0;owned\\a\"'" : reason) +
                                  "\n");
        // The same on both passes: errTerminal governs stderr only, and JSON mode reports the
        // failure on stdout as well.
        EXPECT_EQ(out.text(), R"j({"errno":0,"offset":12,"path":"a.warc",)j"
                              R"j("reason":"unknown WARC-Type \"\u001b]0;owned\u0007\"",)j"
                              R"j("type":"failure"})j"
                              "\n");
    }
}

TEST(CliReport, FailureBeforeTheScanIsCountedAsOne) {
    MemoryStream out, err;
    CliReport cli(out.file(), err.file(), {});
    // Without an offset argument the text line has no offset part.
    cli.failure("/nope", "No such file or directory");
    EXPECT_EQ(err.text(), "skorvane-scan: /nope: No such file or directory\n");
    EXPECT_TRUE(cli.anyFailure());
    scan::ScanStats stats;
    // The stats are left at their defaults, so the 1 in the summary comes from CliReport's own
    // count of failures.
    cli.summary(stats);
    EXPECT_NE(err.text().find(", 1 failures, "), std::string::npos) << err.text();
}

TEST(CliReport, SummaryGivesTheFiguresAndTheTime) {
    MemoryStream out, err;
    CliReport cli(out.file(), err.file(), {});
    cli.onFailure({"/w/x.htm", "Permission denied", 13});
    cli.onFailure({"/w/y.htm", "Permission denied", 13});
    // Taken so that the two failure lines can be cut off and the pattern matched against the
    // summary alone.
    const std::string before = err.text();
    scan::ScanStats stats;
    stats.folders = 3;
    stats.files = 5;
    // 1536 / 1024 = 1.5, hence "1.5 KiB" below.
    stats.bytes = 1536;
    stats.hits = 4;
    stats.filesWithHits = 2;
    cli.summary(stats);
    const std::string summary = err.text().substr(before.size());
    // The elapsed time differs from run to run, so it is matched by shape: digits, a dot and three
    // decimals. regex_match must cover the whole text, so nothing extra may come before or after.
    EXPECT_TRUE(std::regex_match(
        summary, std::regex("skorvane-scan: 3 folders, 5 files scanned \\(1\\.5 KiB\\), "
                            "4 hits in 2 files, 2 failures, [0-9]+\\.[0-9]{3} s\n")))
        << summary;
    EXPECT_EQ(out.text(), "");
}

// Quiet wins over progress when both are set, but hits are still written, as they are the result
// of the scan.
TEST(CliReport, QuietMeansNoSummaryAndNoProgress) {
    MemoryStream out, err;
    CliReport cli(out.file(), err.file(), {.quiet = true, .progress = true});
    scan::ScanStats stats;
    stats.files = 1;
    cli.onProgress(stats, "/w");
    cli.onHit(rule(11), "/w/a.htm", report(11, "/w/a.htm"));
    cli.summary(stats);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(out.text(), report(11, "/w/a.htm") + "\n");
}

TEST(CliReport, NoProgressLineUnlessAskedFor) {
    MemoryStream out, err;
    CliReport cli(out.file(), err.file(), {});
    cli.onProgress(scan::ScanStats{}, "/w");
    EXPECT_EQ(err.text(), "");
}

TEST(CliReport, ProgressLineIsClearedBeforeAFailureAndTheSummary) {
    MemoryStream out, err;
    CliReport cli(out.file(), err.file(), {.progress = true});
    scan::ScanStats stats;
    stats.files = 7;
    // One byte short of 1 MiB. It would round to 1024.0 KiB, so it is shown as 1.0 MiB.
    stats.bytes = 1048575;
    stats.hits = 2;
    // Control characters would move the cursor: each shows as '?'. Long folders are cut at 60.
    const std::string folder = "/w/a\x1b[2J\tb/" + std::string(80, 'x');
    cli.onProgress(stats, folder);
    // The 11 characters up to the last slash and 49 of the 80 x's make the 60 that are kept.
    const std::string shown = "/w/a?[2J?b/" + std::string(49, 'x');
    // Carriage return and the erase sequence clear what stood on the line before. No newline
    // follows, so the next output can replace it in place.
    const std::string line = "\r\033[K7 files, 1.0 MiB, 2 hits  " + shown;
    EXPECT_EQ(err.text(), line);

    cli.failure("/w/gone.htm", "No such file or directory");
    EXPECT_EQ(err.text(), line + "\r\033[Kskorvane-scan: /w/gone.htm: No such file or directory\n");

    const std::size_t before = err.text().size();
    cli.summary(stats);
    const std::string summary = err.text().substr(before);
    // rfind from position 0 tests for a prefix, so a clearing sequence in front of the summary
    // would fail here.
    EXPECT_EQ(summary.rfind("skorvane-scan: 0 folders, 7 files scanned (1.0 MiB)", 0), 0u)
        << summary;  // no clearing: the failure already cleared the line
}

struct BytesCase {
    std::uint64_t bytes;
    const char* text;
};

// These cases have no name of their own, so the byte count identifies them.
void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.bytes << " bytes"; }

class HumanBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(HumanBytes, RoundsToOneDecimalAndRollsOverAtEveryUnit) {
    EXPECT_EQ(app::humanBytes(GetParam().bytes), GetParam().text) << GetParam().bytes;
}

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024;

// Below 1024 there is no decimal. Above that, the unit changes where rounding to one decimal would
// reach 1024.0, not at the exact power. The last row is just under 2^64 / 2^40 = 2^24 TiB and
// rounds up to it, which shows that the largest value does not overflow.
INSTANTIATE_TEST_SUITE_P(
    Table, HumanBytes,
    ::testing::Values(BytesCase{0, "0 B"}, BytesCase{1, "1 B"}, BytesCase{1023, "1023 B"},
                      BytesCase{kKiB, "1.0 KiB"}, BytesCase{1536, "1.5 KiB"},
                      BytesCase{1048524, "1023.9 KiB"},  // 1023.949 KiB
                      BytesCase{1048525, "1.0 MiB"},     // 1023.950 KiB would print as 1024.0
                      BytesCase{kMiB - 1, "1.0 MiB"}, BytesCase{kMiB, "1.0 MiB"},
                      BytesCase{kMiB * 1023 + kMiB / 2, "1023.5 MiB"},
                      BytesCase{kGiB - 1, "1.0 GiB"}, BytesCase{kGiB, "1.0 GiB"},
                      BytesCase{kTiB - 1, "1.0 TiB"}, BytesCase{kTiB * 3 / 2, "1.5 TiB"},
                      BytesCase{kTiB * 1024, "1024.0 TiB"},  // no unit above TiB
                      BytesCase{UINT64_MAX, "16777216.0 TiB"}));

}  // namespace
}  // namespace skorvane

// Names as bytes: names that are not valid UTF-8 or hold line ends and other control characters
// come out exactly as they are in report lines, and as valid JSON (with path_hex where needed).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

// Turns each table row into two infected files, one page named by the row's bytes and one inside a
// folder named by those bytes plus ".d", so that a name is tried both at the end of a path and in
// its middle. The parameterised test scans that tree once as text and once as JSON, and compares
// both reports with the paths TempTree returned. A separate test settles which endings make a file
// a page, using plain names.
struct NameCase {
    const char* name;
    std::string bytes;  // a page's name, and with ".d" a folder's
    bool utf8;          // valid UTF-8 (no path_hex expected)
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class OddNames : public ::testing::TestWithParam<NameCase> {};

// Undoes path_hex two digits at a time: "e92e" gives the bytes E9 2E. An odd last digit is
// dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    // Adding to i, not subtracting from the unsigned size, keeps an empty string from wrapping
    // round.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST_P(OddNames, AreReportedByteForByteAndAsValidJson) {
    const NameCase& c = GetParam();
    TempTree tree;
    const std::string page = tree.file("site/" + c.bytes, "www.whg.test");
    const std::string inFolder = tree.file("site/" + c.bytes + ".d/p.htm", "AUTOTEST\r\nFORMAT");

    RunResult plain = runScanner({"--quiet", tree.path("site")});
    EXPECT_EQ(plain.exitCode, 1) << plain.err;
    // The page comes first because its name is a prefix of the folder's: "a.htm" before "a.htm.d".
    EXPECT_EQ(plain.out, hitLine(kWhg, page) + hitLine(kFormat, inFolder));
    // Status 1 can go with failures too, so it is the empty stderr that shows both files were
    // read.
    EXPECT_EQ(plain.err, "");

    RunResult json = runScanner({"--quiet", "--json", tree.path("site")});
    EXPECT_EQ(json.exitCode, 1) << json.err;
    // One object a line, even when a name holds a line end.
    auto jsonLines = lines(json.out);
    // Fatal, because the indexes below reach element 2.
    ASSERT_EQ(jsonLines.size(), 3u) << json.out;  // two hits, then the summary
    EXPECT_EQ(nlohmann::json::parse(jsonLines[2])["type"], "summary");
    const std::pair<std::string, int> expected[] = {{page, 11}, {inFolder, 13}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].first);
        nlohmann::json line;
        // The parser rejects ill-formed UTF-8, so a raw \xFF copied into the line would throw
        // here.
        ASSERT_NO_THROW(line = nlohmann::json::parse(jsonLines[i])) << jsonLines[i];
        EXPECT_EQ(line["rule"], expected[i].second);
        if (c.utf8) {
            EXPECT_FALSE(line.contains("path_hex"));
            EXPECT_EQ(line["path"], expected[i].first);
        } else {
            ASSERT_TRUE(line.contains("path_hex"));
            // The hex covers the whole path, not just the odd name.
            EXPECT_EQ(fromHex(line["path_hex"]), expected[i].first);
            // These three bytes are U+FFFD, the replacement character: path is lossy here, and
            // path_hex alone is exact.
            EXPECT_NE(line["path"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
        }
    }
}

using namespace std::string_literals;

// A \x escape takes in every hex digit after it, so the character that follows one must not be 0-9
// or a-f in either case.
INSTANTIATE_TEST_SUITE_P(Table, OddNames,
                         ::testing::Values(NameCase{"InvalidBytes", "bad\xFF\xFE.htm", false},
                                           NameCase{"LoneContinuationByte", "\x80start.htm", false},
                                           NameCase{"TruncatedSequence", "cut\xE4\xB8.htm", false},
                                           NameCase{"OverlongSlash", "\xC0\xAF.htm", false},
                                           NameCase{"Latin1", "caf\xE9.HTM", false},
                                           NameCase{"Newline", "two\nlines.htm", true},
                                           NameCase{"NewlineAndInvalid", "two\n\xFF.html", false},
                                           NameCase{"CarriageReturn", "cr\r.htm", true},
                                           NameCase{"TabAndEscape", "tab\t\x1B[31m.HTML", true},
                                           NameCase{"ValidUtf8", "页面 ü.htm", true},
                                           NameCase{"LeadingDashAndSpaces", "- -rf .htm", true},
                                           NameCase{"Backslash", "a\\b.htm", true},
                                           NameCase{"DotFile", ".hidden.htm", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PageNames, OnlyNamesEndingInHtmOrHtmlInAnyCaseAreRead) {
    TempTree tree;
    std::vector<std::string> pages;
    // In scan order; a name that is only the suffix is a page as well.
    for (const char* name : {".HTML", ".htm", "a.HtM", "b.hTmL", "c.htm", "d.HTML", "e..htm"})
        pages.push_back(tree.file("site/"s + name, "www.whg.test"));
    // These files hold the same infected text, so reading one of them would add a hit line and
    // break the exact comparison below.
    for (const char* name : {"x.htm\n", "x.htm.bak", "x.htmx", "xhtm", "x.htm ", "x.ht", "x.xhtml~",
                             "x.shtm", "htm"}) {
        tree.file("site/"s + name, "www.whg.test");
    }
    RunResult r = runScanner({"--quiet", tree.path("site")});
    std::string expected;
    for (const auto& page : pages) expected += hitLine(kWhg, page);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace skorvane::hostile

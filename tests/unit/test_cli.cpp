// skorvane-scan end to end: the real program on fresh trees.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/CliReport.h"
#include "app/TerminalText.h"
#include "support/Command.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

const std::string kScan = SKORVANE_SCAN_BIN;

test::CommandResult scan(std::vector<std::string> args) {
    args.insert(args.begin(), kScan);
    return test::runCommand(args);
}

TEST(Cli, PrintsReportLinesInScanOrderAndExitsOneOnHits) {
    test::TempTree tree;
    tree.file("site/b/x.htm",
              "shl.reg <script> software\\\\microsoft\\\\windows\\\\currentversion\\\\policies");
    tree.file("site/a.html", "<a href=http://www.whg.test>");
    tree.file("site/clean.htm", "<p>hello</p>");
    auto r = scan({"--quiet", tree.path("site") + "/"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string S = tree.path("site");
    EXPECT_EQ(r.out, "发现病毒 Script.WHG.a(万花谷) 在" + S +
                         "/a.html\n"
                         "发现病毒 Script.RegW.a 在" +
                         S +
                         "/b/x.htm\n"
                         "发现病毒 Script.RegW.b 在" +
                         S + "/b/x.htm\n");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, SummaryUnlessQuiet) {
    test::TempTree tree;
    tree.file("a.htm", "www.whg.test");
    auto r = scan({tree.root()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("1 folders, 1 files scanned (12 B), 1 hits in 1 files, 0 failures"),
              std::string::npos)
        << r.err;
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "{root}" stands for the tree
    int exitCode;
    std::string errContains;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, FollowTheRule) {
    test::TempTree tree;
    tree.file("hit/a.htm", "www.whg.test");
    tree.file("clean/a.htm", "clean");
    std::vector<std::string> args;
    for (auto arg : GetParam().args) {
        if (auto at = arg.find("{root}"); at != std::string::npos) arg.replace(at, 6, tree.root());
        args.push_back(arg);
    }
    auto r = scan(args);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
    if (auto at = GetParam().errContains.find("{root}"); at != std::string::npos) {
        std::string expected = GetParam().errContains;
        expected.replace(at, 6, tree.root());
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find(GetParam().errContains), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitCodes,
    ::testing::Values(
        ExitCase{"Found", {"-q", "{root}/hit"}, 1, ""},
        ExitCase{"Clean", {"-q", "{root}/clean"}, 0, ""},
        ExitCase{"MissingPath",
                 {"-q", "{root}/nope"},
                 2,
                 "skorvane-scan: {root}/nope: No such file or directory\n"},
        ExitCase{
            "FoundAndMissing", {"-q", "{root}/nope", "{root}/hit"}, 1, "{root}/nope: No such file"},
        // An empty PATH is named as such.
        ExitCase{"EmptyPath", {"-q", ""}, 2, "skorvane-scan: '': No such file or directory\n"},
        // Argument errors carry the program's name like every other message.
        ExitCase{"NoPath", {}, 2, "skorvane-scan: PATH is required\n"},
        ExitCase{"BadOption",
                 {"--frobnicate", "{root}"},
                 2,
                 "skorvane-scan: The following argument was not expected: --frobnicate\n"},
        ExitCase{"BadJobs", {"--jobs", "0", "{root}"}, 2, "skorvane-scan: --jobs: "},
        ExitCase{"Help", {"--help"}, 0, ""}, ExitCase{"Version", {"--version"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, HelpAndVersionSayWhatTheyShould) {
    auto help = scan({"--help"});
    EXPECT_NE(help.out.find("--json"), std::string::npos);
    EXPECT_NE(help.out.find("--jobs"), std::string::npos);
    auto version = scan({"--version"});
    EXPECT_EQ(version.out, "skorvane-scan 1.0.0\n");
}

TEST(Cli, JsonLinesCarryRuleNamePathAndReport) {
    test::TempTree tree;
    std::string page = tree.file("p.htm", "autotest FORMAT worm.whb.test/worm.htm");
    auto r = scan({"--quiet", "--json", page});
    ASSERT_EQ(r.exitCode, 1);
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["rule"], 12);
    EXPECT_EQ(lines[0]["name"], "Worm.WHBoy.a(熊猫烧香)");
    EXPECT_EQ(lines[0]["path"], page);
    EXPECT_EQ(lines[0]["report"], "发现病毒 Worm.WHBoy.a(熊猫烧香) 在" + page);
    EXPECT_FALSE(lines[0].contains("path_hex"));
    EXPECT_EQ(lines[1]["rule"], 13);
}

TEST(Cli, NamesThatAreNotUtf8AreWrittenByteForByteAndEscapedInJson) {
    test::TempTree tree;
    const std::string name = "bad\xff\xfe name.htm";
    std::string page = tree.file(name, "www.whg.test");
    auto plain = scan({"--quiet", tree.root()});
    EXPECT_EQ(plain.out, "发现病毒 Script.WHG.a(万花谷) 在" + page + "\n");

    auto json = scan({"--quiet", "--json", tree.root()});
    ASSERT_EQ(json.exitCode, 1);
    auto line = nlohmann::json::parse(json.out);  // throws on invalid JSON
    std::string hex = line["path_hex"];
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(bytes, page);
    EXPECT_NE(line["path"].get<std::string>().find("bad\xEF\xBF\xBD\xEF\xBF\xBD name.htm"),
              std::string::npos);
}

TEST(Cli, SameOutputAtOneTwoAndFourJobs) {
    test::TempTree tree;
    for (int i = 0; i < 300; ++i)
        tree.file("d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/p" +
                      std::to_string(i) + ".htm",
                  std::string(static_cast<std::size_t>(i * 131 % 9000), 'y') +
                      (i % 4 == 0   ? "www.whg.test"
                       : i % 5 == 0 ? "autotest format"
                                    : "script"));
    tree.file("d1/gone-link.htm", "");
    auto one = scan({"--quiet", "--jobs", "1", tree.root()});
    ASSERT_EQ(one.exitCode, 1);
    for (const char* jobs : {"2", "4"}) {
        auto many = scan({"--quiet", "--jobs", jobs, tree.root()});
        EXPECT_EQ(many.out, one.out) << jobs << " jobs";
        EXPECT_EQ(many.exitCode, one.exitCode);
    }
}

struct QuoteCase {
    const char* name;
    std::string text;
    std::string shown;  // on a terminal
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class TerminalQuoting : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(TerminalQuoting, ControlBytesAreShownAsAShellReadsThemBack) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(app::terminalText(c.text), c.shown);
    EXPECT_EQ(app::needsQuoting(c.text), c.shown != c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalQuoting,
    ::testing::Values(QuoteCase{"Plain", "/tmp/site/a.htm", "/tmp/site/a.htm"},
                      QuoteCase{"Utf8", "/页面/ü.htm", "/页面/ü.htm"},
                      QuoteCase{"QuotesAndBackslashesAloneNeedNothing", "it's a\\b", "it's a\\b"},
                      QuoteCase{"EraseLineAndMoveUp", "evil\x1b[2K\r\x1b[1A.htm",
                                "$'evil\\e[2K\\r\\e[1A.htm'"},
                      QuoteCase{"LineEndsAndTab", "a\nb\tc", "$'a\\nb\\tc'"},
                      QuoteCase{"QuoteAndBackslashInsideQuoting", "it's\\\x07", "$'it\\'s\\\\\\a'"},
                      QuoteCase{"Delete", "x\x7f", "$'x\\x7f'"},
                      QuoteCase{"C1ControlAsUtf8",
                                "x\xc2\x9b"
                                "2J",
                                "$'x\\xc2\\x9b2J'"},
                      QuoteCase{"RawCsiByte",
                                "x\x9b"
                                "2J",
                                "$'x\\x9b2J'"},
                      QuoteCase{"InvalidUtf8", "caf\xe9.htm", "$'caf\\xe9.htm'"},
                      QuoteCase{"Utf8KeptInsideQuoting", "页\x1b", "$'页\\e'"},
                      QuoteCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skorvane

// skorvane-scan with rule files, end to end: where rules come from, how their hits are reported
// beside the built-in ones, --check-rules, and the load errors that stop a run before it reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Archive.h"
#include "support/Command.h"
#include "support/Compressed.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

// The build has to define the macro as a string: the path of the scanner program that these tests
// start.
const std::string kScan = SKORVANE_SCAN_BIN;

// Runs the scanner with no rule cache and no user's rule folder, unless a test sets them.
class CliRules : public ::testing::Test {
protected:
    // Set in the test's own process for the scanner to inherit; the final 1 replaces a value that
    // is already there. The config folder lies in the temporary tree, so it holds only the rule
    // files a test puts there.
    void SetUp() override {
        ::setenv("SKORVANE_CACHE_DIR", "", 1);
        ::setenv("XDG_CONFIG_HOME", tree.path("config").c_str(), 1);
    }
    // Unset again so that later tests in this process do not inherit them.
    void TearDown() override {
        ::unsetenv("SKORVANE_CACHE_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // Takes the arguments by value, because it puts the program's path in front of them.
    test::CommandResult scan(std::vector<std::string> args) {
        args.insert(args.begin(), kScan);
        return test::runCommand(args);
    }
    test::TempTree tree;
};

// Carries two tags and one meta value of each kind, text, number and boolean, so that the JSON
// test can check their types. The nocase lets it match the upper-case host there.
const char* kHostRule = R"(rule Bad_Host : script web {
    meta:
        author = "ops" score = 7 active = true
    strings:
        $h = "bad-host.example" nocase
    condition:
        $h
})";

// For each page the built-in hit comes first, then the rule files in load order, then the next
// page.
TEST_F(CliRules, RuleHitsFollowTheBuiltInHitsInLoadOrder) {
    // Created before a.yar but loaded after it: a folder's files load in order of name, not of
    // creation.
    tree.file("r/b.yar", "rule Second { strings: $a = \"evil\" condition: $a }");
    // The page holds "evil" twice, so First matches. Hidden matches too but is private: it gets no
    // line of its own and shows only through Third.
    tree.file("r/a.yar",
              "rule First { strings: $a = \"evil\" condition: #a == 2 }\n"
              "private rule Hidden { strings: $a = \"evil\" condition: $a }\n"
              "rule Third { condition: Hidden }");
    // True for any page that is not empty, so q.html, which no other rule matches, gets this one
    // hit.
    tree.file("extra.yara", "rule Last { condition: filesize > 0 }");
    tree.file("w/p.htm", "<a href=http://www.whg.test>evil evil");
    tree.file("w/q.html", "clean");
    const std::string w = tree.path("w");
    // The options load in the order given, which puts Last after the whole folder. With -q there
    // is no summary, so stderr can be compared with nothing.
    auto r = scan({"-q", "--rules", tree.path("r"), "--rules", tree.path("extra.yara"), w});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "发现病毒 Script.WHG.a(万花谷) 在" + w +
                         "/p.htm\n"
                         "发现病毒 First 在" +
                         w +
                         "/p.htm\n"
                         "发现病毒 Third 在" +
                         w +
                         "/p.htm\n"
                         "发现病毒 Second 在" +
                         w +
                         "/p.htm\n"
                         "发现病毒 Last 在" +
                         w +
                         "/p.htm\n"
                         "发现病毒 Last 在" +
                         w + "/q.html\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CliRules, JsonTellsRuleFileHitsFromBuiltInOnes) {
    const std::string rules = tree.file("host.yar", kHostRule);
    // Matches built-in rule 11 and Bad_Host, one hit from each source.
    tree.file("w/p.htm", "www.whg.test <script src=//BAD-HOST.example/x.js>");
    auto r = scan({"-q", "--json", "--rules", rules, tree.path("w")});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    std::vector<nlohmann::json> lines;
    // One JSON object per line; the split relies on every line ending in a newline.
    for (std::size_t at = 0; at < r.out.size();) {
        const std::size_t end = r.out.find('\n', at);
        lines.push_back(nlohmann::json::parse(r.out.substr(at, end - at)));
        at = end + 1;
    }
    // An assertion that stops the test, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["source"], "builtin");
    // A built-in rule is given by its number, a rule from a file by its name.
    EXPECT_EQ(lines[0]["rule"], 11);
    const std::string page = tree.path("w/p.htm");
    // Compared as a whole value: key order does not matter, but a missing or an extra key fails.
    EXPECT_EQ(lines[1],
              (nlohmann::json{{"type", "hit"},
                              {"source", "rules"},
                              {"rule_file", rules},
                              {"rule", "Bad_Host"},
                              {"name", "Bad_Host"},
                              {"tags", {"script", "web"}},
                              {"meta", {{"author", "ops"}, {"score", 7}, {"active", true}}},
                              {"path", page},
                              {"report", "发现病毒 Bad_Host 在" + page}}));
    // In JSON mode the summary is a line on stdout, and -q does not suppress it.
    EXPECT_EQ(lines[2]["type"], "summary");
    EXPECT_EQ(lines[2]["hits"], 2);
    EXPECT_EQ(lines[2]["files_with_hits"], 1);
}

TEST_F(CliRules, ALoadErrorStopsTheRunBeforeAnythingIsRead) {
    tree.file("r/good.yar", kHostRule);
    tree.file("r/other.yar", "rule x {\n  strings: $a = \"q\"\n  condition: $a and filename\n}");
    tree.file("w/p.htm", "bad-host.example");
    // The page would match good.yar, yet one bad file stops the run. There is no -q here, so the
    // exact comparison of stderr also shows that no summary is printed.
    auto r = scan({"--rules", tree.path("r"), tree.path("w")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "skorvane-scan: " + tree.path("r/other.yar") +
                         ":3:21: rule x: unknown identifier 'filename' (external variables are "
                         "not supported)\n");
    // Left out with a warning, the rest loads and the run goes on.
    r = scan({"-q", "--skip-unsupported-rules", "--rules", tree.path("r"), tree.path("w")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "发现病毒 Bad_Host 在" + tree.path("w/p.htm") + "\n");
    EXPECT_NE(r.err.find("warning: " + tree.path("r/other.yar") + ":3:21"), std::string::npos)
        << r.err;
}

TEST_F(CliRules, RuleFilesThatAreNoFilesFailAtOnce) {
    tree.file("w/p.htm", "x");
    // Opening a pipe that has no writer would block and /dev/zero never ends, so a scanner that
    // simply read them would hang this test.
    const std::string fifo = tree.fifo("pipe.yar");
    for (const std::string& bad : {fifo, std::string("/dev/zero"), tree.path("missing.yar")}) {
        auto r = scan({"-q", "--rules", bad, tree.path("w")});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_EQ(r.out, "");
        // Only the start is compared, since the reason differs between the three.
        EXPECT_EQ(r.err.rfind("skorvane-scan: " + bad + ": ", 0), 0u) << r.err;
    }
}

TEST_F(CliRules, CheckRulesSaysWhatLoadsAndScansNothing) {
    const std::string good = tree.file("good.yar", kHostRule);
    const std::string bad =
        tree.file("bad.yar", "rule a { condition: true }\nrule a { condition: false }");
    auto r = scan({"--check-rules", good});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1 rule file: 1 rules, 1 strings, 0 skipped\n");
    // The good file does not soften the result: one error means that nothing counts as loaded, and
    // stdout stays empty.
    r = scan({"--check-rules", good, bad});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "skorvane-scan: " + bad +
                         ":2:6: rule a: a rule named 'a' is already loaded\n"
                         "skorvane-scan: 1 error, nothing loaded\n");
    // Pages to scan cannot be given together with --check-rules; this too ends with 2.
    r = scan({"--check-rules", good, "--", tree.path("w")});
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(CliRules, DefaultFoldersUnlessRulesAreNamedOrLeftOut) {
    tree.file("config/skorvane/rules.d/host.yar", kHostRule);
    // Has no rule file's extension, so it is passed over rather than reported as a broken rule.
    tree.file("config/skorvane/rules.d/README", "not loaded");
    const std::string other = tree.file("other.yar", "rule Other { condition: true }");
    tree.file("w/p.htm", "bad-host.example");
    const std::string page = tree.path("w/p.htm");
    EXPECT_EQ(scan({"-q", tree.path("w")}).out, "发现病毒 Bad_Host 在" + page + "\n");
    EXPECT_EQ(scan({"-q", "--no-default-rules", tree.path("w")}).out, "");
    // Naming a rule file replaces the default folder: the page still holds the host, but Bad_Host
    // is not reported.
    EXPECT_EQ(scan({"-q", "--rules", other, tree.path("w")}).out,
              "发现病毒 Other 在" + page + "\n");
}

TEST_F(CliRules, CompressedPagesAndArchivesAreMatchedOnTheirDecodedBytes) {
    // "<a " is 3 bytes and the host 16, so the offset 3 and the size 19 hold only for the bare
    // page. Matching on the compressed bytes, or with the record's or the response's headers
    // counted in, would fail the condition.
    const std::string rules =
        tree.file("r.yar",
                  "rule Plain { strings: $a = \"bad-host.example\" condition: "
                  "$a at 3 and filesize == 19 }");
    tree.file("w/p.html.gz", test::gzipOf("<a bad-host.example"));
    auto r = scan({"-q", "--compressed", "--rules", rules, tree.path("w")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "发现病毒 Plain 在" + tree.path("w/p.html.gz") + "\n");
    // Built from the inside out: the page in an HTTP response, that in an archive record with its
    // target URI, and all of it compressed.
    const std::string archive = tree.file(
        "a.warc.gz", test::gzipBytes(test::responseRecord(
                         "http://x.test/", test::httpResponse("<a bad-host.example",
                                                              "Content-Type: text/html\r\n"))));
    r = scan({"-q", "--warc", "--rules", rules, archive});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The hit names the record's target URI, not the archive file.
    EXPECT_EQ(r.out, "发现病毒 Plain 在http://x.test/\n");
}

TEST_F(CliRules, ACacheFolderThatCannotBeWrittenCostsAWarningOnly) {
    tree.file("w/p.htm", "bad-host.example");
    const std::string rules = tree.file("host.yar", kHostRule);
    ::setenv("SKORVANE_CACHE_DIR", (tree.file("not-a-folder", "x") + "/cache").c_str(), 1);
    // The cache path lies below a regular file, so the folder cannot be made. The hits and the
    // exit code are as without a cache, and -q does not silence the warning.
    auto r = scan({"-q", "--rules", rules, tree.path("w")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "发现病毒 Bad_Host 在" + tree.path("w/p.htm") + "\n");
    EXPECT_NE(r.err.find("warning: compiled rules not kept in"), std::string::npos) << r.err;
    // A cache that works: the second run takes the database from it.
    ::setenv("SKORVANE_CACHE_DIR", tree.path("cache").c_str(), 1);
    EXPECT_EQ(scan({"-q", "--rules", rules, tree.path("w")}).exitCode, 1);
    struct stat st;
    // The first run has created the folder, which did not exist before.
    EXPECT_EQ(::stat(tree.path("cache").c_str(), &st), 0);
    r = scan({"-q", "--rules", rules, tree.path("w")});
    EXPECT_EQ(r.exitCode, 1);
    // The run over the filled cache finds the same hit and has nothing to warn about.
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace skorvane

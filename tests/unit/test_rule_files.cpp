// Rule files: every way a load can fail (with its file, line and column), what loads when
// unsupported rules are left out, reading files safely, the engine's block handling, and the
// cache of compiled databases.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "rules/yara/RuleCache.h"
#include "rules/yara/RuleLoad.h"
#include "rules/yara/RuleScanner.h"
#include "support/Command.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using namespace rules::yara;

std::unique_ptr<RuleSet> compileText(const std::string& text, LoadReport& report, bool skip = false,
                                     const std::string& cache = {}) {
    ParseOptions options;
    options.skipUnsupported = skip;
    return RuleSet::compile({{"r.yar", text}}, options, report, cache);
}

// The names of the rules `text` matches in `page`, fed `block` bytes at a time.
std::vector<std::string> matches(const RuleSet& set, const std::string& page,
                                 std::size_t block = 65536) {
    RuleScanner scanner(set);
    scanner.begin();
    for (std::size_t at = 0; at < page.size(); at += block)
        scanner.feed(page.data() + at, std::min(block, page.size() - at));
    std::vector<std::string> names;
    for (std::size_t r : scanner.finish()) names.push_back(set.rules()[r].name);
    return names;
}

std::vector<std::string> cacheEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

struct LoadErrorCase {
    const char* name;
    const char* text;
    const char* where;    // "LINE:COLUMN"
    const char* message;  // part of it
    bool unsupported;
};

class LoadErrors : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(LoadErrors, NameFileLineColumnAndLoadNothing) {
    const LoadErrorCase& c = GetParam();
    LoadReport report;
    auto set = compileText(c.text, report);
    EXPECT_EQ(set, nullptr);
    ASSERT_EQ(report.errors.size(), 1u) << (report.errors.empty() ? "" : report.errors[1].text());
    const Diagnostic& d = report.errors[0];
    EXPECT_EQ(d.file, "r.yar");
    EXPECT_EQ(std::to_string(d.place.line) + ":" + std::to_string(d.place.column), c.where)
        << d.text();
    EXPECT_NE(d.message.find(c.message), std::string::npos) << d.text();
    EXPECT_EQ(d.unsupported, c.unsupported) << d.text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadErrors,
    ::testing::Values(
        LoadErrorCase{"syntax", "rule a {\n  condition: true and\n}", "3:1", "unexpected '}'",
                      false},
        LoadErrorCase{"unclosed_text", "rule a {\n strings: $a = \"abc\n condition: $a }", "2:16",
                      "never closed", false},
        LoadErrorCase{"bad_escape", "rule a { strings: $a = \"a\\qb\" condition: $a }", "1:26",
                      "unknown escape", false},
        LoadErrorCase{"unknown_identifier", "rule a {\n condition: filename }", "2:13",
                      "unknown identifier 'filename'", true},
        LoadErrorCase{"unknown_string", "rule a { strings: $a = \"x\" condition: $a and $b }",
                      "1:46", "unknown string $b", false},
        LoadErrorCase{"duplicate_rule", "rule a { condition: true }\nrule a { condition: false }",
                      "2:6", "already loaded", false},
        LoadErrorCase{"empty_text", "rule a { strings: $a = \"\" condition: $a }", "1:24", "empty",
                      false},
        LoadErrorCase{"empty_regex", "rule a { strings: $a = /x*/ condition: $a }", "1:19",
                      "matches the empty text", false},
        LoadErrorCase{"empty_regex_anchor", "rule a { strings: $a = /^(a?)\\b/ condition: $a }",
                      "1:19", "matches the empty text", false},
        LoadErrorCase{"unused_string", "rule a { strings: $a = \"x\" $b = \"y\" condition: $a }",
                      "1:28", "never used", false},
        LoadErrorCase{"import", "import \"pe\"\nrule a { condition: true }", "1:1",
                      "import of module \"pe\"", true},
        LoadErrorCase{"module_value", "rule a { condition: pe.number_of_sections > 1 }", "1:21",
                      "module", true},
        LoadErrorCase{"global", "global rule a { condition: true }", "1:1", "global rule", true},
        LoadErrorCase{"xor", "rule a { strings: $a = \"abc\" xor condition: $a }", "1:30", "'xor'",
                      true},
        LoadErrorCase{"regex_wide", "rule a { strings: $a = /abc/ wide condition: $a }", "1:30",
                      "'wide'", true},
        LoadErrorCase{"for_in", "rule a { condition: for any i in (1..3) : (i > 1) }", "1:29",
                      "'for' loop", true},
        LoadErrorCase{"matches_operator",
                      "rule a { strings: $a = \"x\" condition: $a and 1 matches /x/ }", "1:48",
                      "'matches'", true},
        LoadErrorCase{"float", "rule a { condition: 1.5 > 1 }", "1:21", "fraction", true},
        LoadErrorCase{"read_at_match",
                      "rule a { strings: $a = \"x\" condition: uint8(@a[1]) == 0 }", "1:45",
                      "read of the page's bytes", true},
        LoadErrorCase{"length_of_regex", "rule a { strings: $a = /ab+/ condition: !a[1] == 2 }",
                      "1:41", "length (!)", true},
        LoadErrorCase{"unbounded_jump_beside_a_range",
                      "rule a { strings: $a = { 41 [1-] 42 [1-2] 43 } condition: $a }", "1:19",
                      "length varies", true},
        LoadErrorCase{"unbounded_jump_beside_alternatives",
                      "rule a { strings: $a = { 41 [-] ( 42 | 42 43 ) } condition: $a }", "1:19",
                      "length varies", true},
        LoadErrorCase{"length_of_hex_with_unbounded_jump",
                      "rule a { strings: $a = { 41 [-] 42 } condition: !a[1] == 2 }", "1:49",
                      "length (!)", true},
        LoadErrorCase{"bounded_hex_jump_too_long",
                      "rule a { strings: $a = { 41 [1-5000] 42 } condition: $a }", "1:19",
                      "more than 4096 bytes", true},
        LoadErrorCase{"length_of_hex_with_jump",
                      "rule a { strings: $a = { 41 [1-2] 42 } condition: !a[1] == 3 }", "1:51",
                      "length (!)", true},
        LoadErrorCase{"unbounded_jump_in_alternatives",
                      "rule a { strings: $a = { 41 ( 42 | 43 [2-] ) 44 } condition: $a }", "1:24",
                      "inside alternatives", false},
        LoadErrorCase{"vectorscan_rejects",
                      "rule a { strings: $a = /(a.{10}){300}/ condition: $a }", "1:19",
                      "Vectorscan rejects it", false},
        LoadErrorCase{"regex_too_large",
                      "rule a { strings: $a = /(a.{0,100}){600}/ condition: $a }", "1:19",
                      "more than 50000 states", true},
        LoadErrorCase{"constant_division", "rule a { condition: 1 \\ 0 == 0 }", "1:23",
                      "division by zero", false},
        // yara folds a >> b as a << b when it looks for a constant division by zero.
        LoadErrorCase{"constant_division_after_shift",
                      "rule a { condition: (1 \\ ((3 >> 1) - 6)) == 0 }", "1:24",
                      "division by zero", false},
        LoadErrorCase{"hex_bad_byte", "rule a { strings: $a = { 4G } condition: $a }", "1:24",
                      "not a byte", false},
        LoadErrorCase{"hex_jump_first", "rule a { strings: $a = { [2] 41 } condition: $a }", "1:24",
                      "cannot start", false},
        LoadErrorCase{"nested_too_deep",
                      "rule a { condition: "
                      "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((true"
                      ")))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))) }",
                      "1:85", "nested too deeply", false}),
    [](const ::testing::TestParamInfo<LoadErrorCase>& c) { return c.param.name; });

TEST(RuleFiles, SkipUnsupportedLeavesOutThoseRulesAndWhatUsesThem) {
    LoadReport report;
    auto set = compileText(
        "import \"pe\"\n"
        "rule a { condition: pe.is_dll() }\n"
        "rule b { strings: $x = \"evil\" condition: $x }\n"
        "rule c { condition: a or b }\n"
        "rule d { strings: $x = \"q\" base64 condition: $x }\n",
        report, /*skip=*/true);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->rules().size(), 1u);
    EXPECT_EQ(set->rules()[0].name, "b");
    EXPECT_EQ(report.skipped, 3u);
    ASSERT_EQ(report.warnings.size(), 4u);  // the import, a, d, and c for using a
    EXPECT_EQ(matches(*set, "an evil page"), std::vector<std::string>{"b"});
}

// A large set's strings are compiled on two threads: what one of them refuses is still reported
// in rule order, with what uses it, and the rest load whole.
TEST(RuleFiles, ALargeSetReportsWhatItLeavesOutInRuleOrder) {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        if (i == 5 || i == 280)
            text += "rule r" + n + " { strings: $a = { 61 [1-5000] 62 } condition: $a }\n";
        else if (i == 299)
            text += "rule r" + n + " { strings: $a = \"w299;\" condition: $a and r280 }\n";
        else
            text += "rule r" + n + " { strings: $a = \"w" + n + ";\" condition: $a }\n";
    }
    LoadReport report;
    auto set = compileText(text, report, /*skip=*/true);
    ASSERT_NE(set, nullptr);
    std::vector<std::string> left;
    for (const Diagnostic& d : report.warnings) left.push_back(d.rule);
    EXPECT_EQ(left, (std::vector<std::string>{"r5", "r280", "r299"}));
    EXPECT_EQ(set->rules().size(), 297u);
    EXPECT_EQ(matches(*set, "w4; w200; w298; w299;"),
              (std::vector<std::string>{"r4", "r200", "r298"}));
    LoadReport refused;
    EXPECT_EQ(compileText(text, refused), nullptr);
    std::vector<std::string> errors;
    for (const Diagnostic& d : refused.errors) errors.push_back(d.rule);
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], "r5");
    EXPECT_EQ(errors[1], "r280");
}

TEST(RuleFiles, ALongChainOfOperatorsIsRefusedNotRecursedInto) {
    // Evaluation recurses as deep as the condition: 100,000 `and` would overflow the stack.
    auto chain = [](int terms) {
        std::string text = "rule a { condition: true";
        for (int i = 1; i < terms; ++i) text += " and true";
        return text + " }";
    };
    LoadReport fits;
    auto set = compileText(chain(300), fits);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(matches(*set, "x"), std::vector<std::string>{"a"});
    LoadReport tooLong;
    EXPECT_EQ(compileText(chain(100000), tooLong), nullptr);
    ASSERT_EQ(tooLong.errors.size(), 1u);
    EXPECT_NE(tooLong.errors[0].message.find("nested too deeply"), std::string::npos);
}

TEST(RuleFiles, SyntaxErrorsAreNeverSkipped) {
    LoadReport report;
    auto set = compileText("rule a { condition: true }\nrule b { condition: ( }", report, true);
    EXPECT_EQ(set, nullptr);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].place.line, 2);
}

TEST(RuleFiles, DuplicateNamesAcrossFiles) {
    LoadReport report;
    auto set = RuleSet::compile({{"one.yar", "rule same { condition: true }"},
                                 {"two.yar", "rule same { condition: true }"}},
                                {}, report);
    EXPECT_EQ(set, nullptr);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].text(),
              "two.yar:1:6: rule same: a rule named 'same' is already loaded");
}

TEST(RuleFiles, ReadsAFoldersYarAndYaraFilesInByteOrder) {
    test::TempTree tree;
    tree.file("r/b.yara", "rule b { condition: true }");
    tree.file("r/A.yar", "rule a { condition: true }");
    tree.file("r/c.txt", "not a rule file");
    tree.file("r/d.yar.bak", "rule d { ");
    std::vector<RuleSource> sources;
    std::vector<Diagnostic> errors;
    ASSERT_TRUE(readRulePath(tree.path("r"), sources, errors));
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].path, tree.path("r/A.yar"));
    EXPECT_EQ(sources[1].path, tree.path("r/b.yara"));
}

TEST(RuleFiles, RefusesWhatIsNotARegularFileBeforeReading) {
    test::TempTree tree;
    const std::string fifo = tree.fifo("pipe.yar");  // nobody writes: a read would never end
    for (const std::string& path : {fifo, std::string("/dev/zero"), tree.path("missing.yar")}) {
        std::vector<RuleSource> sources;
        std::vector<Diagnostic> errors;
        EXPECT_FALSE(readRulePath(path, sources, errors)) << path;
        EXPECT_TRUE(sources.empty());
        ASSERT_EQ(errors.size(), 1u) << path;
        EXPECT_EQ(errors[0].file, path);
    }
    std::vector<RuleSource> sources;
    std::vector<Diagnostic> errors;
    readRulePath(fifo, sources, errors);
    EXPECT_NE(errors[0].message.find("FIFO"), std::string::npos) << errors[0].message;
    errors.clear();
    readRulePath("/dev/zero", sources, errors);
    EXPECT_NE(errors[0].message.find("character device"), std::string::npos);
    // A folder named like a rule file inside a rules folder: the whole folder fails.
    tree.file("rules/a.yar", "rule a { condition: true }");
    tree.folder("rules/sub.yar");
    errors.clear();
    sources.clear();
    EXPECT_FALSE(readRulePath(tree.path("rules"), sources, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].file, tree.path("rules/sub.yar"));
    EXPECT_NE(errors[0].message.find("a folder"), std::string::npos);
}

// A rules folder that cannot be listed and a rule file that cannot be read, loaded as a user who
// may not (nobody, when the tests run as root): each is one error naming it, and the load fails.
TEST(RuleFiles, AFolderOrFileTheUserMayNotReadIsAnErrorNamingIt) {
    test::TempTree tree;
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    const std::string folder = tree.folder("closed");
    tree.file("closed/a.yar", "rule a { condition: true }");
    ASSERT_EQ(::chmod(folder.c_str(), 0311), 0);  // entered, never listed
    const std::string open = tree.folder("open");
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    tree.file("open/a.yar", "rule a { condition: true }");
    const std::string locked = tree.file("open/b.yar", "rule b { condition: true }");
    ASSERT_EQ(::chmod(tree.path("open/a.yar").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    for (const std::string& path : {folder, open, locked}) {
        const std::string seen = test::runUnprivileged([&] {
            std::vector<RuleSource> sources;
            std::vector<Diagnostic> errors;
            const bool loaded = readRulePath(path, sources, errors);
            std::string out = loaded ? "loaded" : "refused";
            for (const Diagnostic& e : errors) out += "|" + e.file + "|" + e.message;
            return out;
        });
        const std::string named = path == open ? locked : path;
        EXPECT_EQ(seen.rfind("refused|" + named + "|", 0), 0u) << seen;
        EXPECT_NE(seen.find(std::strerror(EACCES)), std::string::npos) << seen;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), '|'), 2) << seen;  // one error
    }
}

TEST(RuleFiles, RefusesAHundredMegabyteFileWithoutReadingIt) {
    test::TempTree tree;
    const std::string big = tree.file("big.yar", "rule a { condition: true }");
    ASSERT_EQ(::truncate(big.c_str(), 100 * 1000 * 1000), 0);
    std::vector<RuleSource> sources;
    std::vector<Diagnostic> errors;
    EXPECT_FALSE(readRulePath(big, sources, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("larger than 16 MiB"), std::string::npos);
}

TEST(RuleEngine, MatchesAcrossBlocksAsInOne) {
    // Strings at every distance from a block's end, an overlapping count and a regular
    // expression whose matches span blocks.
    LoadReport report;
    auto set = compileText(
        "rule lit { strings: $a = \"needle\" condition: #a == 3 and @a[2] == 65530 }\n"
        "rule utf16 { strings: $a = \"ab\" wide condition: $a at 65536 }\n"
        "rule over { strings: $a = \"xx\" condition: #a == 4 }\n"
        "rule rx { strings: $a = /n[a-z]+e\\b/ condition: #a == 2 }\n"
        "rule fw { strings: $a = \"eedl\" fullword condition: not $a }\n"
        "rule end { condition: uint8(filesize - 1) == 0x21 and uint16be(0) == 0x6e65 }\n",
        report);
    ASSERT_NE(set, nullptr) << (report.errors.empty() ? "" : report.errors[0].text());
    // A needle across the first block's end, a UTF-16 string just after it.
    std::string page = "needle ";
    page.resize(65530, ' ');
    page += "needle";
    page += std::string("a\0b\0", 4);
    page += " xxxxx needle!";
    const std::vector<std::string> all = {"lit", "utf16", "over", "rx", "fw", "end"};
    for (std::size_t block : {std::size_t(1), std::size_t(3), std::size_t(4096), page.size()})
        EXPECT_EQ(matches(*set, page, block), all) << "blocks of " << block;
}

TEST(RuleEngine, AScannerIsReusedPageAfterPage) {
    LoadReport report;
    auto set =
        compileText("rule a { strings: $a = \"x\" condition: #a == 1 and @a[1] == 2 }", report);
    ASSERT_NE(set, nullptr);
    RuleScanner scanner(*set);
    for (int round = 0; round < 3; ++round) {
        scanner.begin();
        scanner.feed("abx", 3);
        EXPECT_EQ(scanner.finish().size(), 1u);
        scanner.begin();
        scanner.feed("xx", 2);  // abandoned half-way: the next page starts clean
    }
}

// A scanner keeps state only for the strings a page matched, in a pool that the next page's
// strings take over in another order: whatever came before, a page gets what a fresh scanner
// gives it.
TEST(RuleEngine, APageGetsWhatAFreshScannerGivesWhateverCameBefore) {
    LoadReport report;
    auto set = compileText(
        "rule ranged { strings: $a = \"evil\" condition: $a in (0..10) and not $a in (20..30) }\n"
        "rule jump { strings: $h = { 65 76 [1-20] 6c } condition: #h == 2 and @h[2] > 40 }\n"
        "rule word { strings: $w = \"bad\" fullword wide ascii condition: #w == 2 }\n"
        "rule rx { strings: $r = /ba+d/ condition: #r >= 2 and @r[1] < 10 }\n",
        report);
    ASSERT_NE(set, nullptr) << (report.errors.empty() ? "" : report.errors[0].text());
    // Each page with what `yara` reports for it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> pages = {
        {"evil at the start and evil later, and evil near the end of a longer page: ev xxl", {}},
        {"a bad day, a b" + std::string("\0a\0d\0", 5) + " one, and baaad", {"word", "rx"}},
        {"nothing here", {}},
        {std::string(30, '.') + "evabcl then evxxxxxl", {"jump"}},
        {"bad bad evil", {"ranged", "word", "rx"}},
        {"evil" + std::string(5000, ' ') + "ev" + std::string(18, 'x') + "l bad",
         {"ranged", "jump"}},
    };
    for (const auto& [page, expected] : pages) ASSERT_EQ(matches(*set, page), expected) << page;
    RuleScanner reused(*set);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Forwards, then backwards: each page comes after others than before.
            const auto& [page, expected] = pages[round == 0 ? i : pages.size() - 1 - i];
            reused.begin();
            reused.feed(page.data(), page.size());
            std::vector<std::string> names;
            for (std::size_t r : reused.finish()) names.push_back(set->rules()[r].name);
            EXPECT_EQ(names, expected) << page << ", round " << round;
        }
    }
}

// A rule whose condition cannot hold without a match of its own strings is not evaluated on a
// page without one; every other rule is. Either way the result is `yara`'s (checked with yara
// 4.2 on the same page).
TEST(RuleEngine, RulesThatNeedAMatchAreSkippedOnlyWhereTheResultIsTheSame) {
    struct Case {
        const char* condition;
        bool skipped;  // needs a match of its own strings
        bool holds;    // on a page where none of them matched
    };
    const Case cases[] = {
        {"$a", true, false},
        {"#a > 0", true, false},
        {"#a >= 1", true, false},
        {"#a == 2", true, false},
        {"1 < #a", true, false},
        {"$a at 0", true, false},
        {"$a in (0..100)", true, false},
        {"@a[1] < 2000", true, false},
        {"!a[1] == 4", true, false},
        {"@a[1] + 1 != 7", true, false},
        {"any of them", true, false},
        {"all of them", true, false},
        {"2 of them", true, false},
        {"$a and filesize > 0", true, false},
        {"$a or $b", true, false},
        {"$a or filesize > 0", false, true},
        {"not $a", false, true},
        {"#a == 0", false, true},
        {"#a < 1", false, true},
        {"#a >= 0", false, true},
        {"none of them", false, true},
        {"0 of them", false, true},
        {"for all of them : ( # == 0 )", false, true},
        {"#a + #b < 1", false, true},
        {"not (@a[1] == 3)", false, false},
    };
    std::string text;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string condition = cases[i].condition;
        const bool them = condition.find("them") != std::string::npos;
        text += "rule c" + std::to_string(i) + " { strings: $a = \"evil\"";
        if (them || condition.find('b') != std::string::npos) text += " $b = \"bad!\"";
        text += " condition: " + condition + " }\n";
    }
    LoadReport report;
    auto set = compileText(text, report);
    ASSERT_NE(set, nullptr) << (report.errors.empty() ? "" : report.errors[0].text());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(set->rules()[i].needsMatch, cases[i].skipped) << cases[i].condition;
        if (cases[i].holds) expected.push_back("c" + std::to_string(i));
    }
    // A page that matches none of the strings, then one that matches both (`yara`'s results), one
    // scanner for both pages and back.
    const std::vector<std::string> both = {"c0",  "c1",  "c2",  "c5",  "c6",  "c7",  "c8",  "c9",
                                           "c10", "c11", "c12", "c13", "c14", "c15", "c19", "c24"};
    RuleScanner scanner(*set);
    for (const std::string page : {"nothing to see here", "evil and bad!", "nothing to see here"}) {
        scanner.begin();
        scanner.feed(page.data(), page.size());
        std::vector<std::string> names;
        for (std::size_t r : scanner.finish()) names.push_back(set->rules()[r].name);
        EXPECT_EQ(names, page[0] == 'e' ? both : expected) << page;
    }
}

// A hex string with jumps without bound: each start of its first piece that every later piece
// follows, at least its jump's length after the piece before, however far. The offsets are
// `yara`'s (4.2, -s) for the same strings and pages.
TEST(RuleEngine, JumpsWithoutBoundFollowTheirPiecesAnyDistanceApart) {
    struct Case {
        const char* hex;
        std::string page;
        std::vector<int> offsets;
    };
    const std::string far = "ab" + std::string(200000, ' ') + "cd ab";
    const Case cases[] = {
        {"61 62 [2-] 63 64", "ab cd abXcd abcd ab", {0, 6}},
        {"61 [-] 62 [1-] 63", "ab cd abXcd abcd ab", {0, 6}},
        {"61 [-] 61", "ab cd abXcd abcd ab", {0, 6, 12}},
        {"61 [-] 62 [1-] 63", "a b c ab bc cab", {0, 6}},
        {"61 [-] 61", "a b c ab bc cab", {0, 6}},
        {"61 61 [0-] 61 61", "aaaaaa", {0, 1, 2}},
        {"61 [-] 61", "aaaaaa", {0, 1, 2, 3, 4}},
        {"61 ?? [3] 62 [-] 63", "axyzwb c aa..bbc", {0, 9}},
        {"61 [-] 62 [1-] 63", "axyzwb c aa..bbc", {0, 9, 10}},
        {"61 [-] 61", "xaaxa", {1, 2}},
        {"61 62 [2-] 63 64", far, {0}},
        {"61 [-] 62 [1-] 63", far, {0}},
        {"61 62 [2-] 63 64", "abcd cd", {0}},
        {"61 62 [2-] 63 64", "abcd", {}},
        {"61 62 [200000-] 63 64", far, {0}},
        {"61 62 [200001-] 63 64", far, {}},
    };
    for (const Case& c : cases) {
        // The count and every offset.
        std::string condition = "#a == " + std::to_string(c.offsets.size());
        for (std::size_t k = 0; k < c.offsets.size(); ++k)
            condition +=
                " and @a[" + std::to_string(k + 1) + "] == " + std::to_string(c.offsets[k]);
        LoadReport report;
        auto set = compileText(
            "rule r { strings: $a = { " + std::string(c.hex) + " } condition: " + condition + " }",
            report);
        ASSERT_NE(set, nullptr) << c.hex << ": "
                                << (report.errors.empty() ? "" : report.errors[0].text());
        for (std::size_t block : {std::size_t(1), std::size_t(3), std::size_t(65536)})
            EXPECT_EQ(matches(*set, c.page, block), std::vector<std::string>{"r"})
                << c.hex << " in \"" << c.page.substr(0, 40) << "\", blocks of " << block;
    }
    // Thousands of first pieces waiting, then counted: what is done with is let go of on the way.
    const std::string many =
        std::string(9000, 'a') + "b" + std::string(9000, 'a') + "b" + std::string(5, 'a');
    const std::string offsets =
        "#a == 18000 and @a[9000] == 8999 and @a[9001] == 9001 and @a[18000] == 18000";
    LoadReport report;
    auto set = compileText(
        "rule g1 { strings: $a = { 61 [-] 62 } condition: " + offsets + " }\n" +
            "rule g2 { strings: $a = { 61 [-] 62 [-] 61 } condition: " + offsets + " }\n" +
            "rule g3 { strings: $a = { 61 [-] 62 [2-] 61 } condition: #a == 18000 }",
        report);
    ASSERT_NE(set, nullptr) << (report.errors.empty() ? "" : report.errors[0].text());
    for (std::size_t block : {std::size_t(7), std::size_t(65536)})
        EXPECT_EQ(matches(*set, many, block), (std::vector<std::string>{"g1", "g2", "g3"}))
            << "blocks of " << block;
}

// Ignoring case widens what a class names before it is negated: /b[^a]/i matches neither "ba"
// nor "bA". The results are `yara`'s (4.2) for the same rules and pages.
TEST(RuleEngine, ANegatedClassIgnoringCaseLeavesOutBothCases) {
    LoadReport report;
    auto set = compileText(
        "rule n1 { strings: $a = /b[^a]/i condition: $a }\n"
        "rule n2 { strings: $a = /b[^A-Z]/i condition: $a }\n"
        "rule n3 { strings: $a = /b[^a]/ nocase condition: $a }\n"
        "rule n4 { strings: $a = /b[^\\w]/i condition: $a }\n"
        "rule n5 { strings: $a = /b[^a]/ condition: $a }\n",
        report);
    ASSERT_NE(set, nullptr) << (report.errors.empty() ? "" : report.errors[0].text());
    const std::pair<std::string, std::vector<std::string>> pages[] = {
        {"bA", {"n5"}},
        {"ba", {}},
        {"Bz", {"n1", "n3"}},
        {"b-", {"n1", "n2", "n3", "n4", "n5"}},
    };
    for (const auto& [page, expected] : pages) EXPECT_EQ(matches(*set, page), expected) << page;
}

// A division by zero that `yara` does not find when it loads the rule (it folds a >> b as a << b
// there) loads, and is undefined on every page, as in `yara`; a shift's value is the true one.
// The results are yara 4.2.3's on an empty page.
TEST(RuleEngine, ADivisionByZeroYaraLoadsIsUndefined) {
    LoadReport report;
    auto set = compileText(
        "rule s1 { condition: (1 \\ (1 >> 3)) == 0 or true }\n"
        "rule s2 { condition: (1 \\ (1 >> 3)) == 0 }\n"
        "rule s3 { condition: (1 \\ ((3 >> 1) - 1)) != 7 }\n"
        "rule s4 { condition: (16 >> 2) == 4 and (1 << 3) == 8 }\n"
        "rule s5 { strings: $a = \"x\" condition: $a at (1 \\ (1 >> 3)) or true }\n",
        report);
    ASSERT_NE(set, nullptr) << (report.errors.empty() ? "" : report.errors[0].text());
    EXPECT_EQ(matches(*set, ""), (std::vector<std::string>{"s1", "s4", "s5"}));
}

TEST(RuleEngine, AMatchStartingAtTheEndOfACallIsFound) {
    // A match that starts in the last bytes given to one call, after a run of one byte, ending
    // in that call or in the next; the bytes at every alignment in memory.
    LoadReport report;
    auto set = compileText(
        "rule h { strings: $h = { 61 ?? 6? [1-9] ( 62 | 43 64 ) } condition: $h }", report);
    ASSERT_NE(set, nullptr);
    RuleScanner scanner(*set);
    alignas(64) static char memory[512];
    for (const char run : {' ', '\0', 'x'}) {
        for (std::size_t length : {std::size_t(60), std::size_t(112), std::size_t(200)}) {
            const std::string page = std::string(length, run) + "ada0b";
            for (std::size_t align = 0; align < 64; ++align) {
                std::memcpy(memory + align, page.data(), page.size());
                for (std::size_t cut = length - 8; cut <= page.size(); ++cut) {
                    scanner.begin();
                    scanner.feed(memory + align, cut);
                    scanner.feed(memory + align + cut, page.size() - cut);
                    EXPECT_EQ(scanner.finish().size(), 1u)
                        << "run of " << length << " x " << int(run) << ", at " << align
                        << " in memory, cut after " << cut
                        << " (Vectorscan runtime: " << RuleScanner::runtime() << ")";
                }
            }
        }
    }
}

TEST(RuleCache, SecondLoadComesFromTheCacheAndDamageIsRebuilt) {
    test::TempTree tree;
    const std::string folder = tree.path("cache");
    const std::string text = "rule a { strings: $a = \"evil\" condition: $a }";
    LoadReport first;
    auto a = compileText(text, first, false, folder);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->cached());
    EXPECT_TRUE(first.warnings.empty());
    LoadReport second;
    auto b = compileText(text, second, false, folder);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->cached());
    EXPECT_EQ(matches(*b, "so evil"), std::vector<std::string>{"a"});

    // The entry cut short, then replaced by one of another key's: ignored, compiled again and
    // written anew.
    const std::vector<std::string> entries = cacheEntries(folder);
    ASSERT_EQ(entries.size(), 1u);
    const std::string entry = folder + "/" + entries[0];
    for (const char* damage : {"truncated", "foreign"}) {
        if (std::string(damage) == "truncated") {
            ASSERT_EQ(::truncate(entry.c_str(), 100), 0);
        } else {
            LoadReport other;
            compileText("rule b { strings: $b = \"other\" condition: $b }", other, false,
                        tree.path("other"));
            const std::vector<std::string> others = cacheEntries(tree.path("other"));
            ASSERT_EQ(others.size(), 1u);
            ASSERT_EQ(::rename(tree.path("other/" + others[0]).c_str(), entry.c_str()), 0);
        }
        LoadReport again;
        auto c = compileText(text, again, false, folder);
        ASSERT_NE(c, nullptr) << damage;
        EXPECT_FALSE(c->cached()) << damage;
        EXPECT_EQ(matches(*c, "so evil"), std::vector<std::string>{"a"}) << damage;
        LoadReport rebuilt;
        EXPECT_TRUE(compileText(text, rebuilt, false, folder)->cached()) << damage;
    }
}

// An entry is found by the bytes of the rule files (and how they are loaded), read while they are
// parsed: the same rules from another place come from the cache, a changed file or another way of
// loading it does not take the entry of another.
TEST(RuleCache, AnEntryIsFoundByTheRulesBytesWhereverTheyLie) {
    test::TempTree tree;
    const std::string folder = tree.path("cache");
    const std::string text = "rule a { strings: $a = \"evil\" condition: $a }";
    struct Load {
        const char* path;
        std::string text;
        bool skip;
        bool cached;
        std::size_t entries;  // in the folder afterwards
    };
    const Load loads[] = {
        {"/etc/skorvane/rules.d/a.yar", text, false, false, 1},
        {"/home/someone/moved.yara", text, false, true, 1},
        {"a.yar", text + "\n// a comment\n", false, false, 2},
        {"a.yar", text, true, false, 3},
        {"b.yar", text + "\n// a comment\n", false, true, 3},
    };
    for (const Load& load : loads) {
        ParseOptions options;
        options.skipUnsupported = load.skip;
        LoadReport report;
        auto set = RuleSet::compile({{load.path, load.text}}, options, report, folder);
        ASSERT_NE(set, nullptr) << load.path;
        EXPECT_EQ(set->cached(), load.cached) << load.path;
        EXPECT_EQ(matches(*set, "so evil"), std::vector<std::string>{"a"}) << load.path;
        EXPECT_EQ(cacheEntries(folder).size(), load.entries) << load.path;
    }
}

TEST(RuleCache, AFolderThatCannotBeWrittenIsAWarningNotAFailure) {
    test::TempTree tree;
    const std::string notFolder =
        tree.file("plain-file", "x") + "/cache";  // ENOTDIR, even for root
    LoadReport report;
    auto set = compileText("rule a { condition: true }", report, false, notFolder);
    // A rule without strings needs no database: nothing to cache, nothing to warn about.
    ASSERT_NE(set, nullptr);
    LoadReport withStrings;
    auto s =
        compileText("rule a { strings: $a = \"x\" condition: $a }", withStrings, false, notFolder);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(withStrings.warnings.size(), 1u);
    EXPECT_NE(withStrings.warnings[0].message.find("not kept"), std::string::npos);
    EXPECT_EQ(matches(*s, "x"), std::vector<std::string>{"a"});
}

TEST(RuleCache, AFullFileSystemIsAWarningNotAFailure) {
    test::TempTree tree;
    const std::string folder = tree.folder("small");
    if (::geteuid() != 0 || ::mount("skorvane-test", folder.c_str(), "tmpfs", 0, "size=4k") != 0)
        GTEST_SKIP() << "needs root and a tmpfs mount to fill a file system";
    LoadReport report;
    std::string text = "rule a { strings:";
    for (int i = 0; i < 200; ++i)
        text += " $s" + std::to_string(i) + " = \"string number " + std::to_string(i) + "\"";
    text += " condition: any of them }";
    auto set = compileText(text, report, false, folder);
    ::umount2(folder.c_str(), MNT_DETACH);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_NE(report.warnings[0].message.find("No space left"), std::string::npos)
        << report.warnings[0].message;
}

}  // namespace
}  // namespace skorvane

// Exclusion globs: names at any depth, anchored paths, '**', folders only; the quick tests and
// the name matcher that stand in for fnmatch agreeing with it; linear time on pathological globs.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/PathGlobs.h"
#include "support/GlobReference.h"

namespace skorvane {
namespace {

struct GlobCase {
    const char* name;
    std::string glob;
    std::string relative;
    bool folder;
    bool matches;
};

void PrintTo(const GlobCase& c, std::ostream* os) { *os << c.name; }

class Globs : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Globs, MatchAsGitignoreDoes) {
    const GlobCase& c = GetParam();
    platform::PathGlobs globs;
    ASSERT_TRUE(globs.add(c.glob));
    EXPECT_EQ(globs.matches(c.relative, c.folder), c.matches)
        << "glob '" << c.glob << "' against '" << c.relative << "'" << (c.folder ? "/" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Globs,
    ::testing::Values(
        // A name: at any depth, files and folders alike.
        GlobCase{"NameAtTop", "cache", "cache", true, true},
        GlobCase{"NameDeep", "cache", "a/b/cache", true, true},
        GlobCase{"NameIsAFile", "cache", "a/cache", false, true},
        GlobCase{"NameIsWhole", "cache", "a/mycache", true, false},
        GlobCase{"NameNotAFolderAbove", "cache", "cache2/x.htm", false, false},
        GlobCase{"SuffixDeep", "*.bak.html", "x/y/old.bak.html", false, true},
        GlobCase{"SuffixOther", "*.bak.html", "x/y/old.html", false, false},
        GlobCase{"SuffixWholeName", "*.htm", "x.htm", false, true},
        GlobCase{"PrefixDeep", "tmp*", "a/tmp-1", true, true},
        GlobCase{"PrefixOther", "tmp*", "a/1-tmp", true, false},
        GlobCase{"Contains", "*cache*", "a/page-cache-old", true, true},
        GlobCase{"ContainsNot", "*cache*", "a/page", true, false},
        GlobCase{"StarMatchesHidden", "*", ".hidden", false, true},
        GlobCase{"QuestionMark", "p?.htm", "d/p1.htm", false, true},
        GlobCase{"QuestionMarkOneOnly", "p?.htm", "d/p12.htm", false, false},
        GlobCase{"Class", "[0-9]*.html", "d/2024.html", false, true},
        GlobCase{"ClassNot", "[0-9]*.html", "d/a2024.html", false, false},
        GlobCase{"CaseCounts", "*.BAK", "a/x.bak", false, false},
        GlobCase{"EscapedStar", "\\*.htm", "a/*.htm", false, true},
        GlobCase{"EscapedStarIsNoWildcard", "\\*.htm", "a/x.htm", false, false},
        GlobCase{"StarsInANameAreOneStar", "a**z", "q/abcz", false, true},
        // A trailing '/': folders only.
        GlobCase{"FolderOnlyFolder", "cache/", "a/cache", true, true},
        GlobCase{"FolderOnlyNotAFile", "cache/", "a/cache", false, false},
        GlobCase{"FolderOnlySuffix", "*.d/", "etc/conf.d", true, true},
        // A '/' at the start or in the middle: anchored at the walk's start.
        GlobCase{"LeadingSlashAtTop", "/cache", "cache", true, true},
        GlobCase{"LeadingSlashNotDeeper", "/cache", "a/cache", true, false},
        GlobCase{"MiddleSlashAtItsPlace", "sub/cache", "sub/cache", true, true},
        GlobCase{"MiddleSlashNotDeeper", "sub/cache", "x/sub/cache", true, false},
        GlobCase{"MiddleSlashNotShorter", "sub/cache", "sub", true, false},
        GlobCase{"MiddleSlashNotInside", "sub/cache", "sub/cache/x.htm", false, false},
        GlobCase{"AnchoredStarStaysInAName", "sub/*.htm", "sub/a/x.htm", false, false},
        GlobCase{"AnchoredStar", "sub/*.htm", "sub/x.htm", false, true},
        GlobCase{"AnchoredFolderOnly", "/old/", "old", true, true},
        GlobCase{"AnchoredFolderOnlyNotAFile", "/old/", "old", false, false},
        GlobCase{"DoubledSeparators", "a//b", "a/b", false, true},
        // '**' spans folders, none included.
        GlobCase{"LeadingStarsNone", "**/cache", "cache", true, true},
        GlobCase{"LeadingStarsDeep", "**/cache", "a/b/cache", true, true},
        GlobCase{"LeadingStarsPath", "**/a/b", "x/y/a/b", false, true},
        GlobCase{"LeadingStarsPathNone", "**/a/b", "a/b", false, true},
        GlobCase{"LeadingStarsPathNot", "**/a/b", "a/x/b", false, false},
        GlobCase{"MiddleStarsNone", "a/**/b.htm", "a/b.htm", false, true},
        GlobCase{"MiddleStarsOne", "a/**/b.htm", "a/x/b.htm", false, true},
        GlobCase{"MiddleStarsMany", "a/**/b.htm", "a/x/y/z/b.htm", false, true},
        GlobCase{"MiddleStarsAnchored", "a/**/b.htm", "q/a/x/b.htm", false, false},
        GlobCase{"MiddleStarsThenName", "a/**/*.bak", "a/x/y.bak", false, true},
        GlobCase{"TrailingStarsInside", "a/**", "a/x", false, true},
        GlobCase{"TrailingStarsDeep", "a/**", "a/x/y/z.htm", false, true},
        GlobCase{"TrailingStarsNotTheFolder", "a/**", "a", true, false},
        GlobCase{"StarsTwice", "a/**/**/b", "a/x/b", false, true},
        GlobCase{"StarsAloneMatchAll", "**", "a/b/c.htm", false, true},
        GlobCase{"StarsBetweenStars", "a/**/b/**/c", "a/x/b/y/b/c", false, true},
        GlobCase{"StarsBacktrackToTheLast", "**/b/*/c", "b/b/x/c", false, true},
        GlobCase{"StarsNeedTheirTail", "**/b/*/c", "b/x/c/d", false, false},
        GlobCase{"TrailingStarsAfterStars", "**/x/**", "a/x/y", false, true},
        GlobCase{"TrailingStarsAfterStarsNotTheFolder", "**/x/**", "a/x", true, false},
        GlobCase{"NegationIsAName", "!keep", "d/!keep", false, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PathGlobs, AGlobThatNamesNothingIsRefused) {
    platform::PathGlobs globs;
    EXPECT_FALSE(globs.add(""));
    EXPECT_FALSE(globs.add("/"));
    EXPECT_FALSE(globs.add("//"));
    EXPECT_TRUE(globs.empty());
    EXPECT_FALSE(globs.matches("anything", true));
}

TEST(PathGlobs, AnyOfSeveralGlobsMatches) {
    platform::PathGlobs globs;
    for (const char* glob : {"*.bak", "/tmp/", "wp-content/cache", "**/node_modules"})
        ASSERT_TRUE(globs.add(glob));
    EXPECT_EQ(globs.size(), 4u);
    EXPECT_TRUE(globs.matches("site/x.bak", false));
    EXPECT_TRUE(globs.matches("tmp", true));
    EXPECT_FALSE(globs.matches("tmp", false));
    EXPECT_TRUE(globs.matches("wp-content/cache", true));
    EXPECT_TRUE(globs.matches("a/b/node_modules", true));
    EXPECT_FALSE(globs.matches("site/index.html", false));
}

// The quick tests (literal, prefix, suffix, contains) decide exactly as fnmatch would: the same
// glob written so that fnmatch decides it (a class of one character) agrees on every name.
TEST(PathGlobs, QuickTestsAgreeWithFnmatch) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"cache", "[c]ache"}, {"*.bak", "*.[b]ak"}, {"tmp*", "[t]mp*"}, {"*ach*", "*[a]ch*"}};
    const std::vector<std::string> names = {"cache", "cache.bak", ".bak", "tmp", "tmp.bak",
                                            "xtmp",  "ach",       "mach", "bak", "c"};
    for (const auto& [quick, slow] : pairs) {
        platform::PathGlobs a, b;
        ASSERT_TRUE(a.add(quick));
        ASSERT_TRUE(b.add(slow));
        for (const auto& name : names)
            EXPECT_EQ(a.matches("d/" + name, false), b.matches("d/" + name, false))
                << quick << " / " << slow << " on " << name;
    }
}

// Names against name patterns (stars, '?', escapes, bracket expressions in all their forms,
// odd ones included) decide as fnmatch without flags decides.
TEST(PathGlobs, NamePatternsAgreeWithFnmatch) {
    const std::vector<std::string> patterns = {
        "a*b*c", "*a?c*", "[a-c]x", "[!a-c]x", "[^a]*", "[]a]*", "[!]a]", "[a-]", "[-a]", "[z-a]",
        "[a-c-e]", "[a-c--e]", "[--0]", "[%--]", "[\\]]x", "[\\a-c]", "[a\\-c]", "[[:alpha:]]*",
        "[[:foo:]]", "[[:alpha:]-z]", "[[.a.]-c]", "[[=a=]-c]", "[[.]", "[[:]]", "[[=]=]]", "[a",
        "[!", "[\\]", "x\\", "[a-\\", "\\*x", "*\\?", "[[:alpha:]", "[[:digit:][:upper:]]?", "a[b",
        "?[[:space:]]?", "*[x-z]*[0-9]", "[\x80-\xff]*",
        // Found by fuzzing: forms fnmatch reads its own way.
        "[[=ab=]]", "[[:z:]]", "[[:aZ:]]", "[[:a\x0epha:]]*", "[[.k"};
    const std::vector<std::string> names = {
        "a",        "b",    "x",         "ax", "bx", "dx",  "]x",  "]",   "-",     "d",   "e",
        ".",        "+",    "\\",        "*x", "a?", "ab?", "[a",  "[!",  "[]",    ":]",  "abc",
        "aXbYc",    "a1",   "A",         "Ab", "z",  "0",   "a b", "x\\", "[b",    "a[b", "xy9",
        "\xc3\xa9", "\x80", "[:alpha:]", "=",  ":",  "[a-", "a]",  "z]",  "[]a]*", "[[.k"};
    for (const auto& pattern : patterns) {
        platform::PathGlobs globs;
        ASSERT_TRUE(globs.add(pattern));
        for (const auto& name : names)
            EXPECT_EQ(globs.matches("d/" + name, false),
                      ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
                << "pattern '" << pattern << "' on '" << name << "'";
    }
}

// A '[' that opens no complete bracket expression is an ordinary character, whatever the name;
// fnmatch reads it one way or another by the name (it has "[a-" match no name, and
// "[a[[:a[![-" match itself). Found by fuzzing.
TEST(PathGlobs, AnUnendedBracketIsAnOrdinaryCharacter) {
    for (const std::string glob : {"[a-", "[a[[:a[![-", "x[ab", "[!"}) {
        SCOPED_TRACE(glob);
        EXPECT_FALSE(platform::PathGlobs::matchesAsFnmatch(glob));
        platform::PathGlobs globs;
        ASSERT_TRUE(globs.add(glob));
        EXPECT_TRUE(globs.matches("d/" + glob, false));
        EXPECT_FALSE(globs.matches("d/" + glob.substr(1), false));
    }
    for (const char* glob : {"[a-c]x", "\\[a", "[]a]", "[[:alpha:]]*", "[[.k", "a[\\"})
        EXPECT_TRUE(platform::PathGlobs::matchesAsFnmatch(glob)) << glob;
}

// Globs that make a matcher which backtracks take exponential time. This one takes at most
// (path + 1) x (glob + 1) steps, and twice the path takes at most about twice the steps.
struct SlowCase {
    const char* name;
    std::string glob;
    std::string unit;  // the path is this, `depth` times over, joined by '/'
    std::string last;  // then this name
    bool matches;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class Pathological : public ::testing::TestWithParam<SlowCase> {};

std::string deepPath(const SlowCase& c, std::size_t depth) {
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) path += c.unit + "/";
    return path + c.last;
}

TEST_P(Pathological, GlobsTakeStepsLinearInThePath) {
    const SlowCase& c = GetParam();
    platform::PathGlobs globs;
    ASSERT_TRUE(globs.add(c.glob));
    std::size_t steps[2] = {0, 0};
    const std::size_t depths[2] = {1000, 2000};
    for (int i = 0; i < 2; ++i) {
        const std::string path = deepPath(c, depths[i]);
        EXPECT_EQ(globs.matches(path, false, &steps[i]), c.matches) << depths[i];
        EXPECT_LE(steps[i], (path.size() + 1) * (c.glob.size() + 1)) << depths[i];
        EXPECT_GE(steps[i], depths[i]) << "the matcher must count what it does";
    }
    EXPECT_LE(steps[1], steps[0] * 21 / 10);
    std::printf("[ steps ] %s: %zu at depth %zu, %zu at depth %zu\n", c.name, steps[0], depths[0],
                steps[1], depths[1]);
    // The plain reference agrees where it can finish: on a short path.
    test::GlobReference reference;
    ASSERT_TRUE(reference.add(c.glob));
    const std::string shortPath = deepPath(c, 6);
    EXPECT_EQ(globs.matches(shortPath, false), reference.matches(shortPath, false));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pathological,
    ::testing::Values(
        SlowCase{"FoldersAndStarsNoMatch", "**/a*/**/a*/**/*.bak", "a", "x.htm", false},
        SlowCase{"FoldersAndStarsMatch", "**/a*/**/a*/**/*.bak", "a", "x.bak", true},
        SlowCase{"FoldersEverywhere", "a/**/a/**/a/**/a/**/b", "a", "a", false},
        SlowCase{"StarsInAName", "**/*a*a*a*a*a*b/**", std::string(40, 'a'), "a", false},
        SlowCase{"ClassesAndStars", "**/*[ab]*[ab]*[ab]*c/**/x", "ab", "b", false},
        SlowCase{"QuestionMarks", "**/?????????x/**", "aaaaaaaaaa", "a", false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace skorvane

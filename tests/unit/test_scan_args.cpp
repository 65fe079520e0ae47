// The options of scans run on servers, taken apart: ages, glob files, file lists, the change
// limit that --changed-within and --newer set, and what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/ScanArgs.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

struct AgeCase {
    const char* text;
    bool valid;
    long seconds;
};

class Ages : public ::testing::TestWithParam<AgeCase> {};

TEST_P(Ages, AreANumberAndAUnit) {
    std::chrono::seconds age{-1};
    EXPECT_EQ(app::parseAge(GetParam().text, age), GetParam().valid) << GetParam().text;
    if (GetParam().valid) {
        EXPECT_EQ(age.count(), GetParam().seconds) << GetParam().text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Ages,
                         ::testing::Values(AgeCase{"90s", true, 90}, AgeCase{"30m", true, 1800},
                                           AgeCase{"12h", true, 43200}, AgeCase{"7d", true, 604800},
                                           AgeCase{"0s", true, 0}, AgeCase{"25h", true, 90000},
                                           AgeCase{"36500d", true, 36500L * 86400},
                                           AgeCase{"", false, 0}, AgeCase{"7", false, 0},
                                           AgeCase{"d", false, 0}, AgeCase{"7w", false, 0},
                                           AgeCase{"-7d", false, 0}, AgeCase{"7 d", false, 0},
                                           AgeCase{"1.5h", false, 0}, AgeCase{"7D", false, 0},
                                           AgeCase{"99999999999999999999d", false, 0},
                                           AgeCase{"40000d", false, 0}));

Strings readList(const std::string& path, char separator) {
    app::PathList list;
    EXPECT_EQ(list.open(path, separator), "");
    Strings entries;
    std::string entry;
    while (list.next(entry)) entries.push_back(entry);
    EXPECT_EQ(list.error(), "");
    return entries;
}

TEST(PathList, LinesOrNulTerminatedEntriesByteForByte) {
    test::TempTree tree;
    const std::string lines = tree.file("lines", "/srv/a b\n\n/srv/c\r\n/srv/last");
    EXPECT_EQ(readList(lines, '\n'), (Strings{"/srv/a b", "/srv/c\r", "/srv/last"}));
    const std::string nul("/srv/with\nnewline.htm\0/srv/d\0\0/srv/last\0",
                          sizeof "/srv/with\nnewline.htm\0/srv/d\0\0/srv/last\0" - 1);
    const std::string nuls = tree.file("nuls", nul);
    EXPECT_EQ(readList(nuls, '\0'), (Strings{"/srv/with\nnewline.htm", "/srv/d", "/srv/last"}));
    EXPECT_EQ(readList(tree.file("empty"), '\n'), Strings{});
}

TEST(PathList, AMissingOrUnreadableListSaysWhy) {
    test::TempTree tree;
    app::PathList missing;
    EXPECT_EQ(missing.open(tree.path("nope"), '\n'),
              tree.path("nope") + ": No such file or directory");
    app::PathList folder;
    ASSERT_EQ(folder.open(tree.root(), '\n'), "");
    std::string entry;
    EXPECT_FALSE(folder.next(entry));
    EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(GlobFile, SkipsBlankLinesAndCommentsAndTrailingSpaces) {
    test::TempTree tree;
    const std::string file = tree.file("globs",
                                       "# caches\n"
                                       "cache/\n"
                                       "\n"
                                       "   \n"
                                       "*.bak   \n"
                                       "/old\\ \n"
                                       "wp-content/uploads\r\n");
    platform::PathGlobs globs;
    ASSERT_EQ(app::readGlobFile(file, globs), "");
    EXPECT_EQ(globs.size(), 4u);
    EXPECT_TRUE(globs.matches("a/cache", true));
    EXPECT_FALSE(globs.matches("a/cache", false));
    EXPECT_TRUE(globs.matches("x.bak", false));
    EXPECT_TRUE(globs.matches("old ", true));
    EXPECT_FALSE(globs.matches("old", true));
    EXPECT_TRUE(globs.matches("wp-content/uploads", true));
    EXPECT_FALSE(globs.matches("# caches", false));
}

TEST(GlobFile, AGlobThatNamesNothingIsAnError) {
    test::TempTree tree;
    const std::string file = tree.file("globs", "ok\n/\n");
    platform::PathGlobs globs;
    EXPECT_EQ(app::readGlobFile(file, globs), file + ": the glob '/' names nothing");
}

struct RefusedCase {
    const char* name;
    app::DeployArgs args;
    std::string error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, WithWhatIsWrong) {
    scan::ScanOptions options;
    EXPECT_EQ(app::applyDeployArgs(GetParam().args, {1700000000, 0}, options), GetParam().error);
}

app::DeployArgs argsWith(void (*set)(app::DeployArgs&)) {
    app::DeployArgs args;
    set(args);
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        RefusedCase{"BadAge", argsWith([](auto& a) { a.changedWithin = "yesterday"; }),
                    "--changed-within: 'yesterday' is not an age such as 90s, 30m, 12h or 7d"},
        RefusedCase{"MissingStamp", argsWith([](auto& a) { a.newer = "/nonexistent/stamp"; }),
                    "--newer: /nonexistent/stamp: No such file or directory"},
        RefusedCase{"EmptyGlob", argsWith([](auto& a) {
                        a.excludes = {"x", ""};
                    }),
                    "--exclude: the glob '' names nothing"},
        RefusedCase{"MissingGlobFile", argsWith([](auto& a) { a.excludeFrom = {"/nonexistent"}; }),
                    "--exclude-from: /nonexistent: No such file or directory"},
        RefusedCase{"NullWithoutList", argsWith([](auto& a) { a.nullSeparated = true; }),
                    "--null: needs --files-from"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DeployArgs, NoneGivenChangeNothing) {
    scan::ScanOptions options;
    ASSERT_EQ(app::applyDeployArgs({}, {1700000000, 0}, options), "");
    const scan::ScanOptions plain;
    EXPECT_FALSE(options.walk.excluded);
    EXPECT_FALSE(options.walk.pageWanted);
    EXPECT_FALSE(options.walk.oneFileSystem);
    EXPECT_FALSE(options.compressed);
    EXPECT_EQ(options.walk.pagePattern, plain.walk.pagePattern);
}

TEST(DeployArgs, CompressedPagesJoinThePagePattern) {
    app::DeployArgs args;
    args.compressed = true;
    args.oneFileSystem = true;
    scan::ScanOptions options;
    ASSERT_EQ(app::applyDeployArgs(args, {1700000000, 0}, options), "");
    EXPECT_TRUE(options.compressed);
    EXPECT_TRUE(options.walk.oneFileSystem);
    EXPECT_EQ(options.walk.pagePattern,
              "*.htm;*.html;*.htm.gz;*.html.gz;*.html_gzip;*.htm.br;*.html.br");
}

// A page is wanted when the later of its mtime and ctime is after the limit.
struct ChangeCase {
    const char* name;
    long mtime, ctime;  // seconds after the limit (negative: before)
    bool wanted;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedWithin : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedWithin, CountsTheLaterOfMtimeAndCtime) {
    const std::time_t now = 1700000000;
    const std::time_t limit = now - 3600;
    app::DeployArgs args;
    args.changedWithin = "1h";
    scan::ScanOptions options;
    ASSERT_EQ(app::applyDeployArgs(args, {now, 0}, options), "");
    ASSERT_TRUE(options.walk.pageWanted);
    struct stat st {};
    st.st_mtim = {limit + GetParam().mtime, 0};
    st.st_ctim = {limit + GetParam().ctime, 0};
    EXPECT_EQ(options.walk.pageWanted(st), GetParam().wanted);
}

INSTANTIATE_TEST_SUITE_P(Table, ChangedWithin,
                         ::testing::Values(ChangeCase{"BothRecent", 60, 60, true},
                                           ChangeCase{"BothOld", -60, -60, false},
                                           ChangeCase{"BackDated", -86400 * 365, 60, true},
                                           ChangeCase{"ModifiedInTheFuture", 86400, -60, true},
                                           ChangeCase{"RightAtTheLimit", 0, 0, false},
                                           ChangeCase{"OneSecondAfter", -5, 1, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DeployArgs, NewerCountsFromTheStampAndTheLaterLimitWins) {
    test::TempTree tree;
    const std::string stamp = tree.file("stamp");
    const std::time_t stampTime = 1600000000;
    const timespec times[2] = {{stampTime, 0}, {stampTime, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stamp.c_str(), times, 0), 0);
    struct stat page {};
    auto wanted = [&](const app::DeployArgs& args, std::time_t changed, long nanos) {
        scan::ScanOptions options;
        EXPECT_EQ(app::applyDeployArgs(args, {1700000000, 0}, options), "");
        page.st_mtim = {changed, nanos};
        page.st_ctim = {changed, nanos};
        return options.walk.pageWanted(page);
    };
    app::DeployArgs newer;
    newer.newer = stamp;
    EXPECT_TRUE(wanted(newer, stampTime, 501));
    EXPECT_FALSE(wanted(newer, stampTime, 500));  // not after it: the same time
    EXPECT_FALSE(wanted(newer, stampTime - 1, 999999999));

    app::DeployArgs both = newer;
    both.changedWithin = "7d";  // 1700000000 - 7 days is long after the stamp: it counts
    EXPECT_FALSE(wanted(both, stampTime + 86400, 0));
    EXPECT_TRUE(wanted(both, 1700000000 - 3600, 0));
}

}  // namespace
}  // namespace skorvane

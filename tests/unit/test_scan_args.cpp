// The options of scans run on servers, taken apart: ages, glob files, file lists, the change
// limit that --changed-within and --newer set, and what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/ScanArgs.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

// One row of the age table. The seconds are compared only when the text is valid, so the 0 in
// refused rows has no effect.
struct AgeCase {
    const char* text;
    bool valid;
    long seconds;
};

class Ages : public ::testing::TestWithParam<AgeCase> {};

TEST_P(Ages, AreANumberAndAUnit) {
    // No valid row expects -1, so an age accepted but never stored would fail, even for "0s",
    // where a start of 0 would hide it.
    std::chrono::seconds age{-1};
    EXPECT_EQ(app::parseAge(GetParam().text, age), GetParam().valid) << GetParam().text;
    if (GetParam().valid) {
        EXPECT_EQ(age.count(), GetParam().seconds) << GetParam().text;
    }
}

// A valid age is digits and one lower-case unit: 25h gives 25 * 3600 = 90000. A sign, space,
// fraction or missing part is refused. The upper bound lies between 36500d, which passes, and
// 40000d. The L keeps 36500 * 86400 = 3153600000 out of 32-bit int arithmetic.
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

// Drains a list under the default limit and expects no failure on the way. The checks are EXPECT
// because ASSERT needs a function that returns void.
Strings readList(const std::string& path, char separator) {
    app::PathList list;
    EXPECT_EQ(list.open(path, separator), "");
    Strings entries;
    std::string entry;
    while (list.next(entry)) entries.push_back(entry);
    // A false from next() means either the end or an error, so only an empty error() after the
    // loop proves that the whole list was read.
    EXPECT_EQ(list.error(), "");
    return entries;
}

TEST(PathList, LinesOrNulTerminatedEntriesByteForByte) {
    test::TempTree tree;
    // Covers three rules at once: the empty line is skipped, the carriage return stays part of its
    // entry, and the last line counts without a line end.
    const std::string lines = tree.file("lines", "/srv/a b\n\n/srv/c\r\n/srv/last");
    EXPECT_EQ(readList(lines, '\n'), (Strings{"/srv/a b", "/srv/c\r", "/srv/last"}));
    // The length is passed because a plain C string would stop at the first NUL. The sizeof counts
    // the written final \0 and the literal's own terminator; the -1 drops only the latter.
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
    // A folder is no list (it used to read as an empty one, after a read error that the archive
    // scan dropped).
    app::PathList folder;
    EXPECT_EQ(folder.open(tree.root(), '\n'), tree.root() + ": a folder, not a list");
}

// What is read before an entry longer than the limit is handed over; the long entry ends the
// list with an error that names its line, whatever follows it.
struct LongCase {
    // Also becomes the suffix of the test's name, so it may hold only letters and digits and must
    // be unique in the table.
    const char* name;
    std::string bytes;
    char separator;
    Strings entries;
    // Empty when the list is expected to end normally.
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongEntries : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongEntries, EndTheListWithTheirLine) {
    const LongCase& c = GetParam();
    test::TempTree tree;
    // A limit of 8 bytes keeps the rows short enough to count by eye.
    app::PathList list(8);
    ASSERT_EQ(list.open(tree.file("list", c.bytes), c.separator), "");
    Strings entries;
    std::string entry;
    while (list.next(entry)) entries.push_back(entry);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(list.error(), c.error);
    // Once ended, the list stays ended: after an error it must not resume with the entry behind
    // the long one.
    EXPECT_FALSE(list.next(entry));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongEntries,
    ::testing::Values(
        LongCase{"AtTheLimit", "12345678\n12345678", '\n', {"12345678", "12345678"}, ""},
        LongCase{"OneByteOver",
                 "1234\n\n123456789\nnext\n",
                 '\n',
                 {"1234"},
                 "line 3 is longer than 8 bytes; reading stopped there"},
        LongCase{"LastLineWithoutItsEnd",
                 "a\n123456789",
                 '\n',
                 {"a"},
                 "line 2 is longer than 8 bytes; reading stopped there"},
        LongCase{"NulSeparated",
                 std::string("a\0b\n123456789\0", 15),
                 '\0',
                 {"a"},
                 "entry 2 is longer than 8 bytes; reading stopped there"},
        LongCase{"ALineEndIsNoSeparatorWithNul",
                 "a\nb\nc\nd\ne",
                 '\0',
                 {},
                 "entry 1 is longer than 8 bytes; reading stopped there"},
        LongCase{"EightEmptyLinesInARow", "a\n\n\n\n\n\n\n\n\nb\n", '\n', {"a", "b"}, ""},
        LongCase{"NineEmptyLinesInARow",
                 "a\n\n\n\n\n\n\n\n\n\nb\n",
                 '\n',
                 {"a"},
                 "line 2 starts more than 8 bytes of empty lines; reading stopped there"}),
    [](const auto& row) { return std::string(row.param.name); });

// /dev/zero has no line end: it is refused after the limit, never read until memory runs out.
TEST(PathList, AnEndlessLineIsRefusedAtTheLimit) {
    app::PathList list(4096);
    ASSERT_EQ(list.open("/dev/zero", '\n'), "");
    std::string entry;
    EXPECT_FALSE(list.next(entry));
    EXPECT_EQ(list.error(), "line 1 is longer than 4096 bytes; reading stopped there");
    // The bound is 8192 + 65536 = 73728 bytes, which shows that the refusal came without the
    // endless line piling up in the caller's string.
    EXPECT_LE(entry.capacity(), 2 * 4096u + 64 * 1024);
    // Read with NUL separators it is nothing but empty entries: refused after as many.
    app::PathList nuls(4096);
    // Skipping empty entries hands nothing to the caller, so without a limit on the run this
    // single next() would never return.
    ASSERT_EQ(nuls.open("/dev/zero", '\0'), "");
    EXPECT_FALSE(nuls.next(entry));
    EXPECT_EQ(nuls.error(),
              "entry 1 starts more than 4096 bytes of empty entries; reading stopped there");
}

TEST(PathList, PipesAndFifosNamedAsTheListAreRead) {
    test::TempTree tree;
    // A pipe, as `--files-from <(find ...)` names one: /dev/fd/N.
    int fds[2];
    // fds[0] is the read end and fds[1] the write end. Close-on-exec does no harm here, since the
    // list is opened in this same process.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string text = "/srv/a\n/srv/b\n";
    // These 14 bytes fit in the pipe's buffer, so the write does not block although nobody reads
    // yet. The write end must then be closed, or the reader would never see the end of the list.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    EXPECT_EQ(readList("/dev/fd/" + std::to_string(fds[0]), '\n'), (Strings{"/srv/a", "/srv/b"}));
    ::close(fds[0]);

    // A FIFO whose writer comes after the list is opened: the list waits for it, and does not
    // end empty before it came.
    const std::string fifo = tree.fifo("list");
    // Opening a FIFO for writing blocks until a reader opens it, so doing this on the test's own
    // thread would hang before the list is ever opened.
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        // There is no final line end, so "/srv/d" is completed only by the close that follows.
        const std::string lines = "/srv/c\n/srv/d";
        (void)!::write(fd, lines.data(), lines.size());
        ::close(fd);
    });
    EXPECT_EQ(readList(fifo, '\n'), (Strings{"/srv/c", "/srv/d"}));
    // The thread uses the path by reference and must be joined before that goes out of scope;
    // destroying a joinable thread would also terminate the program.
    writer.join();
    // A device is not refused as such: this one ends at once and gives an empty list without an
    // error.
    EXPECT_EQ(readList("/dev/null", '\n'), Strings{});
}

TEST(PathList, ASocketIsNoList) {
    test::TempTree tree;
    const std::string path = tree.path("socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below takes the terminating NUL as well.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Binding creates the socket's entry in the file system, which is all the test needs; nothing
    // has to listen or connect.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    app::PathList list;
    // Opening a socket's path fails in the system with an error that does not mention sockets, so
    // the list has to name the file type itself.
    EXPECT_EQ(list.open(path, '\n'), path + ": a socket, not a list");
    ::close(fd);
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
    // Of the seven lines, the comment, the empty one and the one of spaces are dropped, which
    // leaves four.
    EXPECT_EQ(globs.size(), 4u);
    // The slash at the end of "cache/" limits it to folders, the second argument here; with no
    // slash before the name it matches at any depth.
    EXPECT_TRUE(globs.matches("a/cache", true));
    EXPECT_FALSE(globs.matches("a/cache", false));
    EXPECT_TRUE(globs.matches("x.bak", false));
    // The backslash keeps the one trailing space that would otherwise be trimmed, so "old" without
    // it does not match.
    EXPECT_TRUE(globs.matches("old ", true));
    EXPECT_FALSE(globs.matches("old", true));
    // The carriage return is trimmed from a glob line, whereas a path list keeps it as part of the
    // name.
    EXPECT_TRUE(globs.matches("wp-content/uploads", true));
    EXPECT_FALSE(globs.matches("# caches", false));
}

TEST(GlobFile, ALineLongerThanTheLimitIsAnErrorNamingIt) {
    test::TempTree tree;
    const std::string file = tree.file("globs", "ok\n" + std::string(100, 'x') + "\n*.bak\n");
    Strings globs;
    // Collects the globs as they are handed over, so the test can see that those before the long
    // line were delivered even though the call ends in an error.
    auto add = [&globs](const std::string& glob) {
        globs.push_back(glob);
        return true;
    };
    EXPECT_EQ(app::readGlobFile(file, add, 64),
              file + ": line 2 is longer than 64 bytes; reading stopped there");
    EXPECT_EQ(globs, Strings{"ok"});
    platform::PathGlobs fromZero;
    // Without a limit argument the default applies, and the message gives it as 1 MiB.
    EXPECT_EQ(app::readGlobFile("/dev/zero", fromZero),
              "/dev/zero: line 1 is longer than 1 MiB; reading stopped there");
    platform::PathGlobs fromFolder;
    EXPECT_EQ(app::readGlobFile(tree.root(), fromFolder), tree.root() + ": a folder, not a list");
}

TEST(GlobFile, AGlobThatNamesNothingIsAnError) {
    test::TempTree tree;
    // The first glob is valid, so the error has to come from the second line, where nothing is
    // left once the slash is taken away.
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
    // The current time is passed in as seconds and nanoseconds, so the outcome does not depend on
    // the clock.
    EXPECT_EQ(app::applyDeployArgs(GetParam().args, {1700000000, 0}, options), GetParam().error);
}

// Lets a table row build its arguments in one expression, starting from the defaults. The lambdas
// must capture nothing, or they would not convert to this function pointer.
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
                        // The valid glob comes first, so the row fails if only the first one is
                        // checked.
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
    // Untouched options to compare with, so the test need not repeat the default pattern.
    const scan::ScanOptions plain;
    // The first two are callables, and false means that none was set, so the walk has no filter to
    // ask.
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
    // The whole text is compared, so adding an ending or changing the order has to be repeated
    // here.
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
    // Stops the test here, since the check below calls it and an empty one cannot be called.
    ASSERT_TRUE(options.walk.pageWanted);
    struct stat st {};
    st.st_mtim = {limit + GetParam().mtime, 0};
    st.st_ctim = {limit + GetParam().ctime, 0};
    EXPECT_EQ(options.walk.pageWanted(st), GetParam().wanted);
}

// BackDated is the case that needs ctime: the mtime lies a year back, but the ctime is 60 seconds
// after the limit, so the page is wanted. RightAtTheLimit shows that the comparison is strict.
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
    // The first entry is the access time, the second the modification time, here with 500
    // nanoseconds. Setting them moves the stamp's ctime to the present, so the checks below hold
    // only if the limit is taken from its mtime alone.
    const timespec times[2] = {{stampTime, 0}, {stampTime, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stamp.c_str(), times, 0), 0);
    struct stat page {};
    // Sets both times of the page to the same value, so the later of them is the one given, and
    // starts each call from fresh options.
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
    // Seconds decide before nanoseconds: 999999999 is more than 500, but it belongs to the second
    // before.
    EXPECT_FALSE(wanted(newer, stampTime - 1, 999999999));

    app::DeployArgs both = newer;
    both.changedWithin = "7d";  // 1700000000 - 7 days is long after the stamp: it counts
    // The 7 days put the limit at 1700000000 - 604800 = 1699395200. A page changed at 1600086400
    // is a day newer than the stamp, yet before that limit; the next one, at 1699996400, is after
    // both.
    EXPECT_FALSE(wanted(both, stampTime + 86400, 0));
    EXPECT_TRUE(wanted(both, 1700000000 - 3600, 0));
}

}  // namespace
}  // namespace skorvane

// What the window says of a run besides its hits, without Qt: failures told apart by kind and
// put folders first, their reasons in Chinese with the system's text kept, the summary in forms
// that all keep every figure, and the saved record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scan/PageScanner.h"
#include "support/Command.h"
#include "support/TempTree.h"
#include "ui/model/Form1.h"
#include "ui/model/RunTexts.h"
#include "ui/model/SavedRecord.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;
using ui::FailureKind;

// Gives the errno's symbolic name and then its message, as in "EACCES: Permission denied". Pass
// only numbers the C library knows: strerrorname_np returns null for others, and a std::string
// cannot be built from null.
std::string systemText(int err) { return std::string(strerrorname_np(err)) + ": " + strerror(err); }

struct ReasonCase {
    const char* name;
    scan::ScanFailure failure;
    std::string reason;  // in words
    std::string system;  // for searching
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReasonCase. Without it a failing row is printed as raw bytes instead of by name.
void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }

class FailureReasons : public testing::TestWithParam<ReasonCase> {};

// One failure yields two texts, and both are compared whole: the wording for the reader, and the
// system's own wording to search for.
TEST_P(FailureReasons, AreInChineseWithTheSystemsText) {
    const ReasonCase& c = GetParam();
    EXPECT_EQ(ui::failureReason(c.failure), c.reason);
    EXPECT_EQ(ui::systemReason(c.failure), c.system);
}

// Holds the message without the symbolic name. The expected system text starts with that name, so
// systemReason has to work it out from the number.
scan::ScanFailure errnoFailure(int err) { return {"/srv/x", std::strerror(err), err}; }

// Rows with an errno expect the "NAME: message" form. Rows with 0 are known by their text alone,
// and that text comes back unchanged as the system reason. The last two rows cover the fallback:
// EDOM has no Chinese wording, so its reason is the plain message while the system text still
// carries the name. The lambda makes row names part of the test names, so they must be unique and
// free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Window, FailureReasons,
    testing::Values(
        ReasonCase{"permission", errnoFailure(EACCES), "没有权限", systemText(EACCES)},
        ReasonCase{"gone", errnoFailure(ENOENT), "不存在（已被移走或删除）", systemText(ENOENT)},
        ReasonCase{"io", errnoFailure(EIO), "读写出错（磁盘或设备故障）", systemText(EIO)},
        ReasonCase{"too_long", errnoFailure(ENAMETOOLONG), "名称或路径太长",
                   systemText(ENAMETOOLONG)},
        ReasonCase{"through_a_file", errnoFailure(ENOTDIR), "路径中有一项不是文件夹",
                   systemText(ENOTDIR)},
        ReasonCase{"link_loop", errnoFailure(ELOOP), "符号链接太多（可能绕成了圈）",
                   systemText(ELOOP)},
        ReasonCase{"no_answer", errnoFailure(ETIMEDOUT), "等待应答超时", systemText(ETIMEDOUT)},
        ReasonCase{"replaced", errnoFailure(ESTALE), "已被移动或替换", systemText(ESTALE)},
        ReasonCase{"disconnected", errnoFailure(ENOTCONN), "连接已断开", systemText(ENOTCONN)},
        ReasonCase{"disk_full_on_save", errnoFailure(ENOSPC), "磁盘空间不足", systemText(ENOSPC)},
        ReasonCase{"read_only_on_save", errnoFailure(EROFS), "文件系统是只读的", systemText(EROFS)},
        ReasonCase{"changed_while_read",
                   {"/srv/x", scan::PageScanner::kChanged, 0},
                   "读取时被改动",
                   scan::PageScanner::kChanged},
        ReasonCase{"not_a_page",
                   {"/srv/x", "not a regular file", 0},
                   "不是普通文件",
                   "not a regular file"},
        ReasonCase{"pseudo_file_system",
                   {"/srv/x", scan::PageScanner::kPseudoFileSystem, 0},
                   "在内核伪文件系统上，不是网页",
                   scan::PageScanner::kPseudoFileSystem},
        ReasonCase{"no_memory", {"/srv/x", "std::bad_alloc", 0}, "内存不足", "std::bad_alloc"},
        // What the table does not know keeps the system's words.
        ReasonCase{"unknown_error", errnoFailure(EDOM), std::strerror(EDOM), systemText(EDOM)},
        ReasonCase{"unknown_text",
                   {"/srv/x", "matcher: out of scratch", 0},
                   "matcher: out of scratch",
                   "matcher: out of scratch"}),
    [](const auto& row) { return std::string(row.param.name); });

ui::RunFailure failure(std::string path, int err, FailureKind kind) {
    return {{std::move(path), std::strerror(err), err}, kind};
}

// The last argument turns the bracketed system text on. Only the folder lines add that the pages
// below were not scanned, since one unreadable folder hides everything under it. In the last case
// reason and system text are both "boom", so no bracket follows even though it was asked for.
TEST(FailureLines, NameTheKindAndWhatAnUnreadableFolderMeans) {
    EXPECT_EQ(ui::failureLine(failure("/srv/a", EACCES, FailureKind::Folder), "/srv/a", false),
              "文件夹 /srv/a：没有权限；此文件夹及其下的网页未扫描");
    EXPECT_EQ(ui::failureLine(failure("/srv/a", EACCES, FailureKind::Folder), "/srv/a", true),
              "文件夹 /srv/a：没有权限；此文件夹及其下的网页未扫描 [" + systemText(EACCES) + "]");
    EXPECT_EQ(ui::failureLine(failure("/srv/p.htm", EIO, FailureKind::Page), "/srv/p.htm", true),
              "网页 /srv/p.htm：读写出错（磁盘或设备故障） [" + systemText(EIO) + "]");
    // A reason the table does not know is not said twice.
    EXPECT_EQ(ui::failureLine({{"", "boom", 0}, FailureKind::Item}, "", true), "项目：boom");
}

// Kinds with a count of zero are left out of the heading, so one page alone gives a single phrase.
// Paths and error numbers play no part in it.
TEST(FailureLines, TheHeadingCountsEachKind) {
    using V = std::vector<ui::RunFailure>;
    EXPECT_EQ(ui::failureHeading(V{failure("/a", EIO, FailureKind::Page)}),
              "有 1 个网页无法读取：");
    EXPECT_EQ(ui::failureHeading(V{
                  failure("/a", EACCES, FailureKind::Folder), failure("/b", EIO, FailureKind::Page),
                  failure("/c", EIO, FailureKind::Page), failure("/d", EIO, FailureKind::Item)}),
              "有 1 个文件夹、2 个网页、1 个项目无法读取：");
}

TEST(SortFailures, PutsFoldersFirstAndTellsPagesByTheirNames) {
    platform::ListBox folders;
    // This list is what makes a failure a folder. "/r" and "/r/a" are in it but did not fail, so
    // they must give no line.
    for (const char* folder : {"/r", "/r/a", "/r/locked", "/r/z"}) folders.AddItem(folder);
    // Left empty, so the pages below can be recognised only by their names.
    platform::FileListBox pages;
    // The entries mix kinds on purpose, with folders in second and fifth place, so that the sort
    // has something to move. The errors differ between the two folders to show that the kind does
    // not depend on them.
    std::vector<scan::ScanFailure> met = {{"/r/a/p.htm", "x", EIO},
                                          {"/r/locked", "x", EACCES},
                                          {"/r/a/odd", "x", EACCES},  // its kind was not told
                                          {"/r/a/q.HTML", "x", EIO},
                                          {"/r/z", "x", ENOENT},
                                          {"", "x", 0}};
    std::ostringstream out;
    for (const auto& f : ui::sortFailures(met, folders, pages))
        out << ui::kindWord(f.kind) << " " << f.path << "\n";
    // The two folders move to the front in the order they were met. The rest also keep their
    // order, so the item "/r/a/odd" stays between two pages: items are not sorted behind pages.
    // "q.HTML" counts as a page, so the ending is matched without regard to case, and an empty
    // path falls through to item.
    EXPECT_EQ(
        out.str(),
        "文件夹 /r/locked\n文件夹 /r/z\n网页 /r/a/p.htm\n项目 /r/a/odd\n网页 /r/a/q.HTML\n项目 \n");
}

// The run as the window makes it, as a user the closed folder is closed to: the folder is named
// as a folder, first, and the record says so.
TEST(SortFailures, AFolderTheRunCannotOpenComesFirstAsAFolder) {
    test::TempTree tree;
    tree.file("R/a.htm", "www.whg.test");
    tree.file("R/closed/b.htm", "www.whg.test");
    tree.file("R/notes.txt", "moved");
    // Following the link means going through notes.txt as if it were a folder, which fails with
    // ENOTDIR. The .htm name is what makes the failure a page.
    tree.symlink("notes.txt/old.htm", "R/moved.htm");  // a link through a file
    // The unprivileged user needs search permission on every folder down to R, otherwise the run
    // would fail before it reached the closed one.
    for (const char* folder : {"", "R", "R/closed"}) ::chmod(tree.path(folder).c_str(), 0755);
    ::chmod(tree.path("R/a.htm").c_str(), 0644);
    ::chmod(tree.path("R/closed").c_str(), 0);
    // Root ignores permission bits, so with root rights the folder of mode 0 would open and no
    // failure would appear. The lines are returned as text and compared outside the lambda. The
    // folder is opened again afterwards, because a user without root rights could not delete the
    // file inside it while the mode is 0.
    const std::string result = test::runUnprivileged([&] {
        ui::Form1 form;
        // The folder has to be chosen before the click, which starts the scan on it.
        form.Dir1.Path(tree.path("R"));
        form.Cmd1_Click();
        std::string lines;
        for (const auto& f : form.failures) lines += ui::failureLine(f, f.path, false) + "\n";
        return lines;
    });
    ::chmod(tree.path("R/closed").c_str(), 0755);
    // The readable a.htm gives no line, and b.htm is not named on its own because the line for its
    // folder covers it.
    EXPECT_EQ(result, "文件夹 " + tree.path("R/closed") +
                          "：没有权限；此文件夹及其下的网页未扫描\n"
                          "网页 " +
                          tree.path("R/moved.htm") + "：路径中有一项不是文件夹\n");
}

TEST(SortFailures, AFifoNamedAloneIsAPageThatIsNoRegularFile) {
    test::TempTree tree;
    const std::string pipe = tree.fifo("pipe.htm");
    ui::Form1 form;
    form.scan({{pipe, false}});
    // An ASSERT, not an EXPECT, because the next statement indexes the first failure.
    ASSERT_EQ(form.failures.size(), 1u);
    EXPECT_EQ(ui::failureLine(form.failures[0], pipe, true),
              "网页 " + pipe + "：不是普通文件 [not a regular file]");
}

// Every figure of a summary, as a whole number.
Strings figures(const std::string& text) {
    Strings out;
    // The optional part takes one decimal, so "0.5" is one figure and not two. Figures stay
    // strings, which keeps "00" distinct from "0".
    static const std::regex number("[0-9]+(\\.[0-9])?");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
         it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

struct SummaryCase {
    const char* name;
    // In the rows below, the first value is the folder count, the second the pages, the fourth the
    // hits, the fifth the pages with hits and the sixth the unreadable items.
    scan::ScanStats stats;
    bool stopped;
    double seconds;
    std::string whole;
    Strings figures;    // in every form, in this order; the time only in the longer ones
    std::size_t timed;  // how many forms give the time
};

void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.name; }

class SummaryForms : public testing::TestWithParam<SummaryCase> {};

// The forms run from longest to shortest, and shortening may drop the time but no other figure,
// nor the word that says the run was stopped.
TEST_P(SummaryForms, KeepEveryFigureInEveryForm) {
    const SummaryCase& c = GetParam();
    const Strings forms = ui::summaryForms(c.stats, c.stopped, c.seconds);
    ASSERT_EQ(forms.size(), 5u);
    EXPECT_EQ(forms[0], c.whole);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i]);
        Strings expected = c.figures;
        // Removes the time from the end of the list, so a row must give its time figures last.
        // Below 59.95 seconds the time is one figure, from there on it is minutes and seconds. For
        // "hits", forms 3 and 4 expect four figures instead of five.
        if (i >= c.timed) expected.resize(expected.size() - (c.seconds < 59.95 ? 1 : 2));
        EXPECT_EQ(figures(forms[i]), expected);
        EXPECT_EQ(forms[i].find("停止") != std::string::npos, c.stopped);
        if (i > 0) {
            // Sizes are bytes of UTF-8, not characters, and equal lengths are allowed.
            EXPECT_LE(forms[i].size(), forms[i - 1].size());
        }
    }
}

// The times sit at the edges of the format: 59.96 would round to 60.0 seconds, so it is written as
// 1 minute 00; 359999 is 5999 × 60 + 59; 0.04 rounds to 0.0. With no hits the summary says so in
// words, so "clean" lists no zero for them. With no pages the folder count takes their place,
// hence the leading "5".
INSTANTIATE_TEST_SUITE_P(
    Window, SummaryForms,
    testing::Values(
        SummaryCase{"hits",
                    {4, 3, 0, 2, 2, 0, 0},
                    false,
                    0.5,
                    "扫描完成：3 个网页，发现病毒 2 处（2 个网页），0 项无法读取，用时 0.5 秒",
                    {"3", "2", "2", "0", "0.5"},
                    3},
        SummaryCase{"six_digits_stopped",
                    {1, 999999, 0, 888888, 777777, 666666, 0},
                    true,
                    359999,
                    "扫描已停止：999999 个网页，发现病毒 888888 处（777777 个网页），666666 "
                    "项无法读取，用时 5999 分 59 秒",
                    {"999999", "888888", "777777", "666666", "5999", "59"},
                    3},
        SummaryCase{"clean",
                    {1, 2, 0, 0, 0, 1, 0},
                    false,
                    59.96,
                    "扫描完成：2 个网页，未发现病毒，1 项无法读取，用时 1 分 00 秒",
                    {"2", "1", "1", "00"},
                    3},
        SummaryCase{"no_pages",
                    {5, 0, 0, 0, 0, 0, 0},
                    false,
                    0.04,
                    "扫描完成：5 个文件夹中没有网页，0 项无法读取，用时 0.0 秒",
                    {"5", "0", "0.0"},
                    3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SavedRecord, HitsFirstThenWhatWasScannedTheSummaryAndTheFailures) {
    test::TempTree tree;
    // The comma in the name forces quoting in the CSV, and the text sets off two rules, so one
    // page gives two hit lines.
    tree.file("R/a,b.htm", "autotest format www.whg.test");
    tree.file("R/notes.txt", "moved");
    tree.symlink("notes.txt/old.htm", "R/moved.htm");
    ui::Form1 form;
    // The missing folder appears twice in the record, once among the folders scanned and once
    // among the failures.
    form.scan({{tree.path("R"), true}, {tree.path("missing"), true}});
    // The elapsed time differs from run to run, so the expected summary is built from the form's
    // own figures. The record uses the first, longest form.
    const std::string summary =
        ui::summaryForms(form.stats, false, std::chrono::duration<double>(form.elapsed).count())
            .front();
    std::string text, csv;
    // The writer hands over its output in pieces, which the lambda appends in the order they come.
    ui::writeRecord(form, ui::RecordFormat::Text, [&](std::string_view s) { text += s; });
    ui::writeRecord(form, ui::RecordFormat::Csv, [&](std::string_view s) { csv += s; });
    const std::string page = tree.path("R/a,b.htm"), missing = tree.path("missing"),
                      moved = tree.path("R/moved.htm");
    const std::string enoent = " [" + systemText(ENOENT) + "]",
                      enotdir = " [" + systemText(ENOTDIR) + "]";
    // Hits stand bare at the top, then a blank line, and everything after it starts with "# ", so
    // the two parts can be told apart.
    EXPECT_EQ(text, "发现病毒 Script.WHG.a(万花谷) 在" + page + "\n" +
                        "发现病毒 Script.Format.a 在" + page + "\n\n" + "# 扫描的文件夹：" +
                        tree.path("R") + "\n" + "# 扫描的文件夹：" + missing + "\n" + "# " +
                        summary + "\n" + "# 文件夹 " + missing +
                        "：不存在（已被移走或删除）；此文件夹及其下的网页未扫描" + enoent + "\n" +
                        "# 网页 " + moved + "：路径中有一项不是文件夹" + enotdir + "\n");
    // Every row has five columns, and those that do not apply stay empty, so a hit ends in a
    // comma. Only the path containing a comma is quoted. The comparison therefore relies on the
    // temporary folder's own path having no comma or quote.
    EXPECT_EQ(csv,
              "kind,rule,name,path,text\n"
              "hit,11,Script.WHG.a(万花谷),\"" +
                  page + "\",\n" + "hit,13,Script.Format.a,\"" + page + "\",\n" + "scanned,,," +
                  tree.path("R") + ",\n" + "scanned,,," + missing + ",\n" + "summary,,,," +
                  summary + "\n" +  // its commas are full-width
                  "folder,,," + missing + ",不存在（已被移走或删除）；此文件夹及其下的网页未扫描" +
                  enoent + "\n" + "page,,," + moved + ",路径中有一项不是文件夹" + enotdir + "\n");
}

// A form that has not run writes no summary of zeros. The CSV still gets its header, so it can be
// read as a table with no rows.
TEST(SavedRecord, BeforeAnyRunOnlyTheHeader) {
    ui::Form1 form;
    std::string text, csv;
    ui::writeRecord(form, ui::RecordFormat::Text, [&](std::string_view s) { text += s; });
    ui::writeRecord(form, ui::RecordFormat::Csv, [&](std::string_view s) { csv += s; });
    EXPECT_EQ(text, "");
    EXPECT_EQ(csv, "kind,rule,name,path,text\n");
}

}  // namespace
}  // namespace skorvane

// The window's model: its controls at start, the drive-to-folder link, the start button's run
// with its Idle and Running states around the scan, and the hit list behind the three result
// lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/RuntimeError.h"
#include "scan/PagePass.h"
#include "support/TempTree.h"
#include "ui/model/Form1.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

// Records the window's state each time the run reports a hit.
class StateRecorder : public scan::ScanObserver {
public:
    explicit StateRecorder(const ui::Form1& form) : form_(form) {}
    void onHit(const rules::Rule&, std::string_view, std::string_view) override {
        // Folds three controls into one string: the button's caption, " on" or " off", and "
        // pickers" if either picker is still enabled. A picker left usable during the run would
        // give "请稍等… off pickers".
        runningStates.push_back(form_.Cmd1.Caption() + (form_.Cmd1.Enabled() ? " on" : " off") +
                                (form_.Dir1.Enabled() || form_.Drive1.Enabled() ? " pickers" : ""));
        // The state is recorded first, so the hit that triggers the stop still has its entry. The
        // stop takes effect when the run next asks stopRequested().
        if (stopAtFirstHit) stop = true;
    }
    bool stopRequested() override { return stop; }
    Strings runningStates;
    bool stopAtFirstHit = false;

private:
    const ui::Form1& form_;
    bool stop = false;
};

TEST(Form1, RunningWhileItScansIdleOnThePageOfResultsAfter) {
    test::TempTree tree;
    tree.file("a.htm", "www.whg.test");
    ui::Form1 form;
    StateRecorder recorder(form);
    // The recorder must be in place before the click, as the scan is over and its hits are
    // reported by the time Cmd1_Click() returns.
    form.observer = &recorder;
    form.Dir1.Path(tree.root());
    form.Cmd1_Click();
    EXPECT_EQ(recorder.runningStates, (Strings{"请稍等… off"}));
    EXPECT_EQ(form.Cmd1.Caption(), "开始扫描");
    EXPECT_TRUE(form.Cmd1.Enabled() && form.Dir1.Enabled() && form.Drive1.Enabled());
    EXPECT_EQ(form.SSTab1.Tab(), 2);
}

TEST(Form1, ASecondRunStartsFromEmptyListsAndANoHitRunStillShowsResults) {
    test::TempTree tree;
    std::string page = tree.file("a.htm", "www.whg.test");
    ui::Form1 form;
    // Planted by hand in a list this scan adds nothing to, so the zero count below can come only
    // from the run clearing it.
    form.LstKY.AddItem("left over");
    form.scan({{tree.root(), true}});
    EXPECT_EQ(form.LstVir.ListCount(), 1u);
    EXPECT_EQ(form.LstKY.ListCount(), 0u);

    test::TempTree clean;
    clean.file("index.html", "<html>nothing here</html>");
    // Move to another page first: if the tab were still 2 from the earlier run, the last check
    // would pass even when a run without hits failed to show the results.
    form.SSTab1.Tab(1);
    form.scan({{clean.root(), true}});
    EXPECT_EQ(form.LstVir.ListCount(), 0u);
    EXPECT_EQ(form.LstPath.ListCount(), 0u);
    EXPECT_EQ(form.LstVirName.ListCount(), 0u);
    EXPECT_EQ(form.List1.items(), (Strings{clean.root()}));
    EXPECT_EQ(form.SSTab1.Tab(), 2);
}

TEST(Form1, DriveChangeOpensTheDriveOrGoesBackWithTheReason) {
    test::TempTree tree;
    tree.folder("site");
    ui::Form1 form;
    // "/" is index 0. The folder at index 1 is never created, so opening that entry fails with the
    // system's text for a missing path.
    form.Drive1.setDrives({"/", tree.path("gone")});
    form.Dir1.Path(tree.path("site"));
    form.Drive1.Drive(tree.path("site"));
    form.Drive1.ListIndex(1);  // the user picks a drive that cannot be opened
    auto failure = form.Drive1_Change();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, "No such file or directory");
    // A failed change undoes itself: the folder keeps its place and the selection returns from
    // index 1 to "/".
    EXPECT_EQ(form.Dir1.Path(), tree.path("site"));
    EXPECT_EQ(form.Drive1.Drive(), "/");

    form.Drive1.ListIndex(0);
    EXPECT_FALSE(form.Drive1_Change().has_value());
    EXPECT_EQ(form.Dir1.Path(), "/");
    EXPECT_EQ(form.SSTab1.Tab(), 0);
    EXPECT_EQ(form.LstVir.ListCount(), 0u);
}

TEST(Form1, StartsWithTheReadMeInFrontAndEveryOtherListEmpty) {
    ui::Form1 form;
    EXPECT_EQ(form.SSTab1.Tab(), 0);
    ASSERT_EQ(form.LstReadMe.ListCount(), 12u);
    EXPECT_EQ(form.LstReadMe.List(0), "说明：");
    EXPECT_EQ(form.LstReadMe.List(7), "");
    EXPECT_EQ(form.LstReadMe.List(11), "作者邮箱：orvanta@example.com");
    EXPECT_EQ(form.Cmd1.Caption(), "开始扫描");
    const std::vector<const platform::ListControl*> lists = {
        &form.LstVir, &form.LstPath, &form.LstVirName, &form.LstKY, &form.List1};
    for (const auto* list : lists) EXPECT_EQ(list->ListCount(), 0u);
}

TEST(Form1, AStoppedRunComesBackIdleWithTheHitsSoFar) {
    // More pages than the pass holds ahead of its reports: however fast the workers are, the
    // stop at the first hit leaves pages unread. The pages read before it are reported: those
    // the pass held, and at most the one queued as the stop came.
    constexpr std::size_t kPages = 4 * scan::PagePass::kRingSize;
    test::TempTree tree;
    for (std::size_t i = 0; i < kPages; ++i)
        tree.file("f" + std::to_string(i / 20) + "/p" + std::to_string(i) + ".htm", "www.whg.test");
    ui::Form1 form;
    StateRecorder recorder(form);
    recorder.stopAtFirstHit = true;
    form.observer = &recorder;
    form.options.jobs = 2;
    form.scan({{tree.root(), true}});
    EXPECT_GE(form.LstVir.ListCount(), 1u);
    // Each page gives one hit, so the list's count is also the number of pages reported, and the
    // bound is little more than a quarter of the pages made.
    EXPECT_LE(form.LstVir.ListCount(), scan::PagePass::kRingSize + 1);
    EXPECT_EQ(form.stats.hits, form.LstVir.ListCount());
    EXPECT_EQ(form.Cmd1.Caption(), "开始扫描");
    EXPECT_FALSE(form.running());
}

TEST(Form1, TheWindowsRunReadsPagesOffItsThreadAndStaysOnOneFileSystem) {
    ui::Form1 form;
    EXPECT_TRUE(form.options.readOffCallingThread);
    EXPECT_TRUE(form.options.walk.oneFileSystem);
}

TEST(HitList, ThreeColumnsIndexParallelTextsBuiltWhenAsked) {
    ui::HitList hits;
    ui::HitColumn vir(hits, ui::HitColumn::Report), path(hits, ui::HitColumn::Path),
        name(hits, ui::HitColumn::Name);
    std::vector<platform::ListChange::Kind> told;
    name.changed.connect([&](const platform::ListChange& c) { told.push_back(c.kind); });
    // All patterns together give 13 hits on the first page, at indexes 0 to 12; the single pattern
    // then adds index 13 for the second page.
    EXPECT_EQ(rules::findVirus(rules::kAllPatterns, "/web/a.htm", &hits), 13);
    EXPECT_EQ(rules::findVirus(rules::bit(rules::ModConst::kHostWhg), "/web/b.htm", &hits), 1);
    ASSERT_EQ(vir.ListCount(), 14u);
    EXPECT_EQ(path.ListCount(), 14u);
    EXPECT_EQ(name.ListCount(), 14u);
    for (std::size_t i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vir.Entry(i), rules::reportPrefix(rules::kRules[i]) + "/web/a.htm");
        EXPECT_EQ(path.Entry(i), "/web/a.htm");
        EXPECT_EQ(name.Entry(i), rules::kRules[i].name);
    }
    EXPECT_EQ(vir.List(13), "发现病毒 Script.WHG.a(万花谷) 在/web/b.htm");
    EXPECT_EQ(told.size(), 14u);

    // The rules that hit one page share its path: it is kept once.
    EXPECT_EQ(hits.path(0).data(), hits.path(12).data());
    EXPECT_NE(hits.path(12).data(), hits.path(13).data());

    vir.ListIndex(13);
    path.ListIndex(2);
    EXPECT_EQ(vir.Text(), vir.List(13));
    EXPECT_EQ(path.Text(), "/web/a.htm");
    // Selection belongs to a column, not to the shared list: vir and path have each picked a row,
    // while name has none and gives an empty text.
    EXPECT_EQ(name.Text(), "");
    EXPECT_THROW(name.ListIndex(14), platform::RuntimeError);

    path.Clear();  // one list emptied: all three are
    EXPECT_EQ(vir.ListCount(), 0u);
    EXPECT_EQ(name.ListCount(), 0u);
    EXPECT_EQ(vir.ListIndex(), -1);
    EXPECT_EQ(path.ListIndex(), -1);
    EXPECT_EQ(told.back(), platform::ListChange::Cleared);
}

TEST(HitList, PathsOfAnyLengthStayWholeAcrossBlocks) {
    ui::HitList hits;
    const rules::Rule& rule = rules::kRules[10];
    std::vector<std::string> paths;
    // With their slashes the first two paths take 11 and kBlockSize - 4 bytes, together 7 more
    // than one block, and the fourth is longer than two blocks. Each path repeats its own letter,
    // a to e, so a piece that was cut or overwritten shows in the comparison.
    for (std::size_t length : {std::size_t(10), ui::HitList::kBlockSize - 5, std::size_t(20),
                               ui::HitList::kBlockSize * 2 + 1, std::size_t(1)})
        paths.push_back("/" + std::string(length, char('a' + paths.size())));
    for (const auto& p : paths) hits.add(rule, p, "");
    ASSERT_EQ(hits.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(hits.path(i), paths[i]);
    // Paths held once: besides them, the block being filled and a little for the entries.
    std::size_t total = 0;
    for (const auto& p : paths) total += p.size();
    EXPECT_LE(hits.bytesHeld(), total + ui::HitList::kBlockSize + 1024);
}

TEST(Form1, AStartFolderThatIsGoneGivesTheHomeFolderThenTheRoot) {
    test::TempTree tree;
    const std::string home = tree.folder("home");
    const std::string gone = tree.folder("gone");
    // getcwd() allocates the buffer here, and it is freed at the end. The path is needed because
    // the loop moves the process into a folder that it then removes.
    char* saved = ::getcwd(nullptr, 0);
    const char* oldHome = std::getenv("HOME");
    // Copied before the loop runs, because setenv() may invalidate the pointer that getenv()
    // returned.
    const std::string savedHome = oldHome ? oldHome : "";
    // A home that exists is used; one that is missing and one that is not an absolute path both
    // give "/".
    struct Case {
        const char* home;
        std::string expected;
    } cases[] = {{home.c_str(), home}, {"/no/such/home", "/"}, {"relative/home", "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        // Makes the folder again, since the previous round removed it, then enters and removes it.
        // The process is left in a working directory that no longer exists while the form loads.
        ASSERT_EQ(::chdir(tree.folder("gone").c_str()), 0);
        ASSERT_EQ(::rmdir(gone.c_str()), 0);
        ::setenv("HOME", c.home, 1);
        ui::Form1 form;
        form.loadStartFolder();
        // Back to a real directory before the checks, and before the next round makes its folder.
        ASSERT_EQ(::chdir(saved), 0);
        EXPECT_EQ(form.Dir1.Path(), c.expected);
        EXPECT_FALSE(form.Drive1.Drive().empty());
    }
    ::free(saved);
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace skorvane

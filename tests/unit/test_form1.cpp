// The window's model: its controls at start, the drive-to-folder link, and the start button's
// run with its Idle and Running states around the scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        runningStates.push_back(form_.Cmd1.Caption() + (form_.Cmd1.Enabled() ? " on" : " off") +
                                (form_.Dir1.Enabled() || form_.Drive1.Enabled() ? " pickers" : ""));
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
    form.LstKY.AddItem("left over");
    form.scan({{tree.root(), true}});
    EXPECT_EQ(form.LstVir.ListCount(), 1u);
    EXPECT_EQ(form.LstKY.ListCount(), 0u);

    test::TempTree clean;
    clean.file("index.html", "<html>nothing here</html>");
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
    form.Drive1.setDrives({"/", tree.path("gone")});
    form.Dir1.Path(tree.path("site"));
    form.Drive1.Drive(tree.path("site"));
    form.Drive1.ListIndex(1);  // the user picks a drive that cannot be opened
    auto failure = form.Drive1_Change();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, "No such file or directory");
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
    for (auto* list : {&form.LstVir, &form.LstPath, &form.LstVirName, &form.LstKY, &form.List1})
        EXPECT_EQ(list->ListCount(), 0u);
}

TEST(Form1, AStoppedRunComesBackIdleWithTheHitsSoFar) {
    test::TempTree tree;
    for (int i = 0; i < 200; ++i)
        tree.file("f" + std::to_string(i / 20) + "/p" + std::to_string(i) + ".htm", "www.whg.test");
    ui::Form1 form;
    StateRecorder recorder(form);
    recorder.stopAtFirstHit = true;
    form.observer = &recorder;
    form.options.jobs = 2;
    form.scan({{tree.root(), true}});
    EXPECT_GE(form.LstVir.ListCount(), 1u);
    EXPECT_LT(form.LstVir.ListCount(), 200u);
    EXPECT_EQ(form.stats.hits, form.LstVir.ListCount());
    EXPECT_EQ(form.Cmd1.Caption(), "开始扫描");
    EXPECT_FALSE(form.running());
}

}  // namespace
}  // namespace skorvane

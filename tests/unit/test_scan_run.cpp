// The scan run through the window's model: the walk's order, the pass, the result lists, the
// Idle and Running states, and every kind of failure that must not end the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/Signatures.h"
#include "support/TempTree.h"
#include "ui/model/Form1.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

const std::string& kRunKey = test::kKeyRun;

// Records what a front end would hear, and the window's state while the run goes on.
class Recorder : public scan::ScanObserver {
public:
    explicit Recorder(const ui::Form1& form) : form_(form) {}
    void onFailure(const scan::ScanFailure& f) override {
        failures.push_back(f.path + ": " + f.reason);
    }
    void onHit(const rules::Rule& rule, std::string_view, std::string_view report) override {
        hits.push_back(std::to_string(rule.number) + " " + std::string(report));
        runningStates.push_back(form_.Cmd1.Caption() + (form_.Cmd1.Enabled() ? " on" : " off") +
                                (form_.Dir1.Enabled() || form_.Drive1.Enabled() ? " pickers" : ""));
    }
    Strings failures, hits, runningStates;

private:
    const ui::Form1& form_;
};

TEST(ScanRun, WalksPreOrderAndReadsEachPageOnce) {
    test::TempTree tree;
    tree.file("R/A/A1/deep.htm", "www.whg.test");
    tree.file("R/B/b.html", "<SCRIPT>" + kRunKey);
    tree.file("R/root.htm", "autotest format");
    tree.file("R/A/skip.txt", "www.whg.test");
    ui::Form1 form;
    form.options.jobs = 1;
    form.scan({{tree.path("R"), true}});
    const std::string R = tree.path("R");
    EXPECT_EQ(form.List1.items(), (Strings{R, R + "/A", R + "/A/A1", R + "/B"}));
    EXPECT_EQ(form.LstPath.items(),
              (Strings{R + "/root.htm", R + "/A/A1/deep.htm", R + "/B/b.html"}));
    EXPECT_EQ(form.LstVirName.items(),
              (Strings{"Script.Format.a", "Script.WHG.a(万花谷)", "Script.RegRun.b"}));
    EXPECT_EQ(form.LstVir.items()[1], "发现病毒 Script.WHG.a(万花谷) 在" + R + "/A/A1/deep.htm");
    EXPECT_EQ(form.stats.files, 3u);
    EXPECT_EQ(form.stats.folders, 4u);
    EXPECT_EQ(form.surface().lineCount(), 3u);  // each page printed once before it is read
}

TEST(ScanRun, AFolderTextEndingInASeparatorIsJoinedAsItStands) {
    test::TempTree tree;
    tree.file("R/A/a.htm", "www.whg.test");
    ui::Form1 form;
    form.scan({{tree.path("R") + "/", true}});
    EXPECT_EQ(form.List1.items(), (Strings{tree.path("R") + "/", tree.path("R") + "//A"}));
    EXPECT_EQ(form.LstPath.items(), (Strings{tree.path("R") + "//A/a.htm"}));
}

TEST(ScanRun, RunningWhileItScansIdleOnThePageOfResultsAfter) {
    test::TempTree tree;
    tree.file("a.htm", "www.whg.test");
    ui::Form1 form;
    Recorder recorder(form);
    form.observer = &recorder;
    form.Dir1.Path(tree.root());
    form.Cmd1_Click();
    EXPECT_EQ(recorder.runningStates, (Strings{"请稍等… off"}));
    EXPECT_EQ(form.Cmd1.Caption(), "开始扫描");
    EXPECT_TRUE(form.Cmd1.Enabled() && form.Dir1.Enabled() && form.Drive1.Enabled());
    EXPECT_EQ(form.SSTab1.Tab(), 2);
}

TEST(ScanRun, ASecondRunStartsFromEmptyListsAndANoHitRunStillShowsResults) {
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

TEST(ScanRun, AnEmptyPageIsScannedAndFindsNothing) {
    test::TempTree tree;
    tree.file("empty.htm");
    ui::Form1 form;
    form.scan({{tree.root(), true}});
    EXPECT_EQ(form.stats.files, 1u);
    EXPECT_EQ(form.LstVir.ListCount(), 0u);
    EXPECT_TRUE(form.failures.empty());
}

// An unreadable page and an unreadable folder in the middle of a tree: both recorded once with
// the system's reason, in scan order, and every other hit still found.
TEST(ScanRun, UnreadableItemsAreRecordedAndTheRunGoesOn) {
    test::TempTree tree;
    ::chmod(tree.root().c_str(), 0755);
    tree.file("a/first.htm", "www.whg.test");
    tree.file("b/locked.htm", "www.whg.test");
    tree.file("c/hidden/inside.htm", "www.whg.test");
    tree.file("d/last.htm", "www.whg.test");
    for (const char* folder : {"a", "b", "c", "d", "c/hidden"})
        ::chmod(tree.path(folder).c_str(), 0755);
    for (const char* page : {"a/first.htm", "b/locked.htm", "d/last.htm"})
        ::chmod(tree.path(page).c_str(), 0644);
    ::chmod(tree.path("b/locked.htm").c_str(), 0);
    ::chmod(tree.path("c").c_str(), 0);

    std::string result = test::runUnprivileged([&] {
        ui::Form1 form;
        Recorder recorder(form);
        form.observer = &recorder;
        form.options.jobs = 2;
        form.scan({{tree.root(), true}});
        std::ostringstream out;
        for (const auto& p : form.LstPath.items()) out << "hit " << p << "\n";
        for (const auto& f : recorder.failures) out << "failed " << f << "\n";
        out << "files " << form.stats.files << " failures " << form.stats.failures << " tab "
            << form.SSTab1.Tab() << "\n";
        return out.str();
    });
    const std::string& R = tree.root();
    EXPECT_EQ(result, "hit " + R +
                          "/a/first.htm\n"
                          "hit " +
                          R +
                          "/d/last.htm\n"
                          "failed " +
                          R +
                          "/c: Permission denied\n"
                          "failed " +
                          R +
                          "/b/locked.htm: Permission denied\n"
                          "files 2 failures 2 tab 2\n");
}

TEST(ScanRun, AMissingFolderOrPageIsRecordedNotFatal) {
    test::TempTree tree;
    tree.file("ok.htm", "www.whg.test");
    ui::Form1 form;
    form.scan(
        {{tree.path("gone"), true}, {tree.path("gone.htm"), false}, {tree.path("ok.htm"), false}});
    ASSERT_EQ(form.failures.size(), 2u);
    EXPECT_EQ(form.failures[0].path, tree.path("gone"));
    EXPECT_EQ(form.failures[1].path, tree.path("gone.htm"));
    EXPECT_EQ(form.failures[1].reason, "No such file or directory");
    EXPECT_EQ(form.LstPath.items(), (Strings{tree.path("ok.htm")}));
}

TEST(ScanRun, APageNamedAloneIsScannedWhateverItsName) {
    test::TempTree tree;
    std::string page = tree.file("notes.txt", "www.whg.test");
    ui::Form1 form;
    form.scan({{page, false}});
    EXPECT_EQ(form.LstPath.items(), (Strings{page}));
}

TEST(ScanRun, LinkCyclesAndSpecialFilesNeitherLoopNorBlock) {
    test::TempTree tree;
    tree.file("site/a.htm", "www.whg.test");
    tree.symlink(tree.root(), "site/up");
    tree.symlink("..", "site/parent");
    tree.fifo("site/pipe.htm");
    tree.symlink("/dev/zero", "site/zero.htm");
    ui::Form1 form;
    form.options.jobs = 2;
    form.scan({{tree.path("site"), true}});
    EXPECT_EQ(form.List1.items(), (Strings{tree.path("site")}));
    EXPECT_EQ(form.LstPath.items(), (Strings{tree.path("site/a.htm")}));
    EXPECT_TRUE(form.failures.empty());
}

TEST(ScanRun, OutputIsTheSameWhateverTheNumberOfWorkers) {
    test::TempTree tree;
    const char* payloads[] = {"www.whg.test",    "",
                              "autotest format", "worm.whb.test/worm.htm",
                              "<script>shl.reg", "nothing"};
    for (int f = 0; f < 12; ++f)
        for (int p = 0; p < 40; ++p)
            tree.file("d" + std::to_string(f % 4) + "/sub" + std::to_string(f) + "/p" +
                          std::to_string(p) + ".htm",
                      std::string(static_cast<std::size_t>(p * 997 % 5000), 'x') +
                          payloads[(f + p) % 6] + (p % 3 ? kRunKey : ""));
    Strings reference;
    for (unsigned jobs : {1u, 2u, 4u, 7u}) {
        ui::Form1 form;
        form.options.jobs = jobs;
        form.scan({{tree.root(), true}});
        if (jobs == 1) {
            reference = form.LstVir.items();
            EXPECT_GT(reference.size(), 100u);
        } else {
            EXPECT_EQ(form.LstVir.items(), reference) << jobs << " jobs";
        }
    }
}

class StopAtFirstHit : public scan::ScanObserver {
public:
    void onHit(const rules::Rule&, std::string_view, std::string_view) override { stop = true; }
    bool stopRequested() override { return stop; }
    bool stop = false;
};

TEST(ScanRun, AStopRequestEndsTheRunEarlyInIdle) {
    test::TempTree tree;
    for (int i = 0; i < 200; ++i)
        tree.file("f" + std::to_string(i / 20) + "/p" + std::to_string(i) + ".htm", "www.whg.test");
    ui::Form1 form;
    StopAtFirstHit stopper;
    form.observer = &stopper;
    form.options.jobs = 2;
    form.scan({{tree.root(), true}});
    EXPECT_GE(form.LstVir.ListCount(), 1u);
    EXPECT_LT(form.LstVir.ListCount(), 200u);
    EXPECT_EQ(form.Cmd1.Caption(), "开始扫描");
    EXPECT_FALSE(form.running());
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

}  // namespace
}  // namespace skorvane

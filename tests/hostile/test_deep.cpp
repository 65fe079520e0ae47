// A tree deeper than PATH_MAX: folders and pages whose full path the system refuses in one call.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

// 24 folders of 200-byte names: the bottom folder's path is some 4,850 bytes long.
class DeepTreeBase : public ::testing::Test {
protected:
    void SetUp() override {
        for (int level = 0; level < 24; ++level)
            names_.push_back("level" + std::to_string(level) + "-" + std::string(190, 'd'));
        tree_.file("site/top.htm", "www.whg.test");
        makeDeepTree(tree_.path("site"), names_, "bottom.htm", "worm.whb.test/worm.htm");
        bottomFolder_ = tree_.path("site");
        for (const auto& name : names_) bottomFolder_ += "/" + name;
        ASSERT_GT(bottomFolder_.size(), std::size_t(PATH_MAX));
    }
    void TearDown() override { removeTree(tree_.path("site/" + names_[0])); }

    TempTree tree_;
    std::vector<std::string> names_;
    std::string bottomFolder_;
};

class DeepTree : public DeepTreeBase,
                 public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(DeepTree, ThePageAtTheBottomIsFound) {
    const auto& [target, jobs] = GetParam();
    const std::string bottomPage = bottomFolder_ + "/bottom.htm";
    std::string arg, expected;
    if (target == std::string("root")) {
        arg = tree_.path("site");
        expected = hitLine(kWhg, tree_.path("site/top.htm")) + hitLine(kWorm, bottomPage);
    } else {
        arg = bottomPage;
        expected = hitLine(kWorm, bottomPage);
    }
    RunResult r = runScanner({"--quiet", "--jobs", jobs, arg});
    ASSERT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Targets, DeepTree,
                         ::testing::Combine(::testing::Values("root", "bottomPage"),
                                            ::testing::Values("1", "2")),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param)) + "_jobs" +
                                    std::get<1>(row.param);
                         });

// Fault once seen: a folder whose path is longer than PATH_MAX, named on the command line, was
// taken for a page (stat refused the path) and failed as "not a regular file".
using FolderPathLongerThanPathMax = DeepTreeBase;

TEST_F(FolderPathLongerThanPathMax, NamedOnTheCommandLineIsWalkedAsAFolder) {
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        RunResult r = runScanner({"--quiet", "--jobs", jobs, bottomFolder_ + "/"});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, hitLine(kWorm, bottomFolder_ + "/bottom.htm"));
        EXPECT_EQ(r.err.substr(0, 200), "");
    }
}

}  // namespace
}  // namespace skorvane::hostile

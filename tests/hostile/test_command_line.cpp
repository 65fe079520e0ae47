// The command line under hostile conditions: few open files allowed, signals in the middle of a
// scan, a terminal that acts on the bytes of names.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Hostile.h"
#include "support/TempTree.h"

namespace skorvane::hostile {
namespace {

using test::TempTree;

struct LimitCase {
    int soft, hard;  // open files the scanner starts with
};

class OpenFileLimit : public ::testing::TestWithParam<std::tuple<LimitCase, int>> {};

// Fault once seen: with `ulimit -n 12..128` the pass failed pages and folders with "Too many
// open files": the walk held up to 64 folders open and the pages queued ahead of the commit each
// held theirs. 300 small folders side by side and a chain 100 deep, a page with a hit in each.
TEST_P(OpenFileLimit, NoSpuriousTooManyOpenFiles) {
    const auto& [limit, jobs] = GetParam();
    TempTree tree;
    std::string expected;
    char name[32];
    std::string chain = "site";
    for (int i = 0; i < 100; ++i) {
        chain += "/c";
        expected += hitLine(kWhg, tree.file(chain + "/p.htm", "www.whg.test"));
    }
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "site/d%03d/p.htm", i);
        expected += hitLine(kWorm, tree.file(name, "worm.whb.test/worm.htm"));
    }
    RunResult r = runScanner({"--quiet", "--jobs", std::to_string(jobs), tree.path("site")},
                             {.limit = std::chrono::seconds(120),
                              .openFileLimit = limit.soft,
                              .openFileHardLimit = limit.hard});
    ASSERT_FALSE(r.hung);
    ASSERT_NE(r.exitCode, 124) << "could not set the limit";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err.substr(0, 500), "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenFileLimit,
                         ::testing::Combine(::testing::Values(LimitCase{12, 12}, LimitCase{16, 16},
                                                              LimitCase{24, 24}, LimitCase{32, 32},
                                                              LimitCase{64, 64},
                                                              LimitCase{128, 128},
                                                              LimitCase{12, 4096}),
                                            ::testing::Values(1, 2, 4)),
                         [](const auto& info) {
                             const LimitCase& limit = std::get<0>(info.param);
                             return "soft" + std::to_string(limit.soft) + "_hard" +
                                    std::to_string(limit.hard) + "_jobs" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace skorvane::hostile

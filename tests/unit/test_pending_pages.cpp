// The watch's bookkeeping of pages to scan, played as sequences of steps with a clock the test
// moves: one scan however many changes come before it, a scan again for a change during one, a
// page made with content waiting for its writer's close, and the bound on what may wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/watch/PendingPages.h"

namespace skorvane::scan::watch {
namespace {

using Clock = PendingPages::Clock;
using Result = PendingPages::Result;
using Strings = std::vector<std::string>;

// One step: c(hanged), b (changed, heard of 100 ms ago), m(ade with content: delayed 200 ms),
// t(ake: the next page to scan),
// h (take, and say when it was last heard of: "page@ms"), d(one: its scan is through),
// a(dvance the clock by 100 ms, taking what is due and queueing it: "page@ms-first-heard-of:
// result").
struct Step {
    char what;
    std::string page;
    std::string expect;  // what the step gives: a Result's name, the page taken, "" for none
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    std::size_t limit = 8;
};

std::string resultName(Result result) {
    switch (result) {
        case Result::Queued:
            return "queued";
        case Result::Merged:
            return "merged";
        case Result::Again:
            return "again";
        case Result::Delayed:
            return "delayed";
        case Result::Full:
            return "full";
    }
    return "?";
}

class PendingSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(PendingSequence, GivesWhatEachStepExpects) {
    const SequenceCase& sequence = GetParam();
    PendingPages pending(sequence.limit);
    Clock::time_point now{};
    const auto step100 = std::chrono::milliseconds(100);
    const auto wait = std::chrono::milliseconds(200);
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& step = sequence.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " '" + step.what + "' " + step.page);
        std::string got;
        switch (step.what) {
            case 'c':
                got = resultName(pending.changed(step.page, now));
                break;
            case 'b':
                got = resultName(pending.changed(step.page, now - step100));
                break;
            case 'm':
                got = resultName(pending.created(step.page, now + wait, now));
                break;
            case 't':
            case 'h': {
                Clock::time_point heard;
                if (!pending.take(got, heard, now)) {
                    got.clear();
                } else if (step.what == 'h') {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        heard.time_since_epoch());
                    got += "@" + std::to_string(ms.count());
                }
                break;
            }
            case 'd':
                got = pending.done(step.page) ? "again" : "";
                break;
            case 'a':
                now += step100;
                for (const auto& [page, since] : pending.due(now)) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        since.time_since_epoch());
                    got += page + "@" + std::to_string(ms.count()) + ":" +
                           resultName(pending.changed(page, now)) + " ";
                }
                break;
        }
        EXPECT_EQ(got, step.expect);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PendingSequence,
    ::testing::Values(
        SequenceCase{"ChangedTwiceScannedOnce",
                     {{'c', "a", "queued"},
                      {'c', "a", "merged"},
                      {'t', "", "a"},
                      {'d', "a", ""},
                      {'t', "", ""}}},
        SequenceCase{"InQueueOrder",
                     {{'c', "a", "queued"},
                      {'c', "b", "queued"},
                      {'c', "a", "merged"},
                      {'t', "", "a"},
                      {'t', "", "b"},
                      {'t', "", ""}}},
        SequenceCase{"ChangedWhileScannedIsScannedAgainOnce",
                     {{'c', "a", "queued"},
                      {'t', "", "a"},
                      {'c', "a", "again"},
                      {'c', "a", "merged"},
                      {'t', "", ""},
                      {'d', "a", "again"},
                      {'t', "", "a"},
                      {'d', "a", ""},
                      {'t', "", ""}}},
        SequenceCase{"AChangeHeardOfBeforeTheScanBeganIsReadByIt",
                     {{'c', "a", "queued"},
                      {'a', "", ""},
                      {'t', "", "a"},
                      {'c', "a", "again"},  // heard of now: after the scan began
                      {'d', "a", "again"},
                      {'t', "", "a"},
                      {'b', "a", "merged"},  // heard of before this scan began
                      {'d', "a", ""}}},
        SequenceCase{"HeardOfWhenLastChanged",
                     {{'c', "a", "queued"},
                      {'a', "", ""},
                      {'c', "a", "merged"},
                      {'h', "", "a@100"},
                      {'a', "", ""},
                      {'c', "a", "again"},
                      {'d', "a", "again"},
                      {'h', "", "a@200"},
                      {'m', "b", "delayed"},
                      {'a', "", ""},
                      {'a', "", "b@200:queued "},
                      {'h', "", "b@400"}}},
        SequenceCase{"MadeWithContentWaitsThenIsQueued",
                     {{'a', "", ""},
                      {'m', "a", "delayed"},
                      {'t', "", ""},
                      {'a', "", ""},
                      {'a', "", "a@100:queued "},
                      {'t', "", "a"},
                      {'d', "a", ""}}},
        SequenceCase{"DueInTheOrderOfTheirTimes",
                     {{'m', "a", "delayed"},
                      {'a', "", ""},
                      {'m', "b", "delayed"},
                      {'c', "a", "queued"},
                      {'m', "c", "delayed"},
                      {'a', "", ""},
                      {'a', "", "b@100:queued c@100:queued "},
                      {'t', "", "a"},
                      {'t', "", "b"},
                      {'t', "", "c"}}},
        SequenceCase{"MadeThenClosedIsScannedOnceAtTheClose",
                     {{'m', "a", "delayed"},
                      {'c', "a", "queued"},
                      {'t', "", "a"},
                      {'d', "a", ""},
                      {'a', "", ""},
                      {'a', "", ""},  // the delay left behind gives nothing
                      {'t', "", ""}}},
        SequenceCase{
            "MadeAgainWhileScannedIsScannedAgain",
            {{'c', "a", "queued"}, {'t', "", "a"}, {'m', "a", "again"}, {'d', "a", "again"}}},
        SequenceCase{"ADelayLeftBehindDoesNotCutANewOneShort",
                     {{'m', "a", "delayed"},
                      {'c', "a", "queued"},
                      {'t', "", "a"},
                      {'d', "a", ""},
                      {'a', "", ""},
                      {'m', "a", "delayed"},  // due 100 ms after the delay left behind
                      {'a', "", ""},
                      {'a', "", "a@100:queued "}}},
        SequenceCase{"FullBeyondTheLimitEvenWhileScanning",
                     {{'c', "a", "queued"},
                      {'c', "b", "queued"},
                      {'c', "c", "full"},
                      {'m', "d", "full"},
                      {'t', "", "a"},
                      {'c', "c", "full"},  // a, being scanned, still counts
                      {'c', "a", "again"},
                      {'d', "a", "again"},
                      {'t', "", "b"},
                      {'d', "b", ""},
                      {'c', "c", "queued"}},
                     2}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace skorvane::scan::watch

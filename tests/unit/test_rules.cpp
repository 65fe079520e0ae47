// The rule table, the one-pass matcher and findVirus, against cases and against the plain
// reference (lower-case, then the substring searches).
#include <gtest/gtest.h>
#include <hs.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/TextInput.h"
#include "rules/Matcher.h"
#include "rules/ModConst.h"
#include "rules/ModFind.h"
#include "rules/SignatureBuild.h"
#include "scan/TextNormalizer.h"
#include "support/Reference.h"
#include "support/Signatures.h"

namespace skorvane {
namespace {

using rules::ModConst::kPatterns;

const std::string& kPolicies = test::kKeyPolicies;
const std::string& kWinlogon = test::kKeyWinlogon;
const std::string& kIE = test::kKeyInternetExplorer;
const std::string& kLanman = test::kKeyLanman;
const std::string& kRun = test::kKeyRun;
using test::rulesHit;

// The patterns that occur in a text already normalised, by plain search.
rules::PatternSet patternsIn(const std::string& text) {
    rules::PatternSet found = 0;
    for (unsigned id = 0; id < rules::ModConst::kPatterns.size(); ++id)
        if (text.find(rules::ModConst::kPatterns[id]) != std::string::npos) found |= 1u << id;
    return found;
}

// What the program finds in a page's raw bytes: normalise, then match in one pass.
std::vector<int> programRules(const std::string& bytes) {
    scan::TextNormalizer normalizer(rules::signatureBytes());
    std::string text(bytes.size() + scan::TextNormalizer::kSlack, '\0');
    std::size_t size = normalizer.feed(bytes.data(), bytes.size(), text.data());
    size += normalizer.finish(text.data() + size);
    text.resize(size);
    return rulesHit(rules::matchText(text));
}

struct RuleCase {
    const char* name;
    std::string page;
    std::vector<int> expected;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleCases : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleCases, ProgramAndReferenceGiveTheExpectedRules) {
    const RuleCase& c = GetParam();
    EXPECT_EQ(programRules(c.page), c.expected);
    EXPECT_EQ(test::referenceRules(test::referenceText(c.page)), c.expected);
}

std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuleCases,
    ::testing::Values(
        RuleCase{"EmptyPage", "", {}},
        RuleCase{"ShlRegPoliciesAndScript", "shl.reg " + kPolicies + " <script>", {1, 2}},
        RuleCase{"PoliciesAndScriptWithoutShlReg", kPolicies + "<script>", {2}},
        RuleCase{"KeyInCapitals", upper(kPolicies) + " <SCRIPT>", {2}},
        RuleCase{"SingleBackslashesMatchNoRegistryRule",
                 R"(software\microsoft\windows\currentversion\run <script> shl.reg)",
                 {}},
        RuleCase{"SubKeyOfRunStillContainsRun", kRun + R"(once\\x <script>)", {10}},
        RuleCase{"KeyBeginningWithRun", kRun + "services shl.reg", {9}},
        RuleCase{
            "PatternSplitByCrLf", "sof\r\ntware\\\\microsoft\\\\internet explorer scr\nipt", {6}},
        RuleCase{"PatternSplitByLoneCr", "www.wh\rg.test", {11}},
        RuleCase{"WormNeedsItsPath", "worm.whb.test/index.htm worm.whb.test", {}},
        RuleCase{"WormWithPath", "<iframe src=http://worm.whb.test/worm.htm>", {12}},
        RuleCase{"WhgHostAnywhere", "xxwww.whg.testyy", {11}},
        RuleCase{"AutotestAlone", "autotest", {}}, RuleCase{"FormatAlone", "format c:", {}},
        RuleCase{"AutotestAndFormatInEitherOrder", "format c: /q ... autotest", {13}},
        RuleCase{"ScriptInsideLongerWords", kIE + " javascript:vbscript", {6}},
        RuleCase{"RepeatedPatternGivesOneHit", kLanman + kLanman + "script script shl.reg", {7, 8}},
        RuleCase{"WinlogonBothRules", "SHL.REG " + kWinlogon + " <Script>", {3, 4}},
        RuleCase{"EveryRule",
                 "shl.reg script autotest format www.whg.test worm.whb.test/worm.htm " + kPolicies +
                     kWinlogon + kIE + kLanman + kRun,
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Matcher, EveryPatternFoundAtEverySplitPointAndByteByByte) {
    for (unsigned id = 0; id < kPatterns.size(); ++id) {
        std::string text = std::string(1024, 's') + std::string(kPatterns[id]) + "tail";
        SCOPED_TRACE(kPatterns[id]);
        for (std::size_t split = 1020; split < 1024 + kPatterns[id].size() + 2; ++split) {
            rules::PageMatcher matcher;
            matcher.feed(text.data(), split);
            matcher.feed(text.data() + split, text.size() - split);
            EXPECT_EQ(matcher.finish(), rules::PatternSet(1u << id)) << "split at " << split;
        }
        rules::PageMatcher matcher;
        for (char c : text) matcher.feed(&c, 1);
        EXPECT_EQ(matcher.finish(), rules::PatternSet(1u << id));
    }
}

TEST(Matcher, TheGateIsTheBeginningOfEveryKeyAndOfNoOtherPattern) {
    EXPECT_EQ(rules::kGate, R"(software\\microsoft\\)");
    for (unsigned id = 0; id < kPatterns.size(); ++id)
        EXPECT_EQ(kPatterns[id].starts_with(rules::kGate),
                  (rules::kGatedPatterns & (1u << id)) != 0)
            << kPatterns[id];
}

// Frequent patterns and the keys' common beginning, found before, between and after the others,
// move the page through the stages at any point of a block; whatever the order and wherever the
// blocks are cut, one matcher, reused from page to page, finds exactly the patterns in the text.
TEST(Matcher, StagesFindEveryPatternWhateverTheOrderAndTheCuts) {
    const std::vector<std::string> texts = {
        "script format " + kIE + " shl.reg",
        kIE + "script" + kRun + "format" + kLanman,
        "formatscript" + kPolicies + "www.whg.test",
        "xx" + kWinlogon + " script script format format autotest",
        "shl.reg script javascript formatted information format" + kRun,
        "format" + std::string(100, 'x') + "script" + std::string(100, 'y') +
            "worm.whb.test/worm.htm",
        "scrip" + kPolicies + "forma autotest",  // cut-off frequent words: no stage ends
        "information description " + std::string(70, 's') + "autotest",
        // The keys' common beginning alone, then whole keys: a near miss opens the gate.
        R"(software\\microsoft\\windows\\currentversion\\polic script )" + kRun + " format",
        R"(software\\microsoft\\software\\microsoft\\)" + kLanman + "shl.reg",
        "format" + kWinlogon.substr(0, 30) + kWinlogon + "www.whg.test",
    };
    rules::PageMatcher matcher;
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const rules::PatternSet expected = patternsIn(text);
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second : {first, first + 1, first + 7, first + 70}) {
                second = std::min(second, text.size());
                matcher.feed(text.data(), first);
                matcher.feed(text.data() + first, second - first);
                matcher.feed(text.data() + second, text.size() - second);
                ASSERT_EQ(matcher.finish(), expected) << "cut at " << first << " and " << second;
            }
        }
        for (char c : text) matcher.feed(&c, 1);
        EXPECT_EQ(matcher.finish(), expected);
    }
}

// A pattern near the end of a block after a long run of one byte, once a frequent pattern has
// moved the page on from the first stage: the Vectorscan of this system misses some of these in
// the data of one call (e.g. "format", 47 '<', " www.whg.test", 11 '.'). The matcher's second look
// at the end of each block must find every one, wherever the block lies in memory.
TEST(Matcher, PatternAfterARunNearTheEndOfABlock) {
    rules::PageMatcher matcher;
    alignas(64) static char buffer[512];
    int cases = 0;
    for (unsigned id = 0; id < kPatterns.size(); ++id) {
        if (rules::kFrequentPatterns & (1u << id)) continue;
        for (const char* start : {"format", "script", "script format"}) {
            for (char run : {'<', '.', ' '}) {
                for (std::size_t length = 30; length <= 100; length += 17) {
                    for (std::size_t after : {0, 11, 22}) {
                        const std::string block = start + std::string(length, run) + " " +
                                                  std::string(kPatterns[id]) +
                                                  std::string(after, '.');
                        const rules::PatternSet expected =
                            rules::PatternSet(1u << id) |
                            (std::strstr(start, "script") ? rules::bit(rules::ModConst::kScript)
                                                          : 0) |
                            (std::strstr(start, "format") ? rules::bit(rules::ModConst::kFormat)
                                                          : 0);
                        for (std::size_t offset = 0; offset < 64; offset += 3) {
                            std::memcpy(buffer + offset, block.data(), block.size());
                            matcher.feed(buffer + offset, block.size());
                            ASSERT_EQ(matcher.finish(), expected)
                                << block << " at offset " << offset;
                            ++cases;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(cases, 9 * 3 * 3 * 5 * 3 * 22);
}

// A first look finds the rare patterns; at autotest, or at the keys' common beginning where a key
// may follow it, it turns into the whole look, and calls for the page again from its start only
// where a frequent pattern it did not look for there could complete a rule. A near miss of a key
// turns it only where the blocks are cut after the common beginning, inside what could still be
// the key. Wherever the blocks are cut, the first look (and the whole look where it calls for it)
// makes the rules of the whole text.
TEST(Matcher, FirstLookFindsTheRarePatternsAndCallsForTheStartOnlyWhenItMatters) {
    using rules::bit;
    using namespace rules::ModConst;
    struct Case {
        std::string text;
        rules::PatternSet firstLook;  // what the first look reports
        bool callsForWholeLook;
        // What it reports instead where the cut leaves the bytes after a near miss's common
        // beginning for the next block, and they begin a key's rest.
        std::optional<rules::PatternSet> whenCut = std::nullopt;
    };
    const std::string run(90, '.');  // longer than any pattern
    const std::string policies(KEY_POLICIES), lanman(KEY_LANMAN);
    const Case cases[] = {
        {"script format information javascript shl.reg", 0, false},
        {"www.whg.test script format shl.reg", bit(kHostWhg), false},
        {"worm.whb.test/worm.htm" + run + "www.whg.test", bit(kHostWhg) | bit(kUrlWhboyWorm),
         false},
        {"autotes format autotes", 0, false},  // cut-off: no call
        // "format" before autotest, out of the turned look's reach: only the start can tell.
        {"format " + run + "autotest", bit(kAutotest), true},
        {"autotest " + run + "format", bit(kAutotest) | bit(kFormat), false},
        // A key with "script" and "shl.reg" after it: settled without the start.
        {"www.whg.test" + run + policies + " shl.reg script",
         bit(kHostWhg) | bit(kKeyPolicies) | bit(kShlReg) | bit(kScript), false},
        // A key without one of them after it: the start may hold it.
        {"<script>" + run + policies + " shl.reg", bit(kKeyPolicies) | bit(kShlReg), true},
        {"shl.reg" + run + lanman + " script", bit(kKeyLanman) | bit(kScript), true},
        {R"(software\\microsoft\\windows\\curr)" + run + "script", 0, false, bit(kScript)},
        // Near misses before a host, and before a key: the look turns at the key alone.
        {R"(software\\microsoft\\windows\\run software\\microsoft\\internet explore )" + run +
             "www.whg.test",
         bit(kHostWhg), false},
        {R"(software\\microsoft\\windows\\currentversion\\rum )" + run + policies + " script",
         bit(kKeyPolicies) | bit(kScript), true},
    };
    rules::PageMatcher matcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            matcher.setFirstLook(true);
            matcher.feed(c.text.data(), cut);
            matcher.feed(c.text.data() + cut, c.text.size() - cut);
            ASSERT_EQ(matcher.wantsWholeLook(), c.callsForWholeLook) << "cut at " << cut;
            const rules::PatternSet first = matcher.finish();
            const bool whole = cut == 0 || cut == c.text.size();  // one block holds it all
            if (whole || !c.whenCut || first != *c.whenCut) {
                ASSERT_EQ(first, c.firstLook) << "cut at " << cut;
            }
            if (!c.callsForWholeLook) {
                ASSERT_EQ(rulesHit(first), rulesHit(patternsIn(c.text))) << "cut at " << cut;
            }
            EXPECT_FALSE(matcher.wantsWholeLook());  // finish starts afresh
            matcher.setFirstLook(false);
            matcher.feed(c.text.data(), cut);
            matcher.feed(c.text.data() + cut, c.text.size() - cut);
            EXPECT_FALSE(matcher.wantsWholeLook());
            ASSERT_EQ(matcher.finish(), patternsIn(c.text)) << "cut at " << cut;
        }
    }
}

// The first look's second look at the end of each block, as for the stages: a host, autotest or
// a key after a long run of one byte near the end of the data of one call, "script" and "format"
// well before it. What the first look finds, with the start again where it calls for it, makes
// the rules of the whole text.
TEST(Matcher, FirstLookAfterARunNearTheEndOfABlock) {
    rules::PageMatcher matcher;
    alignas(64) static char buffer[512];
    int cases = 0;
    const std::string_view ends[] = {rules::ModConst::HOST_WHG, rules::ModConst::URL_WHBOY_WORM,
                                     rules::ModConst::AUTOTEST, rules::ModConst::KEY_RUN};
    for (const auto& pattern : ends) {
        for (char run : {'<', '.', ' '}) {
            for (std::size_t length = 30; length <= 100; length += 17) {
                for (std::size_t after : {0, 11, 22}) {
                    const std::string block = "script format" + std::string(length, run) + " " +
                                              std::string(pattern) + std::string(after, '.');
                    const std::vector<int> expected = rulesHit(rules::matchText(block));
                    ASSERT_FALSE(expected.empty()) << block;
                    for (std::size_t offset = 0; offset < 64; offset += 3) {
                        std::memcpy(buffer + offset, block.data(), block.size());
                        matcher.setFirstLook(true);
                        matcher.feed(buffer + offset, block.size());
                        const bool again = matcher.wantsWholeLook();
                        rules::PatternSet found = matcher.finish();
                        if (again) {
                            matcher.setFirstLook(false);
                            matcher.feed(buffer + offset, block.size());
                            found = matcher.finish();
                        }
                        ASSERT_EQ(rulesHit(found), expected) << block << " at " << offset;
                        ++cases;
                    }
                }
            }
        }
    }
    EXPECT_EQ(cases, 4 * 3 * 5 * 3 * 22);
}

// The databases compiled when the program was built are the ones a start uses here, and they find
// what databases compiled now find, in the whole look and the first.
TEST(SignatureDatabase, ThePrebuiltDatabasesAreUsedAndMatchLikeCompiledOnes) {
    const rules::SignatureDatabase& prebuilt = rules::SignatureDatabase::shared();
    // The image was made for the processor of the machine that built the program: where it loads
    // (the tests run where they were built, as a rule), a start uses it; elsewhere it compiles.
    rules::Databases stream{}, block{};
    bool ordered = false;
    const bool loadsHere = rules::loadDatabases(rules::prebuiltImage(), stream, block, ordered);
    for (auto* db : stream) hs_free_database(db);
    for (auto* db : block) hs_free_database(db);
    EXPECT_EQ(prebuilt.prebuilt(), loadsHere);
    const rules::SignatureDatabase compiled(rules::SignatureDatabase::Origin::Compiled);
    EXPECT_FALSE(compiled.prebuilt());
    EXPECT_EQ(prebuilt.ordered(), compiled.ordered());
    const std::string run(90, '.');
    std::vector<std::string> texts = {"", "script format information", run + "autotest format"};
    for (auto pattern : rules::ModConst::kPatterns) {
        texts.push_back(std::string(pattern));
        texts.push_back("<script>" + run + std::string(pattern) + run + "shl.reg");
    }
    rules::PageMatcher fromPrebuilt(prebuilt), fromCompiled(compiled);
    for (const std::string& text : texts) {
        for (bool first : {false, true}) {
            fromPrebuilt.setFirstLook(first);
            fromCompiled.setFirstLook(first);
            fromPrebuilt.feed(text);
            fromCompiled.feed(text);
            EXPECT_EQ(fromPrebuilt.wantsWholeLook(), fromCompiled.wantsWholeLook()) << text;
            EXPECT_EQ(fromPrebuilt.finish(), fromCompiled.finish()) << text;
        }
    }
}

// An image of another Vectorscan or processor, or a damaged one, loads nothing: the start compiles.
TEST(SignatureDatabase, AnImageForAnotherSystemOrDamagedLoadsNothing) {
    const std::string image = rules::prebuildDatabases();
    ASSERT_FALSE(image.empty());
    rules::Databases stream{}, block{};
    bool ordered = false;
    ASSERT_TRUE(rules::loadDatabases(image, stream, block, ordered));
    for (auto* db : stream) EXPECT_NE(db, nullptr);
    for (std::size_t i = 0; i < rules::kDatabaseCount; ++i) {
        hs_free_database(stream[i]);
        hs_free_database(block[i]);
    }
    const std::size_t afterVersion = image.find('\0') + 1;
    auto changed = [&](std::size_t at) {
        std::string copy = image;
        copy[at] = static_cast<char>(copy[at] ^ 0x5a);
        return copy;
    };
    const std::pair<const char*, std::string> images[] = {
        {"empty", ""},
        {"another format", changed(0)},
        {"another Vectorscan", changed(afterVersion - 2)},
        {"another processor's tuning", changed(afterVersion)},
        {"another processor's features", changed(afterVersion + 8)},
        {"a database's length", changed(afterVersion + 24 + 7)},
        {"cut short", image.substr(0, image.size() - 100)},
        {"bytes after the end", image + "x"},
    };
    for (const auto& [what, bad] : images) {
        rules::Databases none{}, noneBlock{};
        EXPECT_FALSE(rules::loadDatabases(bad, none, noneBlock, ordered)) << what;
        for (std::size_t i = 0; i < rules::kDatabaseCount; ++i)
            EXPECT_TRUE(none[i] == nullptr && noneBlock[i] == nullptr) << what;
    }
}

TEST(Matcher, FinishStartsAFreshPage) {
    rules::PageMatcher matcher;
    matcher.feed("www.whg.");
    EXPECT_EQ(matcher.finish(), 0);
    matcher.feed("test");  // must not complete the previous page's half pattern
    EXPECT_EQ(matcher.finish(), 0);
    // The same after the page has moved on from the first stage.
    matcher.feed("script format www.whg.");
    EXPECT_EQ(matcher.finish(),
              rules::bit(rules::ModConst::kScript) | rules::bit(rules::ModConst::kFormat));
    matcher.feed("test");
    EXPECT_EQ(matcher.finish(), 0);
}

// Generated pages built from pieces of the patterns, line ends and upper-case letters, fed to the
// program in random blocks; the normalised text (with exactly the line ends no pattern can span)
// and the rules must equal the reference's every time.
TEST(Matcher, DifferentialAgainstReferenceOnGeneratedPages) {
    std::mt19937 rng(20261213);
    std::vector<std::string> pieces = {"\r\n", "\n", "\r", "S", "s",  "\\\\",     "\\", " ",
                                       "<",    ">",  ";",  "}", "\t", "\n\n\r\n", "x"};
    for (auto pattern : kPatterns) {
        std::string p(pattern);
        pieces.push_back(p);
        pieces.push_back(upper(p));
        for (std::size_t cut = 1; cut < p.size(); cut += 3) {
            pieces.push_back(p.substr(0, cut));
            pieces.push_back(p.substr(cut));
        }
    }
    rules::PageMatcher firstLook;  // reused from page to page, as a scanner's
    for (int round = 0; round < 3000; ++round) {
        std::string page;
        int count = std::uniform_int_distribution<int>(0, 60)(rng);
        for (int i = 0; i < count; ++i)
            page += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        if (page.size() >= 2 && (page[0] == '\xff' || page[0] == '\xfe')) page[0] = ' ';

        // The program's normaliser, which keeps the line ends no pattern can span; every other
        // page through the portable kernel, so both kernels meet the same pages.
        scan::TextNormalizer normalizer(
            rules::signatureBytes(),
            round % 2 ? scan::NormalizerKernel::Plain : scan::NormalizerKernel::Best);
        rules::PageMatcher matcher;
        std::string out(page.size() + scan::TextNormalizer::kSlack, '\0');
        std::string text;
        std::size_t pos = 0;
        while (pos < page.size()) {
            std::size_t block = std::uniform_int_distribution<std::size_t>(1, 80)(rng);
            block = std::min(block, page.size() - pos);
            std::size_t n = normalizer.feed(page.data() + pos, block, out.data());
            matcher.feed(out.data(), n);
            text.append(out.data(), n);
            pos += block;
        }
        const std::size_t tail = normalizer.finish(out.data());
        matcher.feed(out.data(), tail);
        text.append(out.data(), tail);
        ASSERT_EQ(text, test::referenceScannerText(page, test::referenceSignatureBytes()))
            << "page: " << page;
        const std::vector<int> expected = test::referenceRules(test::referenceText(page));
        ASSERT_EQ(rulesHit(matcher.finish()), expected) << "page: " << page;

        // The scanner's way: a first look in other blocks, and the whole look when it asks.
        firstLook.setFirstLook(true);
        for (std::size_t at = 0; at < text.size() && !firstLook.complete();) {
            const std::size_t block =
                std::min(text.size() - at, std::uniform_int_distribution<std::size_t>(1, 80)(rng));
            firstLook.feed(text.data() + at, block);
            at += block;
        }
        if (firstLook.wantsWholeLook()) {
            firstLook.finish();
            firstLook.setFirstLook(false);
            firstLook.feed(text);
        }
        ASSERT_EQ(rulesHit(firstLook.finish()), expected) << "first look, page: " << page;
    }
}

TEST(FindVirus, AppendsReportPathAndNameIndexParallelInTableOrder) {
    platform::ListBox vir, path, name;
    vir.AddItem("earlier");
    path.AddItem("earlier");
    name.AddItem("earlier");
    std::vector<int> told;
    auto found = rules::matchText("shl.reg " + kPolicies + " script");
    rules::ResultLists lists(vir, path, name);
    std::vector<std::string> reports;
    int hits = rules::findVirus(found, "/web/Index.HTM", &lists,
                                [&](const rules::Rule& r, std::string_view report) {
                                    told.push_back(r.number);
                                    reports.emplace_back(report);
                                });
    EXPECT_EQ(hits, 2);
    EXPECT_EQ(told, (std::vector<int>{1, 2}));
    EXPECT_EQ(reports, (std::vector<std::string>(vir.items().begin() + 1, vir.items().end())));
    EXPECT_EQ(vir.items(),
              (std::vector<std::string>{"earlier", "发现病毒 Script.RegW.a 在/web/Index.HTM",
                                        "发现病毒 Script.RegW.b 在/web/Index.HTM"}));
    EXPECT_EQ(path.items(),
              (std::vector<std::string>{"earlier", "/web/Index.HTM", "/web/Index.HTM"}));
    EXPECT_EQ(name.items(),
              (std::vector<std::string>{"earlier", "Script.RegW.a", "Script.RegW.b"}));
}

TEST(FindVirus, ReportPrefixesOfTheNamedRules) {
    EXPECT_EQ(rules::reportPrefix(rules::kRules[10]), "发现病毒 Script.WHG.a(万花谷) 在");
    EXPECT_EQ(rules::reportPrefix(rules::kRules[11]), "发现病毒 Worm.WHBoy.a(熊猫烧香) 在");
    EXPECT_EQ(rules::reportPrefix(rules::kRules[12]), "发现病毒 Script.Format.a 在");
}

TEST(FindVirus, NothingFoundAppendsNothing) {
    platform::ListBox vir, path, name;
    rules::ResultLists lists(vir, path, name);
    EXPECT_EQ(rules::findVirus(rules::matchText("<html>script</html>"), "/a.htm", &lists), 0);
    EXPECT_EQ(vir.ListCount() + path.ListCount() + name.ListCount(), 0u);
}

}  // namespace
}  // namespace skorvane

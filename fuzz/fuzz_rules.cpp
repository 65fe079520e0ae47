// Fuzz target: a rule file, and a page to run it over. The parser and compiler must never crash,
// hang or leak, whatever the text; a rule file that loads must give the same rules on the page
// whether the page is fed whole or a few bytes at a time, and a load must either give a rule set
// or at least one error (never neither, never a set with errors).
//
// Input layout: the rule file, then (optionally) a line holding only "----", then the page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "rules/yara/RuleScanner.h"

namespace {

using namespace skorvane::rules::yara;

std::vector<std::size_t> run(const RuleSet& set, std::string_view page, std::size_t block) {
    RuleScanner scanner(set);
    scanner.begin();
    for (std::size_t at = 0; at < page.size(); at += block)
        scanner.feed(page.data() + at, std::min(block, page.size() - at));
    return scanner.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view page;
    if (const std::size_t cut = input.find("\n----\n"); cut != std::string_view::npos) {
        page = input.substr(cut + 6);
        input = input.substr(0, cut);
    }
    for (const bool skip : {false, true}) {
        ParseOptions options;
        options.skipUnsupported = skip;
        LoadReport report;
        std::unique_ptr<RuleSet> set =
            RuleSet::compile({{"fuzz.yar", std::string(input)}}, options, report);
        for (const Diagnostic& d : report.errors) (void)d.text();
        if (!set && report.errors.empty())
            skorvane::fuzz::failed("rules", "no rule set and no error");
        if (set && !report.errors.empty())
            skorvane::fuzz::failed("rules", "a rule set beside errors");
        if (!set) continue;
        const std::vector<std::size_t> whole = run(*set, page, page.size() + 1);
        for (std::size_t block : {std::size_t(1), std::size_t(5)}) {
            if (run(*set, page, block) != whole)
                skorvane::fuzz::failed("rules", "blocks of " + std::to_string(block) +
                                                    " give other rules than the whole page");
        }
    }
    return 0;
}

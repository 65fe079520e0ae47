// What several tests need of the signatures: the registry keys as they stand in a page, and the
// rules a set of found patterns makes.
#pragma once

#include <string>
#include <vector>

#include "rules/RuleTable.h"

namespace skorvane::test {

// The five registry keys, each backslash doubled as in the pages the signatures describe. Written
// out here, not taken from the program's constants, so that a slip there shows.
inline const std::string kKeyPolicies = R"(software\\microsoft\\windows\\currentversion\\policies)";
inline const std::string kKeyWinlogon = R"(software\\microsoft\\windows\\currentversion\\winlogon)";
inline const std::string kKeyInternetExplorer = R"(software\\microsoft\\internet explorer)";
inline const std::string kKeyLanman =
    R"(software\\microsoft\\windows\\currentversion\\network\\lanman\\rwc$)";
inline const std::string kKeyRun = R"(software\\microsoft\\windows\\currentversion\\run)";

// The numbers of the rules of the program's table whose patterns are all in `found`, in order.
inline std::vector<int> rulesHit(rules::PatternSet found) {
    std::vector<int> out;
    for (const auto& rule : rules::kRules)
        if ((found & rule.patterns) == rule.patterns) out.push_back(rule.number);
    return out;
}

}  // namespace skorvane::test

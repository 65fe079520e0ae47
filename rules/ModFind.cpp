// The rule matcher.
#include "rules/ModFind.h"

#include <string>

namespace skorvane::rules {

int findVirus(PatternSet found, std::string_view fullPath, ResultLists lists,
              const HitCallback& onHit) {
    int hits = 0;
    for (const Rule& rule : kRules) {
        if ((found & rule.patterns) != rule.patterns) continue;
        std::string report = reportPrefix(rule);
        report.append(fullPath);
        lists.LstVir.AddItem(std::move(report));
        lists.LstPath.AddItem(std::string(fullPath));
        lists.LstVirName.AddItem(std::string(rule.name));
        ++hits;
        if (onHit) onHit(rule);
    }
    return hits;
}

}  // namespace skorvane::rules

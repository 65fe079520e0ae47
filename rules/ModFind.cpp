// The rule matcher.
#include "rules/ModFind.h"

#include <string>

namespace skorvane::rules {

// Checks a page's pattern set against the rule table and passes each match, as one report line, to
// an optional sink and then to an optional callback.
void ResultLists::add(const Rule& rule, std::string_view fullPath, const std::string& report) {
    LstVir.AddItem(report);
    LstPath.AddItem(std::string(fullPath));
    LstVirName.AddItem(std::string(rule.name));
}

int findVirus(PatternSet found, std::string_view fullPath, HitSink* sink,
              const HitCallback& onHit) {
    int hits = 0;
    std::string report;
    for (const Rule& rule : kRules) {
        // A subset test: one missing pattern rules the rule out, extra ones do not matter.
        if ((found & rule.patterns) != rule.patterns) continue;
        report = reportPrefix(rule);
        report.append(fullPath);
        if (sink) sink->add(rule, fullPath, report);
        ++hits;
        if (onHit) onHit(rule, report);
    }
    return hits;
}

}  // namespace skorvane::rules

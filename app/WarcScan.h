// skorvane-scan --warc: every PATH is a web archive, scanned for infected pages.
#pragma once

#include <string>
#include <vector>

#include "app/CliReport.h"
#include "rules/yara/RuleSet.h"

namespace skorvane::app {

// Scans `archives` and tells `report` every hit and failure, then the summary. Archives are read
// in parallel, one thread per archive up to `jobs` (0: one per core); the report comes in
// archive order, then record order, at any number of threads.
// `rules`: rule files each page's decoded body is matched against too (null: none).
void runWarcScan(const std::vector<std::string>& archives, unsigned jobs, CliReport& report,
                 const rules::yara::RuleSet* rules = nullptr);

}  // namespace skorvane::app

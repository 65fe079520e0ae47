// The command line's rule files: --rules, the default rule folders, --no-default-rules,
// --skip-unsupported-rules and --check-rules.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rules/yara/RuleSet.h"

namespace CLI {
class App;
}

namespace skorvane::app {

struct RuleArgs {
    std::vector<std::string> rules;       // --rules, in order
    std::vector<std::string> checkRules;  // --check-rules
    bool noDefaultRules = false;
    bool skipUnsupported = false;
};

void addRuleOptions(CLI::App& app, RuleArgs& args);

// Where compiled rules are cached: $SKORVANE_CACHE_DIR when set (empty: no cache), else the
// user's cache folder (see rules::yara::defaultCacheFolder).
std::string ruleCacheFolder();

// Loads the rule files `args` name (or the default folders), writing every error and warning to
// `err` as "skorvane-scan: FILE:LINE:COLUMN: ...". Sets `set` to null when no rule file is loaded
// at all. Returns false when anything could not be loaded: the run must not start.
bool loadRuleFiles(const RuleArgs& args, std::FILE* err,
                   std::unique_ptr<rules::yara::RuleSet>& set);

// --check-rules: compiles the files named and says what they hold (on `out`) or every error (on
// `err`). Returns the exit status: 0, or 2 when anything is wrong.
int checkRuleFiles(const RuleArgs& args, std::FILE* out, std::FILE* err);

}  // namespace skorvane::app

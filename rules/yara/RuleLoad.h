// Finding and reading rule files: a file named, or a folder's *.yar and *.yara files in byte
// order of their names. Only regular files are read (a FIFO or a device is refused before any
// read), and none larger than kLargestRuleFile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rules/yara/Parser.h"
#include "rules/yara/RuleSet.h"

namespace skorvane::rules::yara {

inline constexpr std::size_t kLargestRuleFile = 16 * 1024 * 1024;

// Appends the rule files at `path` to `sources`; what cannot be read goes to `errors` (and
// nothing of that file or folder to `sources`). False when anything went wrong.
bool readRulePath(const std::string& path, std::vector<RuleSource>& sources,
                  std::vector<Diagnostic>& errors);

// The folders read when no rules are named: /etc/skorvane/rules.d and
// $XDG_CONFIG_HOME/skorvane/rules.d (else ~/.config/skorvane/rules.d), those that exist.
std::vector<std::string> defaultRuleFolders();

}  // namespace skorvane::rules::yara

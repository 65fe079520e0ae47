// Reading rule files: the lexer and parser of the rule language, and the checks that a rule is
// one this system evaluates exactly (every name known, no string that matches the empty text,
// nothing it does not support). A rule that fails a check is reported with its file, line and
// column; a construct that is not supported can instead drop just that rule (see
// ParseOptions::skipUnsupported).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rules/yara/Ast.h"

namespace skorvane::rules::yara {

struct Diagnostic {
    std::string file;
    Place place;
    std::string message;
    // A construct this system does not evaluate (an import, an external variable, a string
    // modifier, an operator): with skipUnsupported its rule is dropped with a warning.
    bool unsupported = false;
    std::string rule;  // the rule it is about; empty for a file's own trouble

    // "FILE:LINE:COLUMN: MESSAGE" (and the rule's name where there is one).
    std::string text() const;
};

struct ParseOptions {
    bool skipUnsupported = false;
};

// The rules read so far, from every file of one load: one namespace, as rule names are looked up
// across files in load order.
struct RuleCatalog {
    std::vector<RuleDef> rules;
    std::vector<std::string> files;
    std::unordered_map<std::string, std::size_t> byName;
    // Rules dropped as unsupported: a rule that refers to one is dropped too.
    std::unordered_map<std::string, Place> skippedNames;
    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> warnings;  // rules dropped (skipUnsupported)
};

// Nesting deeper than this (parentheses, alternatives) is refused rather than followed.
inline constexpr int kMaxNesting = 64;
// A regular expression's counted repeat may not exceed this.
inline constexpr int kMaxRepeat = 32767;

// Parses `text`, the contents of the file `fileName`, adding its rules to `catalog` and its
// errors and warnings to the catalog's lists. After a syntax error the rest of the file is not
// read; after a rule's other error the next rule is.
void parseRuleFile(std::string_view text, const std::string& fileName, RuleCatalog& catalog,
                   const ParseOptions& options);

// The smallest and largest number of bytes `node` matches (largest < 0: no bound).
int minimumWidth(const PatternNode& node);
long maximumWidth(const PatternNode& node);

}  // namespace skorvane::rules::yara

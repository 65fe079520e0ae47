// Loading rule files for the command line.
#include "app/RuleFiles.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "rules/yara/RuleCache.h"
#include "rules/yara/RuleLoad.h"

namespace skorvane::app {

namespace {

using rules::yara::Diagnostic;
using rules::yara::LoadReport;

// Starts each line written to `err` here, by print() and by the summary in checkRuleFiles().
constexpr const char* kProgram = "skorvane-scan";

void print(std::FILE* err, const Diagnostic& d, bool warning) {
    // A line number of 0 means there is no place in a file to point at, so the message stands
    // alone.
    std::string line = d.place.line > 0 ? d.text() : d.message;
    // A diagnostic at 1:1 that names no rule is taken to be about the whole file, and its position
    // is dropped: "a.yar: message".
    if (d.rule.empty() && d.place.line == 1 && d.place.column == 1 && !d.file.empty())
        line = d.file + ": " + d.message;  // the file as a whole
    if (warning && !d.rule.empty()) line += " (rule left out)";
    std::fprintf(err, "%s: %s%s\n", kProgram, warning ? "warning: " : "", line.c_str());
}

// Reads and compiles `paths`; prints what went wrong. Null when nothing may be scanned.
std::unique_ptr<rules::yara::RuleSet> compile(const std::vector<std::string>& paths,
                                              bool skipUnsupported, std::FILE* err,
                                              LoadReport& report, std::size_t& files) {
    std::vector<rules::yara::RuleSource> sources;
    std::vector<Diagnostic> errors;
    // Goes on after a path that cannot be read, so that one run reports the trouble with all of
    // them.
    for (const std::string& path : paths) rules::yara::readRulePath(path, sources, errors);
    files = sources.size();
    std::unique_ptr<rules::yara::RuleSet> set;
    // One unreadable path is enough to skip compiling: a set built from the other files would scan
    // with fewer rules than asked for.
    if (errors.empty()) {
        rules::yara::ParseOptions options;
        options.skipUnsupported = skipUnsupported;
        set = rules::yara::RuleSet::compile(sources, options, report, ruleCacheFolder());
    }
    // Read errors go in front of compile errors and into the same report, because the callers
    // judge success by report.errors alone.
    report.errors.insert(report.errors.begin(), errors.begin(), errors.end());
    for (const Diagnostic& d : report.warnings) print(err, d, true);
    for (const Diagnostic& d : report.errors) print(err, d, false);
    // Whatever compiling gave back, one error drops it: a set that is returned comes with an empty
    // error list.
    if (!report.errors.empty()) set.reset();
    return set;
}

}  // namespace

// CLI11 keeps references to the fields of `args` and fills them while parsing, so `args` must
// outlive the parse.
void addRuleOptions(CLI::App& app, RuleArgs& args) {
    const std::string group = "Rule files";
    // With extra arguments off, each --rules takes one value. Otherwise `--rules a.yar /var/www`
    // would take /var/www as a second rule file instead of the folder to scan.
    app.add_option("--rules", args.rules,
                   "Also match every page against the rules (YARA language) in\n"
                   "PATH: a rule file, or a folder whose *.yar and *.yara files\n"
                   "load in byte order of their names. Repeatable; replaces the\n"
                   "default folders /etc/skorvane/rules.d and\n"
                   "~/.config/skorvane/rules.d.\n"
                   "e.g. skorvane-scan --rules /srv/rules/bad-hosts.yar /var/www")
        ->type_name("PATH")
        ->allow_extra_args(false)
        ->group(group);
    app.add_flag("--no-default-rules", args.noDefaultRules,
                 "Load no rule files from the default folders.")
        ->group(group);
    app.add_flag("--skip-unsupported-rules", args.skipUnsupported,
                 "Leave out each rule that uses what this scanner does not\n"
                 "support (modules, external variables, other modifiers), with\n"
                 "a warning, and load the rest.\n"
                 "e.g. skorvane-scan --rules public/ --skip-unsupported-rules /srv")
        ->group(group);
    app.add_option("--check-rules", args.checkRules,
                   "Compile the rule files and folders named, say how many\n"
                   "rules and strings they hold (or every error), and exit:\n"
                   "0 when they load, 2 when not. Scans nothing.\n"
                   "e.g. skorvane-scan --check-rules rules/*.yar")
        ->type_name("PATH")
        ->group(group);
}

std::string ruleCacheFolder() {
    if (const char* dir = std::getenv("SKORVANE_CACHE_DIR")) return dir;
    return rules::yara::defaultCacheFolder();
}

bool loadRuleFiles(const RuleArgs& args, std::FILE* err,
                   std::unique_ptr<rules::yara::RuleSet>& set) {
    std::vector<std::string> paths = args.rules;
    // The default folders count only when no --rules is given; beside --rules, --no-default-rules
    // changes nothing.
    if (paths.empty() && !args.noDefaultRules) paths = rules::yara::defaultRuleFolders();
    // Cleared before the early return, so a caller never keeps a set from before the call.
    set.reset();
    if (paths.empty()) return true;
    LoadReport report;
    std::size_t files = 0;
    set = compile(paths, args.skipUnsupported, err, report, files);
    // The report decides, not the pointer: a null set is also the valid result when there is
    // nothing to match.
    if (!report.errors.empty()) return false;
    if (set && set->rules().empty()) set.reset();  // nothing to match: the scan runs as without
    return true;
}

// Uses the same compile() as a scan, so --skip-unsupported-rules counts here too. The default
// folders are not looked at.
int checkRuleFiles(const RuleArgs& args, std::FILE* out, std::FILE* err) {
    LoadReport report;
    std::size_t files = 0;
    std::unique_ptr<rules::yara::RuleSet> set =
        compile(args.checkRules, args.skipUnsupported, err, report, files);
    if (!report.errors.empty()) {
        std::fprintf(err, "%s: %zu error%s, nothing loaded\n", kProgram, report.errors.size(),
                     report.errors.size() == 1 ? "" : "s");
        return 2;
    }
    std::fprintf(out, "%zu rule file%s: %zu rules, %zu strings, %zu skipped\n", files,
                 files == 1 ? "" : "s", report.rules, report.strings, report.skipped);
    return 0;
}

}  // namespace skorvane::app

// skorvane-scan: scans folders and pages named on the command line and prints every hit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CheckedOutput.h"
#include "app/CliReport.h"
#include "app/ExitStatus.h"
#include "app/RuleFiles.h"
#include "app/ScanArgs.h"
#include "app/Signals.h"
#include "app/WarcScan.h"
#include "app/WatchCommand.h"
#include "platform/Descriptors.h"
#include "platform/FileSystem.h"
#include "platform/Priority.h"
#include "platform/Trace.h"
#include "scan/ScanRun.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitTrouble = 2;

int scan(int argc, char** argv) {
    skorvane::platform::raiseOpenFileLimit();
    std::FILE* out = skorvane::app::openCheckedOutput(STDOUT_FILENO, "skorvane-scan", kExitTrouble);
    CLI::App app{
        "Scans folder trees for web pages (*.htm, *.html) that carry known malicious scripts.\n"
        "Prints one line per hit on stdout. Exit status: 1 when anything was found, 2 when\n"
        "nothing was found and something failed, 0 otherwise.",
        "skorvane-scan"};
    std::vector<std::string> paths;
    unsigned jobs = 0;
    bool json = false;
    bool quiet = false;
    bool warc = false;
    bool debug = false;
    double readTimeout = 60;
    CLI::Option* pathOption = app.add_option(
        "PATH", paths, "Folders to scan with every folder below them, or pages to scan alone");
    app.add_option("-j,--jobs", jobs,
                   "Worker threads reading pages (default: one per usable core, at most 6; with "
                   "--warc, archives read at once, one per usable core)")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("--json", json,
                 "Print typed JSON records, one a line: each hit (\"type\":\"hit\": rule, name, "
                 "path, report), each failure (\"type\":\"failure\": path, reason, errno), and "
                 "a summary last (\"type\":\"summary\")");
    app.add_flag("-q,--quiet", quiet, "No progress line and no summary on stderr");
    app.add_option("--read-timeout", readTimeout,
                   "Seconds one open, read or listing may take: a page, folder or archive whose "
                   "file system has not answered by then (a hung network mount, a stuck FUSE file "
                   "system) fails, \"no answer from the file system in N s\", and the scan goes "
                   "on without it (after a folder, with the rest of its tree); 0 waits for ever")
        ->default_val(60)
        ->check(CLI::Range(0.0, 1e6));
    app.add_flag("--warc", warc,
                 "Every PATH is a web archive (WARC 1.0/1.1, uncompressed or gzip per record): "
                 "its HTML pages are scanned and reported by target URI; JSON hits add uri, "
                 "offset, date; e.g. skorvane-scan --warc --json --quiet crawl/*.warc.gz");
    app.add_flag("--debug", debug,
                 "Trace the scan's strategies on stderr: when pages are read ahead of the reading "
                 "threads on a cold cache and why (the same as SKORVANE_TRACE=readahead); what a "
                 "report of a slow scan needs");
    skorvane::app::DeployArgs deploy;
    skorvane::app::addDeployOptions(app, deploy);
    skorvane::app::RuleArgs ruleArgs;
    skorvane::app::addRuleOptions(app, ruleArgs);
    skorvane::app::WatchArgs watchArgs;
    skorvane::app::addWatchOptions(app, watchArgs);
    app.set_version_flag("-V,--version", std::string("skorvane-scan ") + SKORVANE_VERSION);
    app.failure_message([](const CLI::App* self, const CLI::Error& e) {
        return "skorvane-scan: " + CLI::FailureMessage::simple(self, e);
    });
    try {
        app.parse(argc, argv);
        if (!ruleArgs.checkRules.empty()) {
            if (!paths.empty() || !deploy.filesFrom.empty())
                throw CLI::ValidationError("--check-rules", "scans nothing: give it no PATH");
        } else if (paths.empty() && deploy.filesFrom.empty())
            throw CLI::RequiredError(pathOption->get_name());
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitClean : kExitTrouble;
    }
    if (const std::string problem = skorvane::app::checkWatchArgs(watchArgs, deploy, warc);
        !problem.empty()) {
        std::fprintf(stderr, "skorvane-scan: %s\n", problem.c_str());
        return kExitTrouble;
    }

    if (!ruleArgs.checkRules.empty()) {
        const int status = skorvane::app::checkRuleFiles(ruleArgs, out, stderr);
        std::fflush(out);
        return status;
    }
    if (warc) {
        const std::string_view option = skorvane::app::optionNotForArchives(deploy);
        if (!option.empty()) {
            std::fprintf(stderr,
                         "skorvane-scan: %.*s does not apply to --warc: an archive is read whole, "
                         "and its pages are records, not files\n",
                         static_cast<int>(option.size()), option.data());
            return kExitTrouble;
        }
    }
    // Rule files load whole before anything is scanned, or the run does not start.
    std::unique_ptr<skorvane::rules::yara::RuleSet> ruleSet;
    if (!skorvane::app::loadRuleFiles(ruleArgs, stderr, ruleSet)) return kExitTrouble;
    if (debug) skorvane::platform::setTracing(skorvane::platform::TraceTopic::ReadAhead, true);
    skorvane::scan::ScanOptions options;
    options.jobs = jobs;
    // Pages are read on worker threads only: this thread stays free to answer a signal, and
    // never waits in a call a stuck file system does not return from.
    options.readOffCallingThread = true;
    options.rules = ruleSet.get();
    options.readTimeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(readTimeout));
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    skorvane::app::PathList list;
    std::string problem = skorvane::app::applyDeployArgs(deploy, now, options);
    if (problem.empty() && !deploy.filesFrom.empty()) {
        problem = list.open(deploy.filesFrom, deploy.nullSeparated ? '\0' : '\n');
        if (!problem.empty()) problem = "--files-from: " + problem;
    }
    if (problem.empty() && deploy.lowPriority) {
        if (int err = skorvane::platform::lowerPriority(); err != 0)
            problem = std::string("--low-priority: ") + std::strerror(err);
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "skorvane-scan: %s\n", problem.c_str());
        return kExitTrouble;
    }

    const bool outTerminal = ::isatty(STDOUT_FILENO) == 1;
    const bool errTerminal = ::isatty(STDERR_FILENO) == 1;
    skorvane::app::CliReport report(
        out, stderr,
        {.json = json,
         .quiet = quiet,
         .progress = !quiet && errTerminal && !watchArgs.watch,
         .outTerminal = outTerminal,
         .errTerminal = errTerminal,
         .excluding = static_cast<bool>(options.walk.excluded),
         // A watch run as a service: hits go to the journal as warnings.
         .journalOut = watchArgs.watch && skorvane::app::journalStream(STDOUT_FILENO),
         .journalErr = watchArgs.watch && skorvane::app::journalStream(STDERR_FILENO)});
    if (watchArgs.watch) {
        // The folders to watch: the operands, then the list's entries.
        std::string path;
        while (list.next(path)) paths.push_back(path);
        if (!list.error().empty()) {
            std::fprintf(stderr, "skorvane-scan: --files-from: %s: %s\n", list.path().c_str(),
                         list.error().c_str());
            return kExitTrouble;
        }
        return skorvane::app::runWatch(paths, watchArgs, options, report, out);
    }
    // PATH operands first, then the list's entries, each looked at as the run comes to it.
    std::size_t operand = 0;
    // A signal stops the run as a window's close does: what was found so far is written whole.
    const skorvane::app::StopSignals signals;
    if (warc) {
        auto nextArchive = [&](std::string& path, const std::function<bool()>& waiting) {
            if (operand < paths.size()) {
                path = paths[operand++];
                return true;
            }
            return list.next(path, waiting);
        };
        skorvane::app::WarcRun run =
            skorvane::app::runWarcScan(nextArchive,
                                       {.jobs = jobs,
                                        .stopRequested = [&] { return signals.caught() != 0; },
                                        .readTimeout = options.readTimeout,
                                        .rules = ruleSet.get()},
                                       report);
        skorvane::scan::warc::ArchiveCounts& total = run.counts;
        if (!list.error().empty()) {
            report.failure(list.path(), list.error());
            ++total.failures;
        }
        int status = report.anyHit() ? kExitFound : report.anyFailure() ? kExitTrouble : kExitClean;
        if (const int signal = signals.caught()) {
            skorvane::app::reportWarcSummary(total, report, skorvane::app::signalName(signal));
            status = 128 + signal;
        } else {
            skorvane::app::reportWarcSummary(total, report);
        }
        if (run.leftBehind) skorvane::app::endNow(status);
        return status;
    }
    auto nextTarget = [&](skorvane::scan::ScanTarget& target,
                          const std::function<bool()>& waiting) {
        std::string path;
        if (operand < paths.size())
            path = paths[operand++];
        else if (!list.next(path, waiting))
            return false;
        // A folder is walked, anything else scanned alone (opening it says what is wrong): the
        // run looks at it off this thread, as it comes to it.
        target = {std::move(path), false, true};
        return true;
    };

    // Hits and failures are written out as they come and kept nowhere: no list is lent to the
    // run, so memory does not grow with what a tree holds.
    skorvane::app::StopOnSignal observer(report, signals);
    const skorvane::scan::ScanRecord record =
        skorvane::scan::runScan({}, nextTarget, options, &observer, /*keepFailures=*/false);
    if (!list.error().empty()) report.failure(list.path(), list.error());
    int status = report.anyHit() ? kExitFound : report.anyFailure() ? kExitTrouble : kExitClean;
    if (const int signal = signals.caught()) {
        report.summary(record.stats, skorvane::app::signalName(signal));
        status = 128 + signal;
    } else {
        report.summary(record.stats);
    }
    // A thread stuck in the kernel (a file system that never answered) may come back at any time
    // to what the run left behind: the program ends without tearing anything down.
    if (record.leftBehind) skorvane::app::endNow(status);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    skorvane::app::takeStatusDescriptor();
    const int status = scan(argc, argv);
    std::fflush(nullptr);
    skorvane::app::announceStatus(status);
    return status;
}

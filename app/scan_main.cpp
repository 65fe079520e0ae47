// skorvane-scan: scans folders and pages named on the command line and prints every hit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/CheckedOutput.h"
#include "app/CliReport.h"
#include "app/ScanArgs.h"
#include "app/Signals.h"
#include "app/WarcScan.h"
#include "app/WatchCommand.h"
#include "platform/Descriptors.h"
#include "platform/FileSystem.h"
#include "platform/Priority.h"
#include "scan/ScanRun.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitTrouble = 2;

// A folder as named, without the separators it may end in (the root keeps its one).
std::string folderText(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Whether `path` names a folder (a link counting as what it points to). A path too long for stat
// is opened piece by piece, as the walk opens it.
bool isFolder(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENAMETOOLONG) return false;
    skorvane::platform::UniqueFd fd(skorvane::platform::openPath(path, O_PATH));
    return fd && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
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
    CLI::Option* pathOption = app.add_option(
        "PATH", paths, "Folders to scan with every folder below them, or pages to scan alone");
    app.add_option("-j,--jobs", jobs, "Worker threads reading pages (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("--json", json,
                 "Print typed JSON records, one a line: each hit (\"type\":\"hit\": rule, name, "
                 "path, report), each failure (\"type\":\"failure\": path, reason, errno), and "
                 "a summary last (\"type\":\"summary\")");
    app.add_flag("-q,--quiet", quiet, "No progress line and no summary on stderr");
    app.add_flag("--warc", warc,
                 "Every PATH is a web archive (WARC 1.0/1.1, uncompressed or gzip per record): "
                 "its HTML pages are scanned and reported by target URI; JSON hits add uri, "
                 "offset, date; e.g. skorvane-scan --warc --json --quiet crawl/*.warc.gz");
    skorvane::app::DeployArgs deploy;
    skorvane::app::addDeployOptions(app, deploy);
    skorvane::app::WatchArgs watchArgs;
    skorvane::app::addWatchOptions(app, watchArgs);
    app.set_version_flag("-V,--version", std::string("skorvane-scan ") + SKORVANE_VERSION);
    app.failure_message([](const CLI::App* self, const CLI::Error& e) {
        return "skorvane-scan: " + CLI::FailureMessage::simple(self, e);
    });
    try {
        app.parse(argc, argv);
        if (paths.empty() && deploy.filesFrom.empty())
            throw CLI::RequiredError(pathOption->get_name());
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitClean : kExitTrouble;
    }
    if (const std::string problem = skorvane::app::checkWatchArgs(watchArgs, deploy, warc);
        !problem.empty()) {
        std::fprintf(stderr, "skorvane-scan: %s\n", problem.c_str());
        return kExitTrouble;
    }

    skorvane::scan::ScanOptions options;
    options.jobs = jobs;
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
    if (warc) {
        std::string path;
        while (list.next(path)) paths.push_back(path);
        skorvane::app::runWarcScan(paths, jobs, report);
        if (report.anyHit()) return kExitFound;
        return report.anyFailure() ? kExitTrouble : kExitClean;
    }
    // PATH operands first, then the list's entries, each looked at as the run comes to it.
    std::size_t operand = 0;
    auto nextTarget = [&](skorvane::scan::ScanTarget& target) {
        std::string path;
        if (operand < paths.size())
            path = paths[operand++];
        else if (!list.next(path))
            return false;
        if (isFolder(path))
            target = {folderText(path), true};
        else
            target = {path, false};  // a page named alone; opening it says what is wrong
        return true;
    };

    // Hits and failures are written out as they come and kept nowhere: no list is lent to the
    // run, so memory does not grow with what a tree holds. A signal stops the run as a window's
    // close does: what was found so far is written whole.
    const skorvane::app::StopSignals signals;
    skorvane::app::StopOnSignal observer(report, signals);
    const skorvane::scan::ScanRecord record =
        skorvane::scan::runScan({}, nextTarget, options, &observer, /*keepFailures=*/false);
    if (!list.error().empty()) report.failure(list.path(), list.error());
    if (const int signal = signals.caught()) {
        report.summary(record.stats, skorvane::app::signalName(signal));
        return 128 + signal;
    }
    report.summary(record.stats);

    if (report.anyHit()) return kExitFound;
    return report.anyFailure() ? kExitTrouble : kExitClean;
}

// skorvane-scan --watch: the command line's watch mode. Its options, the report of what the watch
// does (what it watches, catch-up scans, the limit on inotify watches, the summary), and
// --on-hit. The pages themselves are reported as a folder scan reports them (CliReport).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/CliReport.h"
#include "app/ScanArgs.h"
#include "scan/ScanRun.h"

namespace CLI {
class App;
}

namespace skorvane::app {

struct WatchArgs {
    bool watch = false;
    bool scanFirst = false;
    std::string onHit;            // a program; empty: none
    std::string method = "auto";  // auto, fanotify, inotify
};

// Adds --watch, --scan-first, --on-hit and --watch-with to `app`, in their group.
void addWatchOptions(CLI::App& app, WatchArgs& args);

// What is wrong with the watch's options beside the others (`warc`: --warc was given), as the
// program says it after its name; empty when nothing is.
std::string checkWatchArgs(const WatchArgs& args, const DeployArgs& deploy, bool warc);

// Watches the folders `paths` with `options` (page names, exclusions, -x, the first scan's
// choice of pages, jobs) until SIGINT, SIGTERM or SIGHUP, reporting on `report` (whose stdout
// is `out`). Returns the exit status: 128 + the signal's number; 2 when some folder could not be
// watched, or the watch could not start.
int runWatch(const std::vector<std::string>& paths, const WatchArgs& args,
             const scan::ScanOptions& options, CliReport& report, std::FILE* out);

// Whether the descriptor `fd` is the systemd journal's stream (JOURNAL_STREAM names it).
bool journalStream(int fd);

}  // namespace skorvane::app

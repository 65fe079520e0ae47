// skorvane-scan --warc: every PATH is a web archive, scanned for infected pages.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/CliReport.h"
#include "scan/warc/ArchiveScanner.h"

namespace skorvane::app {

// The archives of a run, one at a time: fills in the next path and returns true, or returns false
// once there are no more. Asked on the run's thread each time it is ready for another archive, so
// that a list of any length is never held whole. While it waits for one, it calls `waiting` at
// least every few tens of milliseconds (archives read meanwhile are reported); a false answer
// says the run is stopping, when it returns false.
using ArchiveSource = std::function<bool(std::string& path, const std::function<bool()>& waiting)>;

struct WarcRunOptions {
    unsigned jobs = 0;  // archives read at once; 0: one per core
    // Asked on the run's thread at least every few tens of milliseconds: true stops the run. What
    // was found so far is reported whole; archives not yet begun are not read.
    std::function<bool()> stopRequested;
    // How long one open or read of an archive may keep its reader waiting: past it the archive
    // fails (what it showed before stands) and the run goes on without its reader. Zero: for ever.
    std::chrono::nanoseconds readTimeout{0};
};

struct WarcRun {
    scan::warc::ArchiveCounts counts;  // of the archives read
    // A reader stuck in the kernel was left behind: the process must end without tearing down.
    bool leftBehind = false;
};

// Scans the archives `next` gives and tells `report` every hit and failure. Archives are read in
// parallel on worker threads, in the order of the ordered pass: the report comes in archive order,
// then record order, at any number of threads. The archive being reported streams its hits as
// they are found; each later archive keeps at most kHeldEvents of them until its turn (its reader
// waits meanwhile), so memory does not grow with what the archives hold. Whatever goes wrong inside
// an archive's reader is that archive's failure. Returns the counts of the archives read.
WarcRun runWarcScan(const ArchiveSource& next, const WarcRunOptions& options, CliReport& report);

// Hits and failures one archive may hold back while it waits for its turn, at most.
inline constexpr std::size_t kHeldEvents = 4096;

// The summary of a --warc run; `interruptedBy` names what ended it early, if something did.
void reportWarcSummary(const scan::warc::ArchiveCounts& total, CliReport& report,
                       std::string_view interruptedBy = {});

}  // namespace skorvane::app

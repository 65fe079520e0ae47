// The scan run: the walk that lists the chosen folder and every folder below it, and the pass
// over every page of every listed folder. Both front ends run scans through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rules/RuleTable.h"

namespace skorvane::ui {
class Form1;
}

namespace skorvane::scan {

// An item that could not be listed, opened or read, with the system's reason.
struct ScanFailure {
    std::string path;
    std::string reason;
    int errorNumber = 0;  // errno, or 0 when the reason is not a system error
};

struct ScanStats {
    std::size_t folders = 0;        // folders listed by the walk
    std::size_t files = 0;          // pages read whole and matched
    std::uint64_t bytes = 0;        // bytes of those pages
    std::size_t hits = 0;           // result-list entries
    std::size_t filesWithHits = 0;  // pages with at least one hit
    std::size_t failures = 0;       // items recorded as failures
};

// What a front end hears of a run while it goes on. Everything is called on the thread that runs
// the scan, in scan order.
class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    // An item was skipped; the run goes on.
    virtual void onFailure(const ScanFailure& /*failure*/) {}
    // A hit was appended to the result lists; `report` is its LstVir entry.
    virtual void onHit(const rules::Rule& /*rule*/, std::string_view /*fullPath*/,
                       std::string_view /*report*/) {}
    // Called a few times a second at least, also while the run waits for its workers: progress,
    // and a chance for a window to paint. `folder` is the folder being listed or read.
    virtual void onProgress(const ScanStats& /*stats*/, std::string_view /*folder*/) {}
    // Polled often; once true the run stops early and reports nothing more.
    virtual bool stopRequested() { return false; }
};

// What to scan: a folder (walked, then all its pages) or one file (scanned alone whatever its
// name).
struct ScanTarget {
    std::string path;
    bool folder = true;
};

struct ScanOptions {
    unsigned jobs = 0;  // worker threads; 0 for one per core
};

// Runs the walk and the pass over `targets` on `form`'s lists, in order: List1 gets each folder
// target and every folder below it in pre-order, File1 lists each folder's pages, and each page's
// hits are appended to the result lists. Failures are recorded in `form` and told to `observer`.
// Does not touch the buttons, pickers or pages: that is the window's side of the run.
void runScan(ui::Form1& form, const std::vector<ScanTarget>& targets, const ScanOptions& options,
             ScanObserver* observer);

}  // namespace skorvane::scan

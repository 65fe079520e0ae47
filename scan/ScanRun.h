// The scan run: the walk that lists the chosen folder and every folder below it, and the pass
// over every page of every listed folder. Both front ends run scans through here; each owns the
// lists the run works on and lends them for the run.
#pragma once

#include <string>
#include <vector>

#include "platform/FileControls.h"
#include "platform/PlainControls.h"
#include "rules/ModFind.h"
#include "scan/ScanObserver.h"

namespace skorvane::scan {

// What to scan: a folder (walked, then all its pages) or one file (scanned alone whatever its
// name).
struct ScanTarget {
    std::string path;
    bool folder = true;
};

struct ScanOptions {
    unsigned jobs = 0;  // worker threads; 0 for one per core
};

// The lists a run works on, lent by its front end: the folder list, the file list, the three
// result lists and the surface each page's path is printed on.
struct ScanLists {
    platform::ListBox& List1;
    platform::FileListBox& File1;
    rules::ResultLists results;
    platform::PrintSurface& surface;
};

// What a run leaves besides its hits: what could not be read, and its figures.
struct ScanRecord {
    std::vector<ScanFailure> failures;
    ScanStats stats;
};

// Runs the walk and the pass over `targets`, in order: List1 gets each folder target and every
// folder below it in pre-order, File1 lists each folder's pages, and each page's hits are
// appended to the result lists. Lists are appended to, not emptied first. Failures are recorded
// in the returned record and told to `observer` (which may be null) as they happen.
ScanRecord runScan(ScanLists lists, const std::vector<ScanTarget>& targets,
                   const ScanOptions& options, ScanObserver* observer);

}  // namespace skorvane::scan

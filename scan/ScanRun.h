// The scan run: the walk that lists the chosen folder and every folder below it, and the pass
// over every page of every listed folder. Both front ends run scans through here; each owns the
// lists the run works on and lends them for the run.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileControls.h"
#include "platform/PlainControls.h"
#include "rules/ModFind.h"
#include "scan/FolderWalk.h"
#include "scan/PagePass.h"
#include "scan/ScanObserver.h"

namespace skorvane::scan {

// The default deadline of one call on a page (ScanOptions::readTimeout).
inline constexpr std::chrono::nanoseconds kDefaultReadTimeout = std::chrono::seconds(60);

// Why a page failed whose file system did not answer within `deadline`.
std::string noAnswerReason(std::chrono::nanoseconds deadline);

// What to scan: a folder (walked, then all its pages) or one file (scanned alone whatever its
// name).
struct ScanTarget {
    std::string path;
    bool folder = true;
    // Decided by a look at the path when the run comes to it: a folder (named with or without the
    // separators it may end in) is walked, anything else scanned alone. `folder` is ignored then.
    bool decide = false;
};

struct ScanOptions {
    unsigned jobs = 0;  // worker threads; 0 for one per core
    // Pages are read on worker threads only, even with one job: the calling thread stays free to
    // answer (a window keeps painting whatever the size of a page).
    bool readOffCallingThread = false;
    // What the walk lists and where it goes. Its pageWanted applies to files named alone too.
    WalkOptions walk;
    // Descriptors the run may hold open at once: the walk's folders, the folders of pages queued
    // and not yet read, the pages being read. 0: what the process has free when the run starts.
    // A low bound takes fewer reading threads, and drains the pass before a new folder's pages
    // are queued, rather than fail with "Too many open files".
    std::size_t openFiles = 0;
    // Pages whose names say they are stored compressed (see compressedPageCodec) are decompressed
    // as they are read; the walk's pagePattern must list those names for a walk to find them.
    bool compressed = false;
    // When pages are opened and asked for ahead of the reading threads (see ReadAhead).
    Prefetch prefetch = Prefetch::Auto;
    // How long one open, read or look at a page may keep its reader waiting: past it the page
    // fails (noAnswerReason), the reader is left to the kernel and the scan goes on without it.
    // Zero: for ever.
    std::chrono::nanoseconds readTimeout = kDefaultReadTimeout;
};

// The lists a run works on, lent by its front end. Each may be null: what a front end does not
// keep costs nothing. List1 gets every folder walked, File1 the pages of the folder listed last,
// `results` every hit, `surface` the path of every page before it is read.
struct ScanLists {
    platform::ListBox* List1 = nullptr;
    platform::FileListBox* File1 = nullptr;
    rules::HitSink* results = nullptr;
    platform::PrintSurface* surface = nullptr;
};

// What a run leaves besides its hits: what could not be read, and its figures.
struct ScanRecord {
    std::vector<ScanFailure> failures;
    ScanStats stats;
    bool stopped = false;  // the observer asked for a stop before the run was through
    // A thread stuck in the kernel was left behind, with all it may touch: the process must end
    // without destroying what lives beyond the run (std::quick_exit or _exit after its output).
    bool leftBehind = false;
    // The most bytes asked for ahead of the reading threads at once, and the most pages held
    // open ahead of them.
    std::size_t peakPrefetchBytes = 0, peakPrefetchPages = 0;
};

// Runs the walk and the pass over `targets`, in order. Each folder target is walked in pre-order,
// and the pages of each folder are queued as soon as it is listed; results come in that order
// whatever the number of jobs. Lists are appended to, not emptied first. Failures are recorded
// in the returned record (unless `keepFailures` is false) and told to `observer` (which may be
// null) as they happen.
ScanRecord runScan(ScanLists lists, const std::vector<ScanTarget>& targets,
                   const ScanOptions& options, ScanObserver* observer, bool keepFailures = true);

// The same over targets given one at a time: `next` fills in the next target and returns true,
// or returns false once there are no more. It is called on the calling thread, each time the
// run is ready for another target, so targets may come from a stream as they are read. While it
// waits for one (a list still being written), it calls `waiting` now and then, at least every
// few tens of milliseconds: pages read meanwhile are reported, and a false answer says the run
// is stopping, when the source gives up waiting and returns false.
using TargetSource = std::function<bool(ScanTarget& target, const std::function<bool()>& waiting)>;
ScanRecord runScan(ScanLists lists, const TargetSource& next, const ScanOptions& options,
                   ScanObserver* observer, bool keepFailures = true);

}  // namespace skorvane::scan

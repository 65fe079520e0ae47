// What a front end hears of a scan run while it goes on: the sink of the run.
//
// Contract: every call comes on the thread that called runScan, in scan order (a folder's pages
// in the order they were listed, failures where the item stands in that order), never two at a
// time. A call may take its time (a window paints, a terminal writes); the workers keep reading
// meanwhile, up to the pass's read-ahead bound. Strings passed in live only for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/RuleTable.h"
#include "rules/yara/RuleSet.h"

namespace skorvane::scan {

// An item that could not be listed, opened or read, with the reason.
struct ScanFailure {
    std::string path;
    std::string reason;   // the system's text where there is a system error
    int errorNumber = 0;  // errno, or 0 when the reason is not a system error
};

struct ScanStats {
    std::size_t folders = 0;        // folders listed by the walk
    std::size_t files = 0;          // pages read whole and matched
    std::uint64_t bytes = 0;        // bytes of those pages
    std::size_t hits = 0;           // result-list entries
    std::size_t filesWithHits = 0;  // pages with at least one hit
    std::size_t failures = 0;       // items recorded as failures
    std::size_t excluded = 0;       // entries left out by the walk's exclusions
};

class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    // An item was skipped; the run goes on.
    virtual void onFailure(const ScanFailure& /*failure*/) {}
    // A hit was appended to the result lists; `report` is its LstVir entry.
    virtual void onHit(const rules::Rule& /*rule*/, std::string_view /*fullPath*/,
                       std::string_view /*report*/) {}
    // A rule of a rule file matched the page (after the page's built-in hits, in load order);
    // `rule` indexes set.rules(), `report` is its report line.
    virtual void onRuleHit(const rules::yara::RuleSet& /*set*/, std::size_t /*rule*/,
                           std::string_view /*fullPath*/, std::string_view /*report*/) {}
    // Called a few times a second at least, also while the run waits for its workers: progress,
    // and a chance for a window to paint. `folder` is the folder being listed or read.
    virtual void onProgress(const ScanStats& /*stats*/, std::string_view /*folder*/) {}
    // Polled often; once true the run stops early: pages not yet read are not reported, and
    // nothing more is told but a last onProgress.
    virtual bool stopRequested() { return false; }
};

}  // namespace skorvane::scan

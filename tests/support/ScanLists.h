// The lists a scan run works on, owned by a test as a front end owns them, and one call that runs
// a scan on them.
#pragma once

#include <string>
#include <vector>

#include "platform/FileControls.h"
#include "platform/PlainControls.h"
#include "scan/ScanRun.h"

namespace skorvane::test {

struct RunLists {
    platform::ListBox List1, LstVir, LstPath, LstVirName;
    platform::FileListBox File1;
    platform::PrintSurface surface;

    scan::ScanRecord scan(const std::vector<scan::ScanTarget>& targets, unsigned jobs = 0,
                          scan::ScanObserver* observer = nullptr) {
        scan::ScanOptions options;
        options.jobs = jobs;
        return scan(targets, options, observer);
    }

    scan::ScanRecord scan(const std::vector<scan::ScanTarget>& targets,
                          const scan::ScanOptions& options,
                          scan::ScanObserver* observer = nullptr) {
        rules::ResultLists results(LstVir, LstPath, LstVirName);
        return scan::runScan({&List1, &File1, &results, &surface}, targets, options, observer);
    }
};

}  // namespace skorvane::test

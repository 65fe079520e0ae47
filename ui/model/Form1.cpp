// The main window's model and its two event handlers.
#include "ui/model/Form1.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/RuntimeError.h"

namespace skorvane::ui {

Form1::Form1()
    : SSTab1(std::vector<std::string>(kPageCaptions.begin(), kPageCaptions.end())),
      Cmd1(std::string(kStartCaption)) {
    for (auto line : kReadMe) LstReadMe.AddItem(std::string(line));
}

scan::ScanOptions Form1::windowScanOptions() {
    scan::ScanOptions options;
    options.readOffCallingThread = true;
    options.walk.oneFileSystem = true;
    return options;
}

void Form1::loadStartFolder() {
    Drive1.Refresh();
    std::vector<std::string> candidates;
    if (char* here = ::getcwd(nullptr, 0)) {  // fails once the folder is gone
        candidates.emplace_back(here);
        ::free(here);
    }
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        candidates.emplace_back(home);
    candidates.emplace_back("/");
    for (const auto& folder : candidates) {
        try {
            Dir1.Path(folder);
            break;
        } catch (const platform::RuntimeError&) {
            // the next one
        }
    }
    Drive1.Drive(Dir1.Path());
}

std::optional<scan::ScanFailure> Form1::Drive1_Change() {
    std::string drive = Drive1.Drive();
    try {
        Dir1.Path(drive);
        return std::nullopt;
    } catch (const platform::RuntimeError& e) {
        Drive1.Drive(Dir1.Path());
        return scan::ScanFailure{drive, e.reason(), e.errorNumber()};
    }
}

void Form1::Cmd1_Click() { scan({{Dir1.Path(), true}}); }

void Form1::scan(const std::vector<scan::ScanTarget>& targets) {
    if (running_) return;  // no second run while one goes on
    List1.Clear();
    LstVir.Clear();
    LstKY.Clear();
    LstPath.Clear();
    LstVirName.Clear();
    running_ = true;
    Cmd1.Enabled(false);
    Dir1.Enabled(false);
    Drive1.Enabled(false);
    Cmd1.Caption(std::string(kBusyCaption));

    scanned = targets;
    failures.clear();
    stats = scan::ScanStats{};
    stopped = false;
    const auto started = std::chrono::steady_clock::now();
    try {
        scan::ScanRecord record =
            scan::runScan({&List1, &File1, &hits, &surface_}, targets, options, observer);
        failures = sortFailures(std::move(record.failures), List1, File1);
        stats = record.stats;
        stopped = record.stopped;
    } catch (const std::exception& e) {
        // Nothing a run meets on disk ends up here; this is the last guard that the window comes
        // back to Idle with what was found so far.
        RunFailure failure{{"", e.what(), 0}};
        failures.push_back(failure);
        ++stats.failures;
        if (observer) observer->onFailure(failure);
    }

    elapsed = std::chrono::steady_clock::now() - started;

    SSTab1.Tab(kPageVirus);
    Cmd1.Caption(std::string(kStartCaption));
    Cmd1.Enabled(true);
    Dir1.Enabled(true);
    Drive1.Enabled(true);
    running_ = false;
}

}  // namespace skorvane::ui

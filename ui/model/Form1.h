// The main window's model: every control of the window with its state, the drive-to-folder
// link and the start button's scan run, with the Idle and Running states. Qt-free: the window's
// views follow these controls. The run borrows the window's lists for the scan.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileControls.h"
#include "platform/PlainControls.h"
#include "scan/ScanRun.h"
#include "ui/model/HitList.h"
#include "ui/model/Layout.h"
#include "ui/model/RunTexts.h"

namespace skorvane::ui {

class Form1 {
public:
    Form1();

    platform::TabControl SSTab1;
    platform::ListBox LstReadMe;
    platform::DriveListBox Drive1;
    platform::DirListBox Dir1;
    platform::CommandButton Cmd1;
    // The hits of the last run; LstVir, LstPath and LstVirName show its three columns.
    HitList hits;
    HitColumn LstVir{hits, HitColumn::Report};
    HitColumn LstPath{hits, HitColumn::Path};
    HitColumn LstVirName{hits, HitColumn::Name};
    platform::ListBox LstKY;
    platform::ListBox List1;
    platform::FileListBox File1;

    // The window's own surface, beneath the tab control: the run prints each page's path on it.
    void Print(const std::string& line) { surface_.Print(line); }
    const platform::PrintSurface& surface() const { return surface_; }

    // Opens the pickers on the program's current folder and the drive that holds it; when that
    // folder cannot be opened (it is gone), on the user's home folder ($HOME), else on "/".
    void loadStartFolder();

    // The drive-to-folder link: writes Drive1's drive to Dir1's Path. When the folder list cannot
    // open the drive, nothing changes, Drive1 goes back to the drive of Dir1's folder, and the
    // failure is returned for the window to show.
    std::optional<scan::ScanFailure> Drive1_Change();

    // The scan run from Dir1's folder.
    void Cmd1_Click();
    // The scan run over the given targets, in order (the command line names folders and files).
    void scan(const std::vector<scan::ScanTarget>& targets);

    bool running() const { return running_; }

    // Who hears the run as it goes (none by default), and how the run goes. A window's run reads
    // its pages off the window's thread, whatever the number of cores, and stays on the file
    // system (the drive) of the folder where it starts.
    scan::ScanObserver* observer = nullptr;
    scan::ScanOptions options = windowScanOptions();
    static scan::ScanOptions windowScanOptions();

    // The last run's record: what it scanned, what could not be read (folders first), its
    // figures, whether it was stopped before it was through, and how long it took.
    std::vector<scan::ScanTarget> scanned;
    std::vector<RunFailure> failures;
    scan::ScanStats stats;
    bool stopped = false;
    std::chrono::steady_clock::duration elapsed{};

private:
    platform::PrintSurface surface_;
    bool running_ = false;
};

}  // namespace skorvane::ui

// The main window's model: every control of the window with its state, the drive-to-folder
// link and the start button's scan run, with the Idle and Running states. Qt-free: the window's
// views follow these controls. The run borrows the window's lists for the scan.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/FileControls.h"
#include "platform/PlainControls.h"
#include "scan/ScanRun.h"
#include "ui/model/Layout.h"

namespace skorvane::ui {

class Form1 {
public:
    Form1();

    platform::TabControl SSTab1;
    platform::ListBox LstReadMe;
    platform::DriveListBox Drive1;
    platform::DirListBox Dir1;
    platform::CommandButton Cmd1;
    platform::ListBox LstVir;
    platform::ListBox LstPath;
    platform::ListBox LstVirName;
    platform::ListBox LstKY;
    platform::ListBox List1;
    platform::FileListBox File1;

    // The window's own surface, beneath the tab control: the run prints each page's path on it.
    void Print(const std::string& line) { surface_.Print(line); }
    const platform::PrintSurface& surface() const { return surface_; }

    // Opens the pickers on the program's current folder and the drive that holds it.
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

    // Who hears the run as it goes (none by default), and how many worker threads it uses.
    scan::ScanObserver* observer = nullptr;
    scan::ScanOptions options;

    // The last run's record: what could not be read, and its figures.
    std::vector<scan::ScanFailure> failures;
    scan::ScanStats stats;

private:
    platform::PrintSurface surface_;
    bool running_ = false;
};

}  // namespace skorvane::ui

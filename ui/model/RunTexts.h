// What the window says of a finished run besides its hits, in Chinese: each item that could not
// be read with its kind (a folder that could not be listed hides every page below it), its reason
// in words and the system's own text for searching; and the run's summary in forms of several
// lengths, so that a narrow status line shows a shorter form whole rather than cut a figure.
// Plain data, no Qt: texts are UTF-8, paths are given as the caller shows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/FileControls.h"
#include "platform/PlainControls.h"
#include "scan/ScanObserver.h"

namespace skorvane::ui {

enum class FailureKind {
    Folder,  // could not be opened or listed: nothing below it was scanned
    Page,    // a page that could not be opened or read whole
    Item,    // an entry whose kind could not be told, or no item at all
};

struct RunFailure : scan::ScanFailure {
    FailureKind kind = FailureKind::Item;
};

// The failures of a run, folders first, each kind in the order the run met it. A failure is a
// folder's when its path is one of the folders the run walked (`folders`, its List1), a page's
// when its name is a page's name (`pages`, its File1).
std::vector<RunFailure> sortFailures(std::vector<scan::ScanFailure> failures,
                                     const platform::ListBox& folders,
                                     const platform::FileListBox& pages);

// "文件夹", "网页" or "项目".
std::string_view kindWord(FailureKind kind);

// What an unreadable folder means for the scan.
inline constexpr std::string_view kFolderNotScanned = "此文件夹及其下的网页未扫描";

// The reason in Chinese: by the error number, or by the text the scan gives a failure that has
// no system error; the system's text itself when the reason is none of those.
std::string failureReason(const scan::ScanFailure& failure);

// The system's text, to search for: "EACCES: Permission denied" (the error's name, then its
// text), or the reason as the scan gave it when there is no error number.
std::string systemReason(const scan::ScanFailure& failure);

// What is wrong with a failed item: its reason, "；此文件夹及其下的网页未扫描" after a folder's,
// and with `withSystemText` " [<system text>]" at the end when that says more than the reason.
std::string failureText(const RunFailure& failure, bool withSystemText);

// One line for a failure: "<kind> <path>：" and its failureText. `path` is the failure's path as
// the caller shows it; a failure without a path names only its kind.
std::string failureLine(const RunFailure& failure, std::string_view path, bool withSystemText);

// The first line of the failure box: "有 1 个文件夹、2 个网页无法读取：".
std::string failureHeading(const std::vector<RunFailure>& failures);

// The run's summary, longest form first: "扫描完成：3 个网页，发现病毒 2 处（2 个网页），0 项
// 无法读取，用时 0.5 秒", then shorter wordings that keep every count, the time given up by the
// last two ("网页3，病毒2处/2页，无法读取0" at the shortest). A folder tree without pages says so
// instead of counting no pages; a stopped run says it was stopped in every form.
std::vector<std::string> summaryForms(const scan::ScanStats& stats, bool stopped, double seconds);

// "0.5 秒", "2 分 05 秒".
std::string durationText(double seconds);

}  // namespace skorvane::ui

// What the command line prints while a scan runs: hits on stdout (report lines or JSON lines),
// failures, a live progress line and a summary on stderr.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "scan/ScanObserver.h"

namespace skorvane::app {

struct CliReportOptions {
    bool json = false;
    bool quiet = false;      // no progress line, no summary
    bool progress = false;   // draw a live progress line (stderr is a terminal)
    bool excluding = false;  // exclusions are in force: the summary says how much they left out
};

class CliReport : public scan::ScanObserver {
public:
    CliReport(std::FILE* out, std::FILE* err, CliReportOptions options);

    void onFailure(const scan::ScanFailure& failure) override;
    void onHit(const rules::Rule& rule, std::string_view fullPath,
               std::string_view report) override;
    void onProgress(const scan::ScanStats& stats, std::string_view folder) override;

    // Reports a failure found before any scan (bad arguments, a missing PATH).
    void failure(std::string_view path, std::string_view reason);
    // Clears the progress line and writes the summary (unless quiet).
    void summary(const scan::ScanStats& stats);

    bool anyHit() const { return hits_ > 0; }
    bool anyFailure() const { return failures_ > 0; }

    // One JSON object for a hit; a path that is not valid UTF-8 is shown with U+FFFD in "path" and
    // "report" and given exactly, byte for byte, as hexadecimal in "path_hex".
    static std::string jsonLine(const rules::Rule& rule, std::string_view fullPath,
                                std::string_view report);

private:
    void clearProgress();

    std::FILE* out_;
    std::FILE* err_;
    CliReportOptions options_;
    std::size_t hits_ = 0;
    std::size_t failures_ = 0;
    bool progressShown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

// "1.5 MiB" and the like.
std::string humanBytes(std::uint64_t bytes);

}  // namespace skorvane::app

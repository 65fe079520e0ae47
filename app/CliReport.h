// What the command line prints while a scan runs: hits on stdout (report lines or JSON lines),
// failures, a live progress line and a summary on stderr. In JSON mode every line on stdout is a
// typed record: each hit ("type":"hit"), each failure ("type":"failure", in the order of the
// failure lines on stderr, which stay) and, last, the summary ("type":"summary", also when quiet).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "scan/ScanObserver.h"

namespace skorvane::app {

struct CliReportOptions {
    bool json = false;
    bool quiet = false;     // no progress line, no summary
    bool progress = false;  // draw a live progress line (stderr is a terminal)
    // stdout, stderr is a terminal: names that hold control characters are shown quoted there
    // (see TerminalText.h), not written byte for byte; JSON lines stay exact.
    bool outTerminal = false;
    bool errTerminal = false;
    bool excluding = false;  // exclusions are in force: the summary says how much they left out
    // stdout, stderr is the systemd journal: each line starts with its priority as the journal
    // reads it ("<4>" warning for hits, "<3>" error for failures, "<5>" notice for the rest).
    bool journalOut = false;
    bool journalErr = false;
};

class CliReport : public scan::ScanObserver {
public:
    CliReport(std::FILE* out, std::FILE* err, CliReportOptions options);

    void onFailure(const scan::ScanFailure& failure) override;
    void onHit(const rules::Rule& rule, std::string_view fullPath,
               std::string_view report) override;
    void onRuleHit(const rules::yara::RuleSet& set, std::size_t rule, std::string_view fullPath,
                   std::string_view report) override;
    void onProgress(const scan::ScanStats& stats, std::string_view folder) override;

    // Reports a failure: a line on stderr and, in JSON mode, a failure record on stdout.
    // `errorNumber` is errno, or 0 when the reason is no system error; `offset` says where in the
    // file the failure is (a record of a web archive).
    void failure(std::string_view path, std::string_view reason, int errorNumber = 0,
                 std::optional<std::uint64_t> offset = {});
    // Reports a hit of a run other than the tree scan: the report line, or in JSON mode `record`
    // with "type":"hit" added.
    void hit(std::string_view report, nlohmann::json record);
    // Clears the progress line and writes the summary: on stderr unless quiet, and in JSON mode
    // as the last record on stdout. `interruptedBy` names what ended the scan early, if something
    // did.
    void summary(const scan::ScanStats& stats, std::string_view interruptedBy = {});
    // The same for a run other than the tree scan: `line` goes to stderr unless quiet (after the
    // program's name), `record` gets "type":"summary" and "seconds" and goes to stdout in JSON
    // mode.
    void summary(std::string_view line, nlohmann::json record);
    // Reports what a run other than the tree scan has to say besides hits and failures (what a
    // watch watches, a catch-up scan): `line` goes to stderr unless quiet (after the program's
    // name), `record` (with its "type") to stdout in JSON mode, also when quiet.
    void note(std::string_view line, const nlohmann::json& record);
    // Seconds since the report was made.
    double seconds() const;

    bool anyHit() const { return hits_ > 0; }
    bool anyFailure() const { return failures_ > 0; }
    std::size_t failureCount() const { return failures_; }

    // The fields of a rule file's hit: "source":"rules", the rule file, the rule's name, its
    // tags and its meta (an object; of a key given twice, the first value).
    static nlohmann::json ruleHitRecord(const rules::yara::RuleSet& set, std::size_t rule);
    // One JSON object for a hit ("source":"builtin"); a path that is not valid UTF-8 is shown with
    // U+FFFD in "path" and "report" and given exactly, byte for byte, as hexadecimal in "path_hex".
    static std::string jsonLine(const rules::Rule& rule, std::string_view fullPath,
                                std::string_view report);
    // `record` as one line of JSON. Text that is not valid UTF-8 is shown with U+FFFD, and the
    // exact bytes of "path" (and "uri") are added as hexadecimal in "path_hex" ("uri_hex").
    static std::string jsonText(nlohmann::json record);

private:
    // The journal's priority prefix, where the stream is the journal.
    void priority(std::FILE* stream, int level);
    void clearProgress();
    // Writes a hit's report line (a terminal gets a path with control characters quoted).
    void writeReportLine(std::string_view fullPath, std::string_view report);
    void writeRecord(nlohmann::json record);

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

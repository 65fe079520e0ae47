// The watch mode of the command line.
#include "app/WatchCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "app/ExitStatus.h"
#include "app/HitProgram.h"
#include "app/Signals.h"
#include "rules/yara/RuleSet.h"
#include "scan/watch/Watch.h"

namespace skorvane::app {

namespace {

// Returned when the watch cannot be prepared, when some folder went unwatched, and when the watch
// ends without a signal.
constexpr int kExitTrouble = 2;
// How long --on-hit programs still running (or waiting) get once the watch ends.
constexpr std::chrono::seconds kOnHitGrace{10};

// "2024-05-01T12:00:00.123Z", or with `text` "2024-05-01 12:00:00 UTC".
std::string utc(const timespec& time, bool text) {
    std::tm parts{};
    ::gmtime_r(&time.tv_sec, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, text ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%dT%H:%M:%S", &parts);
    std::string out = buffer;
    if (text) return out + " UTC";
    // The division cuts the nanoseconds down to whole milliseconds and %03 keeps the leading
    // zeros: 5,000,000 ns gives ".005Z". The buffer is free to be used again, as `out` holds its
    // own copy.
    std::snprintf(buffer, sizeof buffer, ".%03ldZ", time.tv_nsec / 1'000'000);
    return out + buffer;
}

// A limit on inotify watches that would hold what the watch met, rounded up.
long suggestedLimit(long limit, std::size_t unwatched) {
    // A negative limit counts as 0. A quarter is added as headroom: limit 8192 with 1000 folders
    // unwatched gives 9192 * 5 / 4 = 11490.
    const long wanted = (std::max(limit, 0L) + static_cast<long>(unwatched)) * 5 / 4;
    // Goes up to the next multiple of 65536, so 11490 becomes 65536; a value already on a multiple
    // still moves up by a whole step, 65536 to 131072.
    return (wanted / 65536 + 1) * 65536;
}

// What the watch tells the command line: pages as a folder scan reports them, the rest as notes.
class WatchReport : public scan::watch::WatchObserver {
public:
    // `program` is null when no --on-hit was given, so each use of it checks first. Nothing passed
    // in is owned: all of it has to outlive this observer.
    WatchReport(CliReport& report, std::FILE* out, const StopSignals& signals, HitProgram* program)
        : report_(report), out_(out), signals_(signals), program_(program) {}

    void onFailure(const scan::ScanFailure& failure) override { report_.onFailure(failure); }
    // The hit is reported before the program gets it. The program receives the JSON record as one
    // line ended by a newline, whatever form the report itself takes.
    void onHit(const rules::Rule& rule, std::string_view fullPath, std::string_view line) override {
        report_.onHit(rule, fullPath, line);
        if (program_)
            program_->hit(std::string(fullPath), CliReport::jsonLine(rule, fullPath, line) + "\n");
    }
    void onRuleHit(const rules::yara::RuleSet& set, std::size_t rule, std::string_view fullPath,
                   std::string_view line) override {
        report_.onRuleHit(set, rule, fullPath, line);
        if (program_) {
            // ruleHitRecord starts the record from the set and the rule's index; what belongs to
            // this one hit, its path and report line, is added here before it is turned into text.
            nlohmann::json record = CliReport::ruleHitRecord(set, rule);
            record["type"] = "hit";
            record["path"] = fullPath;
            record["report"] = line;
            program_->hit(std::string(fullPath), CliReport::jsonText(std::move(record)) + "\n");
        }
    }
    // After each round of reports: they go out now, not when a buffer fills.
    void onProgress(const scan::ScanStats&, std::string_view) override {
        // Comes before the flush, so that anything the programs' failures add to the stream goes
        // out in the same round.
        programFailures();
        std::fflush(out_);
    }
    // The signal handler only records the signal; the watch ends because it asks here.
    bool stopRequested() override { return signals_.caught() != 0; }

    // Builds the note's text and its JSON record side by side. With 2 file systems and 3 folders
    // the text reads "2 file systems marked whole (fanotify), 3 folders, a watch each (inotify)"
    // and the method is "fanotify+inotify".
    void onWatching(const scan::watch::TreeWatch& tree) override {
        std::string line = "watching " + tree.path + ": ";
        std::string method;
        if (tree.fileSystems > 0) {
            line += tree.fileSystems == 1 ? std::string("its file system marked whole (fanotify)")
                                          : std::to_string(tree.fileSystems) +
                                                " file systems marked whole (fanotify)";
            method = "fanotify";
        }
        // With no file system marked, the folder count is given even when it is 0, so that
        // `method` is never left empty.
        if (tree.folders > 0 || tree.fileSystems == 0) {
            if (tree.fileSystems > 0) line += ", ";
            line += std::to_string(tree.folders) + " folders, a watch each (inotify)";
            method += method.empty() ? "inotify" : "+inotify";
        }
        if (tree.unwatched > 0)
            line += ", " + std::to_string(tree.unwatched) + " folders not watched";
        if (!tree.fanotifyRefused.empty()) line += " [" + tree.fanotifyRefused + "]";
        nlohmann::json record = {{"type", "watching"},      {"path", tree.path},
                                 {"method", method},        {"file_systems", tree.fileSystems},
                                 {"folders", tree.folders}, {"unwatched", tree.unwatched}};
        // The field is present only when there is a reason to give, so a reader of the records
        // must not count on it.
        if (!tree.fanotifyRefused.empty()) record["fanotify_refused"] = tree.fanotifyRefused;
        report_.note(line, record);
    }
    void onWatchLimit(std::size_t unwatched, long limit, const std::string& setting) override {
        const long suggested = suggestedLimit(limit, unwatched);
        std::string line = std::to_string(unwatched) +
                           " folders are not watched: the limit on inotify watches per user";
        // A negative limit is no usable number, so the text leaves out the setting's current
        // value; the record carries it as it came.
        if (limit >= 0) line += " (" + setting + " = " + std::to_string(limit) + ")";
        line += " is reached; raise it, e.g. sysctl " + setting + "=" + std::to_string(suggested) +
                " (and in /etc/sysctl.d/ to keep it), then start the watch again";
        report_.note(line, {{"type", "watch-limit"},
                            {"unwatched", unwatched},
                            {"limit", limit},
                            {"suggested", suggested},
                            {"sysctl", setting}});
    }
    // The same moment is written two ways: whole seconds with "UTC" for a person, ISO form with
    // milliseconds for the record.
    void onCatchUp(std::string_view path, const timespec& since, std::string_view why) override {
        report_.note(
            std::string(path) + ": scanning again the pages changed since " + utc(since, true) +
                " (" + std::string(why) + ")",
            {{"type", "catch-up"}, {"path", path}, {"since", utc(since, false)}, {"reason", why}});
    }
    void onFirstScanDone(std::string_view path) override {
        report_.note("first scan of " + std::string(path) + " done",
                     {{"type", "first-scan-done"}, {"path", path}});
    }

    // Run after each round of reports, and once more by runWatch when the programs are finished,
    // since one may fail after the last round.
    void programFailures() {
        if (!program_) return;
        for (const HitProgram::Failure& failure : program_->failures())
            report_.failure(failure.path, failure.reason, failure.errorNumber);
    }

private:
    CliReport& report_;
    std::FILE* out_;
    const StopSignals& signals_;
    HitProgram* program_;
};

}  // namespace

// The options are bound to the fields of `args`, which CLI11 fills in while parsing, so `args`
// must still exist then.
void addWatchOptions(CLI::App& app, WatchArgs& args) {
    const std::string group = "Watching";
    app.add_flag("--watch", args.watch,
                 "Watch the folders PATH and scan each page the moment it is\n"
                 "written (closed after writing), renamed or linked in, or\n"
                 "brought in by a folder moved in, until SIGINT or SIGTERM.\n"
                 "Hits and failures are reported as they come, the summary at\n"
                 "the end; exit status 128 + the signal's number, or 2 when\n"
                 "some folder could not be watched.\n"
                 "e.g. skorvane-scan --watch --exclude cache/ /var/www")
        ->group(group);
    app.add_flag("--scan-first", args.scanFirst,
                 "With --watch: scan every page once first (those changed\n"
                 "within AGE with --changed-within), with no gap in which a\n"
                 "write could be missed.\n"
                 "e.g. skorvane-scan --watch --scan-first /var/www")
        ->group(group);
    app.add_option("--on-hit", args.onHit,
                   "With --watch: run PROGRAM (no shell) for each hit, with the\n"
                   "hit's JSON record on its standard input; at most 4 at a\n"
                   "time, each for 60 s at most; its failures are reported.\n"
                   "e.g. --on-hit /usr/libexec/skorvane/mail-hit")
        ->type_name("PROGRAM")
        ->group(group);
    app.add_option("--watch-with", args.method,
                   "With --watch: fanotify (whole file systems; needs\n"
                   "CAP_SYS_ADMIN), inotify (a watch per folder) or auto:\n"
                   "fanotify where it may be used, inotify elsewhere.\n"
                   "e.g. --watch-with inotify")
        ->type_name("METHOD")
        ->check(CLI::IsMember({"auto", "fanotify", "inotify"}))
        ->group(group);
}

// Returns the message for the first conflict found, or an empty string when the arguments go
// together. The checks below the first block apply only with --watch.
std::string checkWatchArgs(const WatchArgs& args, const DeployArgs& deploy, bool warc) {
    if (!args.watch) {
        if (args.scanFirst) return "--scan-first: needs --watch";
        if (!args.onHit.empty()) return "--on-hit: needs --watch";
        // Compares with the default, so "--watch-with auto" without --watch passes: it can't be
        // told from the option not being given.
        if (args.method != "auto") return "--watch-with: needs --watch";
        return {};
    }
    if (warc) return "--watch: not with --warc";
    if (!args.scanFirst && (!deploy.changedWithin.empty() || !deploy.newer.empty()))
        return "--watch: --changed-within and --newer choose the pages of --scan-first only";
    // The program is checked before the watch starts, so that a bad one shows up at once and not
    // at the first hit.
    if (!args.onHit.empty())
        if (std::string problem = HitProgram::check(args.onHit); !problem.empty())
            return "--on-hit: " + problem;
    return {};
}

// systemd sets JOURNAL_STREAM to the device and inode of the stream it connected, as in "9:31337".
// The variable is inherited even where the output has since been redirected, so its presence
// proves nothing: both numbers must match what `fd` refers to now. A value that does not parse as
// two numbers, or a failing fstat, gives false.
bool journalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    std::uintmax_t device = 0, inode = 0;
    if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Runs the watch to its end and returns the exit status. The order of the locals matters:
// `signals` and `program` are declared before the observer that refers to them, so they are
// destroyed after it.
int runWatch(const std::vector<std::string>& paths, const WatchArgs& args,
             const scan::ScanOptions& options, CliReport& report, std::FILE* out) {
    scan::watch::WatchOptions watchOptions;
    watchOptions.scan = options;
    watchOptions.scanFirst = args.scanFirst;
    // Anything other than the two named methods means auto; the option's own check lets no other
    // word through.
    watchOptions.method = args.method == "fanotify"  ? scan::watch::Method::Fanotify
                          : args.method == "inotify" ? scan::watch::Method::Inotify
                                                     : scan::watch::Method::Auto;
    // A page still being written is told by a read lease taken and given back at once; should a
    // writer open the page meanwhile, the signal that says so is of no use here.
    ::signal(SIGIO, SIG_IGN);
    // In place before prepare(), so that a signal arriving during the preparation is recorded and
    // stops the watch when it first asks. The former handlers come back when this goes out of
    // scope.
    const StopSignals signals;
    scan::watch::Watch watch(paths, watchOptions);
    // Nothing has been watched yet, so this way out writes to standard error and gives no summary.
    if (const std::string problem = watch.prepare(); !problem.empty()) {
        std::fprintf(stderr, "skorvane-scan: --watch: %s\n", problem.c_str());
        return kExitTrouble;
    }
    std::unique_ptr<HitProgram> program;
    if (!args.onHit.empty()) program = std::make_unique<HitProgram>(args.onHit);
    WatchReport observer(report, out, signals, program.get());
    const scan::watch::WatchStats stats = watch.run(observer);
    if (program) {
        // The programs still running get their grace period first and their failures are collected
        // after it, both before the summary, so that its failure count can include them.
        program->finish(kOnHitGrace);
        observer.programFailures();
    }

    // Read once, after the programs are done, so that the text, the record and the exit status all
    // name the same signal.
    const int signal = signals.caught();
    char line[320];
    // The failure count comes from the report and not from the scan's figures, because the report
    // is also told of the --on-hit programs' failures.
    std::snprintf(line, sizeof line,
                  "%zu pages scanned (%s), %zu hits in %zu files, %zu failures, %zu overflows, "
                  "%zu catch-up scans",
                  stats.scan.files, humanBytes(stats.scan.bytes).c_str(), stats.scan.hits,
                  stats.scan.filesWithHits, report.failureCount(), stats.overflows, stats.catchUps);
    std::string text = "watch ended";
    if (signal != 0) text += " by " + std::string(signalName(signal));
    text += ": ";
    text += line;
    if (stats.unwatched > 0)
        text += ", " + std::to_string(stats.unwatched) + " folders not watched";
    nlohmann::json record = {
        {"files", stats.scan.files},         {"bytes", stats.scan.bytes},
        {"hits", stats.scan.hits},           {"files_with_hits", stats.scan.filesWithHits},
        {"failures", report.failureCount()}, {"overflows", stats.overflows},
        {"catch_ups", stats.catchUps},       {"folders", stats.scan.folders},
        {"unwatched", stats.unwatched}};
    // "interrupted" is there only when a signal ended the watch.
    if (signal != 0) record["interrupted"] = std::string(signalName(signal));
    report.summary(text, std::move(record));
    // Has to come before endNow, which ends the program without the usual teardown and so can't be
    // relied on to write out what is still buffered.
    std::fflush(out);
    // Unwatched folders outweigh the signal: SIGTERM (15) gives 128 + 15 = 143 when every folder
    // was watched, but 2 when some were not.
    const int status = stats.unwatched > 0 ? kExitTrouble
                       : signal != 0       ? 128 + signal
                                           : kExitTrouble;
    // A thread stuck in the kernel (a file system that never answered) may come back at any time
    // to what the watch left behind: the program ends without tearing anything down.
    if (stats.leftBehind) endNow(status);
    return status;
}

}  // namespace skorvane::app

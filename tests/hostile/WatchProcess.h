// skorvane-scan --watch as a child process whose output a test reads line by line as it comes,
// waiting for a line with a deadline (never a sleep), optionally as the unprivileged user nobody
// in a user namespace of its own whose limit on inotify watches the test sets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace skorvane::hostile {

struct WatchRunOptions {
    // Run as nobody (when the test runs as root).
    bool unprivileged = false;
    // With `unprivileged`: the limit on inotify watches of a user namespace the scanner runs in
    // (the system's own setting is left alone). 0: no namespace.
    long inotifyLimit = 0;
    // More environment, "NAME=value".
    std::vector<std::string> environment = {};
    // Standard output goes to this file instead of a pipe the test reads (such as /dev/full).
    std::string stdoutPath = {};
    // JOURNAL_STREAM names the stdout pipe, as systemd names the journal's stream.
    bool journalStdout = false;
    // The watchdog: the child is killed once this has passed.
    std::chrono::seconds limit{120};
};

class WatchProcess {
public:
    using Match = std::function<bool(const std::string& line)>;

    WatchProcess(const std::vector<std::string>& args, WatchRunOptions options = {});
    ~WatchProcess();
    WatchProcess(const WatchProcess&) = delete;
    WatchProcess& operator=(const WatchProcess&) = delete;

    // Waits until a line of stdout (stderr) that `match` holds for has come, for `limit` at most;
    // false when it did not, or the child ended first.
    bool waitOut(const Match& match, std::chrono::seconds limit = std::chrono::seconds(30));
    bool waitErr(const Match& match, std::chrono::seconds limit = std::chrono::seconds(30));
    // The same, for a line that holds `text`.
    bool waitOut(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));
    bool waitErr(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30));

    void signal(int signal);
    // Reads what is left and waits for the child's end (killing it at the watchdog's limit).
    // The exit status, or -1 when it did not exit normally.
    int finish();

    // The lines so far.
    const std::vector<std::string>& out() const { return out_; }
    const std::vector<std::string>& err() const { return err_; }
    bool hung() const { return hung_; }
    // The descriptor of the read end of stdout's pipe (-1 when stdout is a file).
    int stdoutPipe() const { return outFd_; }

private:
    // Reads what the pipes have until `done` holds or `until` passes; false then.
    bool pump(const std::function<bool()>& done, std::chrono::steady_clock::time_point until);
    // Waits until one of `lines` (which the pipes fill) is one `match` holds for.
    bool waitLine(const std::vector<std::string>& lines, const Match& match,
                  std::chrono::seconds limit);

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string outPartial_, errPartial_;
    std::vector<std::string> out_, err_;
    std::chrono::steady_clock::time_point deadline_;
    bool hung_ = false;
};

// Whether this system lets an unprivileged user make a user namespace with a limit of its own on
// inotify watches; `why` says why not.
bool userNamespacesWork(std::string& why);

}  // namespace skorvane::hostile

// Helpers of the hostile-tree suite: the real skorvane-scan run as a child process under a
// watchdog (optionally as the unprivileged user nobody, or with its stdout on a small pipe the
// test holds back), the lines it is expected to print, and builders for entries a plain file
// API cannot make (sockets, trees deeper than PATH_MAX).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skorvane::hostile {

// The program under test.
inline const std::string kScan = SKORVANE_SCAN_BIN;
// The nightly script as its unit runs it, with kScan as its scanner.
inline const std::string kNightly = SKORVANE_NIGHTLY_BIN;

inline constexpr std::string_view kWhg = "Script.WHG.a(万花谷)";     // rule 11
inline constexpr std::string_view kWorm = "Worm.WHBoy.a(熊猫烧香)";  // rule 12
inline constexpr std::string_view kFormat = "Script.Format.a";       // rule 13

// A copy of the program under test that the user nobody may run (the build tree may lie in a
// folder nobody cannot enter).
const std::string& scannerForNobody();

// A report line as skorvane-scan prints it, newline included.
std::string hitLine(std::string_view name, std::string_view path);
// A failure line as skorvane-scan prints it on stderr, newline included.
std::string failLine(std::string_view path, std::string_view reason);

// The most memory a scan may take at its peak, whatever the input. The sanitized scanner gets
// more: it keeps freed memory aside, puts guard zones around every allocation, and takes about 69
// MiB before it reads anything (`--version`; 5 MiB unsanitized), its data doubled by the
// instrumentation of the rule compiler's and the watch's code.
#ifdef SKORVANE_SANITIZED_SCANNER
constexpr long kPeakMemoryKiB = 192 * 1024;
#else
constexpr long kPeakMemoryKiB = 64 * 1024;
#endif

struct RunOptions {
    // The watchdog: the child is killed once this has passed, and the run counts as hung.
    std::chrono::seconds limit{120};
    // Run as nobody (65534) when the test runs as root, so that access rights apply.
    bool unprivileged = false;
    // stderr goes to the same place as stdout, to see how the two interleave.
    bool mergeStderr = false;
    // When non-zero, stdout is a pipe of (at least) this many bytes that the test reads only in
    // finish(); the child blocks once it is full.
    int stdoutPipeSize = 0;
    // Measure the scanner's peak memory. It runs under GNU time then: a child's peak as the
    // system counts it includes the memory of the process it was forked from, and time is small.
    bool measureMemory = false;
    // When set, stdout is a pipe whose bytes go here as they come, in finish(), and are not kept
    // in the result: for outputs larger than a test wants to hold.
    std::function<void(std::string_view)> stdoutSink = {};
    // stdout and stderr are both a new terminal (a pseudo-terminal in raw mode, so that its bytes
    // arrive as written); `out` holds what the terminal received.
    bool terminal = false;
    // When set, standard input is this file (or folder, or FIFO), opened for reading without
    // waiting; else /dev/null.
    std::string stdinPath = {};
    // When non-zero, the soft and hard limits on open files the scanner starts with.
    int openFileLimit = 0;
    int openFileHardLimit = 0;
    // When set, the program run in place of skorvane-scan (the nightly script, say).
    std::string program = {};
    // Variables ("NAME=value") added to the environment the child inherits.
    std::vector<std::string> environment = {};
    // Signals the child starts with ignored, as a program started by nohup starts with SIGHUP.
    std::vector<int> ignoredSignals = {};
};

struct RunResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    bool hung = false;  // killed by the watchdog
    std::string out;    // stdout (and stderr when merged)
    std::string err;
    long maxRssKiB = 0;  // the child's peak resident memory
    double seconds = 0;  // wall time from start to exit
};

// skorvane-scan with `args` as a child process.
class ScannerProcess {
public:
    explicit ScannerProcess(const std::vector<std::string>& args, RunOptions options = {});
    ~ScannerProcess();
    ScannerProcess(const ScannerProcess&) = delete;
    ScannerProcess& operator=(const ScannerProcess&) = delete;

    // With a stdout pipe: waits until it holds at least `bytes` bytes (0: until it is full, and
    // the child about to block on it). Returns false when the child ended or the watchdog's limit
    // passed first.
    bool waitForStdout(int bytes = 0);
    // Without a terminal or merged streams: waits until stderr holds `text`. False when the
    // watchdog's limit passed first.
    bool waitForStderr(std::string_view text);
    // Sends `signal` to the scanner (under GNU time: to the scanner, not to time).
    void signal(int signal);
    // Sends `signal` to the child's whole process group, as a terminal or systemd would.
    void signalGroup(int signal);
    // Reads what is left, waits for the child (killing it at the limit) and returns the run.
    RunResult finish();
    // The child's process id.
    pid_t pid() const { return pid_; }

private:
    RunOptions options_;
    std::string scratch_;
    pid_t pid_ = -1;
    int pipeRead_ = -1;
    std::chrono::steady_clock::time_point start_, deadline_;
};

// Runs skorvane-scan with `args` to its end (or the watchdog's).
RunResult runScanner(const std::vector<std::string>& args, RunOptions options = {});

// Splits text into its lines (without their newline characters).
std::vector<std::string> lines(const std::string& text);

// A Unix-domain socket bound at `path`, listening, until destroyed.
class BoundSocket {
public:
    explicit BoundSocket(const std::string& path);
    ~BoundSocket();
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int fd_ = -1;
};

// Lets the user nobody reach and read everything below `root` (root itself included), as a
// tree built by root is not always open to others.
void openToEveryone(const std::string& root);

// Creates the chain of folders `names` below `base`, one mkdirat/openat step at a time, and
// writes `content` to `page` in the last one. Works whatever the total length of the path.
void makeDeepTree(const std::string& base, const std::vector<std::string>& names,
                  const std::string& page, const std::string& content);

// Removes `path` and everything below it, however deep.
void removeTree(const std::string& path);

// A file system in memory (tmpfs) mounted on `folder` while the object lives, for trees of
// hundreds of thousands of entries: they are built fast and go at once, where a disk mounted
// with discard takes minutes to remove them. Where mounting is not allowed the folder stays as it
// is (`mounted()` says which).
class TmpfsMount {
public:
    explicit TmpfsMount(std::string folder);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A folder mirrored read-only through hostile_fs.py, a FUSE file system that fails or changes
// entries by what their names hold (@eio, @eio-open, @eio-after, @eintr, @restless, @settles,
// @slow, @stuck-open, @stuck-read: see the script). Unmounted when destroyed.
class FuseMount {
public:
    // Why no FUSE file system can be mounted here, or empty when one can.
    static std::string unavailable();

    // `threads`: each call is answered on a thread of its own, so that a stuck one holds up
    // only itself.
    explicit FuseMount(const std::string& backing, bool threads = false);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // The mirror of the backing folder, and paths in it.
    const std::string& root() const { return mountPoint_; }
    std::string path(std::string_view relative) const;
    // Waits until the file system has been asked to read `relative` (a path below the root).
    bool waitForRead(std::string_view relative, std::chrono::seconds limit);
    // Waits until a call on `relative` has begun never to return (@stuck-open, @stuck-read).
    bool waitForStuck(std::string_view relative, std::chrono::seconds limit);
    // Kills the file system: the kernel then fails every call it holds (ENOTCONN). A call the
    // file system had taken and never answered holds its thread until then, whatever the thread's
    // process does: such a process has ended for its user once its output is complete, and is
    // reaped only after this.
    void abort();

private:
    void stop();
    bool waitForLine(const std::string& line, std::chrono::seconds limit);

    std::string scratch_, mountPoint_;
    pid_t pid_ = -1;
};

// Skips the test, saying why, where no FUSE file system can be mounted.
#define SKIP_WITHOUT_FUSE()                                                     \
    do {                                                                        \
        const std::string why_ = ::skorvane::hostile::FuseMount::unavailable(); \
        if (!why_.empty()) GTEST_SKIP() << "no FUSE here: " << why_;            \
    } while (false)

}  // namespace skorvane::hostile

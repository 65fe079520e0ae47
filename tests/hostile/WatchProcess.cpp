/*
 * Forks the scanner with pipes on its output streams and cuts what they carry into lines a test
 * can wait for. The waits and finish all go through pump, which reads both streams at once, so a
 * child that fills the stream nobody is waiting on does not stall the wait. The deadline set at
 * construction caps each of them, however long a limit the caller gives. finish reaps the child
 * and clears pid_; without it the destructor kills and reaps.
 */
#include "WatchProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Hostile.h"

extern char** environ;

namespace skorvane::hostile {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes `text` to the file at `path`; false when it cannot. Safe in a forked child.
bool writeText(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::size_t size = std::strlen(text);
    const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && written;
}

// In a forked child: becomes nobody, then root of a user namespace of its own (as nobody) whose
// limit on inotify watches is `limit` (0: stays nobody in the system's namespace). Exit status
// 126 when a step fails.
void becomeNobody(long limit, const char* limitText) {
    // The user id goes last: once it is no longer root, the process may not change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    if (limit == 0) return;
    // A process that changed its user is not dumpable, and its own /proc files are root's then.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0) ::_exit(126);
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(126);
    // The order matters: the kernel refuses a gid_map from an unprivileged process until setgroups
    // is denied. Each map makes id 0 inside stand for 65534 outside, for one id, and the limit can
    // be written only as that inner root.
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 65534 1") ||
        !writeText("/proc/self/gid_map", "0 65534 1") ||
        !writeText("/proc/sys/user/max_inotify_watches", limitText))
        ::_exit(126);
}

}  // namespace

bool userNamespacesWork(std::string& why) {
    if (::geteuid() != 0) {
        why = "the test does not run as root";
        return false;
    }
    // The trial runs in a child because a process that has given up root cannot take it back. Any
    // limit but 0 would do, as 0 returns before the namespace is made.
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        becomeNobody(7, "7");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = "an unprivileged user cannot make a user namespace with its own inotify limit here";
    return false;
}

WatchProcess::WatchProcess(const std::vector<std::string>& args, WatchRunOptions options) {
    const bool dropPrivileges = options.unprivileged && ::geteuid() == 0;
    std::vector<std::string> argv{dropPrivileges ? scannerForNobody() : kScan};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& arg : argv) cargv.push_back(arg.data());
    cargv.push_back(nullptr);
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (options.stdoutPath.empty() && ::pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe2");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe2");
    std::vector<std::string> env;
    // The test may itself run under systemd; its own JOURNAL_STREAM must not reach the scanner.
    for (char** var = environ; *var; ++var)
        if (!std::string_view(*var).starts_with("JOURNAL_STREAM=")) env.emplace_back(*var);
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    // The value is the device and inode of the pipe, which stay the same across dup2: device 13
    // and inode 4711 give "JOURNAL_STREAM=13:4711".
    if (options.journalStdout && outPipe[1] >= 0) {
        struct stat st;
        if (::fstat(outPipe[1], &st) != 0) fail("fstat");
        env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                      std::to_string(st.st_ino));
    }
    std::vector<char*> cenv;
    for (auto& var : env) cenv.push_back(var.data());
    cenv.push_back(nullptr);
    const std::string limitText = std::to_string(options.inotifyLimit);

    deadline_ = Clock::now() + options.limit;
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        // Opened before the change of user, so with the test's rights, and without O_CREAT: the
        // file must exist. dup2 clears close-on-exec on descriptors 1 and 2, while the originals
        // close at execve.
        const int out =
            outPipe[1] >= 0 ? outPipe[1] : ::open(options.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(errPipe[1], 2) < 0)
            ::_exit(125);
        if (dropPrivileges) becomeNobody(options.inotifyLimit, limitText.c_str());
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    // While the parent held a write end, its reads would never see end of file and pump could not
    // tell that the child's streams had ended.
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

WatchProcess::~WatchProcess() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool WatchProcess::pump(const std::function<bool()>& done, Clock::time_point until) {
    until = std::min(until, deadline_);
    char buffer[65536];
    while (!done()) {
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as no time left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        // poll skips a negative descriptor and leaves its revents 0, so an ended stream can keep
        // its place.
        pollfd polled[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (::poll(polled, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) fail("poll");
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd_ : errFd_;
            if (fd < 0) continue;
            // A pipe whose writers have gone may report POLLHUP without POLLIN; it must still be
            // read to reach the end of file that closes it here.
            if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                open = true;
                continue;
            }
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fd);
                fd = -1;
                continue;
            }
            open = true;
            std::string& partial = i == 0 ? outPartial_ : errPartial_;
            std::vector<std::string>& lines = i == 0 ? out_ : err_;
            partial.append(buffer, static_cast<std::size_t>(got));
            // One read may hold several lines or part of one: "ab\ncd" yields "ab" and keeps "cd"
            // until its newline comes.
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                lines.push_back(partial.substr(0, end));
                partial.erase(0, end + 1);
            }
        }
        // Asked again because closing the last stream is itself what finish waits for.
        if (!open) return done();  // both ended: the child has gone
    }
    return true;
}

bool WatchProcess::waitLine(const std::vector<std::string>& lines, const Match& match,
                            std::chrono::seconds limit) {
    // Starts at the first line ever received, so a line that came before the call counts, and a
    // second wait for the same text succeeds at once on the old line.
    std::size_t seen = 0;
    return pump(
        [&] {
            for (; seen < lines.size(); ++seen)
                if (match(lines[seen])) return true;
            return false;
        },
        Clock::now() + limit);
}

bool WatchProcess::waitOut(const Match& match, std::chrono::seconds limit) {
    return waitLine(out_, match, limit);
}

bool WatchProcess::waitErr(const Match& match, std::chrono::seconds limit) {
    return waitLine(err_, match, limit);
}

bool WatchProcess::waitOut(const std::string& text, std::chrono::seconds limit) {
    return waitOut([&](const std::string& line) { return line.find(text) != std::string::npos; },
                   limit);
}

bool WatchProcess::waitErr(const std::string& text, std::chrono::seconds limit) {
    return waitErr([&](const std::string& line) { return line.find(text) != std::string::npos; },
                   limit);
}

// Reaches the child alone, not its group, and needs a child not yet reaped by finish.
void WatchProcess::signal(int signal) {
    if (::kill(pid_, signal) != 0) fail("kill");
}

int WatchProcess::finish() {
    pump([this] { return outFd_ < 0 && errFd_ < 0; }, deadline_);
    int status = 0;
    // A stream still open here means pump ran into the deadline. The kill then makes the result
    // -1, as the child did not exit by itself.
    if (outFd_ >= 0 || errFd_ >= 0) {
        hung_ = true;
        ::kill(-pid_, SIGKILL);
    }
    if (::waitpid(pid_, &status, 0) != pid_) fail("waitpid");
    pid_ = -1;
    // Output that ended without a newline becomes a last line only now, so no wait can have
    // matched it.
    if (!outPartial_.empty()) out_.push_back(outPartial_);
    if (!errPartial_.empty()) err_.push_back(errPartial_);
    outPartial_.clear();
    errPartial_.clear();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace skorvane::hostile

// Running the --on-hit program.
#include "app/HitProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Runs a program for each queued hit, giving it the hit's record on standard input, without making
// the thread that reports hits wait for it. hit() queues a path and record and wakes the loop
// thread through an eventfd; the loop starts programs up to a limit, feeds their pipes, and reaps
// them through pidfds. The queue, the failures and the finishing state are shared under mutex_,
// while the running programs belong to the loop thread alone. Failures gather until failures()
// takes them. finish() sets a deadline and joins the thread, so failures() must be called once
// more after it to get the last ones.
extern char** environ;

namespace skorvane::app {

using Clock = std::chrono::steady_clock;

// One started program, owned by the loop thread. pid stays -1 when the start failed, and the loop
// keeps only runs with a positive pid. `written` counts the bytes of `record` already in the pipe;
// closing `input` tells the program that the record is complete.
struct HitProgram::Run {
    std::string path;
    std::string record;
    std::size_t written = 0;
    pid_t pid = -1;
    platform::UniqueFd process;  // pidfd
    platform::UniqueFd input;    // the write end of its standard input
    Clock::time_point started;
};

namespace {

std::string signalText(int signal) {
    // Gives "KILL" for SIGKILL, hence the added prefix; a signal without a known abbreviation is
    // told by its number.
    const char* name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

}  // namespace

// The thread enters loop() at once and uses wake_, the mutex and the queue. Members are
// initialised in the order the class declares them, so thread_ has to be declared after all of
// these.
HitProgram::HitProgram(std::string program)
    : program_(std::move(program)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      thread_([this] { loop(); }) {}

// With no grace the deadline has already come: waiting hits are reported as not run and running
// programs are killed. After an earlier finish() this does nothing.
HitProgram::~HitProgram() { finish(std::chrono::milliseconds(0)); }

// Returns an empty string when the program can be run, else the reason. A name with a slash is
// taken as a path; any other is looked for along PATH, as posix_spawnp does when the program is
// started.
std::string HitProgram::check(const std::string& program) {
    if (program.empty()) return "no program named";
    if (program.find('/') != std::string::npos) {
        struct stat st;
        if (::stat(program.c_str(), &st) != 0) return program + ": " + std::strerror(errno);
        if (!S_ISREG(st.st_mode)) return program + ": not a regular file";
        if (::access(program.c_str(), X_OK) != 0) return program + ": " + std::strerror(errno);
        return {};
    }
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the end so that an empty last entry counts. For "/bin:" the second
    // turn starts at 5, the length, finds an empty entry and looks in the current folder.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = folders.substr(start, end - start);
        if (candidate.empty()) candidate = ".";
        candidate += '/';
        candidate += program;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return {};
        start = end + 1;
    }
    return program + ": not found on PATH";
}

void HitProgram::hit(std::string path, std::string record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) return;
        // A full queue turns the new hit into a failure, so slow programs can neither hold up the
        // caller nor let memory grow without limit.
        if (queued_.size() >= kQueued) {
            failures_.push_back({std::move(path),
                                 "--on-hit " + program_ + ": not run: " + std::to_string(kQueued) +
                                     " hits wait for it already",
                                 0});
            return;
        }
        queued_.emplace_back(std::move(path), std::move(record));
    }
    // Adds 1 to the eventfd's counter, which makes poll return in the loop. It is done after the
    // lock is released, so the woken thread need not wait for it.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

std::vector<HitProgram::Failure> HitProgram::failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Failure> taken;
    // The swap empties the shared list, so each failure is handed out once.
    taken.swap(failures_);
    return taken;
}

// Takes mutex_ itself, so it must not be called with the lock held; code that holds it adds to
// failures_ directly.
void HitProgram::fail(const std::string& path, std::string reason, int errorNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back({path, "--on-hit " + program_ + ": " + std::move(reason), errorNumber});
}

void HitProgram::finish(std::chrono::milliseconds grace) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) return;
        if (!finishing_) {
            finishing_ = true;
            deadline_ = Clock::now() + grace;
        } else {
            deadline_ = std::min(deadline_, Clock::now() + grace);
        }
    }
    // Without this wake the loop could sleep in poll with no timeout and the join would not
    // return. The join is outside the lock because the loop needs the mutex to finish.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void HitProgram::start(Run& run) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        fail(run.path, std::string("cannot be started: ") + std::strerror(errno), errno);
        return;
    }
    platform::UniqueFd readEnd(pipeFds[0]);
    // Made non-blocking below: a program that does not read its input would otherwise stall the
    // loop, and with it all other programs.
    run.input = platform::UniqueFd(pipeFds[1]);
    ::fcntl(run.input.get(), F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
    // The program's standard output goes to standard error, so what it prints does not mix with
    // the hits on standard output.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The signal mask and ignored signals pass to a new program. An empty mask and default actions
    // undo that; SIGPIPE, for one, is blocked on the thread that calls this.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own: a terminal's ^C reaches the watch, which ends it in time.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {program_.data(), nullptr};
    pid_t pid = -1;
    // Returns the error number itself and does not set errno.
    const int error = ::posix_spawnp(&pid, program_.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        run.input.reset();
        fail(run.path, std::string("cannot be started: ") + std::strerror(error), error);
        return;
    }
    run.pid = pid;
    // A pidfd becomes readable when its process ends, so one poll can wait for programs, pipes and
    // the wake together.
    run.process = platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    run.started = Clock::now();
    if (!run.process) {
        // Without a descriptor of its own it is waited for at once.
        const int err = errno;
        int status = 0;
        ::waitpid(pid, &status, 0);
        fail(run.path, std::string("cannot be followed: ") + std::strerror(err), err);
        run.pid = -1;
    }
}

void HitProgram::loop() {
    // A program that left its input unread makes a write fail with EPIPE: the signal that
    // would come with it is held back on this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::vector<Run> running;
    std::vector<pollfd> polled;
    for (;;) {
        bool finishing = false;
        Clock::time_point deadline;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            finishing = finishing_;
            deadline = deadline_;
            // The deadline has a meaning only once finishing is set, so that is tested first.
            const bool late = finishing && Clock::now() >= deadline;
            while (!late && running.size() < kRunning && !queued_.empty()) {
                Run run;
                run.path = std::move(queued_.front().first);
                run.record = std::move(queued_.front().second);
                queued_.pop_front();
                // start() may call fail(), which takes the same mutex, and spawning under the lock
                // would hold up hit().
                lock.unlock();
                start(run);
                lock.lock();
                // A run that failed to start is dropped here; its failure is already recorded.
                if (run.pid > 0) running.push_back(std::move(run));
            }
            if (late) {
                for (auto& [path, record] : queued_)
                    failures_.push_back(
                        {path,
                         "--on-hit " + program_ + ": not run: the watch ended before its turn", 0});
                queued_.clear();
            }
            if (finishing && queued_.empty() && running.empty()) return;
            if (late) {
                // Released because fail() below locks again.
                lock.unlock();
                for (Run& run : running) {
                    ::kill(-run.pid, SIGKILL);  // its group: what it started too
                    siginfo_t info{};
                    ::waitid(P_PIDFD, static_cast<id_t>(run.process.get()), &info, WEXITED);
                    fail(run.path, "ended (SIGKILL): still running when the watch ended");
                }
                return;
            }
        }
        // Writes what the programs have not yet taken of their records.
        for (Run& run : running) {
            if (!run.input) continue;
            while (run.written < run.record.size()) {
                const ssize_t put = ::write(run.input.get(), run.record.data() + run.written,
                                            run.record.size() - run.written);
                if (put > 0) {
                    run.written += static_cast<std::size_t>(put);
                    continue;
                }
                if (put < 0 && errno == EINTR) continue;
                // The pipe is full. If it holds 65536 bytes, a record of 100000 leaves 34464 for
                // later turns, when poll reports room.
                if (put < 0 && errno == EAGAIN) break;
                run.written = run.record.size();  // it went, or closed its input: nothing to give
            }
            // Closes the pipe, also for an empty record. A program that reads to the end of its
            // input would otherwise wait on.
            if (run.written == run.record.size()) run.input.reset();
        }
        polled.clear();
        // The wake descriptor stays at index 0, where it is looked up after poll. The other
        // results are not read: each turn tries all pipes and all processes anyway.
        polled.push_back({wake_.get(), POLLIN, 0});
        Clock::time_point next = finishing ? deadline : Clock::time_point::max();
        for (Run& run : running) {
            polled.push_back({run.process.get(), POLLIN, 0});
            if (run.input) polled.push_back({run.input.get(), POLLOUT, 0});
            next = std::min(next, run.started + kLongest);
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until
            // the time came. The cap of 60'000 ms only means an extra turn.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            timeout =
                static_cast<int>(std::max<long long>(0, std::min<long long>(wait.count(), 60'000)));
        }
        ::poll(polled.data(), polled.size(), timeout);
        if (polled[0].revents & POLLIN) {
            std::uint64_t count;
            // Reading sets the counter back to 0; left unread, it would make every later poll
            // return at once.
            [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
        }
        const Clock::time_point now = Clock::now();
        // The index moves on only past a run that stays, since erasing one brings the next into
        // its place.
        for (std::size_t i = 0; i < running.size();) {
            Run& run = running[i];
            siginfo_t info{};
            const bool overdue = now >= run.started + kLongest;
            if (overdue) ::kill(-run.pid, SIGKILL);
            // With WNOHANG the call succeeds even when the program still runs, and si_pid then
            // stays 0. An overdue program has just been killed, so the wait for it may block.
            if (::waitid(P_PIDFD, static_cast<id_t>(run.process.get()), &info,
                         WEXITED | (overdue ? 0 : WNOHANG)) != 0 ||
                info.si_pid == 0) {
                ++i;
                continue;
            }
            if (overdue)
                fail(run.path, "ended (SIGKILL): it ran longer than " +
                                   std::to_string(kLongest.count()) + " s");
            else if (info.si_code == CLD_EXITED && info.si_status != 0)
                fail(run.path, "exit status " + std::to_string(info.si_status));
            else if (info.si_code != CLD_EXITED)
                fail(run.path, "ended by " + signalText(info.si_status));
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

}  // namespace skorvane::app

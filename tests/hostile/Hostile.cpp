/*
 * Runs the scanner as a child process under a deadline, collects its output, its exit and its peak
 * memory, and sets up the surroundings it is tried in: sockets, very deep trees, a tmpfs, a FUSE
 * file system in Python. A ScannerProcess forks in its constructor, can be waited for and
 * signalled while it runs, and is reaped by finish, whose result is filled from a pipe or from
 * files in a scratch folder. The mounts and processes belong to objects whose destructors undo
 * them. Progress is seen by polling files, descriptors and process states, so no callback or extra
 * thread is involved.
 */
#include "Hostile.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/TempTree.h"

namespace skorvane::hostile {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The build tree may lie in a folder that nobody cannot enter (a checkout under a private temporary
// folder, as CI makes): the unprivileged scanner runs from a copy in a folder open to everyone.
class ScannerCopy {
public:
    ScannerCopy() {
        std::string pattern = (fs::temp_directory_path() / "skorvane-scanner-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        // mkdtemp makes the folder with mode 0700, which would keep nobody out; this opens it for
        // reading and entering, not for writing.
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        path_ = folder_ + "/skorvane-scan";
        fs::copy_file(kScan, path_);
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    ~ScannerCopy() {
        // The error code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
};

// The pause between two looks at a child or a log, and the poll timeout in finish; a deadline is
// noticed about this much late at worst.
constexpr auto kPoll = std::chrono::milliseconds(10);
// The system's Python, which Debian's python3-fusepy belongs to.
constexpr const char* kPython = "/usr/bin/python3";

// Reads errno, so it must follow the failed call before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string makeScratch() {
    // mkdtemp writes the chosen name over the X characters, so the string must be writable and is
    // then the folder's path.
    std::string pattern = (fs::temp_directory_path() / "skorvane-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("mkdtemp");
    return pattern;
}

}  // namespace

const std::string& scannerForNobody() {
    // The copy is made at the first call, shared by the later ones and removed when the program
    // exits.
    static const ScannerCopy copy;
    return copy.path();
}

// The line must match to the byte: name "X" and path "/a" give "发现病毒 X 在/a" and a newline, with no
// space before the path.
std::string hitLine(std::string_view name, std::string_view path) {
    std::string line = "发现病毒 ";
    line.append(name).append(" 在").append(path).push_back('\n');
    return line;
}

std::string failLine(std::string_view path, std::string_view reason) {
    std::string line = "skorvane-scan: ";
    line.append(path).append(": ").append(reason).push_back('\n');
    return line;
}

ScannerProcess::ScannerProcess(const std::vector<std::string>& args, RunOptions options)
    : options_(options), scratch_(makeScratch()) {
    // Everything the child needs is made before the fork: after it, the child only calls what is
    // safe in a copy of a process that may run other threads.
    std::vector<std::string> argv;
    // With memory measured, GNU time is the direct child and the scanner its child. "%M" has it
    // write the peak resident size in KiB to the rss file, which finish reads.
    if (options_.measureMemory) argv = {"/usr/bin/time", "-f", "%M", "-o", scratch_ + "/rss"};
    const bool dropPrivileges = options_.unprivileged && ::geteuid() == 0;
    // A program named by the caller wins, even when privileges are dropped; the copy is used only
    // for the default scanner run as nobody.
    argv.push_back(!options_.program.empty() ? options_.program
                   : dropPrivileges          ? scannerForNobody()
                                             : kScan);
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, which must not change from here until the
    // fork. The null pointer ends the list, as execve requires.
    std::vector<char*> cargv;
    for (auto& arg : argv) cargv.push_back(arg.data());
    cargv.push_back(nullptr);
    // A sanitized scanner keeps freed memory aside (256 MiB by default) to catch its reuse; where
    // its peak is measured it keeps 8 MiB, so that the peak shows what the scanner holds. The
    // plain scanner ignores the setting.
    std::vector<std::string> env;
    // When memory is measured the inherited ASAN_OPTIONS is left out here, because it is put back
    // below with the quarantine size added; two entries of one name would be ambiguous.
    for (char** var = environ; *var; ++var)
        if (!options_.measureMemory || !std::string_view(*var).starts_with("ASAN_OPTIONS="))
            env.emplace_back(*var);
    if (options_.measureMemory) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // An inherited "detect_leaks=0" becomes "detect_leaks=0:quarantine_size_mb=8".
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "quarantine_size_mb=8");
    }
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    std::vector<char*> cenv;
    for (auto& var : env) cenv.push_back(var.data());
    cenv.push_back(nullptr);
    const std::string outPath = scratch_ + "/out", errPath = scratch_ + "/err";
    const std::string stdinPath = options_.stdinPath.empty() ? "/dev/null" : options_.stdinPath;
    // GNU time writes its report as the user the scanner runs as.
    if (dropPrivileges && options_.measureMemory) ::chmod(scratch_.c_str(), 0777);

    // A write end of -1 tells the child to send its output to the file instead.
    int pipeFds[2] = {-1, -1};
    if (options_.terminal) {
        pipeRead_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (pipeRead_ < 0 || ::grantpt(pipeRead_) != 0 || ::unlockpt(pipeRead_) != 0 ||
            ::ptsname_r(pipeRead_, name, sizeof name) != 0)
            fail("posix_openpt");
        pipeFds[1] = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (pipeFds[1] < 0 || ::tcgetattr(pipeFds[1], &raw) != 0) fail("open terminal");
        ::cfmakeraw(&raw);
        // In raw mode the terminal passes bytes on unchanged; otherwise each newline would arrive
        // as carriage return and newline.
        if (::tcsetattr(pipeFds[1], TCSANOW, &raw) != 0) fail("tcsetattr");
    } else if (options_.stdoutPipeSize > 0 || options_.stdoutSink) {
        // The child's copies made by dup2 lose the close-on-exec flag, while both original ends
        // close at execve, so the scanner does not hold its own read end open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe2");
        // The kernel may round the size up, which is why waitForStdout asks for the real capacity.
        if (options_.stdoutPipeSize > 0 &&
            ::fcntl(pipeFds[0], F_SETPIPE_SZ, options_.stdoutPipeSize) < 0)
            fail("F_SETPIPE_SZ");
        pipeRead_ = pipeFds[0];
    }
    // Without a hard limit of its own the soft one serves for both: 64 and 0 give 64 and 64. A
    // soft limit of 0 leaves the inherited limits alone.
    const rlimit files{static_cast<rlim_t>(options_.openFileLimit),
                       static_cast<rlim_t>(options_.openFileHardLimit ? options_.openFileHardLimit
                                                                      : options_.openFileLimit)};
    start_ = Clock::now();
    // One deadline for the whole run: time spent in waitForStdout or waitForStderr is no longer
    // there for finish.
    deadline_ = start_ + options_.limit;
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        ::setpgid(0, 0);  // its own group, so that the watchdog stops the scanner and time both
        // A FIFO without a writer would block a plain open for good. Non-blocking, it opens at
        // once; the flag is then cleared so that the scanner's reads behave as usual.
        int in = ::open(stdinPath.c_str(), O_RDONLY | O_NONBLOCK);
        if (in >= 0) ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
        int out = pipeFds[1] >= 0 ? pipeFds[1]
                                  : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Sharing one descriptor keeps both streams in the order they were written.
        int err = options_.mergeStderr || options_.terminal
                      ? out
                      : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The exit codes tell which step of the set-up failed: 125 the standard streams, 126 the
        // change of user, 124 the file limit, 127 the exec.
        if (in < 0 || out < 0 || err < 0) ::_exit(125);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(125);
        if (dropPrivileges) {
            // The user goes last, since after setuid the process may no longer change its groups.
            // The output files are already open by now, as nobody may have no right to create
            // them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(126);
        }
        if (files.rlim_cur != 0 && ::setrlimit(RLIMIT_NOFILE, &files) != 0) ::_exit(124);
        // An ignored signal stays ignored across execve, unlike one with a handler.
        for (const int ignored : options_.ignoredSignals) ::signal(ignored, SIG_IGN);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    // The parent must give up its write end, or finish would never see the end of the output.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
}

ScannerProcess::~ScannerProcess() {
    // Only a run that finish has not reaped is still there to kill. The negative number addresses
    // the whole group, so time and the scanner both go.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (pipeRead_ >= 0) ::close(pipeRead_);
    std::error_code ec;
    fs::remove_all(scratch_, ec);
}

bool ScannerProcess::waitForStdout(int bytes) {
    // Zero or less means "until the pipe is full": the capacity becomes the number of bytes to
    // wait for.
    if (bytes <= 0) bytes = ::fcntl(pipeRead_, F_GETPIPE_SZ);
    while (Clock::now() < deadline_) {
        int queued = 0;
        // FIONREAD only counts what is queued; the bytes stay in the pipe for finish to read.
        if (::ioctl(pipeRead_, FIONREAD, &queued) != 0) fail("FIONREAD");
        if (queued >= bytes) return true;
        siginfo_t info{};
        // WNOWAIT leaves an ended child unreaped, so that finish can still collect its status.
        // While it runs, si_pid keeps the 0 it was set to.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return false;  // ended already
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

// Reads the whole file anew each time, so a text written in two pieces is found too. A child that
// ends without writing it is waited for until the deadline. It needs a stderr of its own, neither
// merged nor a terminal.
bool ScannerProcess::waitForStderr(std::string_view text) {
    while (Clock::now() < deadline_) {
        if (test::readFile(scratch_ + "/err").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

void ScannerProcess::signal(int signal) {
    pid_t target = pid_;
    if (options_.measureMemory) {
        // time's only child is the scanner.
        const std::string children = test::readFile("/proc/" + std::to_string(pid_) + "/task/" +
                                                    std::to_string(pid_) + "/children");
        if (children.empty()) throw std::runtime_error("the scanner has not started under time");
        // The file lists process numbers separated by spaces, and stol stops at the first one:
        // "4242 " gives 4242.
        target = static_cast<pid_t>(std::stol(children));
    }
    if (::kill(target, signal) != 0) fail("kill");
}

void ScannerProcess::signalGroup(int signal) {
    if (::kill(-pid_, signal) != 0) fail("kill");
}

// Drains the pipe first, then waits for the child, then reads the files. The order matters: a
// child blocked on a full pipe would never end, and the files are complete only after it has.
RunResult ScannerProcess::finish() {
    RunResult result;
    if (pipeRead_ >= 0) {
        char buffer[65536];
        while (Clock::now() < deadline_) {
            pollfd p{pipeRead_, POLLIN, 0};
            // The short timeout lets the loop look at the deadline again while the child is
            // silent. A closed write end also wakes poll, and the read then returns 0.
            if (::poll(&p, 1, static_cast<int>(kPoll.count())) <= 0) continue;
            ssize_t got = ::read(pipeRead_, buffer, sizeof buffer);
            if (got <= 0) break;  // every writer gone (a terminal says EIO): the child has ended
            if (options_.stdoutSink)
                options_.stdoutSink(std::string_view(buffer, static_cast<std::size_t>(got)));
            else
                result.out.append(buffer, static_cast<std::size_t>(got));
        }
    }
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0) fail("waitpid");
        if (Clock::now() >= deadline_) {
            // Tells a run stopped at the deadline from one that died of a signal by itself, since
            // the status alone can look the same.
            result.hung = true;
            ::kill(-pid_, SIGKILL);
            if (::waitpid(pid_, &status, 0) != pid_) fail("waitpid");
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    // The number may now be given to another process; -1 keeps the destructor from killing that
    // one.
    pid_ = -1;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // A hung run was killed together with time, which then had no chance to write its report.
    if (options_.measureMemory && !result.hung) {
        // time's report: "Command terminated by signal N" or "... status N" lines, then the peak.
        auto report = lines(test::readFile(scratch_ + "/rss"));
        const std::string signalled = "Command terminated by signal ";
        for (const auto& line : report) {
            // When the scanner dies of a signal, time itself still exits normally, so the status
            // above is time's. "Command terminated by signal 9" sets the signal to 9 and takes the
            // exit code back to -1.
            if (line.starts_with(signalled)) {
                result.signal = std::stoi(line.substr(signalled.size()));
                result.exitCode = -1;
            }
        }
        if (!report.empty()) result.maxRssKiB = std::stol(report.back());
    }
    if (pipeRead_ < 0) result.out = test::readFile(scratch_ + "/out");
    if (!options_.mergeStderr && !options_.terminal) result.err = test::readFile(scratch_ + "/err");
    return result;
}

RunResult runScanner(const std::vector<std::string>& args, RunOptions options) {
    ScannerProcess process(args, options);
    return process.finish();
}

// Splits at newlines and keeps empty lines: "a\n\nb\n" gives "a", "" and "b". A final newline adds
// no entry, and an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

BoundSocket::BoundSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison leaves room for the closing zero, which the copy below takes along.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("socket");
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    // Nothing here accepts, so a client can connect but gets no answer.
    if (::listen(fd_, 1) != 0) fail("listen");
}

// Closing does not remove the socket's name from its folder.
BoundSocket::~BoundSocket() { ::close(fd_); }

void openToEveryone(const std::string& root) {
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Setting permissions follows links, so a link would change its target, which may lie
        // outside the tree.
        if (entry.is_symlink()) continue;
        // Bits are only added below the root: a file of mode 0600 becomes 0644, a folder of 0700
        // becomes 0755.
        fs::permissions(entry.path(),
                        entry.is_directory() ? fs::perms::group_exec | fs::perms::others_exec |
                                                   fs::perms::group_read | fs::perms::others_read
                                             : fs::perms::group_read | fs::perms::others_read,
                        fs::perm_options::add);
    }
}

// Goes down one level at a time by descriptor, so the whole path may be longer than a single call
// accepts. Just the current folder stays open, whatever the depth. A folder that exists already is
// a failure.
void makeDeepTree(const std::string& base, const std::vector<std::string>& names,
                  const std::string& page, const std::string& content) {
    int dir = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail("open " + base);
    for (const auto& name : names) {
        if (::mkdirat(dir, name.c_str(), 0755) != 0) fail("mkdirat");
        int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        if (next < 0) fail("openat");
        dir = next;
    }
    int fd = ::openat(dir, page.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
    if (fd < 0) fail("openat page");
    bool written = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    ::close(fd);
    if (!written) fail("write page");
}

void removeTree(const std::string& path) {
    // rm copes with any depth; the standard library's remove_all works with whole paths.
    pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::execl("/bin/rm", "rm", "-rf", "--", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // With -f a path that does not exist is no failure, so this reports what rm could not remove
    // or could not be started for.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("rm -rf " + path + " failed");
}

namespace {

// The tool's outcome is ignored: its one caller uses it as a second try at unmounting. The first
// argument must be a full path, as execv searches none.
void runTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::waitpid(pid, nullptr, 0);
}

dev_t deviceOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace

TmpfsMount::TmpfsMount(std::string folder) : folder_(std::move(folder)) {
    // A refused mount, as without privileges, does not throw; mounted_ stays false and the
    // destructor leaves the folder alone. The size is an upper bound, as tmpfs takes memory only
    // for what is stored.
    mounted_ = ::mount("skorvane-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       "size=2g,nr_inodes=1m,mode=0755") == 0;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

// An empty text means FUSE can be used. The device is really opened, since it may exist and still
// be refused.
std::string FuseMount::unavailable() {
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("/dev/fuse: ") + std::strerror(errno);
    ::close(fd);
    if (::access(kPython, X_OK) != 0) return std::string(kPython) + ": " + std::strerror(errno);
    return {};
}

FuseMount::FuseMount(const std::string& backing, bool threads) : scratch_(makeScratch()) {
    mountPoint_ = scratch_ + "/mnt";
    if (::mkdir(mountPoint_.c_str(), 0755) != 0) fail("mkdir " + mountPoint_);
    const std::string log = scratch_ + "/reads";
    std::vector<std::string> args{kPython, SKORVANE_HOSTILE_FS, backing, mountPoint_};
    // Puts the option after the script's name, so that Python hands it to the script instead of
    // taking it for itself.
    if (threads) args.insert(args.begin() + 2, "--threads");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A mount gives the folder another device number, so a change from this one shows that the
    // file system is up. It must be read before the fork.
    const dev_t before = deviceOf(mountPoint_);
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // What the file system prints becomes the log that waitForLine and stop read.
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::dup2(out, 1) < 0) ::_exit(125);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (deviceOf(mountPoint_) == before) {
        siginfo_t info{};
        if (Clock::now() >= deadline ||
            ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0) {
            // The destructor does not run for an object whose constructor throws, so the child and
            // the scratch folder are cleared here.
            stop();
            throw std::runtime_error("hostile_fs.py did not mount " + mountPoint_);
        }
        std::this_thread::sleep_for(kPoll);
    }
}

FuseMount::~FuseMount() { stop(); }

void FuseMount::stop() {
    if (pid_ > 0) {
        // A file system stuck in a call answers nothing, not even the unmount: it is killed first.
        for (const auto& line : lines(test::readFile(scratch_ + "/reads")))
            if (line.starts_with("stuck ")) ::kill(pid_, SIGKILL);
        // The file system ends once unmounted; one that does not is killed.
        if (::umount2(mountPoint_.c_str(), MNT_DETACH) != 0)
            runTool({"/bin/fusermount", "-u", "-z", mountPoint_});
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
        // Makes a second call skip the process and the unmount.
        pid_ = -1;
    }
    std::error_code ec;
    fs::remove_all(scratch_, ec);
}

std::string FuseMount::path(std::string_view relative) const {
    return relative.empty() ? mountPoint_ : mountPoint_ + "/" + std::string(relative);
}

void FuseMount::abort() {
    // The process is not reaped here: pid_ stays, so that stop still unmounts and collects it.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

bool FuseMount::waitForStuck(std::string_view relative, std::chrono::seconds limit) {
    return waitForLine("stuck /" + std::string(relative), limit);
}

bool FuseMount::waitForRead(std::string_view relative, std::chrono::seconds limit) {
    return waitForLine("read /" + std::string(relative), limit);
}

// Compares whole lines, so "read /a" is not taken for "read /ab". The log is read from its start
// each time, so an event from before the call counts as well.
bool FuseMount::waitForLine(const std::string& line, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        for (const auto& read : lines(test::readFile(scratch_ + "/reads")))
            if (read == line) return true;
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

}  // namespace skorvane::hostile

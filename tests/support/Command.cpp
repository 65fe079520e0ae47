/*
 * Runs work in a forked child and waits for it to finish before returning. Commands exchange their
 * streams with the parent through files in a scratch folder, so a large output cannot block the
 * child while the parent waits. Functions run without root rights send their result back through a
 * pipe instead, which must be drained before the wait.
 */
#include "support/Command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/TempTree.h"

namespace skorvane::test {

namespace {

// Reads until end of file or an error. On a pipe, the end comes only once every copy of the write
// end is closed.
std::string drain(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv) { return runCommand(argv, {}); }

CommandResult runCommand(const std::vector<std::string>& argv, const CommandStreams& streams) {
    TempTree scratch;
    std::string outPath = scratch.path("out"), errPath = scratch.path("err");
    std::string inPath = "/dev/null";
    if (!streams.input.empty()) inPath = scratch.file("in", streams.input);
    if (!streams.stdoutPath.empty()) outPath = streams.stdoutPath;
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = ::open(inPath.c_str(), O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // A descriptor of 2 or below is itself a standard stream now, so closing it would undo the
        // redirection.
        for (int fd : {in, out, err})
            if (fd > 2) ::close(fd);
        // Must follow the dup2 calls, which would open descriptor 1 again.
        if (streams.closeStdout) ::close(1);
        ::signal(SIGPIPE, streams.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        // execv needs a null pointer after the last argument. It returns only on failure, and the
        // child then exits with 127, as a shell does for a missing command.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    CommandResult result;
    // A command killed by a signal has no exit code and gets -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (streams.stdoutPath.empty()) result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

std::string runUnprivileged(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(pipeFds[0]);
        // The group goes first, because after setuid the process may no longer change it. Exit
        // code 3 makes the parent throw.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        std::string result = body();
        ssize_t ignored = ::write(pipeFds[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result = drain(pipeFds[0]);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("unprivileged child failed");
    return result;
}

}  // namespace skorvane::test

// Runs a program the way a user does and keeps what it printed and its exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace skorvane::test {

struct CommandResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program's path) with no standard input.
CommandResult runCommand(const std::vector<std::string>& argv);

// Where a command's standard streams come from and go to, when not as above.
struct CommandStreams {
    std::string input;           // its standard input
    std::string stdoutPath;      // a file standard output goes to (such as /dev/full); empty: kept
    bool closeStdout = false;    // it starts with standard output closed
    bool ignoreSigpipe = false;  // it starts with SIGPIPE ignored
};
CommandResult runCommand(const std::vector<std::string>& argv, const CommandStreams& streams);

// Runs `body` as an unprivileged user (nobody) in a child process when this process is root, so
// that access rights apply; otherwise runs it here. Returns what `body` returned.
std::string runUnprivileged(const std::function<std::string()>& body);

}  // namespace skorvane::test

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

// Runs `body` as an unprivileged user (nobody) in a child process when this process is root, so
// that access rights apply; otherwise runs it here. Returns what `body` returned.
std::string runUnprivileged(const std::function<std::string()>& body);

}  // namespace skorvane::test

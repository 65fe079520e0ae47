// The error that a failed platform operation raises: what failed (a path) and the system's reason.
#pragma once

#include <stdexcept>
#include <string>

namespace skorvane::platform {

class RuntimeError : public std::runtime_error {
public:
    RuntimeError(std::string path, int errorNumber, const std::string& reason)
        : std::runtime_error(reason), path_(std::move(path)), errorNumber_(errorNumber) {}

    // The item the operation was about (a folder or file path, or a drive text).
    const std::string& path() const { return path_; }
    // The system's error number (errno), or 0 when the failure has no system error.
    int errorNumber() const { return errorNumber_; }
    const char* reason() const { return what(); }

private:
    std::string path_;
    int errorNumber_;
};

// Builds the error for errno value `err` with the system's text for it.
RuntimeError systemError(std::string path, int err);

}  // namespace skorvane::platform

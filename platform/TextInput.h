// Sequential input of one page at a time: opening only regular files, and reading them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace skorvane::platform {

// Opens and reads one file. Only a regular file is ever opened: the path is checked before the
// open, the open itself never waits (a FIFO swapped in after the check cannot block it), and the
// open file is checked again. One object holds at most one descriptor.
class TextInput {
public:
    // Opens `path` for reading. `listedAsRegular` says that a folder listing has just seen a
    // regular file there, which spares the look before the open; the open file is checked in any
    // case. Throws RuntimeError (with the system's reason, or "not a regular file") when it
    // cannot; no file is open then.
    void Open(const std::string& path, bool listedAsRegular = false);
    // Opens the entry `name` of the open folder `folder`; `path` (the folder's path, a separator
    // and `name`) is what errors name. Checked as above.
    void OpenAt(int folder, const char* name, const std::string& path, bool listedAsRegular);
    // Reads up to `size` bytes into `buffer`; returns 0 at the end of the file. Throws
    // RuntimeError when a read fails.
    std::size_t Read(char* buffer, std::size_t size);
    void Close() { fd_.reset(); }
    bool isOpen() const { return static_cast<bool>(fd_); }
    // Size of the open file as it was when opened.
    std::uint64_t size() const { return size_; }

private:
    UniqueFd fd_;
    std::string path_;
    std::uint64_t size_ = 0;
};

}  // namespace skorvane::platform

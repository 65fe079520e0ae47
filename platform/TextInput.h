// Sequential input of one page at a time: opening only regular files, and reading them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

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
    // Opens the entry `name` of the open folder `folder` as OpenListedUnlooked does, without
    // throwing: the descriptor, or none when it cannot be opened (or has become a link).
    static UniqueFd OpenListedUnlookedAt(int folder, const char* name);
    // Opens the entry `name` of the open folder `folder`, listed as a regular file, without looking
    // at it first: Look must follow before anything but a first read. An entry that has become a
    // link since it was listed is not opened (false: the caller opens it with OpenAt, which
    // follows it). Throws RuntimeError with the system's reason when it cannot be opened.
    bool OpenListedUnlooked(int folder, const char* name, const std::string& path);
    // Looks at the open file: throws RuntimeError ("not a regular file", or the system's reason)
    // for anything but a regular file; else its size, times and device are what they are now.
    void Look();
    // Takes over a descriptor that OpenListedUnlookedAt opened, as if OpenListedUnlooked had
    // opened it; `path` is what errors name.
    void AdoptUnlooked(UniqueFd fd, const std::string& path);
    // Reads up to `size` bytes into `buffer`; returns 0 at the end of the file. Throws
    // RuntimeError when a read fails. A read interrupted (EINTR) is tried again, kInterruptRetries
    // times at most: a file system that answers nothing else fails the read.
    std::size_t Read(char* buffer, std::size_t size);
    // The same at `offset`, without moving the file's position.
    std::size_t ReadAt(char* buffer, std::size_t size, std::uint64_t offset);

    // What ReadAtIfCached found.
    enum class Cached {
        Read,        // `got` bytes were read (0: the end of the file)
        NotCached,   // the bytes at `offset` are not in the page cache; nothing was read
        CannotTell,  // the file system cannot read so, or the read failed; nothing was read
    };
    // Reads like ReadAt, but only what the page cache holds, never waiting for the storage: `got`
    // may then be short of `size` before the end of the file. One call, no retries; a failure
    // says CannotTell, and ReadAt gives the reason. `refused` (when given) says whether the file
    // system cannot read so at all (tmpfs, some network ones): asking its next files is no use.
    Cached ReadAtIfCached(char* buffer, std::size_t size, std::uint64_t offset, std::size_t& got,
                          bool* refused = nullptr);
    // Whether the page cache holds the first byte of the open file `fd` (one byte read, never
    // waiting): Read when it does or the file is empty, NotCached, or CannotTell.
    static Cached StartCached(int fd);
    // Closing may wait too (a network file system flushes): a heartbeat marks it.
    void Close();
    bool isOpen() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    // Size of the open file as it was when opened, or when last looked at by Changed.
    std::uint64_t size() const { return size_; }

    // Times the file was looked at (fstat) since it was opened.
    unsigned looks() const { return looks_; }
    // The file's status change time and device, as last looked at.
    const timespec& changeTime() const { return changed_; }
    dev_t device() const { return device_; }

    // Whether the file's size, modification or change time differ from what they were when it
    // was opened or last looked at by Changed; they become what was looked at now. Throws
    // RuntimeError when the file cannot be looked at.
    bool Changed();

    // Where the data at or after `offset` starts (so bytes before it, from `offset` on, are a
    // hole, all zeros): the size when only a hole follows. `offset` itself where the file system
    // cannot tell holes apart.
    std::uint64_t NextData(std::uint64_t offset) const;
    // Where the next hole at or after `offset` starts: the size when none does, or when the file
    // system cannot tell.
    std::uint64_t NextHole(std::uint64_t offset) const;

    static constexpr int kInterruptRetries = 32;

private:
    UniqueFd fd_;
    std::string path_;
    std::uint64_t size_ = 0;
    timespec modified_{}, changed_{};
    dev_t device_ = 0;
    unsigned looks_ = 0;
};

}  // namespace skorvane::platform

// Sequential text input of one page at a time, and the normaliser that turns its bytes into the
// text the rules are matched against.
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

// Turns a page's bytes, fed block by block, into its text: every line end (CR, LF; so CRLF as
// well) removed and A-Z lower-cased. A page that starts with a UTF-16 byte-order mark (FF FE or
// FE FF) is decoded from UTF-16 first: an ASCII code unit becomes its byte, any other unit the byte
// 0x80, which no signature holds. Blocks may be cut anywhere, even inside a code unit.
class TextNormalizer {
public:
    // Room `feed` may need in `out` beyond the input's size.
    static constexpr std::size_t kSlack = 2;

    void reset() {
        mode_ = Mode::Undecided;
        pendingCount_ = 0;
    }
    // Normalises `size` bytes from `in` into `out`, which must hold `size + kSlack` bytes and not
    // overlap `in`. Returns the number of bytes written.
    std::size_t feed(const char* in, std::size_t size, char* out);
    // Ends the page: writes what is still held back (a lone first byte) into `out`, which must
    // hold kSlack bytes, and returns its size. An odd last byte of a UTF-16 page is dropped.
    std::size_t finish(char* out);

private:
    enum class Mode { Undecided, Bytes, Utf16LE, Utf16BE };
    std::size_t feedUtf16(const unsigned char* in, std::size_t size, char* out);

    Mode mode_ = Mode::Undecided;
    unsigned char pending_[2] = {0, 0};
    int pendingCount_ = 0;
};

// Removes line ends and lower-cases A-Z, copying `size` bytes from `in` to `out` (which may be the
// same buffer, never a later part of it). Returns the number of bytes written.
std::size_t normalizeBytes(const char* in, std::size_t size, char* out);

// A-Z to a-z in place; all other bytes stay as they are.
void lowerCaseAscii(std::string& text);

}  // namespace skorvane::platform

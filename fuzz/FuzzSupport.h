// What the fuzz targets share: the input as a file, and a failure that stops the fuzzer with
// what differed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace skorvane::fuzz {

// Stops the fuzzer: the input that got here is kept as a failing one.
[[noreturn]] inline void failed(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

// A file in memory holding `size` bytes of `data`, read from offset 0; closed when destroyed.
class MemoryFile {
public:
    MemoryFile(const void* data, std::size_t size) {
        fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
        if (fd_ < 0) failed("MemoryFile", "memfd_create failed");
        const auto* bytes = static_cast<const char*>(data);
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, bytes + done, size - done);
            if (n <= 0) failed("MemoryFile", "write failed");
            done += static_cast<std::size_t>(n);
        }
        ::lseek(fd_, 0, SEEK_SET);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }
    // A path that opens the same file.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
};

}  // namespace skorvane::fuzz

// Fuzz target: the --files-from reader (app/ScanArgs PathList), on a list in a file or a pipe.
//
// Input layout: byte 0 holds flags: bit 0, entries end with NUL rather than LF; bit 1, the list
// comes through a pipe named /dev/fd/N (as `--files-from <(find ...)` gives it) rather than a
// file; bits 2-7, when not zero, the limit on an entry's length in bytes (else the program's).
// The rest is the list.
//
// Against the plain way (split at every separator, pass over empty entries, stop with an error
// at the first entry longer than the limit, or the first run of more empty entries than the
// limit, naming its line): any difference in the entries, in the line each came from, or in the
// error aborts.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "app/ScanArgs.h"

namespace {

using skorvane::app::PathList;
using skorvane::fuzz::failed;

constexpr const char* kTarget = "fuzz_files_from";

struct Read {
    std::vector<std::string> entries;
    std::vector<std::size_t> lines;
    std::string error;
    bool operator==(const Read&) const = default;
};

std::string describe(const Read& r) {
    std::string out = std::to_string(r.entries.size()) + " entries";
    for (std::size_t i = 0; i < r.entries.size(); ++i)
        out += "\n    line " + std::to_string(r.lines[i]) + ": " +
               std::to_string(r.entries[i].size()) + " bytes";
    return out + "\n    error: " + r.error;
}

Read plainWay(std::string_view list, char separator, std::size_t limit) {
    Read r;
    const std::string unit = separator == '\n' ? "line " : "entry ";
    const std::string bytes =
        limit == PathList::kMaxEntry ? "1 MiB" : std::to_string(limit) + " bytes";
    std::size_t line = 0;
    std::size_t empties = 0;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(separator, start);
        if (end == std::string_view::npos) end = list.size();
        ++line;
        const std::string_view entry = list.substr(start, end - start);
        if (entry.size() > limit) {
            r.error = unit + std::to_string(line) + " is longer than " + bytes +
                      "; reading stopped there";
            break;
        }
        if (!entry.empty()) {
            r.entries.emplace_back(entry);
            r.lines.push_back(line);
            empties = 0;
        } else if (++empties > limit) {
            r.error = unit + std::to_string(line - empties + 1) + " starts more than " + bytes +
                      " of empty " + (separator == '\n' ? "lines" : "entries") +
                      "; reading stopped there";
            break;
        }
        start = end + 1;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char separator = (data[0] & 1) ? '\0' : '\n';
    const bool pipe = data[0] & 2;
    const std::size_t limit = (data[0] >> 2) ? (data[0] >> 2) : PathList::kMaxEntry;
    const std::string_view list(reinterpret_cast<const char*>(data) + 1, size - 1);

    Read told;
    {
        std::unique_ptr<skorvane::fuzz::MemoryFile> file;
        int fds[2] = {-1, -1};
        std::string path;
        if (pipe) {
            // The whole list fits the pipe: written, and its writer gone, before it is read.
            if (::pipe2(fds, O_CLOEXEC) != 0) failed(kTarget, "pipe2");
            if (list.size() > 65536 && ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) < 0) return 0;
            for (std::size_t done = 0; done < list.size();) {
                const ssize_t n = ::write(fds[1], list.data() + done, list.size() - done);
                if (n <= 0) failed(kTarget, "write to the pipe");
                done += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
            path = "/dev/fd/" + std::to_string(fds[0]);
        } else {
            file = std::make_unique<skorvane::fuzz::MemoryFile>(list.data(), list.size());
            path = file->path();
        }
        PathList reader(limit);
        const std::string opened = reader.open(path, separator);
        if (!opened.empty()) failed(kTarget, "open: " + opened);
        std::string entry;
        while (reader.next(entry)) {
            told.entries.push_back(entry);
            told.lines.push_back(reader.line());
        }
        told.error = reader.error();
        if (reader.next(entry)) failed(kTarget, "an entry after the end");
        if (fds[0] >= 0) ::close(fds[0]);
    }
    const Read expected = plainWay(list, separator, limit);
    if (!(told == expected))
        failed(kTarget, "read: " + describe(told) + "\n  plain way: " + describe(expected));
    return 0;
}

// Fuzz target: the --exclude-from reader (app/ScanArgs readGlobFile), on a glob file.
//
// Input layout: byte 0, when not zero, is the limit on a line's length in bytes (else the
// program's); the rest is the file.
//
// Against the plain way (split at LF; a CR and the spaces and tabs at a line's end dropped,
// except one escaped with '\'; blank lines and lines starting with '#' passed over; a line
// longer than the limit, or more empty lines in a row than the limit, an error naming its line;
// a glob that names nothing an error): any difference in the globs handed over or in the error
// aborts. The globs read are then added to PathGlobs and matched against a few paths, for
// anything the sanitizers see.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "app/ScanArgs.h"
#include "platform/PathGlobs.h"

namespace {

using skorvane::app::PathList;
using skorvane::fuzz::failed;

constexpr const char* kTarget = "fuzz_exclude_from";

struct Read {
    std::vector<std::string> globs;
    std::string error;
    bool operator==(const Read&) const = default;
};

std::string describe(const Read& r) {
    std::string out = std::to_string(r.globs.size()) + " globs";
    for (const auto& glob : r.globs) out += "\n    '" + glob + "'";
    return out + "\n    error: " + r.error;
}

bool namesSomething(std::string_view glob) {
    return glob.find_first_not_of('/') != std::string_view::npos;
}

Read plainWay(std::string_view file, std::string_view path, std::size_t limit) {
    Read r;
    const std::string bytes =
        limit == PathList::kMaxEntry ? "1 MiB" : std::to_string(limit) + " bytes";
    std::size_t number = 0;
    std::size_t empties = 0;
    for (std::size_t start = 0; start < file.size();) {
        std::size_t end = file.find('\n', start);
        if (end == std::string_view::npos) end = file.size();
        ++number;
        std::string line(file.substr(start, end - start));
        start = end + 1;
        if (line.size() > limit) {
            r.error = std::string(path) + ": line " + std::to_string(number) + " is longer than " +
                      bytes + "; reading stopped there";
            return r;
        }
        if (line.empty()) {
            if (++empties > limit) {
                r.error = std::string(path) + ": line " + std::to_string(number - empties + 1) +
                          " starts more than " + bytes + " of empty lines; reading stopped there";
                return r;
            }
            continue;
        }
        empties = 0;
        // From the end: CRs, spaces and tabs go, up to one of the last two escaped.
        std::size_t keep = line.size();
        std::string escaped;
        while (keep > 0) {
            const char c = line[keep - 1];
            if (c != ' ' && c != '\t' && c != '\r') break;
            if (c != '\r' && keep >= 2 && line[keep - 2] == '\\') {
                escaped = std::string(1, c);
                keep -= 2;
                break;
            }
            --keep;
        }
        line = line.substr(0, keep) + escaped;
        if (line.empty() || line[0] == '#') continue;
        if (!namesSomething(line)) {
            r.error = std::string(path) + ": the glob '" + line + "' names nothing";
            return r;
        }
        r.globs.push_back(line);
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t limit = data[0] ? data[0] : PathList::kMaxEntry;
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    skorvane::fuzz::MemoryFile memory(file.data(), file.size());

    Read told;
    skorvane::platform::PathGlobs globs;
    told.error = skorvane::app::readGlobFile(
        memory.path(),
        [&](const std::string& glob) {
            if (!globs.add(glob)) return false;
            told.globs.push_back(glob);
            return true;
        },
        limit);
    const Read expected = plainWay(file, memory.path(), limit);
    if (!(told == expected))
        failed(kTarget, "read: " + describe(told) + "\n  plain way: " + describe(expected));
    for (const char* path : {"a", "a/b", "cache/x.htm", "a/b/c/d/e/f.bak"})
        for (bool folder : {false, true}) (void)globs.matches(path, folder);
    return 0;
}

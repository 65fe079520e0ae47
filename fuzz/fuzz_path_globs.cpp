// Fuzz target: the exclusion globs (platform/PathGlobs), parsed and matched, against the plain
// reference (tests/support/GlobReference: every way a '**' can split the path, fnmatch on each
// name).
//
// Input layout: lines (ended by LF); the lines before the first empty one are globs, the lines
// after it are paths, each naming a folder when it ends with '/'. A path that breaks the
// matcher's contract (an empty name, a '/' at its start) is passed over, and so is an input with
// a glob whose '[' opens no complete bracket expression (see PathGlobs.h).
//
// Checked; any difference aborts: whether add() takes each glob, whether each path matches, and
// that a match takes no more steps than (path + 1) x the sum of (glob + 1) over the globs. The
// reference is exponential in the number of '**' and of stars, so inputs it cannot finish soon
// are cut: at most 4 '**' segments and 5 stars in a name per glob, paths of at most 24 names of
// at most 40 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/PathGlobs.h"
#include "support/GlobReference.h"

namespace {

using skorvane::fuzz::failed;

constexpr const char* kTarget = "fuzz_path_globs";

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Whether the reference can decide `glob` soon, and as PathGlobs does: a '[' that opens no
// complete bracket expression is an ordinary character to PathGlobs, where fnmatch reads it one
// way or another depending on the name.
bool tame(std::string_view glob) {
    if (!skorvane::platform::PathGlobs::matchesAsFnmatch(glob)) return false;
    int spans = 0;
    for (std::string_view segment : split(glob, '/')) {
        if (segment.size() >= 2 && segment.find_first_not_of('*') == std::string_view::npos) {
            if (++spans > 4) return false;
            continue;
        }
        int stars = 0;
        for (std::size_t i = 0; i < segment.size(); ++i)
            if (segment[i] == '*' && (i == 0 || segment[i - 1] != '*') && ++stars > 5) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string_view::npos) return 0;  // no name holds a NUL
    const std::vector<std::string_view> lines = split(text, '\n');

    skorvane::platform::PathGlobs globs;
    skorvane::test::GlobReference reference;
    std::size_t line = 0;
    std::size_t globBytes = 0;
    for (; line < lines.size() && !lines[line].empty(); ++line) {
        const std::string_view glob = lines[line];
        if (!tame(glob)) return 0;
        const bool taken = globs.add(glob);
        if (taken != reference.add(glob))
            failed(kTarget, "add('" + std::string(glob) + "') differs");
        if (taken) globBytes += glob.size() + 1;
    }
    for (++line; line < lines.size(); ++line) {
        std::string_view path = lines[line];
        bool folder = false;
        while (!path.empty() && path.back() == '/') {
            folder = true;
            path.remove_suffix(1);
        }
        const std::vector<std::string_view> names = split(path, '/');
        bool usable = !path.empty() && names.size() <= 24;
        for (std::string_view name : names) usable = usable && !name.empty() && name.size() <= 40;
        if (!usable) continue;
        std::size_t steps = 0;
        const bool matches = globs.matches(path, folder, &steps);
        if (matches != reference.matches(path, folder))
            failed(kTarget, "'" + std::string(path) + (folder ? "/" : "") + "' " +
                                (matches ? "matches" : "does not match") +
                                ", the reference says otherwise");
        if (steps > (path.size() + 1) * globBytes)
            failed(kTarget, std::to_string(steps) + " steps for '" + std::string(path) + "'");
    }
    return 0;
}

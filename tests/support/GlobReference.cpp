// The exclusion globs the plain way.
#include "support/GlobReference.h"

#include <fnmatch.h>

namespace skorvane::test {

namespace {

// Also true for an empty segment, so the caller checks the length first.
bool isStars(const std::string& segment) {
    return segment.find_first_not_of('*') == std::string::npos;
}

// Without flags, a star also matches a leading dot. Slashes never reach this point, as both sides
// are already split at them.
bool nameMatches(const std::string& segment, std::string_view name) {
    return ::fnmatch(segment.c_str(), std::string(name).c_str(), 0) == 0;
}

// Whether the names `names[at...]` match `segments[from...]`.
bool matchFrom(const std::vector<std::string>& segments, std::size_t from,
               const std::vector<std::string_view>& names, std::size_t at) {
    // Both lists must run out together, or a glob would match a mere prefix of the path.
    if (from == segments.size()) return at == names.size();
    const std::string& segment = segments[from];
    if (segment == "**") {
        // A trailing "**" needs a name inside; elsewhere it takes none or more.
        const std::size_t least = from + 1 == segments.size() ? 1 : 0;
        for (std::size_t take = least; at + take <= names.size(); ++take)
            if (matchFrom(segments, from + 1, names, at + take)) return true;
        return false;
    }
    return at < names.size() && nameMatches(segment, names[at]) &&
           matchFrom(segments, from + 1, names, at + 1);
}

}  // namespace

bool GlobReference::add(std::string_view glob) {
    Glob result;
    while (!glob.empty() && glob.back() == '/') {
        result.folderOnly = true;
        glob.remove_suffix(1);
    }
    // Tested after the trailing slashes are gone: "build/" is not anchored, while "/build" is,
    // though its empty first segment is dropped below.
    result.anchored = glob.find('/') != std::string_view::npos;
    std::size_t start = 0;
    while (start <= glob.size()) {
        std::size_t end = glob.find('/', start);
        if (end == std::string_view::npos) end = glob.size();
        std::string segment(glob.substr(start, end - start));
        start = end + 1;
        if (segment.empty()) continue;
        // In an anchored glob a segment of stars alone spans folders; a lone star or a name's
        // stars stay within a name.
        if (result.anchored && segment.size() >= 2 && isStars(segment)) segment = "**";
        result.segments.push_back(std::move(segment));
    }
    // A glob that is empty or only slashes adds nothing.
    if (result.segments.empty()) return false;
    globs_.push_back(std::move(result));
    return true;
}

bool GlobReference::matches(std::string_view relative, bool folder) const {
    std::vector<std::string_view> names;
    // Running while `start` equals the size gives an empty path one empty name, so names.back() is
    // valid below.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        names.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    for (const Glob& glob : globs_) {
        if (glob.folderOnly && !folder) continue;
        if (!glob.anchored) {
            // A glob without a slash has exactly one segment, compared with the last name alone:
            // "*.o" matches "a/b.o" at whatever depth.
            if (nameMatches(glob.segments.front(), names.back())) return true;
            continue;
        }
        if (matchFrom(glob.segments, 0, names, 0)) return true;
    }
    return false;
}

}  // namespace skorvane::test

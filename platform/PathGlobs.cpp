// Exclusion globs: each segment gets the cheapest test that decides it (most globs are a name,
// a suffix such as "*.bak" or a folder name), fnmatch(3) for the rest.
#include "platform/PathGlobs.h"

#include <fnmatch.h>

namespace skorvane::platform {

namespace {

bool plain(std::string_view text) { return text.find_first_of("*?[\\") == std::string_view::npos; }

}  // namespace

bool PathGlobs::Segment::matches(std::string_view name) const {
    switch (kind) {
        case Kind::Literal:
            return name == text;
        case Kind::Suffix:
            return name.size() >= text.size() &&
                   name.compare(name.size() - text.size(), text.size(), text) == 0;
        case Kind::Prefix:
            return name.size() >= text.size() && name.compare(0, text.size(), text) == 0;
        case Kind::Contains:
            return name.find(text) != std::string_view::npos;
        case Kind::AnyName:
        case Kind::Folders:
            return true;
        case Kind::Pattern:
            break;
    }
    const std::string terminated(name);
    return ::fnmatch(text.c_str(), terminated.c_str(), 0) == 0;
}

bool PathGlobs::add(std::string_view glob) {
    Glob result;
    while (!glob.empty() && glob.back() == '/') {
        result.folderOnly = true;
        glob.remove_suffix(1);
    }
    result.anchored = glob.find('/') != std::string_view::npos;
    std::size_t start = 0;
    while (start <= glob.size()) {
        std::size_t end = glob.find('/', start);
        if (end == std::string_view::npos) end = glob.size();
        const std::string_view text = glob.substr(start, end - start);
        start = end + 1;
        if (text.empty()) continue;  // "a//b" is "a/b"
        Segment segment;
        segment.text = std::string(text);
        const bool wholeStars = text.find_first_not_of('*') == std::string_view::npos;
        if (wholeStars) {
            segment.kind = text.size() >= 2 && result.anchored ? Segment::Kind::Folders
                                                               : Segment::Kind::AnyName;
            // "**/**" spans no more than "**".
            if (segment.kind == Segment::Kind::Folders && !result.segments.empty() &&
                result.segments.back().kind == Segment::Kind::Folders)
                continue;
        } else if (plain(text)) {
            segment.kind = Segment::Kind::Literal;
        } else if (text.size() >= 2 && text.front() == '*' && text.back() == '*' &&
                   plain(text.substr(1, text.size() - 2))) {
            segment.kind = Segment::Kind::Contains;
            segment.text = std::string(text.substr(1, text.size() - 2));
        } else if (text.front() == '*' && plain(text.substr(1))) {
            segment.kind = Segment::Kind::Suffix;
            segment.text = std::string(text.substr(1));
        } else if (text.back() == '*' && plain(text.substr(0, text.size() - 1))) {
            segment.kind = Segment::Kind::Prefix;
            segment.text = std::string(text.substr(0, text.size() - 1));
        }
        if (segment.kind == Segment::Kind::Folders) result.spans = true;
        result.segments.push_back(std::move(segment));
    }
    if (result.segments.empty()) return false;
    // "**/name" is "name" at any depth: matched on the name alone, like a glob without '/'.
    if (result.segments.size() == 2 && result.segments[0].kind == Segment::Kind::Folders &&
        result.segments[1].kind != Segment::Kind::Folders) {
        result.segments.erase(result.segments.begin());
        result.anchored = false;
        result.spans = false;
    }
    globs_.push_back(std::move(result));
    return true;
}

// Whether the path `rest` matches segments[at...]; `rest` holds whole names.
bool PathGlobs::matchFrom(const std::vector<Segment>& segments, std::size_t at,
                          std::string_view rest) {
    for (; at < segments.size(); ++at) {
        const Segment& segment = segments[at];
        if (segment.kind == Segment::Kind::Folders) {
            // A trailing "**" needs something inside; elsewhere it takes none or more names.
            if (at + 1 == segments.size()) return !rest.empty();
            for (;;) {
                if (matchFrom(segments, at + 1, rest)) return true;
                const std::size_t slash = rest.find('/');
                if (slash == std::string_view::npos) return false;
                rest.remove_prefix(slash + 1);
            }
        }
        if (rest.empty()) return false;
        const std::size_t slash = rest.find('/');
        if (!segment.matches(rest.substr(0, slash))) return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return rest.empty();
}

bool PathGlobs::matches(std::string_view relative, bool folder) const {
    const std::size_t lastSlash = relative.rfind('/');
    const std::string_view name =
        lastSlash == std::string_view::npos ? relative : relative.substr(lastSlash + 1);
    std::size_t depth = 0;  // names in `relative`, counted when an anchored glob needs it
    for (const Glob& glob : globs_) {
        if (glob.folderOnly && !folder) continue;
        if (!glob.anchored) {
            if (glob.segments.front().matches(name)) return true;
            continue;
        }
        if (!glob.spans) {
            if (depth == 0) {
                depth = 1;
                for (char c : relative) depth += c == '/';
            }
            if (depth != glob.segments.size()) continue;
        }
        if (matchFrom(glob.segments, 0, relative)) return true;
    }
    return false;
}

}  // namespace skorvane::platform

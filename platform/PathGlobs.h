// Exclusion globs with the meaning .gitignore gives them, matched against the path of an entry
// relative to the folder where a walk starts.
//
//   - A glob with no '/' but a trailing one matches a name at any depth: "cache", "*.bak".
//   - A glob with a '/' at its start or in its middle is anchored at the walk's start and matches
//     the relative path from there: "/cache" and "sub/cache" match at that one place only.
//   - '*' and '?' (and [...] classes) stay within one name; a whole '**' segment spans any number
//     of folders, none included ("**/cache", "a/**/b"); a trailing "/**" matches everything
//     inside a folder, not the folder itself.
//   - A trailing '/' matches folders only.
//   - A backslash takes the next character as it stands ("\*" is a star).
//
// Matching is case-sensitive, as names are on Linux. A leading '!' is an ordinary character:
// there are no negated globs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skorvane::platform {

class PathGlobs {
public:
    // Adds one glob. Returns false, adding nothing, for a glob that names nothing: an empty one
    // or one made of separators only.
    bool add(std::string_view glob);

    bool empty() const { return globs_.empty(); }
    std::size_t size() const { return globs_.size(); }

    // Whether `relative` (names joined by single '/', none at either end) matches one of the
    // globs; `folder` says whether it names a folder. Safe to call from several threads.
    bool matches(std::string_view relative, bool folder) const;

private:
    // One segment of a glob (between separators), with the quickest test that decides it.
    struct Segment {
        enum class Kind { Literal, Suffix, Prefix, Contains, AnyName, Folders, Pattern };
        Kind kind = Kind::Pattern;
        std::string text;  // the literal part, or the whole segment for fnmatch
        bool matches(std::string_view name) const;
    };
    struct Glob {
        std::vector<Segment> segments;
        bool anchored = false;    // matched against the whole relative path
        bool folderOnly = false;  // a trailing '/'
        bool spans = false;       // has a '**' segment
    };

    static bool matchFrom(const std::vector<Segment>& segments, std::size_t at,
                          std::string_view rest);

    std::vector<Glob> globs_;
};

}  // namespace skorvane::platform

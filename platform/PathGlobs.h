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
// Within a name, '*', '?', '\' and bracket expressions mean what fnmatch(3) without flags gives
// them in the C locale ([!a-z], [[:digit:]] ...), but the matching is done here and takes time
// linear in the length of the path for any glob: at most (path length + 1) x (glob length + 1)
// steps, where fnmatch and a plain recursion over '**' take time exponential in the number of
// stars. One difference: a '[' that opens no complete bracket expression is an ordinary
// character here, where fnmatch reads it one way or another depending on the name.
//
// Matching is case-sensitive, as names are on Linux. A leading '!' is an ordinary character:
// there are no negated globs.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skorvane::platform {

class PathGlobs {
public:
    // Adds one glob. Returns false, adding nothing, for a glob that names nothing: an empty one
    // or one made of separators only.
    bool add(std::string_view glob);

    // Whether `glob` matches every name exactly as fnmatch(3) does: false when a '[' in it opens
    // no complete bracket expression (see above).
    static bool matchesAsFnmatch(std::string_view glob);

    bool empty() const { return globs_.empty(); }
    std::size_t size() const { return globs_.size(); }

    // Whether `relative` (names joined by single '/', none at either end) matches one of the
    // globs; `folder` says whether it names a folder. Safe to call from several threads. When
    // `steps` is given, the work done is added to it: a step for each byte of a name compared
    // with a part of a glob (at least one each time a segment is tried on a name). For each
    // glob, at most (length of `relative` + 1) x (length of the glob + 1).
    bool matches(std::string_view relative, bool folder, std::size_t* steps = nullptr) const;

private:
    // One part of a name pattern: a byte, any byte ('?'), a byte of a set ([...]) or a star.
    struct Token {
        enum class Kind : std::uint8_t { Byte, Any, Set, Star };
        Kind kind;
        unsigned char byte;  // Byte: the byte
        std::uint32_t set;   // Set: its index in Segment::sets
    };
    // One segment of a glob (between separators), with the quickest test that decides it.
    struct Segment {
        enum class Kind { Literal, Suffix, Prefix, Contains, AnyName, Folders, Pattern, Nothing };
        Kind kind = Kind::Pattern;
        std::string text;                    // the literal part
        std::vector<Token> tokens;           // Pattern
        std::vector<std::bitset<256>> sets;  // Pattern: its bracket expressions
        bool matches(std::string_view name, std::size_t& steps) const;
        bool matchTokens(std::string_view name, std::size_t& steps) const;
    };
    struct Glob {
        std::vector<Segment> segments;
        bool anchored = false;    // matched against the whole relative path
        bool folderOnly = false;  // a trailing '/'
        bool spans = false;       // has a '**' segment
    };

    static void compile(std::string_view text, Segment& segment);
    static bool matchPath(const std::vector<Segment>& segments, std::string_view relative,
                          std::size_t& steps);

    std::vector<Glob> globs_;
};

}  // namespace skorvane::platform

// The plain reference the exclusion globs must equal: each glob split into its segments, a path
// matched against them by trying every way a '**' can split it, and each name by fnmatch(3).
// Exponential in the number of '**' segments and of stars: for small globs and paths only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skorvane::test {

class GlobReference {
public:
    // As PathGlobs::add: false, adding nothing, for a glob of separators only or none.
    bool add(std::string_view glob);
    // As PathGlobs::matches.
    bool matches(std::string_view relative, bool folder) const;

private:
    struct Glob {
        std::vector<std::string> segments;  // "**" stands for any number of names
        bool anchored = false;
        bool folderOnly = false;
    };
    std::vector<Glob> globs_;
};

}  // namespace skorvane::test

// A list of file-name wildcards such as "*.htm;*.html", matched against one name at a time in any
// letter case: what the file list's Pattern means, and how the walk picks a folder's pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skorvane::platform {

class Wildcards {
public:
    // `pattern`: wildcards separated by ';' (empty ones ignored). `hidden`: whether names that
    // start with '.' can match.
    explicit Wildcards(const std::string& pattern, bool hidden = true);

    // Whether `name` (NUL-terminated, no separator) matches one of the wildcards.
    bool matches(const char* name) const;

private:
    struct Wildcard {
        std::string text;
        bool starSuffix;  // "*" then a plain tail: a suffix test, no fnmatch
    };
    std::vector<Wildcard> wildcards_;
    bool hidden_;
};

}  // namespace skorvane::platform

// File-name wildcards.
#include "platform/Wildcards.h"

#include <fnmatch.h>

#include "platform/AsciiText.h"

namespace skorvane::platform {

namespace {

// "*.htm" and the like: a star, then a tail without wildcard characters. Such a wildcard is a
// suffix test, which spares fnmatch on every name of every folder.
bool isStarSuffix(const std::string& wildcard) {
    return wildcard.size() > 1 && wildcard[0] == '*' &&
           wildcard.find_first_of("*?[\\", 1) == std::string::npos;
}

}  // namespace

Wildcards::Wildcards(const std::string& pattern, bool hidden) : hidden_(hidden) {
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find(';', start);
        if (end == std::string::npos) end = pattern.size();
        if (end > start) {
            std::string text = pattern.substr(start, end - start);
            const bool suffix = isStarSuffix(text);
            wildcards_.push_back({std::move(text), suffix});
        }
        start = end + 1;
    }
}

bool Wildcards::matches(const char* name) const {
    if (!hidden_ && name[0] == '.') return false;
    for (const auto& wildcard : wildcards_) {
        if (wildcard.starSuffix ? endsWithNoCase(name, std::string_view(wildcard.text).substr(1))
                                : ::fnmatch(wildcard.text.c_str(), name, FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

}  // namespace skorvane::platform

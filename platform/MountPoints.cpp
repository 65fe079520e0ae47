// Reading the mount table.
#include "platform/MountPoints.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace skorvane::platform {

// Lists the mount points below a folder by reading the process's mount table line by line, cutting
// out the mount point, undoing its octal escapes and keeping the paths that begin with the
// folder's. Sorting puts equal paths side by side, so that several mounts on one place come out
// once. A backslash not followed by a full escape is copied as it stands.
std::string unescapeMountPath(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string> mountPointsBelow(const std::string& folder) {
    std::vector<std::string> below;
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (!table) return below;
    // The separator keeps siblings out: "/srv/a/" does not match "/srv/ab". For "/" a second one
    // would match nothing.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, table) > 0) {
        // ID, parent ID, major:minor, root, mount point, ...: fields separated by one space.
        const char* field = line;
        for (int skip = 0; skip < 4 && field; ++skip) {
            field = std::strchr(field, ' ');
            if (field) ++field;
        }
        if (!field) continue;
        const char* end = std::strchr(field, ' ');
        if (!end) continue;
        // Unescaped only after the split, so that a space in the path, written \040, cannot end
        // the field early.
        std::string point = unescapeMountPath(std::string(field, end));
        if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0)
            below.push_back(std::move(point));
    }
    // getline allocates the buffer and reuses it for each line, so it is freed once, after the
    // loop.
    std::free(line);
    std::fclose(table);
    std::sort(below.begin(), below.end());
    below.erase(std::unique(below.begin(), below.end()), below.end());
    return below;
}

}  // namespace skorvane::platform

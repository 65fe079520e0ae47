// The mount table, as far as a watch needs it: which file systems are mounted below a folder.
#pragma once

#include <string>
#include <vector>

namespace skorvane::platform {

// The mount points strictly below `folder` (a canonical path, without a trailing separator but
// for "/"), as the process sees them (/proc/self/mountinfo), each once, sorted. Empty when the
// table cannot be read.
std::vector<std::string> mountPointsBelow(const std::string& folder);

// A mount table line's mount point as the kernel escapes it (\040 for a space, \011, \012, \134),
// unescaped.
std::string unescapeMountPath(const std::string& text);

}  // namespace skorvane::platform

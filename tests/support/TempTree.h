// A temporary folder tree for tests: created fresh, removed with everything in it at the end.
#pragma once

#include <string>
#include <string_view>

namespace skorvane::test {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The tree's root folder, without a trailing separator.
    const std::string& root() const { return root_; }
    // Root joined with a relative path.
    std::string path(std::string_view relative) const;

    // Writes `content` to `relative`, creating the folders on the way. Returns the full path.
    std::string file(std::string_view relative, std::string_view content = {});
    // Creates the folder `relative` and its parents. Returns the full path.
    std::string folder(std::string_view relative);
    // A symbolic link at `relative` pointing to `target` (taken as is).
    std::string symlink(std::string_view target, std::string_view relative);
    // A FIFO at `relative`.
    std::string fifo(std::string_view relative);

private:
    std::string root_;
};

// The whole content of a file.
std::string readFile(const std::string& path);

}  // namespace skorvane::test

/*
 * Makes a uniquely named folder under the system's temporary folder and fills it on request. The
 * creating methods join a relative path to the root, make missing parents and throw when a step
 * fails. The destructor takes file system errors as codes instead, since an exception leaving it
 * would end the program.
 */
#include "support/TempTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skorvane::test {

namespace fs = std::filesystem;

TempTree::TempTree() {
    // mkdtemp writes the chosen name over the six X in place, so it needs a string it may change.
    std::string pattern = (fs::temp_directory_path() / "skorvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

TempTree::~TempTree() {
    std::error_code ec;
    // Give back any access a test took away, so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A folder gets its access back when visited, before the walk steps into it. Links are
        // passed over because permissions follows them and would change a folder outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    ::chmod(root_.c_str(), 0700);
    fs::remove_all(root_, ec);
}

std::string TempTree::path(std::string_view relative) const {
    return relative.empty() ? root_ : root_ + "/" + std::string(relative);
}

std::string TempTree::folder(std::string_view relative) {
    std::string full = path(relative);
    fs::create_directories(full);
    return full;
}

std::string TempTree::file(std::string_view relative, std::string_view content) {
    std::string full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
}

std::string TempTree::symlink(std::string_view target, std::string_view relative) {
    std::string full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    // A relative target counts from the link's own folder, not from the root, and need not exist.
    fs::create_symlink(std::string(target), full);
    return full;
}

std::string TempTree::fifo(std::string_view relative) {
    std::string full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    if (::mkfifo(full.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return full;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace skorvane::test

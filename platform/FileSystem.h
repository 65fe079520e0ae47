// File-system services: opening paths of any length, listing a folder's entries, and the folder
// enumerator that the walk uses (GetFolder / subFolders / Name).
//
// Names are bytes: nothing here decodes, validates or rewrites a name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skorvane::platform {

// Owns one file descriptor; closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// openat(AT_FDCWD, path, flags) that also works for paths longer than the system's limit: such a
// path is opened piece by piece, each piece relative to the folder opened before it, holding at
// most two descriptors at a time. Returns -1 with errno set on failure.
int openPath(const std::string& path, int flags);

// One folder's entries, sorted byte-wise by name. `folders` holds real sub-folders only (a symbolic
// link to a folder is not one); `folderLinks` the symbolic links that lead to a folder; `files`
// holds the names that pass `fileFilter` and are regular files, a symbolic link counting as what
// it points to.
struct FolderEntries {
    std::vector<std::string> folders;
    std::vector<std::string> folderLinks;
    std::vector<std::string> files;
};

// Lists `path`, with its folders and links to folders when `wantFolders`. `fileFilter` decides on a
// name before any further look at the entry (the view it gets ends in a NUL, so it can go to C
// functions as it is); pass nullptr to skip files. Throws RuntimeError with the system's reason
// when the folder cannot be listed. With `keepFolder`, it also receives a descriptor of the folder
// listed, to open its entries relative to it.
FolderEntries listFolder(const std::string& path, bool wantFolders,
                         const std::function<bool(std::string_view)>& fileFilter,
                         UniqueFd* keepFolder = nullptr);

// A folder as the walk sees it: its path and, once listed, its direct sub-folders.
class Folder {
public:
    class Item {
    public:
        explicit Item(std::string name) : name_(std::move(name)) {}
        // The sub-folder's name alone, without path or separator.
        const std::string& Name() const { return name_; }

    private:
        std::string name_;
    };

    const std::string& Path() const { return path_; }
    // The direct sub-folders, each once, byte-wise by name; never the folder itself or its parent.
    const std::vector<Item>& subFolders() const { return subFolders_; }

private:
    friend class FileSystemObject;
    std::string path_;
    std::vector<Item> subFolders_;
};

// The folder enumerator of the walk.
class FileSystemObject {
public:
    // Lists the folder at `path`. Throws RuntimeError when it cannot (no such folder, no access,
    // path refused).
    Folder GetFolder(const std::string& path) const;
};

// The join of a folder path and a name, as the walk and the pass make it: the folder text, one
// separator and the name, without looking at how the folder text ends.
std::string joinPath(std::string_view folder, std::string_view name);

// The platform's path separator.
inline constexpr char kSeparator = '/';

}  // namespace skorvane::platform

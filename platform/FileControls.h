// Qt-free models of the window's controls that are backed by the file system: the file list box
// (one folder's pages), the folder list box and the drive list box.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Signal.h"

namespace skorvane::platform {

// Lists the regular files of one folder whose names match `Pattern` (wildcards separated by ';',
// letter case not counting), hidden ones (dot-files) included, in byte-wise order of their names.
// A symbolic link counts as what it points to; FIFOs, sockets, devices and broken links are never
// listed.
class FileListBox {
public:
    std::string Pattern = "*.htm;*.html";
    bool Hidden = true;
    bool System = true;

    // Points the list at `folder` and lists its matching files. Throws RuntimeError when the
    // folder cannot be listed; the list is then empty and `Path` reads `folder`.
    void Path(const std::string& folder);
    const std::string& Path() const { return path_; }
    // Shows a listing made elsewhere (the walk lists each folder once for all it needs): the
    // folder, its matching names in order, and the folder held open.
    void Listed(const std::string& folder, std::vector<std::string> names,
                std::shared_ptr<const UniqueFd> held);
    std::size_t ListCount() const { return names_.size(); }
    std::ptrdiff_t ListIndex() const { return index_; }
    void ListIndex(std::ptrdiff_t index);
    // The selected file's name, without folder; empty when nothing is selected.
    const std::string& FileName() const;
    const std::vector<std::string>& names() const { return names_; }

    // Whether `name` matches one of the wildcards of `Pattern`.
    bool matches(const std::string& name) const;

    // The folder listed last, held open so that its pages can be opened relative to it (no path
    // lookup, no length limit). Shared: whoever reads the pages later keeps it open meanwhile.
    const std::shared_ptr<const UniqueFd>& folder() const { return folder_; }

private:
    std::shared_ptr<const UniqueFd> folder_;
    std::string path_;
    std::vector<std::string> names_;
    std::ptrdiff_t index_ = -1;
};

// One line of the folder list box: an ancestor of the open folder (shown open) or one of its
// sub-folders (shown closed).
struct DirEntry {
    std::string name;   // what the line shows: a folder name, or the drive's root text
    std::string path;   // the folder's full path
    int level = 0;      // indentation: 0 for the drive's root
    bool open = false;  // ancestors and the open folder itself are open; sub-folders are not
    bool link = false;  // a sub-folder reached through a symbolic link
};

// The folder list box: the open folder's ancestors from its drive's root down to it, then its
// sub-folders, those reached through a symbolic link among them (a web root is often a link). A
// highlighted entry (ListIndex) is not the open folder; only `open`, `openParent` or a write of
// `Path` changes `Path`. Paths are kept as opened, links not resolved: the parent of a folder
// reached through a link is the folder that holds the link.
class DirListBox {
public:
    const std::string& Path() const { return path_; }
    // Opens `folder` (a drive's text or any folder path). Throws RuntimeError when the folder
    // cannot be listed; nothing changes then.
    void Path(const std::string& folder);
    bool Enabled() const { return enabled_; }
    void Enabled(bool on);

    const std::vector<DirEntry>& entries() const { return entries_; }
    std::size_t ListCount() const { return entries_.size(); }
    std::ptrdiff_t ListIndex() const { return index_; }
    // Highlights an entry (a single click, or the arrow keys): Path stays as it is.
    void ListIndex(std::ptrdiff_t index);
    // Opens the entry at `index` (a double click, or Enter). Throws RuntimeError like Path.
    void open(std::size_t index);
    // Opens the folder that holds the open one; false (nothing changes) at the root. Throws
    // RuntimeError like Path.
    bool openParent();
    // Lists the open folder's sub-folders anew.
    void Refresh();

    Signal<> changed;

private:
    void rebuild(const std::string& folder, std::vector<DirEntry>& out) const;

    std::string path_;
    std::vector<DirEntry> entries_;
    std::ptrdiff_t index_ = -1;
    bool enabled_ = true;
};

// The drive list box: the drives of this system (Drives.h), by mount point.
class DriveListBox {
public:
    // Where Refresh reads the mounts from.
    std::string mountTable = "/proc/self/mounts";

    // Reads the drives anew from the mount table; the chosen drive stays chosen while it is
    // there.
    void Refresh();
    // Replaces the drive list (tests; also after Refresh).
    void setDrives(std::vector<std::string> mountPoints);
    const std::vector<std::string>& drives() const { return drives_; }
    std::size_t ListCount() const { return drives_.size(); }
    std::ptrdiff_t ListIndex() const { return index_; }
    // Selects the drive at `index`, as the user's pick does; does not run any handler.
    void ListIndex(std::ptrdiff_t index);
    // The chosen drive as text (its mount point), usable as a folder path.
    std::string Drive() const;
    // Chooses the drive that holds `folder` (the longest mount point that contains it).
    void Drive(const std::string& folder);
    bool Enabled() const { return enabled_; }
    void Enabled(bool on);

    Signal<> changed;

private:
    std::vector<std::string> drives_;
    std::ptrdiff_t index_ = -1;
    bool enabled_ = true;
};

}  // namespace skorvane::platform

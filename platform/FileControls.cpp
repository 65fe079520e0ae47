// The control models backed by the file system.
#include "platform/FileControls.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/Drives.h"
#include "platform/PlainControls.h"
#include "platform/RuntimeError.h"
#include "platform/Wildcards.h"

namespace skorvane::platform {

namespace {

// FileName returns a reference, so the case of no selection needs a string that outlives the call.
const std::string kEmpty;

}  // namespace

// --- FileListBox -----------------------------------------------------------------------------

bool FileListBox::matches(const std::string& name) const {
    // Built anew on each call because Pattern and Hidden are public and can change between calls;
    // Path builds it once for a whole listing.
    return Wildcards(Pattern, Hidden).matches(name.c_str());
}

void FileListBox::Path(const std::string& folder) {
    path_ = folder;
    // The old listing is dropped before listFolder can throw, so a failure leaves no names or
    // descriptor of another folder under the new path_.
    names_.clear();
    index_ = -1;
    folder_.reset();
    // Matching on the name first keeps the listing from looking any further at other entries.
    const Wildcards wildcards(Pattern, Hidden);
    // Each listing gets its own holder: listFolder fills it while it is mutable, and readers that
    // share an earlier one keep that folder open.
    auto held = std::make_shared<UniqueFd>();
    names_ = listFolder(
                 folder, false,
                 [&](std::string_view name) {
                     return wildcards.matches(name.data());  // a d_name: terminated
                 },
                 held.get())
                 .files;
    folder_ = std::move(held);
}

// Takes the listing as given: nothing is read from disk, filtered or sorted here, and `held` has
// to be the folder that the names came from.
void FileListBox::Listed(const std::string& folder, std::vector<std::string> names,
                         std::shared_ptr<const UniqueFd> held) {
    path_ = folder;
    names_ = std::move(names);
    index_ = -1;
    folder_ = std::move(held);
}

void FileListBox::ListIndex(std::ptrdiff_t index) {
    // Checked before index_ is set, since FileName uses any index_ from 0 up as a position in
    // names_ without another look.
    checkListIndex(index, names_.size());
    index_ = index;
}

const std::string& FileListBox::FileName() const {
    return index_ < 0 ? kEmpty : names_[static_cast<std::size_t>(index_)];
}

// --- DirListBox ------------------------------------------------------------------------------

namespace {

// Works on the text alone, so links stay unresolved: "/srv/www/../img/" becomes "/srv/img". A
// relative path is taken from the current folder, and an empty one gives that folder itself. The
// trailing separator goes because openParent cuts at the last '/', but "/" keeps its own.
std::string absoluteFolder(const std::string& folder) {
    std::filesystem::path p(folder);
    if (p.is_relative()) {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) throw systemError(folder, ec.value());
        p = cwd / p;
    }
    std::string out = p.lexically_normal().native();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

// Expects the form absoluteFolder gives. With drive "/" and folder "/srv/www", the lines are "/"
// at level 0, "srv" (path "/srv") at 1 and "www" (path "/srv/www") at 2; the sub-folders then
// share level 3. With drive "/mnt/usb", the walk starts behind those 8 characters, so "/mnt/usb/a"
// gives just the drive and "a".
void DirListBox::rebuild(const std::string& folder, std::vector<DirEntry>& out) const {
    FolderEntries listing = listFolder(folder, true, nullptr);  // throws: nothing changes
    std::string drive = driveOf(folder, mountedDrives());
    if (drive.empty()) drive.assign(1, kSeparator);
    out.clear();
    out.push_back({drive, drive, 0, true});
    int level = 1;
    std::size_t pos = drive.size();
    while (pos < folder.size()) {
        while (pos < folder.size() && folder[pos] == '/') ++pos;
        if (pos >= folder.size()) break;
        std::size_t end = folder.find('/', pos);
        if (end == std::string::npos) end = folder.size();
        out.push_back({folder.substr(pos, end - pos), folder.substr(0, end), level++, true});
        pos = end;
    }
    const std::size_t first = out.size();
    for (auto* names : {&listing.folders, &listing.folderLinks}) {
        const bool link = names == &listing.folderLinks;
        for (auto& name : *names) {
            std::string path = folder == "/" ? "/" + name : folder + "/" + name;
            out.push_back({std::move(name), std::move(path), level, false, link});
        }
    }
    // Only the part from `first` on is sorted: it mixes real folders and links by name, while the
    // ancestors above must stay in path order.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
}

void DirListBox::Path(const std::string& folder) {
    // `folder` may refer to path_ (from Refresh) or to an entry's path (from open), both replaced
    // below; the work goes on with this copy. The members change only once rebuild has succeeded.
    std::string target = absoluteFolder(folder);
    std::vector<DirEntry> entries;
    rebuild(target, entries);
    path_ = std::move(target);
    entries_ = std::move(entries);
    index_ = -1;
    changed();
}

void DirListBox::Refresh() { Path(path_); }

bool DirListBox::openParent() {
    const auto slash = path_.rfind('/');
    // "/srv/www" leads to "/srv", and "/srv" to "/", where the cut would otherwise leave an empty
    // text. Before any folder was opened path_ is empty, has no separator and gives false.
    if (path_ == "/" || slash == std::string::npos) return false;
    Path(slash == 0 ? std::string("/") : path_.substr(0, slash));
    return true;
}

void DirListBox::Enabled(bool on) {
    enabled_ = on;
    changed();
}

void DirListBox::ListIndex(std::ptrdiff_t index) {
    checkListIndex(index, entries_.size());
    index_ = index;
    changed();
}

void DirListBox::open(std::size_t index) {
    checkListIndex(static_cast<std::ptrdiff_t>(index), entries_.size());
    Path(entries_[index].path);
}

// --- DriveListBox ----------------------------------------------------------------------------

void DriveListBox::Refresh() { setDrives(mountedDrives(mountTable)); }

void DriveListBox::setDrives(std::vector<std::string> mountPoints) {
    // Remembered as text before the list is replaced, because the same drive may sit at another
    // index in the new one. If it is gone, index_ stays -1.
    std::string current = Drive();
    drives_ = std::move(mountPoints);
    index_ = -1;
    for (std::size_t i = 0; i < drives_.size(); ++i)
        if (drives_[i] == current) index_ = static_cast<std::ptrdiff_t>(i);
    changed();
}

void DriveListBox::ListIndex(std::ptrdiff_t index) {
    checkListIndex(index, drives_.size());
    index_ = index;
    changed();
}

std::string DriveListBox::Drive() const {
    return index_ < 0 ? std::string() : drives_[static_cast<std::size_t>(index_)];
}

void DriveListBox::Drive(const std::string& folder) {
    // When no drive holds `folder`, driveOf gives an empty text that matches no mount point, and
    // the earlier choice stays; changed fires all the same.
    std::string drive = driveOf(folder, drives_);
    for (std::size_t i = 0; i < drives_.size(); ++i)
        if (drives_[i] == drive) index_ = static_cast<std::ptrdiff_t>(i);
    changed();
}

void DriveListBox::Enabled(bool on) {
    enabled_ = on;
    changed();
}

}  // namespace skorvane::platform

// The control models backed by the file system.
#include "platform/FileControls.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/Drives.h"
#include "platform/PlainControls.h"
#include "platform/RuntimeError.h"

namespace skorvane::platform {

namespace {

const std::string kEmpty;

}  // namespace

// --- FileListBox -----------------------------------------------------------------------------

namespace {

std::vector<std::string> splitWildcards(const std::string& pattern) {
    std::vector<std::string> wildcards;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find(';', start);
        if (end == std::string::npos) end = pattern.size();
        if (end > start) wildcards.push_back(pattern.substr(start, end - start));
        start = end + 1;
    }
    return wildcards;
}

// "*.htm" and the like: a star, then a tail without wildcard characters. Such a wildcard is a
// suffix test, which spares fnmatch on every name of every folder.
bool isStarSuffix(const std::string& wildcard) {
    return wildcard.size() > 1 && wildcard[0] == '*' &&
           wildcard.find_first_of("*?[\\", 1) == std::string::npos;
}

bool endsWithIgnoringCase(std::string_view name, std::string_view tail) {
    if (name.size() < tail.size()) return false;
    name.remove_prefix(name.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(name[i])) !=
            lower(static_cast<unsigned char>(tail[i])))
            return false;
    }
    return true;
}

bool matchesAny(const std::vector<std::string>& wildcards, bool hidden, const char* name) {
    if (!hidden && name[0] == '.') return false;
    for (const auto& wildcard : wildcards) {
        if (isStarSuffix(wildcard)
                ? endsWithIgnoringCase(name, std::string_view(wildcard).substr(1))
                : ::fnmatch(wildcard.c_str(), name, FNM_CASEFOLD) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool FileListBox::matches(const std::string& name) const {
    return matchesAny(splitWildcards(Pattern), Hidden, name.c_str());
}

void FileListBox::Path(const std::string& folder) {
    path_ = folder;
    names_.clear();
    index_ = -1;
    folder_.reset();
    // Matching on the name first keeps the listing from looking any further at other entries.
    const std::vector<std::string> wildcards = splitWildcards(Pattern);
    auto held = std::make_shared<UniqueFd>();
    names_ = listFolder(
                 folder, false,
                 [&](std::string_view name) {
                     return matchesAny(wildcards, Hidden, name.data());  // a d_name: terminated
                 },
                 held.get())
                 .files;
    folder_ = std::move(held);
}

void FileListBox::ListIndex(std::ptrdiff_t index) {
    checkListIndex(index, names_.size());
    index_ = index;
}

const std::string& FileListBox::FileName() const {
    return index_ < 0 ? kEmpty : names_[static_cast<std::size_t>(index_)];
}

// --- DirListBox ------------------------------------------------------------------------------

namespace {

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

void DirListBox::rebuild(const std::string& folder, std::vector<DirEntry>& out) const {
    FolderEntries listing = listFolder(folder, true, nullptr);  // throws: nothing changes
    std::string drive = driveOf(folder, mountedDrives());
    if (drive.empty()) drive = "/";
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
    for (auto& name : listing.folders) {
        std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        out.push_back({std::move(name), std::move(path), level, false});
    }
}

void DirListBox::Path(const std::string& folder) {
    std::string target = absoluteFolder(folder);
    std::vector<DirEntry> entries;
    rebuild(target, entries);
    path_ = std::move(target);
    entries_ = std::move(entries);
    index_ = -1;
    changed();
}

void DirListBox::Refresh() { Path(path_); }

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

void DriveListBox::Refresh() { setDrives(mountedDrives()); }

void DriveListBox::setDrives(std::vector<std::string> mountPoints) {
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

// The walk: the folder where a scan starts and every folder below it, in pre-order, appended to
// the run's folder list (List1). Sub-folders come in byte order of their names; a symbolic link
// to a folder is never followed, so a link cycle cannot trap the walk. The listing itself is the
// platform's (FileSystemObject, listFolder); the pages of each folder are listed later, by the
// pass, through the file list (File1).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>

#include "platform/FileSystem.h"
#include "platform/PlainControls.h"
#include "platform/RuntimeError.h"

namespace skorvane::scan {

class FolderWalk {
public:
    // A folder that could not be listed: the walk goes on with the next.
    using Failed = std::function<void(const std::string& path, const platform::RuntimeError&)>;
    // Called after each folder is listed, with its path.
    using Listed = std::function<void(const std::string& path)>;
    // Polled between folders: true ends the walk where it is.
    using Stopping = std::function<bool()>;

    FolderWalk(platform::ListBox& folders, Failed failed, Listed listed, Stopping stopping);

    // Appends `folderPath` and every folder below it to the folder list in pre-order: a folder
    // comes before its sub-folders. Depth costs heap, not stack, so a tree of any depth is
    // walked whole.
    void getSubForderOrFile(const std::string& folderPath);

    // Whether the folder at `index` of the folder list could not be listed (and was reported).
    bool listingFailed(std::size_t index) const { return failed_.count(index) != 0; }

private:
    platform::ListBox& folders_;
    Failed onFailed_;
    Listed onListed_;
    Stopping stopping_;
    platform::FileSystemObject fso_;
    std::unordered_set<std::size_t> failed_;
};

}  // namespace skorvane::scan

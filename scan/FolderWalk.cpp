// The pre-order folder walk.
#include "scan/FolderWalk.h"

#include <vector>

namespace skorvane::scan {

FolderWalk::FolderWalk(platform::ListBox& folders, Failed failed, Listed listed, Stopping stopping)
    : folders_(folders),
      onFailed_(std::move(failed)),
      onListed_(std::move(listed)),
      stopping_(std::move(stopping)) {}

void FolderWalk::getSubForderOrFile(const std::string& folderPath) {
    struct Frame {
        std::string path;
        std::vector<platform::Folder::Item> subFolders;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](const std::string& path) {
        try {
            platform::Folder folder = fso_.GetFolder(path);
            stack.push_back({path, folder.subFolders(), 0});
        } catch (const platform::RuntimeError& e) {
            failed_.insert(folders_.ListCount() - 1);
            onFailed_(path, e);
        }
        if (onListed_) onListed_(path);
    };
    enter(folderPath);
    while (!stack.empty() && !(stopping_ && stopping_())) {
        Frame& top = stack.back();
        if (top.next == top.subFolders.size()) {
            stack.pop_back();
            continue;
        }
        std::string child = platform::joinPath(top.path, top.subFolders[top.next++].Name());
        folders_.AddItem(child);
        enter(child);
    }
}

}  // namespace skorvane::scan

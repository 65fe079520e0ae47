// What the system tells of changes below watched folders: the event sources of the watch. Two
// implement it: fanotify, which marks whole file systems and keeps nothing per folder, and
// inotify, which holds one watch per folder (FanotifySource.h, InotifySource.h).
//
// Threads: `read` runs on one thread at a time; what else a source offers says so itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skorvane::platform {

// One change, below one of the source's watched trees.
struct ChangeEvent {
    enum class Kind : std::uint8_t {
        Written,  // a file was closed after it was written (also a last unmapping)
        Created,  // a file got a name in a folder: made there, or linked there
        MovedIn,  // a file was renamed into a folder
        // A folder was renamed into a watched folder, or made in one where the source must be
        // told to watch it (inotify): what it holds was not heard of.
        FolderArrived,
        FolderGone,  // a watched tree's own folder was removed or moved away
        Lost,        // events were lost (the queue overflowed): anything may have changed
    };
    Kind kind = Kind::Written;
    // Which watched tree (the number the tree was watched under), and the path below its folder,
    // '/'-separated, without a leading separator (empty: the tree's folder itself). A Lost event
    // names no tree: it concerns all of them.
    std::size_t tree = 0;
    std::string relative;
    // The source's own name for the folder that holds the entry (inotify: its watch); -1 when
    // the source keeps none.
    int folder = -1;
};

class ChangeSource {
public:
    virtual ~ChangeSource() = default;
    // A descriptor that polls readable (POLLIN) while events wait.
    virtual int descriptor() const = 0;
    // Appends events that wait, without waiting for more; `drained` says whether none was left
    // (else the caller reads again soon). Returns 0, or errno when the source cannot be read.
    virtual int read(std::vector<ChangeEvent>& events, bool& drained) = 0;
};

// The name of a change kind, for traces and test messages.
const char* kindName(ChangeEvent::Kind kind);

// How a source reads its descriptor `fd` (non-blocking): into `buffer` (`size` bytes), handing
// each read's bytes to `parse`, a few reads at most, so that the caller handles what came before
// reading on. `drained`: a read found nothing more. Returns 0, or errno when a read failed.
int readBatches(int fd, char* buffer, std::size_t size,
                const std::function<void(const char* bytes, std::size_t size)>& parse,
                bool& drained);

}  // namespace skorvane::platform

// Names of change kinds.
#include "platform/ChangeSource.h"

namespace skorvane::platform {

const char* kindName(ChangeEvent::Kind kind) {
    switch (kind) {
        case ChangeEvent::Kind::Written:
            return "written";
        case ChangeEvent::Kind::Created:
            return "created";
        case ChangeEvent::Kind::MovedIn:
            return "moved in";
        case ChangeEvent::Kind::FolderArrived:
            return "folder arrived";
        case ChangeEvent::Kind::FolderGone:
            return "folder gone";
        case ChangeEvent::Kind::Lost:
            return "lost";
    }
    return "?";
}

}  // namespace skorvane::platform

// How many processors this process may run on.
#pragma once

namespace skorvane::platform {

// The processors the calling thread may run on: those of its affinity mask where the system has
// one (a container's or `taskset`'s limit), else all the system has. At least 1.
unsigned usableProcessors();

}  // namespace skorvane::platform

// The process's open-file descriptors: its limit, and how many more it may open.
#pragma once

#include <cstddef>

namespace skorvane::platform {

// Raises the soft limit on open files to the hard one (what a program may do for itself).
void raiseOpenFileLimit();

// How many more descriptors the process may open now: its soft limit less those open. A limit
// beyond what a count can hold counts as the largest count.
std::size_t freeDescriptors();

}  // namespace skorvane::platform

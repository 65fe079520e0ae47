/*
 * Counts the processors in the calling thread's affinity mask, else takes the standard library's
 * figure.
 */
#include "platform/Processors.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace skorvane::platform {

unsigned usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    // Reached on Linux too, when the kernel's mask is larger than cpu_set_t and the call fails.
    const unsigned all = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when the number is unknown.
    return all == 0 ? 1 : all;
}

}  // namespace skorvane::platform

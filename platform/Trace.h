// Debug traces of the scan's strategies, for a report such as "slow on my NFS share": each topic
// writes one line per decision to stderr, "skorvane: <topic>: ...". Off unless the environment
// names the topic (SKORVANE_TRACE=readahead, a comma-separated list, or "all") or a front end
// turns it on (the command line's --debug). Off, a trace costs one relaxed atomic load.
#pragma once

#include <atomic>

namespace skorvane::platform {

enum class TraceTopic : unsigned {
    ReadAhead = 1u << 0,  // reading ahead on a cold cache: spells, threads, the cache probe
};

namespace detail {
extern std::atomic<unsigned> traceTopics;
}

inline bool tracing(TraceTopic topic) {
    return (detail::traceTopics.load(std::memory_order_relaxed) & static_cast<unsigned>(topic)) !=
           0;
}

// Turns a topic on (or off) from now on, whatever the environment said.
void setTracing(TraceTopic topic, bool on);

// Writes one line for `topic` (printf-style), whole, with one write: lines of several threads
// never mix. Call it only when tracing(topic) is true.
void trace(TraceTopic topic, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace skorvane::platform

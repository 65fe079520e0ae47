// A thread's sign of life for whoever watches it against a deadline: each system call that may
// wait long (an open, a read, a look at a file) marks its start on the calling thread's heartbeat,
// and a watcher that sees no mark for longer than its deadline knows the thread is stuck in that
// call. A thread without a heartbeat marks nothing. Marks use the coarse monotonic clock: a few
// milliseconds of resolution, and a fraction of a system call's cost.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace skorvane::platform {

inline std::int64_t coarseNanos() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class Heartbeat {
public:
    // Marks now as the start of what the thread waits for.
    void beat() { since_.store(coarseNanos(), std::memory_order_relaxed); }
    // When the thread last marked.
    std::int64_t since() const { return since_.load(std::memory_order_relaxed); }

    // The calling thread's heartbeat, or null.
    static Heartbeat* current() { return current_; }
    static void setCurrent(Heartbeat* heartbeat) { current_ = heartbeat; }

private:
    std::atomic<std::int64_t> since_{0};
    static inline thread_local Heartbeat* current_ = nullptr;
};

// Marks the start of a call that may wait, on the calling thread's heartbeat if it has one.
inline void beat() {
    if (Heartbeat* heartbeat = Heartbeat::current()) heartbeat->beat();
}

}  // namespace skorvane::platform

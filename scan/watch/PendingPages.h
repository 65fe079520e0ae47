// The pages a watch has heard of and not yet scanned: each waits once however often it changes,
// one that changes while it is scanned is scanned again after, and one that got its name with
// content in it (made and written before the watch looked, or linked in) waits a moment for the
// close that would say its writer is through. Each page carries when it was last heard of, so
// that a scan begun after that can be taken for it. Plain bookkeeping, no threads and no clock
// of its own: the watch holds it under its lock and tells it the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace skorvane::scan::watch {

class PendingPages {
public:
    using Clock = std::chrono::steady_clock;

    // `limit`: pages waiting at most (beyond it, a change is refused: the caller counts it as a
    // lost event and scans again what changed). A delayed page is heard of anew when it is
    // queued from `due`.
    explicit PendingPages(std::size_t limit) : limit_(limit) {}

    enum class Result {
        Queued,   // it waits to be scanned now
        Merged,   // it was waiting already: one scan covers both changes
        Again,    // it is being scanned: it is scanned again once that scan is through
        Delayed,  // it waits until the given time, or until it changes again
        Full,     // refused: `limit` pages wait already
    };

    // A page was written, renamed or linked in (or found by a walk), heard of at `heard`.
    Result changed(const std::string& path, Clock::time_point heard);
    // A page got its name with content in it, its writer perhaps still at it: it waits until
    // `until` unless it changes first. `since`: when it was first heard of, kept across waits.
    Result created(const std::string& path, Clock::time_point until, Clock::time_point since);
    // The delayed pages whose time came before `now`, with when each was first heard of: taken
    // out, for the caller to queue (`changed`) or delay again (`created`).
    std::vector<std::pair<std::string, Clock::time_point>> due(Clock::time_point now);
    // When the next delayed page's time comes; Clock::time_point::max() when none waits.
    Clock::time_point nextDue() const;

    // The next page to scan, in the order they were queued, and when it was last heard of; false
    // when none waits. It counts as being scanned from `now` until `done`: a change heard of
    // before `now` is taken as read by that scan.
    bool take(std::string& path, Clock::time_point& heard, Clock::time_point now);
    // Its scan is through. True when it changed meanwhile and waits again.
    bool done(const std::string& path);

    // Pages waiting, delayed or being scanned.
    std::size_t size() const { return entries_.size(); }
    // Pages queued to be scanned now.
    std::size_t queued() const { return queue_.size(); }

private:
    enum class State { Queued, Delayed, Scanning, ScanningAgain };
    struct Entry {
        State state;
        Clock::time_point until{};    // while delayed
        Clock::time_point heard{};    // while queued: the last change; while scanned: one since
        Clock::time_point started{};  // while scanned
    };
    using Entries = std::unordered_map<std::string, Entry>;

    void queue(Entries::iterator entry, Clock::time_point heard);

    std::size_t limit_;
    Entries entries_;
    // Keys of queued entries: an entry is not removed while it is queued.
    std::deque<const std::string*> queue_;
    struct Delay {
        Clock::time_point until, since;
        std::string path;
    };
    std::deque<Delay> delayed_;  // in the order of their times (one wait for all)
};

}  // namespace skorvane::scan::watch

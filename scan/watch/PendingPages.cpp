// Bookkeeping of the pages a watch is to scan.
#include "scan/watch/PendingPages.h"

#include <algorithm>

namespace skorvane::scan::watch {

void PendingPages::queue(Entries::iterator entry, Clock::time_point heard) {
    entry->second.state = State::Queued;
    entry->second.heard = heard;
    queue_.push_back(&entry->first);
}

PendingPages::Result PendingPages::changed(const std::string& path, Clock::time_point heard) {
    auto entry = entries_.find(path);
    if (entry == entries_.end()) {
        if (entries_.size() >= limit_) return Result::Full;
        queue(entries_.emplace(path, Entry{State::Queued}).first, heard);
        return Result::Queued;
    }
    Entry& found = entry->second;
    switch (found.state) {
        case State::Queued:
        case State::ScanningAgain:
            found.heard = std::max(found.heard, heard);
            return Result::Merged;
        case State::Delayed:
            // Its close came: the wait is over. The delay left behind is passed over when due.
            queue(entry, heard);
            return Result::Queued;
        case State::Scanning:
            // A change that came before the scan began is read by it.
            if (heard < found.started) return Result::Merged;
            found.state = State::ScanningAgain;
            found.heard = heard;
            return Result::Again;
    }
    return Result::Merged;
}

PendingPages::Result PendingPages::created(const std::string& path, Clock::time_point until,
                                           Clock::time_point since) {
    auto entry = entries_.find(path);
    if (entry != entries_.end()) {
        // Made again while its scan runs: the scan may be reading what was there before.
        if (entry->second.state == State::Scanning) {
            entry->second.state = State::ScanningAgain;
            entry->second.heard = since;
            return Result::Again;
        }
        return Result::Merged;
    }
    if (entries_.size() >= limit_) return Result::Full;
    entries_.emplace(path, Entry{State::Delayed, until});
    auto at = delayed_.end();
    while (at != delayed_.begin() && std::prev(at)->until > until) --at;
    delayed_.insert(at, Delay{until, since, path});
    return Result::Delayed;
}

std::vector<std::pair<std::string, PendingPages::Clock::time_point>> PendingPages::due(
    Clock::time_point now) {
    std::vector<std::pair<std::string, Clock::time_point>> out;
    while (!delayed_.empty() && delayed_.front().until <= now) {
        Delay delay = std::move(delayed_.front());
        delayed_.pop_front();
        auto entry = entries_.find(delay.path);
        // Queued meanwhile, or scanned and delayed again: that entry is not this delay's.
        if (entry == entries_.end() || entry->second.state != State::Delayed ||
            entry->second.until != delay.until)
            continue;
        entries_.erase(entry);
        out.emplace_back(std::move(delay.path), delay.since);
    }
    return out;
}

PendingPages::Clock::time_point PendingPages::nextDue() const {
    // Delays left behind by a page queued early still wake the watch once, for nothing.
    return delayed_.empty() ? Clock::time_point::max() : delayed_.front().until;
}

bool PendingPages::take(std::string& path, Clock::time_point& heard, Clock::time_point now) {
    while (!queue_.empty()) {
        const std::string* key = queue_.front();
        queue_.pop_front();
        auto entry = entries_.find(*key);
        if (entry == entries_.end() || entry->second.state != State::Queued) continue;
        entry->second.state = State::Scanning;
        entry->second.started = now;
        path = entry->first;
        heard = entry->second.heard;
        return true;
    }
    return false;
}

bool PendingPages::done(const std::string& path) {
    auto entry = entries_.find(path);
    if (entry == entries_.end()) return false;
    if (entry->second.state == State::ScanningAgain) {
        queue(entry, entry->second.heard);
        return true;
    }
    entries_.erase(entry);
    return false;
}

}  // namespace skorvane::scan::watch

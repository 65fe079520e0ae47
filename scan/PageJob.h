// One page of the pass: queued with its path, handed to a reader, filled in with what was found.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "rules/Matcher.h"

namespace skorvane::scan {

// Where a page's bytes came from, as far as its reader could tell: the page cache (or nothing was
// read), the storage (its first block, or part of it, was not in the cache), or unknown (a file
// system whose cache cannot be asked).
enum class PageSource { Cache, Storage, Unknown };

// An atomic word that a job keeps when it is moved or copied (which only a job that no thread is
// handing over ever is).
struct TicketWord : std::atomic<std::uint64_t> {
    TicketWord() : std::atomic<std::uint64_t>(0) {}
    TicketWord(const TicketWord& other) : std::atomic<std::uint64_t>(other.load()) {}
    TicketWord& operator=(const TicketWord& other) {
        store(other.load());
        return *this;
    }
};

struct PageJob {
    std::string fullPath;  // folder, separator and name: what is opened and reported
    bool listed = false;   // a folder listing saw a regular file there
    // The listed folder, held open, and where the page's name starts in fullPath; no folder for
    // a page named alone.
    std::shared_ptr<const platform::UniqueFd> folder;
    std::size_t nameOffset = 0;
    dev_t device = 0;  // the listed folder's device (0: not known); the page's, but for mounts

    // Opened ahead of the scan by read-ahead (a listed page only, as OpenListedUnlookedAt opens
    // it): its descriptor, and the coarse real-time clock just before it was opened; the scanner
    // reads through it rather than opening the page again.
    platform::UniqueFd opened;
    timespec openedAt{};
    // Who has the page while it waits for its reader, and which page of its slot it is: two state
    // bits (see ReadAhead) under a generation that each reset moves on, so that an offer read
    // ahead late never takes the slot's next page for this one. Only ReadAhead changes it.
    TicketWord ticket;
    std::size_t aheadBytes = 0;  // asked of the system by read-ahead, not yet read

    rules::PatternSet found = 0;  // patterns found in the page's text
    std::uint64_t bytes = 0;      // bytes read
    // The page could not be opened or read whole; `found` holds what was read before that.
    bool failed = false;
    bool skipped = false;  // the run was stopped before the page was read
    std::string reason;    // why it failed: the system's reason where there is one
    int errorNumber = 0;   // errno, or 0

    // Makes the job the page at `path`, keeping the strings' capacity for the next page.
    void reset(const std::string& path, bool listedAsRegular = false,
               std::shared_ptr<const platform::UniqueFd> in = {}, std::size_t nameAt = 0,
               dev_t folderDevice = 0);
};

}  // namespace skorvane::scan

// Reading ahead on a cold cache, every decision of it in one place: when it runs (the cold-spell
// policy, on an injected clock and stall probe), which pages it opens and asks for ahead of the
// workers and how much it keeps in flight, the threads that do so, the threads that list folders
// ahead of the walk, whether a page's file system can be asked what its page cache holds, and a
// trace of all of it (SKORVANE_TRACE=readahead, or the command line's --debug).
//
// A scan run builds one ReadAhead before its walk and its pass, gives it to both, and stops it
// (every thread it started joined) before either goes. A warm run starts no thread at all.
//
// Threads: `offer` and the FolderPrefetch calls come from the scan's thread; `claim`, `release`,
// `stall`, `cached` and `wanted` from any thread. A page handed over goes from the thread that
// read it ahead to its worker through the page's ticket: the worker waits in `claim` while a
// read-ahead of its page is in flight, and from then on the page is the worker's alone.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scan/FolderWalk.h"
#include "scan/PageJob.h"
#include "scan/ThreadSet.h"

namespace skorvane::scan {

// When pages are opened and asked for ahead of the workers: while the page cache keeps them
// waiting (Auto), on every page (Always), or never.
enum class Prefetch { Auto, Always, Never };

// Monotonic time in nanoseconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nanos() const = 0;
};
const Clock& steadyClock();

// How often the calling thread has waited so far (given the processor up of its own accord): a
// page whose open or read raised the count kept its thread waiting for the storage.
class StallProbe {
public:
    virtual ~StallProbe() = default;
    virtual long waits() const = 0;
};
const StallProbe& threadWaits();  // getrusage(RUSAGE_THREAD) voluntary switches

// The automatic policy. A cold spell begins when a page keeps its reader waiting for the storage
// kSlowNanos or longer (a disk that seeks, a network), or when pages come from a quick storage
// close together: kBegins of the last kWindow pages that said where they came from. It lasts
// until kLengthNanos pass without another page from the storage, or until kCachedEnds pages in a
// row come from the page cache. A warm tree loses pages here and there to the system's reclaim
// while it sits unread; where each costs its reader a fraction of a millisecond, reading ahead
// costs the cached pages around them more than it spares them (measured: a tenth of a tree's
// pages lost in runs of a few is scanned faster without). Pages read ahead say nothing of the
// cache (their reader finds them there because they were read ahead). Any thread.
class ColdSpell {
public:
    static constexpr std::int64_t kLengthNanos = 1'000'000'000;
    static constexpr unsigned kCachedEnds = 64;
    static constexpr std::int64_t kSlowNanos = 1'000'000;
    static constexpr unsigned kBegins = 8;
    static constexpr unsigned kWindow = 16;

    ColdSpell(Prefetch mode, const Clock& clock) : mode_(mode), clock_(clock) {}
    // A page came from the storage; `slow`: it kept its reader waiting kSlowNanos or longer.
    void stall(bool slow);
    // A page came from the page cache, and was not read ahead.
    void cached();
    // Whether reading ahead is wanted now; asked often.
    bool wanted() const;
    // Pages from the cache in a row since the last stall.
    unsigned cachedSince() const { return cachedSince_.load(std::memory_order_relaxed); }

private:
    Prefetch mode_;
    const Clock& clock_;
    std::atomic<std::int64_t> lastStall_{-1};  // when a page last came from the storage
    std::atomic<unsigned> cachedSince_{0};
    // The last pages that said where they came from, the latest in the lowest bit: 1 from the
    // storage, 0 from the cache. Stalls further apart than kLengthNanos are not kept together.
    std::atomic<std::uint32_t> recent_{0};
    std::atomic<bool> begun_{false};
};

// For pages whose file system cannot say what its cache holds: one page in kEvery is timed by the
// waits of the thread that reads it. One per thread.
class WaitSample {
public:
    static constexpr unsigned kEvery = 8;

    explicit WaitSample(const StallProbe& probe) : probe_(probe) {}
    // Before a page is opened or read.
    void begin() {
        sampled_ = sampling_ && ++pages_ % kEvery == 0;
        if (sampled_) before_ = probe_.waits();
    }
    // After: whether the page was sampled and its thread waited meanwhile.
    bool waited() const { return sampled_ && probe_.waits() != before_; }
    // Whether the page's file system could say what its cache holds: while it cannot, pages are
    // sampled.
    void sourceKnown(bool known) { sampling_ = !known; }

private:
    const StallProbe& probe_;
    unsigned pages_ = 0;
    long before_ = 0;
    bool sampling_ = true;
    bool sampled_ = false;
};

// Whether a page's first block is asked of the page cache alone before it is read: not on a device
// that has said it cannot read so (tmpfs, some network file systems). One per reader; keyed by
// the device the page is known to be on (its folder's, before the page itself is looked at).
class CacheProbe {
public:
    bool worthAsking(dev_t device) const { return !refused_ || device != refusedDevice_; }
    // The device cannot read from its cache alone: its next pages are read outright.
    void refused(dev_t device);

private:
    bool refused_ = false;
    dev_t refusedDevice_ = 0;
};

class ListAhead;

// How much reading ahead may have in flight, and its threads.
struct ReadAheadLimits {
    std::size_t pages = 128;               // read ahead and not yet claimed: a descriptor each
    std::size_t bytes = 32 * 1024 * 1024;  // asked of the system and not yet read by a worker
    std::size_t pageBytes = 256 * 1024;    // asked for each page: its start
    unsigned prefetchThreads = 8;          // 0: pages are never read ahead
    unsigned listingThreads = 0;           // 0: folders are never listed ahead
};

class ReadAhead final : public FolderPrefetch {
public:
    using Limits = ReadAheadLimits;
    // Pages offered and not yet claimed, at most: the pass's ring holds no more (it checks).
    static constexpr std::size_t kOffers = 256;
    // Pages a read-ahead thread takes at once, at most: one look at the offers for several.
    static constexpr std::size_t kBatch = 4;

    // What reading a page ahead does: the real one opens it and asks for its start (the bytes it
    // asked for are returned, at most Limits::pageBytes). Tests give their own.
    using Fetch = std::function<std::size_t(PageJob&)>;

    explicit ReadAhead(Prefetch mode, Limits limits = {}, const Clock& clock = steadyClock(),
                       const StallProbe& probe = threadWaits(), Fetch fetch = {});
    ~ReadAhead() override;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Stops every thread it started and joins it; nothing starts afterwards. Idempotent. A thread
    // that has not ended within `grace` (negative: for ever) is stuck in the kernel: all are left
    // behind, true is returned, and this object (and the pages it was given) must never be
    // destroyed.
    bool stop(std::chrono::milliseconds grace = std::chrono::milliseconds(-1));

    // The policy (see ColdSpell), for any thread.
    bool wanted() const;
    void stall(const char* why, bool slow);
    void cached() { spell_.cached(); }

    // A page was queued (scan's thread, in queue order). It is read ahead if it is still waiting
    // for a worker when a read-ahead thread comes to it during a spell.
    void offer(PageJob& job);
    // The page's worker takes it over, waiting while a read-ahead of it is in flight: from now on
    // no read-ahead thread touches it. Whether it was read ahead.
    bool claim(PageJob& job);
    // The page's worker is through with it: what was asked for it ahead is no longer in flight.
    void release(PageJob& job);

    // A worker's side: takes each page over, and tells the policy where its bytes came from.
    class Reader {
    public:
        explicit Reader(ReadAhead* owner);
        // Before the page is read (a null owner: nothing to take over, nothing to tell).
        void begin(PageJob& job);
        // After; `source` as its scanner saw it.
        // `storageWait`: how long the read of what the page cache lacked kept the worker waiting
        // (zero where nobody timed it).
        void end(PageJob& job, PageSource source, std::chrono::nanoseconds storageWait);

    private:
        ReadAhead* owner_;
        WaitSample sample_;
        bool adopted_ = false;
    };

    // FolderPrefetch: the sub-folders of each folder the walk lists are listed ahead during a
    // spell.
    void subFolders(const std::string& folder, const std::vector<std::string>& names,
                    dev_t device) override;
    void forget() override;

    // The most bytes in flight at once, and the most pages read ahead and not yet claimed.
    std::size_t peakBytes() const;
    std::size_t peakPages() const;

private:
    struct Offer {
        PageJob* job = nullptr;
        std::uint64_t ticket = 0;  // the page's ticket when offered: queued, its generation
    };

    void startIfWanted();
    void prefetchLoop();
    std::size_t fetchStart(PageJob& job, WaitSample& sample);
    std::size_t roomFor() const;  // under the lock
    void wakeOnRoom();            // under the lock

    const Limits limits_;
    const StallProbe& probe_;
    ColdSpell spell_;
    Fetch fetch_;
    mutable std::atomic<bool> tracedSpell_{false};  // a spell's start has been traced

    mutable std::mutex mutex_;
    std::condition_variable more_;
    std::vector<Offer> offers_;  // a ring of kOffers, by offer number
    std::uint64_t offered_ = 0, cursor_ = 0;
    std::size_t ahead_ = 0;  // read ahead (or being read), not yet claimed
    std::size_t bytes_ = 0;  // reserved or asked for, not yet read
    std::size_t peakAhead_ = 0, peakBytes_ = 0;
    unsigned idle_ = 0;  // read-ahead threads waiting for offers
    bool closing_ = false;
    bool stopped_ = false;
    std::atomic<bool> started_{false};
    std::unique_ptr<ListAhead> listing_;
    ThreadSet threads_;  // last: they go before anything they reach
};

}  // namespace skorvane::scan

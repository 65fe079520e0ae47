// Reading ahead on a cold cache: the policy, the page hand-over, the threads and their trace.
#include "scan/ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <deque>

#include "platform/TextInput.h"
#include "platform/Trace.h"

namespace skorvane::scan {

namespace {

using platform::TraceTopic;

// A page's ticket: its generation above two state bits.
constexpr std::uint64_t kStateBits = 3;
constexpr std::uint64_t kQueued = 0;   // waiting for a worker; a read-ahead thread may take it
constexpr std::uint64_t kTaken = 1;    // a read-ahead thread is on it; its worker waits
constexpr std::uint64_t kAhead = 2;    // read ahead: what it opened waits in the job
constexpr std::uint64_t kClaimed = 3;  // its worker has it

bool tracing() { return platform::tracing(TraceTopic::ReadAhead); }

class SteadyClock final : public Clock {
public:
    std::int64_t nanos() const override {
        timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
};

class ThreadWaits final : public StallProbe {
public:
    long waits() const override {
        struct rusage usage;
        return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
    }
};

}  // namespace

const Clock& steadyClock() {
    static const SteadyClock clock;
    return clock;
}

const StallProbe& threadWaits() {
    static const ThreadWaits probe;
    return probe;
}

// --- The policy. -------------------------------------------------------------------------------

void ColdSpell::stall(bool slow) {
    const std::int64_t now = clock_.nanos();
    const std::int64_t last = lastStall_.exchange(now, std::memory_order_relaxed);
    cachedSince_.store(0, std::memory_order_relaxed);
    const bool near = last >= 0 && now - last < kLengthNanos;
    std::uint32_t recent = recent_.load(std::memory_order_relaxed);
    std::uint32_t next = 0;
    do next = (near ? recent << 1 : 0) | 1u;
    while (!recent_.compare_exchange_weak(recent, next, std::memory_order_relaxed));
    constexpr std::uint32_t window = (1u << kWindow) - 1;
    if (slow || std::popcount(next & window) >= static_cast<int>(kBegins))
        begun_.store(true, std::memory_order_relaxed);
    else if (!near)
        begun_.store(false, std::memory_order_relaxed);
}

void ColdSpell::cached() {
    if (lastStall_.load(std::memory_order_relaxed) < 0) return;
    std::uint32_t recent = recent_.load(std::memory_order_relaxed);
    while (!recent_.compare_exchange_weak(recent, recent << 1, std::memory_order_relaxed)) {
    }
    if (cachedSince_.fetch_add(1, std::memory_order_relaxed) + 1 >= kCachedEnds)
        begun_.store(false, std::memory_order_relaxed);
}

bool ColdSpell::wanted() const {
    if (mode_ == Prefetch::Always) return true;
    if (mode_ == Prefetch::Never) return false;
    const std::int64_t last = lastStall_.load(std::memory_order_relaxed);
    return begun_.load(std::memory_order_relaxed) && last >= 0 &&
           cachedSince_.load(std::memory_order_relaxed) < kCachedEnds &&
           clock_.nanos() - last < kLengthNanos;
}

void CacheProbe::refused(dev_t device) {
    if (tracing() && (!refused_ || device != refusedDevice_))
        platform::trace(TraceTopic::ReadAhead,
                        "device %u:%u cannot read from its page cache alone: its pages are read "
                        "outright, and one in %u is timed to tell a cold cache",
                        major(device), minor(device), WaitSample::kEvery);
    refused_ = true;
    refusedDevice_ = device;
}

// --- Listing folders ahead of the walk. ----------------------------------------------------------

// Folders to list ahead of the walk, by path, nearest in the walk's order first; a bounded queue
// (of paths shorter than PATH_MAX) whose furthest entries go when it is full. Its threads only
// read each folder's entries, so that the walk finds them in the cache; they report nothing.
class ListAhead {
public:
    static constexpr std::size_t kQueued = 64;

    ListAhead(unsigned threads, const ReadAhead& owner) : owner_(owner), count_(threads) {}
    ~ListAhead() { stop(std::chrono::milliseconds(-1)); }

    // True when a thread did not end within `grace` (see ThreadSet).
    bool stop(std::chrono::milliseconds grace) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        return threads_.join(grace);
    }

    // The sub-folders of a folder just listed, in the walk's order: they come before anything
    // queued earlier, which the walk reaches after them. Only folders on `device` are listed.
    void ask(const std::string& folder, const std::vector<std::string>& names, dev_t device) {
        if (names.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) return;
            device_ = device;
            const std::size_t take = std::min(names.size(), kQueued);
            for (std::size_t i = take; i-- > 0;) {
                // A path the system cannot open in one piece is left to the walk: opening it
                // piece by piece would cost as much as the walk's own open from its parent.
                if (folder.size() + 1 + names[i].size() >= PATH_MAX) continue;
                std::string path = folder;
                path += platform::kSeparator;
                path += names[i];
                queue_.push_front(std::move(path));
            }
            while (queue_.size() > kQueued) queue_.pop_back();
            if (!owner_.wanted()) return;
            // Only the walk's thread asks, and only it starts the threads.
            if (threads_.empty()) {
                for (unsigned i = 0; i < count_; ++i) threads_.start([this] { run(); });
                if (tracing())
                    platform::trace(TraceTopic::ReadAhead,
                                    "%u threads started listing folders ahead of the walk", count_);
            }
        }
        wake_.notify_all();
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }

private:
    void run() {
        std::unique_ptr<char[]> buffer(new char[kBuffer]);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Woken by an ask while listing ahead is wanted; a look now and then catches the
            // moment it becomes wanted.
            wake_.wait_for(lock, std::chrono::milliseconds(50),
                           [this] { return closing_ || (!queue_.empty() && owner_.wanted()); });
            if (closing_) return;
            if (queue_.empty() || !owner_.wanted()) continue;
            std::string path = std::move(queue_.front());
            queue_.pop_front();
            const dev_t device = device_;
            lock.unlock();
            list(path, device, buffer.get());
            lock.lock();
        }
    }

    // Reads the folder's entries, as the walk will, and nothing else.
    static void list(const std::string& path, dev_t device, char* buffer) {
        platform::UniqueFd fd(
            ::openat(AT_FDCWD, path.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) return;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || st.st_dev != device) return;
        while (::getdents64(fd.get(), buffer, kBuffer) > 0) {
        }
    }

    static constexpr std::size_t kBuffer = 32 * 1024;
    const ReadAhead& owner_;
    unsigned count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    dev_t device_ = 0;
    bool closing_ = false;
    ThreadSet threads_;  // last: they go before anything they reach
};

// --- Reading pages ahead. ------------------------------------------------------------------------

ReadAhead::ReadAhead(Prefetch mode, Limits limits, const Clock& clock, const StallProbe& probe,
                     Fetch fetch)
    : limits_([&] {
          if (mode == Prefetch::Never) limits.pages = 0;
          limits.bytes = std::max(limits.bytes, limits.pageBytes);
          if (limits.pages == 0) limits.prefetchThreads = 0;
          return limits;
      }()),
      probe_(probe),
      spell_(mode, clock),
      fetch_(std::move(fetch)),
      offers_(limits_.prefetchThreads > 0 ? kOffers : 0) {
    if (limits_.listingThreads > 0)
        listing_ = std::make_unique<ListAhead>(limits_.listingThreads, *this);
}

ReadAhead::~ReadAhead() { stop(); }

bool ReadAhead::stop(std::chrono::milliseconds grace) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return false;
        closing_ = stopped_ = true;
    }
    more_.notify_all();
    const bool left = threads_.join(grace);
    const bool listingLeft = listing_ && listing_->stop(grace);
    if (tracing() && started_.load())
        platform::trace(TraceTopic::ReadAhead,
                        "stopped: at most %zu pages and %zu KiB were in flight at once%s",
                        peakPages(), peakBytes() / 1024,
                        left || listingLeft ? "; threads stuck in the kernel left behind" : "");
    return left || listingLeft;
}

bool ReadAhead::wanted() const {
    const bool now = spell_.wanted();
    if (tracing() && !now && tracedSpell_.exchange(false, std::memory_order_relaxed)) {
        const unsigned cachedSince = spell_.cachedSince();
        if (cachedSince >= ColdSpell::kCachedEnds)
            platform::trace(TraceTopic::ReadAhead,
                            "cold spell ends: %u pages in a row came from the page cache",
                            cachedSince);
        else
            platform::trace(TraceTopic::ReadAhead,
                            "cold spell ends: no page came from the storage for %lld ms",
                            static_cast<long long>(ColdSpell::kLengthNanos / 1'000'000));
    }
    return now;
}

void ReadAhead::stall(const char* why, bool slow) {
    spell_.stall(slow);
    if (tracing() && spell_.wanted() && !tracedSpell_.exchange(true, std::memory_order_relaxed))
        platform::trace(TraceTopic::ReadAhead, "cold spell begins: %s%s", why,
                        slow ? ", and kept its reader waiting for the storage"
                             : ", as did half of the last pages");
    if (!started_.load(std::memory_order_acquire)) startIfWanted();
}

void ReadAhead::startIfWanted() {
    if (limits_.prefetchThreads == 0 || !wanted()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || started_.load(std::memory_order_relaxed)) return;
    for (unsigned i = 0; i < limits_.prefetchThreads; ++i)
        threads_.start([this] { prefetchLoop(); });
    started_.store(true, std::memory_order_release);
    if (tracing())
        platform::trace(TraceTopic::ReadAhead,
                        "%u threads started reading pages ahead: at most %zu pages and %zu KiB in "
                        "flight, %zu KiB of each page",
                        limits_.prefetchThreads, limits_.pages, limits_.bytes / 1024,
                        limits_.pageBytes / 1024);
}

void ReadAhead::offer(PageJob& job) {
    if (limits_.prefetchThreads == 0) return;
    const std::uint64_t ticket = job.ticket.load(std::memory_order_acquire);
    if ((ticket & kStateBits) != kQueued) return;  // its worker has it already
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        offers_[offered_ % kOffers] = Offer{&job, ticket};
        ++offered_;
        // Older offers were claimed long ago: the pass holds no more pages than this.
        if (offered_ - cursor_ > kOffers) cursor_ = offered_ - kOffers;
        wake = idle_ > 0 && roomFor() > 0;
    }
    if (!started_.load(std::memory_order_acquire)) {
        startIfWanted();
    } else if (wake && wanted()) {
        more_.notify_one();
    }
}

bool ReadAhead::claim(PageJob& job) {
    std::uint64_t ticket = job.ticket.load(std::memory_order_acquire);
    for (;;) {
        if ((ticket & kStateBits) == kTaken) {
            job.ticket.wait(ticket, std::memory_order_acquire);
            ticket = job.ticket.load(std::memory_order_acquire);
            continue;
        }
        if (job.ticket.compare_exchange_weak(ticket, (ticket & ~kStateBits) | kClaimed,
                                             std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    if ((ticket & kStateBits) != kAhead) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    --ahead_;
    wakeOnRoom();
    return true;
}

void ReadAhead::release(PageJob& job) {
    if (job.aheadBytes == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ -= job.aheadBytes;
    job.aheadBytes = 0;
    wakeOnRoom();
}

std::size_t ReadAhead::roomFor() const {
    if (ahead_ >= limits_.pages || bytes_ + limits_.pageBytes > limits_.bytes) return 0;
    return std::min(limits_.pages - ahead_, (limits_.bytes - bytes_) / limits_.pageBytes);
}

// A worker made room: reading ahead that stopped for want of it starts again once half the room
// is free, not at every page.
void ReadAhead::wakeOnRoom() {
    if (idle_ > 0 && cursor_ < offered_ && 2 * ahead_ <= limits_.pages &&
        2 * bytes_ <= limits_.bytes)
        more_.notify_one();
}

void ReadAhead::prefetchLoop() {
    WaitSample sample(probe_);
    Offer taken[kBatch];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        // Woken by an offer during a spell, or by a worker that made room; a look now and then
        // catches the moment a spell begins.
        more_.wait_for(lock, std::chrono::milliseconds(50), [&] {
            return closing_ || (cursor_ < offered_ && roomFor() > 0 && wanted());
        });
        --idle_;
        // Takes a few pages at a time while there are some and room for them. Pages a worker
        // claimed meanwhile are passed over.
        while (!closing_ && cursor_ < offered_ && roomFor() > 0 && wanted()) {
            const std::size_t most = std::min(kBatch, roomFor());
            std::size_t count = 0;
            while (count < most && cursor_ < offered_) {
                const Offer offer = offers_[cursor_++ % kOffers];
                std::uint64_t expected = offer.ticket;
                if (offer.job->ticket.compare_exchange_strong(expected, offer.ticket | kTaken,
                                                              std::memory_order_acq_rel))
                    taken[count++] = offer;
            }
            if (count == 0) break;
            ahead_ += count;
            // The most they may ask for is held until each says what it asked for.
            bytes_ += count * limits_.pageBytes;
            peakAhead_ = std::max(peakAhead_, ahead_);
            peakBytes_ = std::max(peakBytes_, bytes_);
            // More to take: a sleeping colleague takes the next ones, so that many are in flight
            // at once.
            if (idle_ > 0 && cursor_ < offered_ && roomFor() > 0) more_.notify_one();
            lock.unlock();
            std::size_t unused = 0;  // held for these pages and not asked for
            for (std::size_t i = 0; i < count; ++i) {
                PageJob& job = *taken[i].job;
                const std::size_t asked =
                    std::min(fetch_ ? fetch_(job) : fetchStart(job, sample), limits_.pageBytes);
                job.aheadBytes = asked;
                unused += limits_.pageBytes - asked;
                job.ticket.store(taken[i].ticket | kAhead, std::memory_order_release);
                job.ticket.notify_all();
            }
            lock.lock();
            bytes_ -= unused;
        }
        if (closing_) return;
    }
}

// Opens a listed page as its worker would, and asks the system for its start: the worker reads
// through the descriptor left in the job, and finds the bytes in the page cache or on their way
// there. A page that cannot be opened here is left to the worker, which says why.
std::size_t ReadAhead::fetchStart(PageJob& job, WaitSample& sample) {
    if (!job.listed || !job.folder) return 0;
    sample.begin();
    // Opened as the worker would open it, without a look: the worker's one look after its read
    // settles the page (see PageScanner), so the clock is read before the open.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &job.openedAt);
    job.opened = platform::TextInput::OpenListedUnlookedAt(job.folder->get(),
                                                           job.fullPath.c_str() + job.nameOffset);
    if (!job.opened) return 0;
    // A page whose start the page cache holds needs no read-ahead, and says nothing of a cold
    // spell; one whose start it lacks does. Where the cache cannot be asked, a sampled wait tells.
    // The read-ahead asks for the page's start; the system asks for nothing past its end.
    const platform::TextInput::Cached start = platform::TextInput::StartCached(job.opened.get());
    sample.sourceKnown(start != platform::TextInput::Cached::CannotTell);
    switch (start) {
        case platform::TextInput::Cached::Read:
            cached();
            return 0;
        case platform::TextInput::Cached::NotCached:
            stall("a page read ahead was not in the page cache", false);
            break;
        case platform::TextInput::Cached::CannotTell:
            if (sample.waited()) stall("opening a page read ahead kept its thread waiting", true);
            break;
    }
    ::posix_fadvise(job.opened.get(), 0, off_t(limits_.pageBytes), POSIX_FADV_WILLNEED);
    return limits_.pageBytes;
}

// --- A worker's side. ----------------------------------------------------------------------------

ReadAhead::Reader::Reader(ReadAhead* owner)
    : owner_(owner), sample_(owner ? owner->probe_ : threadWaits()) {}

void ReadAhead::Reader::begin(PageJob& job) {
    if (!owner_) return;
    owner_->claim(job);  // a wait for a read-ahead in flight is no wait for the storage
    sample_.begin();
    // Read ahead and opened: its read-ahead told already where it comes from.
    adopted_ = static_cast<bool>(job.opened);
}

void ReadAhead::Reader::end(PageJob& job, PageSource source, std::chrono::nanoseconds storageWait) {
    if (!owner_) return;
    owner_->release(job);
    sample_.sourceKnown(source != PageSource::Unknown);
    if (source == PageSource::Storage)
        owner_->stall("a page's first block was not in the page cache",
                      storageWait.count() >= ColdSpell::kSlowNanos);
    else if (source == PageSource::Unknown && sample_.waited())
        // Where the cache cannot be asked (a network's file system, mostly), a wait is the
        // storage's.
        owner_->stall("reading a page kept its worker waiting", true);
    else if (source == PageSource::Cache && !adopted_)
        owner_->cached();
}

// --- Listing ahead. ------------------------------------------------------------------------------

void ReadAhead::subFolders(const std::string& folder, const std::vector<std::string>& names,
                           dev_t device) {
    if (listing_) listing_->ask(folder, names, device);
}

void ReadAhead::forget() {
    if (listing_) listing_->clear();
}

std::size_t ReadAhead::peakBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peakBytes_;
}

std::size_t ReadAhead::peakPages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peakAhead_;
}

}  // namespace skorvane::scan

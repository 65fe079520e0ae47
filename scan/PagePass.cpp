// The page pass over the ordered engine.
#include "scan/PagePass.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <thread>

#include "rules/Matcher.h"

namespace skorvane::scan {

namespace {

unsigned workerThreads(unsigned jobs, bool workersOnly) {
    if (jobs <= 1 && !workersOnly) return 0;
    if (jobs == 0) jobs = 1;
    rules::SignatureDatabase::shared();  // compile before the workers race for it
    return jobs;
}

std::int64_t nanos(clockid_t clock) {
    timespec ts;
    ::clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Prefetching goes on for this long after a page was last found on its way from the disk.
constexpr std::int64_t kColdSpellNanos = 1'000'000'000;
// ... or until this many pages in a row were found in the page cache: a few pages the cache let
// go of in a warm tree start no more than a short spell.
constexpr unsigned kCachedEndsSpell = 64;
// A thread looks at whether it waited (a system call each time) on one page in this many.
constexpr unsigned kStallSample = 8;

// Times the thread gave up the processor of its own accord: it waited, and in a page's open or
// read that is waiting for the disk (a thread that was only preempted did not wait for anything).
long voluntarySwitches() {
    struct rusage usage;
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

}  // namespace

void PagePass::Worker::operator()(PageJob& job, const std::atomic<bool>& stop) {
    // Where the page cache can be asked, the first block tells whether the page came from the
    // disk. Elsewhere a sample of pages tells by whether reading them made the thread wait (a
    // thread that was only preempted did not wait for anything).
    const bool sample = unknownSource && ++pages % kStallSample == 0;
    const long before = sample ? voluntarySwitches() : 0;
    const bool prefetched = static_cast<bool>(job.opened);  // its prefetch told already
    scanner.scan(job, stop);
    const PageScanner::Source source = scanner.source();
    unknownSource = source == PageScanner::Source::Unknown;
    if (source == PageScanner::Source::Storage ||
        (source == PageScanner::Source::Unknown && sample && voluntarySwitches() != before))
        pass->noteStall();
    else if (source == PageScanner::Source::Cache && !prefetched)
        pass->noteCached();
}

void PagePass::noteStall() {
    lastStall_.store(nanos(CLOCK_MONOTONIC), std::memory_order_relaxed);
    cachedSince_.store(0, std::memory_order_relaxed);
}

void PagePass::noteCached() {
    if (lastStall_.load(std::memory_order_relaxed) >= 0)
        cachedSince_.fetch_add(1, std::memory_order_relaxed);
}

bool PagePass::prefetchWanted() const {
    if (mode_ == Prefetch::Always) return true;
    const std::int64_t last = lastStall_.load(std::memory_order_relaxed);
    return last >= 0 && cachedSince_.load(std::memory_order_relaxed) < kCachedEndsSpell &&
           nanos(CLOCK_MONOTONIC) - last < kColdSpellNanos;
}

// Opens a listed page as its worker would, and asks the system for its start: the worker reads
// through the descriptor left in the job, and finds the bytes in the page cache or on their way
// there. A page that cannot be opened here is left to the worker, which says why.
std::size_t PagePass::prefetch(PageJob& job) {
    if (!job.listed || !job.folder) return 0;
    thread_local unsigned prefetches = 0;
    thread_local bool cannotTell = true;  // the last page's cache could not be asked
    const bool sample = cannotTell && ++prefetches % kStallSample == 0;
    const long before = sample ? voluntarySwitches() : 0;
    // Opened as the worker would open it, without a look: the worker's one look after its read
    // settles the page (see PageScanner), so the clock is read before the open.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &job.openedAt);
    job.opened = platform::TextInput::OpenListedUnlookedAt(job.folder->get(),
                                                           job.fullPath.c_str() + job.nameOffset);
    if (!job.opened) return 0;
    // A page whose start the page cache holds needs no read-ahead, and says nothing of a cold
    // spell; one whose start it lacks does. Where the cache cannot be asked, a sampled wait tells.
    // The read-ahead asks for the page's start; the system asks for nothing past its end.
    const platform::TextInput::Cached cached = platform::TextInput::StartCached(job.opened.get());
    cannotTell = cached == platform::TextInput::Cached::CannotTell;
    switch (cached) {
        case platform::TextInput::Cached::Read:
            noteCached();
            return 0;
        case platform::TextInput::Cached::NotCached:
            noteStall();
            break;
        case platform::TextInput::Cached::CannotTell:
            if (sample && voluntarySwitches() != before) noteStall();
            break;
    }
    ::posix_fadvise(job.opened.get(), 0, off_t(kPrefetchBytes), POSIX_FADV_WILLNEED);
    return kPrefetchBytes;
}

PagePass::PagePass(unsigned jobs, Commit commit, Idle idle, std::chrono::milliseconds idleInterval,
                   bool workersOnly, bool compressed, std::size_t prefetchOpen, Prefetch mode,
                   const rules::yara::RuleSet* rules)
    : mode_(mode),
      engine_(
          workerThreads(jobs, workersOnly),
          [this, compressed, rules] { return std::make_unique<Worker>(this, compressed, rules); },
          std::move(commit), std::move(idle), idleInterval) {
    Engine::PrefetchLimits limits;
    limits.jobs = mode == Prefetch::Never ? 0 : std::min(kPrefetchJobs, prefetchOpen);
    limits.bytes = kPrefetchBudget;
    limits.jobBytes = kPrefetchBytes;
    engine_.enablePrefetch(
        kPrefetchThreads, [this](PageJob& job) { return prefetch(job); },
        [this] { return prefetchWanted(); }, limits);
}

unsigned defaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace skorvane::scan

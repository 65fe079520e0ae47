// The page pass over the ordered engine.
#include "scan/PagePass.h"

#include <fcntl.h>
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

// Asks the system for the start of a listed page; the worker that reads it later finds it in
// the page cache, or on its way there. Opened as the worker opens it: never waiting, never a
// link, regular files only.
void prefetchPage(const platform::UniqueFd& folder, const std::string& name) {
    platform::UniqueFd fd(::openat(folder.get(), name.c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const off_t length = std::min<off_t>(st.st_size, off_t(PagePass::kPrefetchBytes));
    if (length > 0) ::posix_fadvise(fd.get(), 0, length, POSIX_FADV_WILLNEED);
}

// A page the page cache did not hold came from the disk; so did one, on a file system that cannot
// tell, that kept its worker waiting this much longer than it kept it busy. (Waiting alone says
// little: on a busy machine a worker waits for a core as long as for the disk.)
constexpr std::int64_t kStallNanos = 2'000'000;
// Prefetching goes on for this long after the last such page.
constexpr std::int64_t kColdSpellNanos = 1'000'000'000;

}  // namespace

void PagePass::Worker::operator()(PageJob& job, const std::atomic<bool>& stop) {
    scanner.scan(job, stop);
    const PageScanner::Source source = scanner.source();
    if (source == PageScanner::Source::Storage ||
        (source == PageScanner::Source::Unknown && scanner.waitedNanos() > kStallNanos))
        pass->lastStall_.store(nanos(CLOCK_MONOTONIC));
}

bool PagePass::prefetchWanted() const {
    const std::int64_t last = lastStall_.load(std::memory_order_relaxed);
    return last >= 0 && nanos(CLOCK_MONOTONIC) - last < kColdSpellNanos;
}

PagePass::PagePass(unsigned jobs, Commit commit, Idle idle, std::chrono::milliseconds idleInterval,
                   bool workersOnly, bool compressed)
    : engine_(
          workerThreads(jobs, workersOnly),
          [this, compressed] { return std::make_unique<Worker>(this, compressed); },
          std::move(commit), std::move(idle), idleInterval) {
    engine_.enablePrefetch(
        kPrefetchThreads,
        [](const PageJob& job) -> std::function<void()> {
            if (!job.listed || !job.folder) return {};
            return [folder = job.folder, name = job.fullPath.substr(job.nameOffset)] {
                prefetchPage(*folder, name);
            };
        },
        [this] { return prefetchWanted(); });
}

unsigned defaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace skorvane::scan

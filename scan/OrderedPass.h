// Runs work on worker threads and hands the results back in the order the work was queued: the
// engine of the page pass, kept apart from what a page is so that its ordering can be tested alone.
//
// Threads: `push`, `finish` and the commit and idle callbacks run on the thread that owns the pass
// (the scan's thread). Workers only run `Worker::operator()` on a job they claimed; a slot is
// never touched by a worker between its completion and its commit. A prefetch thread owns a job
// it took from the moment it takes it until its prefetch returns; a worker that claims the job
// meanwhile waits for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace skorvane::scan {

// `Job` is default-constructible and reused from slot to slot. `Worker` is made once per thread
// (by `makeWorker`) and called as `worker(job, stop)`; it must finish soon once `stop` is set.
template <typename Job, typename Worker>
class OrderedPass {
public:
    // Jobs queued and not yet committed, at most: what bounds the work (and, for pages, the open
    // files and folders) held ahead of the commit.
    static constexpr std::size_t kRingSize = 256;
    // Jobs a prefetch thread takes at once, at most: one look at the queue for several.
    static constexpr std::size_t kPrefetchBatch = 4;

    using Commit = std::function<void(Job&)>;
    using Idle = std::function<void()>;
    using MakeWorker = std::function<std::unique_ptr<Worker>()>;
    // Runs, without the pass's lock, for a queued job no worker has taken yet: it may read the
    // job and fill in what it leaves for the worker. Returns the bytes it asked the system for,
    // at most PrefetchLimits::jobBytes; they count as in flight until a worker is through with
    // the job.
    using Prefetch = std::function<std::size_t(Job&)>;

    // How far prefetching runs ahead of the workers.
    struct PrefetchLimits {
        std::size_t jobs = 64;                 // prefetched (or being prefetched), not yet claimed
        std::size_t bytes = 32 * 1024 * 1024;  // asked of the system, not yet read by a worker
        std::size_t jobBytes = 256 * 1024;     // what one job's prefetch may ask for, at most
    };

    // `threads` workers; 0 runs each job on the calling thread as it is pushed. `commit` runs once
    // per job, in queue order, on the calling thread. `idle` runs on the calling thread at least
    // every `idleInterval` while it waits for workers, and between commits.
    OrderedPass(unsigned threads, MakeWorker makeWorker, Commit commit, Idle idle = {},
                std::chrono::milliseconds idleInterval = std::chrono::milliseconds(40))
        : commit_(std::move(commit)),
          idle_(std::move(idle)),
          idleInterval_(idleInterval),
          lastIdle_(std::chrono::steady_clock::now()) {
        if (threads == 0) {
            inlineWorker_ = makeWorker();
            return;
        }
        ring_.resize(kRingSize);
        done_.assign(kRingSize, 0);
        prefetching_ = std::make_unique<std::atomic<unsigned char>[]>(kRingSize);
        weight_.assign(kRingSize, 0);
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this, worker = makeWorker()] { workerLoop(*worker); });
    }

    ~OrderedPass() {
        if (workers_.empty() && prefetchers_.empty()) return;
        stop_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        workAvailable_.notify_all();
        prefetchAvailable_.notify_all();
        for (auto& worker : workers_) worker.join();
        for (auto& prefetcher : prefetchers_) prefetcher.join();
    }

    // Has `threads` threads run `prefetch` for queued jobs no worker has taken yet, in queue
    // order, each job at most once, while `wanted` says so (it is asked often and must be cheap)
    // and within `limits`. The threads start the first time it is wanted. Worker mode only; call
    // once, before the first push.
    void enablePrefetch(unsigned threads, Prefetch prefetch, std::function<bool()> wanted,
                        PrefetchLimits limits = {}) {
        if (workers_.empty() || prefetchThreads_ != 0 || limits.jobs == 0) return;
        limits.bytes = std::max(limits.bytes, limits.jobBytes);
        std::lock_guard<std::mutex> lock(mutex_);
        prefetch_ = std::move(prefetch);
        prefetchWanted_ = std::move(wanted);
        limits_ = limits;
        prefetchThreads_ = threads;
    }

    OrderedPass(const OrderedPass&) = delete;
    OrderedPass& operator=(const OrderedPass&) = delete;

    // Queues the next job, made by `fill` on the slot it gets; commits finished earlier jobs
    // meanwhile. Waits while kRingSize jobs are queued and uncommitted.
    template <typename Fill>
    void push(Fill&& fill) {
        if (inlineWorker_) {
            fill(inlineJob_);
            (*inlineWorker_)(inlineJob_, stop_);
            commit_(inlineJob_);
            maybeIdle();
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // A full ring waits for a quarter of it to be ready, not for each job in turn: one
        // wake-up of this thread per many jobs.
        while (produced_ - committed_ == ring_.size()) commitReady(lock, ring_.size() / 4);
        const std::size_t slot = produced_ % ring_.size();
        fill(ring_[slot]);
        done_[slot] = 0;
        weight_[slot] = 0;
        ++produced_;
        startPrefetchIfWanted();
        // Both read under the lock; the wake-ups go out without it.
        const bool worker = idleWorkers_ > 0;
        const bool prefetch = idlePrefetchers_ > 0 && prefetchRoom() && prefetchWanted_();
        if (worker || prefetch) {
            lock.unlock();
            if (worker) workAvailable_.notify_one();
            if (prefetch) prefetchAvailable_.notify_one();
            lock.lock();
        }
        commitReady(lock, 0);
    }

    // Waits for every queued job and commits it.
    void finish() {
        if (inlineWorker_) return;
        std::unique_lock<std::mutex> lock(mutex_);
        while (committed_ < produced_) commitReady(lock, produced_ - committed_);
    }

    // Tells the workers to give up: jobs still queued are handed to them with `stop` set.
    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }

    // The most bytes prefetching has had in flight at once, and the most jobs it held ahead of
    // the workers, since the pass started.
    std::size_t peakPrefetchBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return peakBytes_;
    }
    std::size_t peakPrefetchJobs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return peakAhead_;
    }

private:
    void maybeIdle() {
        if (!idle_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastIdle_ < idleInterval_) return;
        lastIdle_ = now;
        idle_();
    }

    bool frontDone() const { return committed_ < produced_ && done_[committed_ % ring_.size()]; }

    // Commits the finished jobs at the front of the ring. With `waitForReady` > 0 it first waits
    // (an idle interval at a time) until that many are finished or the front one is.
    void commitReady(std::unique_lock<std::mutex>& lock, std::size_t waitForReady) {
        for (;;) {
            while (frontDone()) {
                Job& job = ring_[committed_ % ring_.size()];
                lock.unlock();
                commit_(job);
                maybeIdle();
                lock.lock();
                ++committed_;
                --ready_;
                waitForReady = 0;  // progress made: the caller decides whether to wait on
            }
            if (waitForReady == 0 || committed_ == produced_) return;
            mainWaiting_ = true;
            wakeAtReady_ = waitForReady;
            jobDone_.wait_for(lock, idleInterval_);
            mainWaiting_ = false;
            if (!frontDone()) {
                lock.unlock();
                maybeIdle();
                lock.lock();
            }
        }
    }

    void workerLoop(Worker& worker) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idleWorkers_;
            workAvailable_.wait(lock, [this] { return claimed_ < produced_ || closing_; });
            --idleWorkers_;
            if (claimed_ == produced_) return;  // closing and nothing left
            const std::size_t index = claimed_++;
            const std::size_t slot = index % ring_.size();
            // Wake a sleeping colleague if there is more to do than this one job.
            if (claimed_ < produced_ && idleWorkers_ > 0) workAvailable_.notify_one();
            const bool prefetched = index < prefetched_;
            if (prefetched) {
                --ahead_;
                wakePrefetchOnRoom();
            }
            lock.unlock();
            // Prefetched, or being prefetched: the job is this worker's once the prefetch is done.
            if (prefetched) {
                while (prefetching_[slot].load(std::memory_order_acquire) != 0)
                    prefetching_[slot].wait(1, std::memory_order_acquire);
            }
            worker(ring_[slot], stop_);
            lock.lock();
            done_[slot] = 1;
            if (weight_[slot] != 0) {
                bytes_.fetch_sub(weight_[slot], std::memory_order_relaxed);
                weight_[slot] = 0;
                wakePrefetchOnRoom();
            }
            ++ready_;
            if (mainWaiting_ && ready_ >= wakeAtReady_ && frontDone()) jobDone_.notify_one();
            startPrefetchIfWanted();
        }
    }

    // Starts the prefetch threads the first time prefetching is wanted: a run that never wants
    // it never makes them. Under the lock.
    void startPrefetchIfWanted() {
        if (prefetchThreads_ == 0 || !prefetchers_.empty() || closing_ || !prefetchWanted_())
            return;
        for (unsigned i = 0; i < prefetchThreads_; ++i)
            prefetchers_.emplace_back([this] { prefetchLoop(); });
    }

    // The first job no prefetch or worker has taken; under the lock.
    std::size_t next() const { return std::max(prefetched_, claimed_); }
    // Whether the limits leave room for one more prefetch; under the lock.
    bool prefetchRoom() const { return prefetchRoomFor() > 0; }
    // How many more jobs the limits leave room for; under the lock.
    std::size_t prefetchRoomFor() const {
        const std::size_t bytes = bytes_.load(std::memory_order_relaxed);
        if (ahead_ >= limits_.jobs || bytes + limits_.jobBytes > limits_.bytes) return 0;
        return std::min(limits_.jobs - ahead_, (limits_.bytes - bytes) / limits_.jobBytes);
    }

    // A worker made room: prefetching that stopped for want of it starts again once half the
    // room is free, not at every job. Under the lock.
    void wakePrefetchOnRoom() {
        if (idlePrefetchers_ > 0 && next() < produced_ && 2 * ahead_ <= limits_.jobs &&
            2 * bytes_.load(std::memory_order_relaxed) <= limits_.bytes)
            prefetchAvailable_.notify_one();
    }

    void prefetchLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idlePrefetchers_;
            // Woken by a push while prefetching is wanted, or by a worker that made room; a look
            // now and then catches the moment it becomes wanted.
            prefetchAvailable_.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return closing_ || (next() < produced_ && prefetchRoom() && prefetchWanted_());
            });
            --idlePrefetchers_;
            // Takes a few jobs at a time while there are some and room for them.
            while (!closing_ && next() < produced_ && prefetchRoom() && prefetchWanted_()) {
                const std::size_t first = next();
                const std::size_t count =
                    std::min({kPrefetchBatch, produced_ - first, prefetchRoomFor()});
                prefetched_ = first + count;
                for (std::size_t i = first; i < first + count; ++i)
                    prefetching_[i % ring_.size()].store(1, std::memory_order_relaxed);
                ahead_ += count;
                // The most they may ask for is held until each says what it asked for.
                const std::size_t held =
                    bytes_.fetch_add(count * limits_.jobBytes) + count * limits_.jobBytes;
                peakAhead_ = std::max(peakAhead_, ahead_);
                peakBytes_ = std::max(peakBytes_, held);
                // More to take: a sleeping colleague takes the next ones, so that many are in
                // flight at once.
                if (idlePrefetchers_ > 0 && next() < produced_ && prefetchRoom())
                    prefetchAvailable_.notify_one();
                lock.unlock();
                for (std::size_t i = first; i < first + count; ++i) {
                    const std::size_t slot = i % ring_.size();
                    const std::size_t asked = std::min(prefetch_(ring_[slot]), limits_.jobBytes);
                    bytes_.fetch_sub(limits_.jobBytes - asked, std::memory_order_relaxed);
                    weight_[slot] = asked;
                    prefetching_[slot].store(0, std::memory_order_release);
                    prefetching_[slot].notify_all();
                }
                lock.lock();
            }
            if (closing_) return;
        }
    }

    Commit commit_;
    Idle idle_;
    std::chrono::milliseconds idleInterval_;
    std::chrono::steady_clock::time_point lastIdle_;
    std::atomic<bool> stop_{false};

    // Inline mode.
    std::unique_ptr<Worker> inlineWorker_;
    Job inlineJob_;

    // Worker mode: a ring of slots; sequence numbers only grow.
    std::vector<Job> ring_;
    std::vector<char> done_;
    std::size_t produced_ = 0, claimed_ = 0, committed_ = 0;
    int idleWorkers_ = 0;
    bool mainWaiting_ = false;
    std::size_t ready_ = 0;        // finished, not yet committed
    std::size_t wakeAtReady_ = 0;  // the waiting committer wants this many finished
    bool closing_ = false;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable jobDone_;
    std::size_t prefetched_ = 0;  // jobs before this one were prefetched or taken by a worker
    // A prefetch thread owns the slot's job; set under the lock, cleared without it.
    std::unique_ptr<std::atomic<unsigned char>[]> prefetching_;
    // Bytes the slot's prefetch has in flight: written by the prefetch before it gives the job
    // up, read by the worker after it took it.
    std::vector<std::size_t> weight_;
    std::size_t ahead_ = 0;  // jobs prefetched or being prefetched, not yet claimed
    // Bytes in flight: reserved or asked, not yet read. Raised under the lock only.
    std::atomic<std::size_t> bytes_{0};
    std::size_t peakAhead_ = 0, peakBytes_ = 0;
    PrefetchLimits limits_;
    int idlePrefetchers_ = 0;
    unsigned prefetchThreads_ = 0;  // to start when prefetching is first wanted
    Prefetch prefetch_;
    std::function<bool()> prefetchWanted_;
    std::condition_variable prefetchAvailable_;
    std::vector<std::thread> workers_;  // last: they go before anything they reach
    std::vector<std::thread> prefetchers_;
};

}  // namespace skorvane::scan

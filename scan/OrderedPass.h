// Runs work on worker threads and hands the results back in the order the work was queued: the
// engine of the page pass, kept apart from what a page is so that its ordering can be tested alone.
//
// Threads: `push`, `finish` and the commit and idle callbacks run on the thread that owns the pass
// (the scan's thread). Workers only run `Worker::operator()` on a job they claimed; a slot is
// never touched by a worker between its completion and its commit. What else may run ahead of
// the workers over queued jobs (reading pages ahead) is no concern of the pass: it is given each
// job by `push`'s return and keeps to it until the job's worker takes it over.
#pragma once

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

    using Commit = std::function<void(Job&)>;
    using Idle = std::function<void()>;
    using MakeWorker = std::function<std::unique_ptr<Worker>()>;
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
        ring_ = std::make_unique<Job[]>(kRingSize);
        done_.assign(kRingSize, 0);
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this, worker = makeWorker()] { workerLoop(*worker); });
    }

    ~OrderedPass() {
        if (workers_.empty()) return;
        stop_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        workAvailable_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    OrderedPass(const OrderedPass&) = delete;
    OrderedPass& operator=(const OrderedPass&) = delete;

    // Queues the next job, made by `fill` on the slot it gets; commits finished earlier jobs
    // meanwhile. Waits while kRingSize jobs are queued and uncommitted. Returns the queued job: its
    // slot holds it until the next push at least, though its worker may have it already, or it
    // may be committed (null without workers: the job was run and committed already).
    template <typename Fill>
    Job* push(Fill&& fill) {
        if (inlineWorker_) {
            fill(inlineJob_);
            (*inlineWorker_)(inlineJob_, stop_);
            commit_(inlineJob_);
            maybeIdle();
            return nullptr;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // A full ring waits for a quarter of it to be ready, not for each job in turn: one
        // wake-up of this thread per many jobs.
        while (produced_ - committed_ == kRingSize) commitReady(lock, kRingSize / 4);
        const std::size_t slot = produced_ % kRingSize;
        Job& job = ring_[slot];
        fill(job);
        done_[slot] = 0;
        ++produced_;
        // Read under the lock; the wake-up goes out without it.
        if (idleWorkers_ > 0) {
            lock.unlock();
            workAvailable_.notify_one();
            lock.lock();
        }
        commitReady(lock, 0);
        return &job;
    }

    // Commits the finished jobs at the front of the queue, without waiting for any, and runs the
    // idle callback when it is due: for a caller that waits for something else meanwhile (the
    // next job's description, say), so that results still come out as they are ready.
    void poll() {
        if (inlineWorker_) {
            maybeIdle();
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        commitReady(lock, 0);
        lock.unlock();
        maybeIdle();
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

private:
    void maybeIdle() {
        if (!idle_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastIdle_ < idleInterval_) return;
        lastIdle_ = now;
        idle_();
    }

    bool frontDone() const { return committed_ < produced_ && done_[committed_ % kRingSize]; }

    // Commits the finished jobs at the front of the ring. With `waitForReady` > 0 it first waits
    // (an idle interval at a time) until that many are finished or the front one is.
    void commitReady(std::unique_lock<std::mutex>& lock, std::size_t waitForReady) {
        for (;;) {
            while (frontDone()) {
                Job& job = ring_[committed_ % kRingSize];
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
            const std::size_t slot = claimed_++ % kRingSize;
            // Wake a sleeping colleague if there is more to do than this one job.
            if (claimed_ < produced_ && idleWorkers_ > 0) workAvailable_.notify_one();
            lock.unlock();
            worker(ring_[slot], stop_);
            lock.lock();
            done_[slot] = 1;
            ++ready_;
            if (mainWaiting_ && ready_ >= wakeAtReady_ && frontDone()) jobDone_.notify_one();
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
    std::unique_ptr<Job[]> ring_;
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
    std::vector<std::thread> workers_;  // last: they go before anything they reach
};

}  // namespace skorvane::scan

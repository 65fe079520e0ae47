// Runs work on worker threads and hands the results back in the order the work was queued: the
// engine of the page pass, kept apart from what a page is so that its ordering can be tested alone.
//
// Threads: `push`, `finish` and the commit and idle callbacks run on the thread that owns the pass
// (the scan's thread). Workers only run `Worker::operator()` on a job they claimed; a slot is
// never touched by a worker between its completion and its commit. What else may run ahead of
// the workers over queued jobs (reading pages ahead) is no concern of the pass: it is given each
// job by `push`'s return and keeps to it until the job's worker takes it over.
//
// A deadline (setDeadline) bounds how long a worker may go without a sign of life (a heartbeat,
// see platform/Heartbeat.h) on the job at the front: past it, the pass is stuck, `push` and
// `finish` say so rather than wait, and `drain` hands over what it holds. A worker stuck in the
// kernel cannot be stopped; it is left behind, and whatever it may touch when it comes back (the
// pass itself) must then never be destroyed: `leaveBehind` says whether that is so.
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

#include "platform/Heartbeat.h"

namespace skorvane::scan {

// `Job` is default-constructible and reused from slot to slot. `Worker` is made once per thread
// (by `makeWorker`) and called as `worker(job, stop)`; it must finish soon once `stop` is set.
template <typename Job, typename Worker>
class OrderedPass {
public:
    // Jobs queued and not yet committed, at most: what bounds the work (and, for pages, the open
    // files and folders) held ahead of the commit.
    static constexpr std::size_t kRingSize = 256;
    // How long a worker may go without a sign of life once a stop is asked for (ns).
    static constexpr std::int64_t kStopGrace = 1'000'000'000;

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
        claimer_.assign(kRingSize, 0);
        for (unsigned i = 0; i < threads; ++i) states_.push_back(std::make_unique<WorkerState>());
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this, i, worker = makeWorker()] { workerLoop(*worker, i); });
    }

    ~OrderedPass() {
        if (workers_.empty()) return;
        stop_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        workAvailable_.notify_all();
        for (auto& worker : workers_)
            if (worker.joinable()) worker.join();
    }

    // Past this long without a sign of life from the worker of the front job, the pass is stuck.
    // Zero (the default): never. Call before the first push.
    void setDeadline(std::chrono::nanoseconds deadline) { deadline_ = deadline.count(); }

    // Jobs queued and not yet committed, at most (1 to kRingSize; the default: kRingSize). One
    // makes the pass run its jobs strictly one after the other, off the calling thread. Call
    // before the first push.
    void setWindow(std::size_t window) { window_ = std::clamp<std::size_t>(window, 1, kRingSize); }

    OrderedPass(const OrderedPass&) = delete;
    OrderedPass& operator=(const OrderedPass&) = delete;

    // Queues the next job, made by `fill` on the slot it gets; commits finished earlier jobs
    // meanwhile. Waits while kRingSize jobs are queued and uncommitted. Returns the queued job: its
    // slot holds it until the next push at least, though its worker may have it already, or it
    // may be committed (null without workers: the job was run and committed already).
    // A stuck pass queues nothing and returns null (see stuck()).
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
        // A full window waits for a quarter of it to be ready, not for each job in turn: one
        // wake-up of this thread per many jobs.
        while (produced_ - committed_ >= window_)
            if (!commitReady(lock, std::max<std::size_t>(1, window_ / 4))) return nullptr;
        const std::size_t slot = produced_ % kRingSize;
        Job& job = ring_[slot];
        fill(job);
        done_[slot] = 0;
        ++produced_;
        // A worker that is awake takes it, or wakes another for it when it claims a job (see
        // wanted): this thread wakes one only when none is.
        if (awake() == 0) wakeFor(lock, 1);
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
        wakeFor(lock, unclaimed());  // the caller queues nothing for a while
        commitReady(lock, 0);
        lock.unlock();
        maybeIdle();
    }

    // Waits for every queued job and commits it. False when the pass is stuck first.
    bool finish() {
        if (inlineWorker_) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        while (committed_ < produced_)
            if (!commitReady(lock, produced_ - committed_)) return false;
        return true;
    }

    // Whether the worker of the front job has gone without a sign of life for longer than the
    // deadline: nothing more can go through the pass, and what it holds is to be drained.
    bool stuck() const { return stuck_; }

    // How many jobs can be pushed now without waiting for a commit.
    std::size_t room() {
        if (inlineWorker_) return 1;
        std::lock_guard<std::mutex> lock(mutex_);
        return window_ - (produced_ - committed_);
    }

    // Hands over what a stuck pass holds, in queue order, and takes no more jobs: a job a worker
    // has is waited for until it is done (to `commit`) or its worker goes past the deadline (to
    // `stuck`: the worker is left to it); a job no worker took goes to `requeue`. Then every
    // job is through.
    template <typename Stuck, typename Requeue>
    void drain(Stuck&& stuck, Requeue&& requeue) {
        std::unique_lock<std::mutex> lock(mutex_);
        draining_ = true;
        lock.unlock();
        workAvailable_.notify_all();
        lock.lock();
        for (; committed_ < produced_; ++committed_) {
            const std::size_t slot = committed_ % kRingSize;
            Job& job = ring_[slot];
            if (committed_ >= claimed_) {
                lock.unlock();
                requeue(job);
                lock.lock();
                continue;
            }
            while (!done_[slot] && !pastDeadline(slot)) {
                mainWaiting_ = true;
                wakeAtReady_ = 1;
                jobDone_.wait_for(lock, idleInterval_);
                mainWaiting_ = false;
                lock.unlock();
                maybeIdle();
                lock.lock();
            }
            const bool done = done_[slot];
            if (done)
                --ready_;
            else
                states_[claimer_[slot]]->leftBehind = true;
            lock.unlock();
            if (done)
                commit_(job);
            else
                stuck(job);
            lock.lock();
        }
    }

    // Ends the pass's workers: joins those that are through, and leaves behind those stuck in a
    // job (see drain). True when any was left behind: the pass must then never be destroyed.
    bool leaveBehind() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = draining_ = true;
        }
        stop_ = true;
        workAvailable_.notify_all();
        bool left = false;
        for (std::size_t i = 0; i < workers_.size(); ++i) {
            if (states_[i]->leftBehind) {
                workers_[i].detach();
                left = true;
            } else if (workers_[i].joinable()) {
                workers_[i].join();
            }
        }
        return left;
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

    // Whether the worker that has the job in `slot` has gone past the deadline; under the lock.
    // Once a stop is asked for, a worker that has shown no sign of life for kStopGrace is stuck
    // whatever the deadline: the scanner looks at the stop between any two calls.
    bool pastDeadline(std::size_t slot) const {
        std::int64_t limit = deadline_;
        if (stop_ && (limit == 0 || limit > kStopGrace)) limit = kStopGrace;
        return limit > 0 &&
               platform::coarseNanos() - states_[claimer_[slot]]->heartbeat.since() > limit;
    }

    // Commits the finished jobs at the front of the ring. With `waitForReady` > 0 it first waits
    // (an idle interval at a time) until that many are finished or the front one is. False, at
    // once, when the pass is stuck.
    bool commitReady(std::unique_lock<std::mutex>& lock, std::size_t waitForReady) {
        if (stuck_) return false;
        for (;;) {
            // The finished jobs at the front go as one batch, the lock let go once for all of
            // them: no worker touches a finished slot, and no push reuses one before its commit.
            std::size_t batch = 0;
            while (committed_ + batch < produced_ && done_[(committed_ + batch) % kRingSize])
                ++batch;
            if (batch > 0) {
                commitBatch(lock, batch);
                waitForReady = 0;  // progress made: the caller decides whether to wait on
                continue;          // more may have finished meanwhile
            }
            if (waitForReady == 0 || committed_ == produced_) return true;
            wakeFor(lock, unclaimed());  // nothing more is queued while this thread waits
            mainWaiting_ = true;
            wakeAtReady_ = waitForReady;
            jobDone_.wait_for(lock, idleInterval_);
            mainWaiting_ = false;
            if (!frontDone()) {
                if (committed_ < claimed_ && pastDeadline(committed_ % kRingSize)) {
                    stuck_ = true;
                    return false;
                }
                lock.unlock();
                maybeIdle();
                lock.lock();
            }
        }
    }

    // Commits the `batch` finished jobs at the front without the lock, and counts them under it:
    // those committed count even when a commit throws.
    void commitBatch(std::unique_lock<std::mutex>& lock, std::size_t batch) {
        std::size_t through = 0;
        lock.unlock();
        try {
            for (; through < batch; ++through) {
                commit_(ring_[(committed_ + through) % kRingSize]);
                maybeIdle();
            }
        } catch (...) {
            lock.lock();
            committed_ += through;
            ready_ -= through;
            throw;
        }
        lock.lock();
        committed_ += batch;
        ready_ -= batch;
    }

    // What the pass keeps of each worker.
    struct WorkerState {
        platform::Heartbeat heartbeat;  // marked at each claim, and by the job's calls that wait
        bool leftBehind = false;        // stuck in a job the pass gave up on
    };

    void workerLoop(Worker& worker, unsigned index) {
        WorkerState& state = *states_[index];
        platform::Heartbeat::setCurrent(&state.heartbeat);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (claimed_ == produced_ && !closing_ && !draining_) {
                // Asleep until woken for a job (a wake-up is meant for one sleeper: it is
                // counted, and taken by the one it lets go) or for the end.
                ++idleWorkers_;
                workAvailable_.wait(lock, [this] { return waking_ > 0 || closing_ || draining_; });
                --idleWorkers_;
                if (waking_ > 0) --waking_;
                continue;  // the job it was woken for may have gone to a worker already awake
            }
            if (draining_ || claimed_ == produced_) return;  // closing and nothing left
            const std::size_t slot = claimed_++ % kRingSize;
            claimer_[slot] = index;
            state.heartbeat.beat();
            wakeFor(lock, std::min<std::size_t>(wanted(), 1));
            lock.unlock();
            worker(ring_[slot], stop_);
            lock.lock();
            done_[slot] = 1;
            ++ready_;
            if (mainWaiting_ && ready_ >= wakeAtReady_ && frontDone()) {
                lock.unlock();
                jobDone_.notify_one();
                lock.lock();
            }
        }
    }

    std::size_t unclaimed() const { return produced_ - claimed_; }

    // How many sleeping workers the queued jobs want woken; under the lock. A worker that is
    // awake (in a job, or woken and not yet back) takes the next job when it is through, so
    // sleepers are woken only for jobs beyond one each for those: when the queue outgrows the
    // workers awake. Waking one for every job instead costs the queueing thread a wake-up and a
    // switch per job, and once the workers outrun that thread it is all they wait for.
    std::size_t awake() const { return states_.size() - idleWorkers_ + waking_; }
    std::size_t wanted() const { return unclaimed() > awake() ? unclaimed() - awake() : 0; }

    // Wakes up to `count` sleeping workers; the wake-ups go out with the lock let go, so that a
    // thread woken does not wait for it at once.
    void wakeFor(std::unique_lock<std::mutex>& lock, std::size_t count) {
        count = std::min<std::size_t>(count, idleWorkers_ - waking_);
        if (count == 0) return;
        waking_ += count;
        lock.unlock();
        if (count == 1)
            workAvailable_.notify_one();
        else
            workAvailable_.notify_all();
        lock.lock();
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
    std::vector<unsigned> claimer_;  // the worker that took the slot's job
    std::vector<std::unique_ptr<WorkerState>> states_;
    std::int64_t deadline_ = 0;  // ns; 0: none
    std::size_t window_ = kRingSize;
    bool stuck_ = false;
    bool draining_ = false;  // workers take no more jobs
    std::size_t produced_ = 0, claimed_ = 0, committed_ = 0;
    std::size_t idleWorkers_ = 0;  // waiting for a job
    std::size_t waking_ = 0;       // of those, woken and not yet back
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

// Threads that may get stuck in the kernel (a read from a file system that never answers): ended
// with a grace, and those that do not end within it are left behind, detached. Whatever a thread
// left behind may touch when it comes back must then never be destroyed; `join` says whether that
// is so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace skorvane::scan {

class ThreadSet {
public:
    ThreadSet() = default;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    ~ThreadSet() { join(std::chrono::milliseconds(-1)); }

    template <typename Body>
    void start(Body&& body) {
        auto ended = state_;
        threads_.emplace_back([body = std::forward<Body>(body), ended]() mutable {
            body();
            std::lock_guard<std::mutex> lock(ended->mutex);
            ++ended->count;
            ended->changed.notify_all();
        });
    }

    bool empty() const { return threads_.empty(); }
    std::size_t size() const { return threads_.size(); }

    // Waits until every thread has ended or `grace` has passed (negative: for ever), joins them
    // if all ended, else leaves every one not yet joined behind. True when any was left behind.
    bool join(std::chrono::milliseconds grace) {
        if (threads_.empty()) return false;
        bool all = true;
        {
            std::unique_lock<std::mutex> lock(state_->mutex);
            auto ended = [&] { return state_->count == threads_.size(); };
            if (grace.count() < 0)
                state_->changed.wait(lock, ended);
            else
                all = state_->changed.wait_for(lock, grace, ended);
        }
        for (auto& thread : threads_) {
            if (all)
                thread.join();
            else
                thread.detach();  // some of them may have ended: detached, they are gone as well
        }
        threads_.clear();
        state_ = std::make_shared<Ended>();
        return !all;
    }

private:
    struct Ended {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t count = 0;
    };
    std::shared_ptr<Ended> state_ = std::make_shared<Ended>();
    std::vector<std::thread> threads_;
};

}  // namespace skorvane::scan

// Ordered parallel pass over pages.
#include "scan/PagePass.h"

#include "platform/RuntimeError.h"

namespace skorvane::scan {

PageScanner::PageScanner()
    : normalizer_(rules::signatureBytes()),
      raw_(new char[kBlockSize]),
      text_(new char[kBlockSize + platform::TextNormalizer::kSlack]) {}

void PageScanner::scan(PageJob& job, const std::atomic<bool>& stop) {
    normalizer_.reset();
    try {
        if (job.folder)
            input_.OpenAt(job.folder->get(), job.fullPath.c_str() + job.nameOffset, job.fullPath,
                          job.listed);
        else
            input_.Open(job.fullPath, job.listed);
        // The page is read to the size it had when opened; a page whose size the system does not
        // know (0) is read to its end.
        const std::uint64_t size = input_.size();
        while (size == 0 || job.bytes < size) {
            if (stop.load(std::memory_order_relaxed)) {
                job.skipped = true;
                break;
            }
            std::size_t want = kBlockSize;
            if (size != 0 && size - job.bytes < want)
                want = static_cast<std::size_t>(size - job.bytes);
            std::size_t got = input_.Read(raw_.get(), want);
            if (got == 0) break;
            job.bytes += got;
            // Every byte is read, but once all patterns are found there is nothing left to match.
            if (matcher_.complete()) continue;
            std::size_t written = normalizer_.feed(raw_.get(), got, text_.get());
            matcher_.feed(text_.get(), written);
        }
        std::size_t tail = normalizer_.finish(text_.get());
        matcher_.feed(text_.get(), tail);
    } catch (const platform::RuntimeError& e) {
        job.failed = true;
        job.reason = e.reason();
        job.errorNumber = e.errorNumber();
    }
    input_.Close();
    job.folder.reset();  // the folder stays open only while pages of it are still to be read
    rules::PatternSet found = matcher_.finish();
    if (!job.failed && !job.skipped) job.found = found;
}

unsigned defaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

PagePass::PagePass(unsigned jobs, Commit commit, Idle idle, std::chrono::milliseconds idleInterval)
    : commit_(std::move(commit)),
      idle_(std::move(idle)),
      idleInterval_(idleInterval),
      lastIdle_(std::chrono::steady_clock::now()) {
    if (jobs <= 1) {
        inlineScanner_ = std::make_unique<PageScanner>();
        return;
    }
    // Each queued page holds its folder open, so the ring's size bounds the open folders too.
    ring_.resize(256);
    done_.assign(ring_.size(), 0);
    rules::SignatureDatabase::shared();  // compile before the workers race for it
    for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { workerLoop(); });
}

PagePass::~PagePass() {
    if (!workers_.empty()) {
        stop_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        workAvailable_.notify_all();
        for (auto& worker : workers_) worker.join();
    }
}

void PagePass::maybeIdle() {
    if (!idle_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastIdle_ < idleInterval_) return;
    lastIdle_ = now;
    idle_();
}

void PagePass::push(const std::string& fullPath, bool listed,
                    const std::shared_ptr<const platform::UniqueFd>& folder,
                    std::size_t nameOffset) {
    if (inlineScanner_) {
        inlineJob_.reset(fullPath, listed, folder, nameOffset);
        if (stop_)
            inlineJob_.skipped = true;
        else
            inlineScanner_->scan(inlineJob_, stop_);
        commit_(inlineJob_);
        maybeIdle();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A full ring waits for a quarter of it to be ready, not for each page in turn: one wake-up
    // of this thread per many pages.
    while (produced_ - committed_ == ring_.size()) commitReady(lock, ring_.size() / 4);
    PageJob& job = ring_[produced_ % ring_.size()];
    job.reset(fullPath, listed, folder, nameOffset);
    done_[produced_ % ring_.size()] = 0;
    ++produced_;
    bool wake = idleWorkers_ > 0;
    if (wake) {
        lock.unlock();
        workAvailable_.notify_one();
        lock.lock();
    }
    commitReady(lock, 0);
}

void PagePass::finish() {
    if (inlineScanner_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (committed_ < produced_) commitReady(lock, produced_ - committed_);
}

void PagePass::commitReady(std::unique_lock<std::mutex>& lock, std::size_t waitForReady) {
    for (;;) {
        while (committed_ < produced_ && done_[committed_ % ring_.size()]) {
            PageJob& job = ring_[committed_ % ring_.size()];
            lock.unlock();
            commit_(job);  // workers never touch a finished slot before it is committed
            maybeIdle();
            lock.lock();
            ++committed_;
            --ready_;
            waitForReady = 0;  // progress made: the caller decides whether to go on waiting
        }
        if (waitForReady == 0 || committed_ == produced_) return;
        mainWaiting_ = true;
        wakeAtReady_ = waitForReady;
        jobDone_.wait_for(lock, idleInterval_);
        mainWaiting_ = false;
        if (!(committed_ < produced_ && done_[committed_ % ring_.size()])) {
            lock.unlock();
            maybeIdle();
            lock.lock();
        }
    }
}

void PagePass::workerLoop() {
    PageScanner scanner;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        workAvailable_.wait(lock, [this] { return claimed_ < produced_ || closing_; });
        --idleWorkers_;
        if (claimed_ == produced_) return;  // closing and nothing left
        std::size_t index = claimed_++;
        // Wake a sleeping colleague if there is more to do than this one page.
        if (claimed_ < produced_ && idleWorkers_ > 0) workAvailable_.notify_one();
        lock.unlock();
        PageJob& job = ring_[index % ring_.size()];
        if (stop_)
            job.skipped = true;
        else
            scanner.scan(job, stop_);
        lock.lock();
        done_[index % ring_.size()] = 1;
        ++ready_;
        if (mainWaiting_ && ready_ >= wakeAtReady_ && done_[committed_ % ring_.size()])
            jobDone_.notify_one();
    }
}

}  // namespace skorvane::scan

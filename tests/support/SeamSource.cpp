// The dropping event source.
#include "support/SeamSource.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

namespace skorvane::test {

SeamSource::SeamSource(platform::ChangeSource& inner)
    : inner_(inner),
      poll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Only readiness matters, so both descriptors share one event without data to tell them apart.
    epoll_event event{};
    event.events = EPOLLIN;
    if (!poll_ || !wake_ ||
        ::epoll_ctl(poll_.get(), EPOLL_CTL_ADD, inner_.descriptor(), &event) != 0 ||
        ::epoll_ctl(poll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0)
        throw std::runtime_error("epoll");
}

void SeamSource::hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
}

// The flag is cleared before the wake-up is written, so the read it causes finds holding off. Held
// events have already left the inner source, whose descriptor may stay quiet; without the write
// they would wait for the next change.
void SeamSource::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
    }
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) != sizeof one) throw std::runtime_error("eventfd");
}

void SeamSource::stall() {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = true;
}

void SeamSource::unstall() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stalled_ = false;
    }
    unstalled_.notify_all();
}

void SeamSource::dropMatching(std::string marker) {
    std::lock_guard<std::mutex> lock(mutex_);
    marker_ = std::move(marker);
}

std::size_t SeamSource::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

int SeamSource::read(std::vector<platform::ChangeEvent>& events, bool& drained) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The lock ends with this block, so hold, release and stall are not blocked while the
        // inner source is read.
        unstalled_.wait(lock, [this] { return !stalled_; });
    }
    std::uint64_t count;
    // Reading resets the counter, so the descriptor stops reporting an old release. With nothing
    // to take, the non-blocking read fails at once.
    if (::read(wake_.get(), &count, sizeof count) < 0) count = 0;
    std::vector<platform::ChangeEvent> got;
    const int error = inner_.read(got, drained);
    std::lock_guard<std::mutex> lock(mutex_);
    // New events go behind the held ones even when not holding, which keeps the order of arrival.
    held_.insert(held_.end(), std::make_move_iterator(got.begin()),
                 std::make_move_iterator(got.end()));
    // The marker is not tested while holding; held events meet it in the first read after release.
    if (holding_) return error;
    got.swap(held_);
    held_.clear();
    bool lost = false;
    for (platform::ChangeEvent& event : got) {
        if (!marker_.empty() && event.relative.find(marker_) != std::string::npos) {
            ++dropped_;
            lost = true;
            continue;
        }
        events.push_back(std::move(event));
    }
    // However many events were dropped, one loss is told, after those that pass: marker "x" with
    // a, x1, x2 gives a, then Lost. The marker stays set until a read matches it.
    if (lost) {
        events.push_back({platform::ChangeEvent::Kind::Lost, 0, {}, -1});
        marker_.clear();
    }
    return error;
}

}  // namespace skorvane::test

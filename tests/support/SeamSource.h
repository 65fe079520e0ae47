// The watch's test seam: an event source read through another, which passes its events on, or
// drops those a test names and says that events were lost, as a queue that overflowed says it, or
// keeps its reader waiting.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ChangeSource.h"
#include "platform/FileSystem.h"

namespace skorvane::test {

class SeamSource : public platform::ChangeSource {
public:
    explicit SeamSource(platform::ChangeSource& inner);

    // The next read that has events whose path below their tree holds `marker` drops them and
    // reports a loss instead, as the system reports an overflow; later ones pass.
    void dropMatching(std::string marker);
    // Keeps the events read from now on, until `release` passes them on in the order they came.
    void hold();
    void release();
    // Makes reads wait from now on, as a read that asks a file system that does not answer
    // waits, until `unstall`.
    void stall();
    void unstall();

    // Pollable while the inner source is, or while a loss waits to be told.
    int descriptor() const override { return poll_.get(); }
    int read(std::vector<platform::ChangeEvent>& events, bool& drained) override;

    // Events dropped so far.
    std::size_t dropped() const;

private:
    platform::ChangeSource& inner_;
    platform::UniqueFd poll_;  // an epoll set: the inner source's descriptor, and `wake_`
    platform::UniqueFd wake_;
    mutable std::mutex mutex_;
    std::string marker_;
    bool holding_ = false;
    bool stalled_ = false;
    std::condition_variable unstalled_;
    std::vector<platform::ChangeEvent> held_;
    std::size_t dropped_ = 0;
};

}  // namespace skorvane::test

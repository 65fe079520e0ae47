// A minimal observer list: a control tells whoever follows it (the window's views, a front end)
// that it changed. Slots run synchronously on the thread that changed the control.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace skorvane::platform {

template <typename... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    void connect(Slot slot) { slots_.push_back(std::move(slot)); }
    void disconnectAll() { slots_.clear(); }

    void operator()(Args... args) const {
        for (const auto& slot : slots_) slot(args...);
    }

private:
    std::vector<Slot> slots_;
};

}  // namespace skorvane::platform

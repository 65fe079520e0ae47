// A minimal observer list: a control tells whoever follows it (the window's views, a front end)
// that it changed. Slots run synchronously on the thread that changed the control.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace skorvane::platform {

template <typename... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;
    // Names one connected slot, to disconnect it later.
    using Connection = std::size_t;

    Connection connect(Slot slot) {
        slots_.push_back({++lastId_, std::move(slot)});
        return lastId_;
    }
    // Removes the slot; a connection already removed, or never made, is ignored.
    void disconnect(Connection connection) {
        std::erase_if(slots_, [&](const Entry& e) { return e.id == connection; });
    }
    void disconnectAll() { slots_.clear(); }
    std::size_t slotCount() const { return slots_.size(); }

    void operator()(Args... args) const {
        for (const auto& entry : slots_) entry.slot(args...);
    }

private:
    struct Entry {
        Connection id;
        Slot slot;
    };
    std::vector<Entry> slots_;
    Connection lastId_ = 0;
};

}  // namespace skorvane::platform

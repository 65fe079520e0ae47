// The plain control models: state plus change notification.
#include "platform/PlainControls.h"

#include <cerrno>

#include "platform/RuntimeError.h"

namespace skorvane::platform {

namespace {

// Text() returns a reference, so its empty result needs an object that outlives the call.
const std::string kEmpty;

}  // namespace

void checkListIndex(std::ptrdiff_t index, std::size_t count) {
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // value. With a count of 3, positions -1 to 2 pass while -2 and 3 throw; an empty list accepts
    // -1 alone.
    if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= count))
        throw RuntimeError("ListIndex", EINVAL, "invalid list position " + std::to_string(index));
}

// --- ListControl, ListBox
// ---------------------------------------------------------------------------------

void ListBox::Clear() {
    items_.clear();
    index_ = -1;
    // Slots run inside this call, so both members are reset first: a slot that calls Text() must
    // find -1, not a position in the emptied vector.
    changed({ListChange::Cleared, -1});
}

void ListBox::AddItem(std::string text) {
    items_.push_back(std::move(text));
    changed({ListChange::Added, static_cast<std::ptrdiff_t>(items_.size() - 1)});
}

void ListControl::ListIndex(std::ptrdiff_t index) {
    checkListIndex(index, ListCount());
    index_ = index;
    // Selecting the entry that is already selected notifies again.
    changed({ListChange::Selected, index});
}

const std::string& ListBox::Text() const {
    return index_ < 0 ? kEmpty : items_[static_cast<std::size_t>(index_)];
}

// --- CommandButton, TabControl, PrintSurface -------------------------------------------------

void CommandButton::Caption(std::string text) {
    caption_ = std::move(text);
    changed();
}

void CommandButton::Enabled(bool on) {
    enabled_ = on;
    changed();
}

void TabControl::Tab(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= captions_.size())
        throw RuntimeError("Tab", EINVAL, "invalid page " + std::to_string(index));
    tab_ = index;
    changed(index);
}

void PrintSurface::Print(const std::string& line) {
    last_ = line;
    ++count_;
}

void PrintSurface::Cls() {
    last_.clear();
    count_ = 0;
}

}  // namespace skorvane::platform

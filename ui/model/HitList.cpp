// The window's hit list and its three columns.
#include "ui/model/HitList.h"

#include <stdexcept>

namespace skorvane::ui {

// Stores each hit as a small record pointing into shared text blocks, and rebuilds report lines
// and names from it on request. A run calls add, which has store place or reuse the path, appends
// the record and then signals the change; each column passes that signal on to its own listeners.
// Clearing through one column therefore empties them all.
HitList::Hit HitList::store(std::string_view path) {
    // The rules that hit one page come one after another: they share its path.
    if (!hits_.empty()) {
        const Hit& last = hits_.back();
        if (std::string_view(blocks_[last.block]).substr(last.offset, last.length) == path)
            return {last.block, last.offset, last.length, 0};
    }
    std::size_t index;
    if (path.size() > kBlockSize / 4) {
        // A long path gets a block of its own size; the block being filled stays open.
        index = blocks_.size();
        blocks_.emplace_back().reserve(path.size());
    } else {
        // With 1,048,000 bytes used of 1,048,576, a 600-byte path doesn't fit the 576 left, so a
        // new block opens and that tail stays unused.
        if (open_ == kNone || blocks_[open_].capacity() - blocks_[open_].size() < path.size()) {
            open_ = blocks_.size();
            blocks_.emplace_back().reserve(kBlockSize);
        }
        index = open_;
    }
    std::string& block = blocks_[index];
    Hit hit{static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(block.size()),
            static_cast<std::uint32_t>(path.size()), 0};
    // When blocks_ itself grows, its strings are moved and keep their heap buffers, so views
    // survive that too.
    block.append(path);  // within the capacity reserved: views of earlier paths stay valid
    return hit;
}

void HitList::add(const rules::Rule& rule, std::string_view fullPath, const std::string&) {
    Hit hit = store(fullPath);
    // Rule number 1 is stored as 0. rule() indexes kRules with it, so the table must stay ordered
    // by number, with at most 256 rules.
    hit.rule = static_cast<std::uint8_t>(rule.number - 1);
    hits_.push_back(hit);
    changed({platform::ListChange::Added, static_cast<std::ptrdiff_t>(hits_.size() - 1)});
}

void HitList::clear() {
    hits_ = {};
    blocks_ = {};
    // Without this reset, the next short path would index a block that is gone.
    open_ = kNone;
    changed({platform::ListChange::Cleared, -1});
}

const rules::Rule& HitList::rule(std::size_t index) const {
    return rules::kRules[hits_.at(index).rule];
}

// The view is good until clear(); a bad index throws std::out_of_range.
std::string_view HitList::path(std::size_t index) const {
    const Hit& hit = hits_.at(index);
    return std::string_view(blocks_[hit.block]).substr(hit.offset, hit.length);
}

std::string HitList::report(std::size_t index) const {
    std::string line = rules::reportPrefix(rule(index));
    line.append(path(index));
    return line;
}

std::size_t HitList::bytesHeld() const {
    std::size_t bytes = hits_.capacity() * sizeof(Hit) + blocks_.capacity() * sizeof(std::string);
    for (const auto& block : blocks_) bytes += block.capacity();
    return bytes;
}

HitColumn::HitColumn(HitList& hits, Kind kind) : hits_(hits), kind_(kind) {
    connection_ = hits_.changed.connect([this](const platform::ListChange& change) {
        // Dropped before forwarding, so listeners never see a selection into an emptied list.
        if (change.kind == platform::ListChange::Cleared) index_ = -1;
        changed(change);
    });
}

// The callback captures this, so it must go first; the hit list has to outlive its columns.
HitColumn::~HitColumn() { hits_.changed.disconnect(connection_); }

std::string HitColumn::Entry(std::size_t index) const {
    switch (kind_) {
        case Report:
            return hits_.report(index);
        case Path:
            return std::string(hits_.path(index));
        case Name:
            return std::string(hits_.rule(index).name);
    }
    throw std::logic_error("HitColumn: no such column");
}

std::string HitColumn::Text() const {
    return index_ < 0 ? std::string() : Entry(static_cast<std::size_t>(index_));
}

}  // namespace skorvane::ui

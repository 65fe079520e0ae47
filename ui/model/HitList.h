// The window's hits, kept compactly: each hit holds its rule's number and its page's path, the
// path once however many rules hit the page. Report lines and malware names are built when they
// are asked for. LstVir, LstPath and LstVirName are three columns over one HitList.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlainControls.h"
#include "rules/ModFind.h"

namespace skorvane::ui {

class HitList : public rules::HitSink {
public:
    // Appends one hit (the report line is not kept: it is built again from rule and path).
    void add(const rules::Rule& rule, std::string_view fullPath,
             const std::string& report) override;
    void clear();

    std::size_t size() const { return hits_.size(); }
    const rules::Rule& rule(std::size_t index) const;
    std::string_view path(std::size_t index) const;
    // "发现病毒 <name> 在<path>", as the run reported it.
    std::string report(std::size_t index) const;

    // Bytes held for the hits: paths, entries and the spare room of both.
    std::size_t bytesHeld() const;

    // Cleared, or Added with the new hit's index.
    platform::Signal<const platform::ListChange&> changed;

    // Paths are packed into blocks of this size; a path longer than a quarter of it gets a block
    // of its own. So at most a quarter of a block is left unused, and the block being filled.
    static constexpr std::size_t kBlockSize = 1 << 20;

private:
    struct Hit {
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t length;
        std::uint8_t rule;  // index into rules::kRules
    };
    Hit store(std::string_view path);

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::vector<Hit> hits_;
    std::vector<std::string> blocks_;  // each filled up to its capacity, never past it
    std::size_t open_ = kNone;         // the block short paths go to
};

// One column of a HitList as a list box: the report lines (LstVir), the full paths (LstPath) or
// the malware names (LstVirName). Entries come only from the hit list; Clear empties the hit
// list, so the three columns always hold the same number of entries, index-parallel. Each column
// keeps its own selection.
class HitColumn : public platform::ListControl {
public:
    enum Kind { Report, Path, Name };

    HitColumn(HitList& hits, Kind kind);
    ~HitColumn() override;
    HitColumn(const HitColumn&) = delete;
    HitColumn& operator=(const HitColumn&) = delete;

    std::size_t ListCount() const override { return hits_.size(); }
    std::string Entry(std::size_t index) const override;
    void Clear() override { hits_.clear(); }
    std::string List(std::size_t index) const { return Entry(index); }
    // The selected entry's text; empty when nothing is selected.
    std::string Text() const;

    HitList& hits() const { return hits_; }

private:
    HitList& hits_;
    Kind kind_;
    decltype(hits_.changed)::Connection connection_ = 0;
};

}  // namespace skorvane::ui

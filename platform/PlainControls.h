// Qt-free models of the window's plain controls: a list box, a command button, the page-tab
// control and the window's own drawing surface. Each keeps its state and tells its observers when
// it changed; the window's views follow these models, and the scan run and the rule matcher work
// them by the same members whatever front end shows them.
//
// Counts and positions are std::size_t / std::ptrdiff_t: there is no 16-bit limit on entries.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Signal.h"

namespace skorvane::platform {

// Throws RuntimeError unless `index` is -1 (nothing selected) or a position in a list of `count`
// entries.
void checkListIndex(std::ptrdiff_t index, std::size_t count);

// What changed in a list: everything (Clear), one entry appended, or the selection.
struct ListChange {
    enum Kind { Cleared, Added, Selected } kind;
    std::ptrdiff_t index;  // the entry added or selected; -1 for Cleared or no selection
};

// A list box as its users see it: entries read by position, one selected entry, and a signal
// when either changes. A ListBox keeps its own entries; a list box may also show one column of
// entries kept elsewhere (the window's hits), building each entry's text when it is asked for.
class ListControl {
public:
    virtual ~ListControl() = default;
    virtual std::size_t ListCount() const = 0;
    // The text of entry `index` (below ListCount()).
    virtual std::string Entry(std::size_t index) const = 0;
    // Empties the list; nothing is selected then.
    virtual void Clear() = 0;
    std::ptrdiff_t ListIndex() const { return index_; }
    // Selects entry `index`; -1 selects nothing. Throws RuntimeError when out of range.
    void ListIndex(std::ptrdiff_t index);

    Signal<const ListChange&> changed;

protected:
    std::ptrdiff_t index_ = -1;
};

// An unsorted list box with one selected entry: entries keep the order in which they were added.
class ListBox : public ListControl {
public:
    void Clear() override;
    void AddItem(std::string text);
    std::size_t ListCount() const override { return items_.size(); }
    std::string Entry(std::size_t index) const override { return items_.at(index); }
    // The selected entry's text; empty when nothing is selected.
    const std::string& Text() const;
    const std::string& List(std::size_t index) const { return items_.at(index); }
    const std::vector<std::string>& items() const { return items_; }

private:
    std::vector<std::string> items_;
};

class CommandButton {
public:
    explicit CommandButton(std::string caption = {}) : caption_(std::move(caption)) {}
    const std::string& Caption() const { return caption_; }
    void Caption(std::string text);
    bool Enabled() const { return enabled_; }
    void Enabled(bool on);

    Signal<> changed;

private:
    std::string caption_;
    bool enabled_ = true;
};

// The page-tab control: captions of its pages and the page in front.
class TabControl {
public:
    explicit TabControl(std::vector<std::string> captions) : captions_(std::move(captions)) {}
    int Tab() const { return tab_; }
    // Brings page `index` to the front; throws RuntimeError when there is no such page.
    void Tab(int index);
    const std::vector<std::string>& captions() const { return captions_; }

    Signal<int> changed;

private:
    std::vector<std::string> captions_;
    int tab_ = 0;
};

// The window's own drawing surface: the scan prints each file's full path on it. It keeps the
// last line printed and how many lines were printed since the last clear.
class PrintSurface {
public:
    void Print(const std::string& line);
    void Cls();
    const std::string& lastLine() const { return last_; }
    std::size_t lineCount() const { return count_; }

private:
    std::string last_;
    std::size_t count_ = 0;
};

}  // namespace skorvane::platform

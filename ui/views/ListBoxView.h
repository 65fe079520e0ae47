// A list box of the window: a list view over one of the model's list boxes. The user's pick
// selects the entry in the list box; the list box's own selection shows in the view. A line
// wider than the list brings a horizontal scroll bar; a list emptied and filled again shows its
// first line.
#pragma once

#include <QHash>
#include <QListView>

#include "ui/views/ListBoxModel.h"

namespace skorvane::ui::views {

class ListBoxView : public QListView {
    Q_OBJECT

public:
    explicit ListBoxView(platform::ListControl& box, QWidget* parent = nullptr);

    ListBoxModel* listModel() const { return model_; }

    // The width of the widest line, in pixels (text only). Lines are measured as they are added,
    // character by character (a width per character met, no shaping: thousands of lines a
    // second), while the view can be seen; a view kept hidden measures nothing.
    int widestLine() const { return widest_; }

    // The rows selected, in list order; the current row when none is.
    QList<int> selectedRows() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void measure(int first, int last);
    void remeasure();
    int textWidth(const QString& text);

    ListBoxModel* model_;
    int widest_ = 0;
    int measured_ = 0;               // rows measured so far
    QHash<char16_t, int> advances_;  // of each character met, in the view's font
    bool following_ = false;
};

}  // namespace skorvane::ui::views

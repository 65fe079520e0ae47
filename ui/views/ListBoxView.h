// A list box of the window: a list view over one of the model's list boxes. The user's pick
// selects the entry in the list box; the list box's own selection shows in the view. A line
// wider than the list brings a horizontal scroll bar; a list emptied and filled again shows its
// first line.
#pragma once

#include <QListView>

#include "ui/views/ListBoxModel.h"

namespace skorvane::ui::views {

class ListBoxView : public QListView {
    Q_OBJECT

public:
    explicit ListBoxView(platform::ListControl& box, QWidget* parent = nullptr);

    ListBoxModel* listModel() const { return model_; }

    // The width of the widest line shown so far, in pixels (text only).
    int widestLine() const { return widest_; }

    // The rows selected, in list order; the current row when none is.
    QList<int> selectedRows() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void measure(int first, int last);

    ListBoxModel* model_;
    int widest_ = 0;
    bool following_ = false;
};

}  // namespace skorvane::ui::views

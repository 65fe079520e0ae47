// A list box of the window: a list view over one of the model's list boxes. The user's pick
// selects the entry in the list box; the list box's own selection shows in the view.
#pragma once

#include <QListView>

#include "ui/views/ListBoxModel.h"

namespace skorvane::ui::views {

class ListBoxView : public QListView {
    Q_OBJECT

public:
    explicit ListBoxView(platform::ListBox& box, QWidget* parent = nullptr);

    ListBoxModel* listModel() const { return model_; }

private:
    ListBoxModel* model_;
    bool following_ = false;
};

}  // namespace skorvane::ui::views

#include "ui/views/ListBoxView.h"

#include <QItemSelectionModel>

namespace skorvane::ui::views {

ListBoxView::ListBoxView(platform::ListBox& box, QWidget* parent)
    : QListView(parent), model_(new ListBoxModel(box, this)) {
    setModel(model_);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideNone);

    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (following_ || !current.isValid()) return;
                following_ = true;
                model_->box().ListIndex(current.row());
                following_ = false;
            });
    connect(model_, &ListBoxModel::selectionChanged, this, [this](int row) {
        if (following_) return;
        following_ = true;
        if (row < 0)
            selectionModel()->clear();
        else
            setCurrentIndex(model_->index(row));
        following_ = false;
    });
}

}  // namespace skorvane::ui::views

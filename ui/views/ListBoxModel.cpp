/*
 * Turns the list box's change signals into Qt model updates. Clearing resets the views at once,
 * while additions and selections only queue a flush on the event loop. The flush compares the list
 * box's count with shown_, the row count last announced to the views, and reports the selection
 * afterwards.
 */
#include "ui/views/ListBoxModel.h"

#include "ui/views/Pixels.h"

namespace skorvane::ui::views {

ListBoxModel::ListBoxModel(platform::ListControl& box, QObject* parent)
    : QAbstractListModel(parent), box_(box), shown_(static_cast<int>(box.ListCount())) {
    selected_ = box.ListIndex();
    connection_ =
        box_.changed.connect([this](const platform::ListChange& change) { follow(change); });
}

int ListBoxModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant ListBoxModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && !(toolTips_ && role == Qt::ToolTipRole)) return {};
    if (!index.isValid() || index.row() >= shown_) return {};
    const auto row = static_cast<std::size_t>(index.row());
    // Until the next flush the list box may hold fewer entries than shown_.
    if (row >= box_.ListCount()) return {};
    return displayText(box_.Entry(row));
}

void ListBoxModel::follow(const platform::ListChange& change) {
    switch (change.kind) {
        case platform::ListChange::Cleared:
            // Once per run: the views drop their rows at once.
            beginResetModel();
            shown_ = 0;
            endResetModel();
            selected_ = -1;
            emit selectionChanged(-1);
            break;
        case platform::ListChange::Added:
            queueFlush();
            break;
        case platform::ListChange::Selected:
            selected_ = change.index;
            selectionPending_ = true;
            queueFlush();
            break;
    }
}

void ListBoxModel::queueFlush() {
    if (flushQueued_) return;
    flushQueued_ = true;
    QMetaObject::invokeMethod(this, &ListBoxModel::flush, Qt::QueuedConnection);
}

void ListBoxModel::flush() {
    // Lowered first, so a change made by a slot during this flush queues another.
    flushQueued_ = false;
    const int count = static_cast<int>(box_.ListCount());
    if (count > shown_) {
        // With 3 rows shown and 5 entries, rows 3 to 4 are announced.
        beginInsertRows(QModelIndex(), shown_, count - 1);
        shown_ = count;
        endInsertRows();
    } else if (count < shown_) {
        beginResetModel();
        shown_ = count;
        endResetModel();
    }
    // Comes after the rows, so views already know the selected one.
    if (selectionPending_) {
        selectionPending_ = false;
        emit selectionChanged(static_cast<int>(selected_));
    }
}

// The connected lambda captures this, so it must not outlive the model.
ListBoxModel::~ListBoxModel() { box_.changed.disconnect(connection_); }

}  // namespace skorvane::ui::views

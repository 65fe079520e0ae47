// A Qt item model over a list box of the window's model. Entries added to the list box are shown
// in batches: a flush (queued after the first change, or called by whoever drives a long run)
// inserts everything added since the last one, so a run that adds thousands of entries costs
// one view update per flush, not one per entry. Entry texts are asked of the list box only when
// a view shows them.
#pragma once

#include <QAbstractListModel>
#include <cstddef>

#include "platform/PlainControls.h"

namespace skorvane::ui::views {

class ListBoxModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit ListBoxModel(platform::ListControl& box, QObject* parent = nullptr);
    ~ListBoxModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    platform::ListControl& box() const { return box_; }

    // Each entry's whole text as its tooltip too (lines wider than the list).
    void setToolTips(bool on) { toolTips_ = on; }

    // Shows the entries added and the selection made since the last flush.
    void flush();

signals:
    // The list box selected `row` (-1 for none); shown with the next flush.
    void selectionChanged(int row);

private:
    void follow(const platform::ListChange& change);
    void queueFlush();

    platform::ListControl& box_;

    decltype(box_.changed)::Connection connection_ = 0;
    int shown_ = 0;  // rows the views know of
    std::ptrdiff_t selected_ = -1;
    bool selectionPending_ = false;
    bool flushQueued_ = false;
    bool toolTips_ = false;
};

}  // namespace skorvane::ui::views

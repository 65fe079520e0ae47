#include "ui/views/ListBoxView.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace skorvane::ui::views {

namespace {

// Every line is as wide as the widest one: the list keeps uniform line sizes (it asks no line
// but the last for its size, whatever the number of lines) and still scrolls far enough to the
// right for the widest.
class WidestLineDelegate : public QStyledItemDelegate {
public:
    explicit WidestLineDelegate(ListBoxView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const int margins = 2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        size.setWidth(std::max(size.width(), view_->widestLine() + margins));
        return size;
    }

private:
    ListBoxView* view_;
};

}  // namespace

ListBoxView::ListBoxView(platform::ListControl& box, QWidget* parent)
    : QListView(parent), model_(new ListBoxModel(box, this)) {
    setItemDelegate(new WidestLineDelegate(this));
    setModel(model_);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    measure(0, model_->rowCount() - 1);

    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { measure(first, last); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        remeasure();
        // A new run's lines start at the top left, whatever was scrolled to before.
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (following_ || !current.isValid()) return;
                following_ = true;
                model_->box().ListIndex(current.row());
                following_ = false;
            });
    connect(model_, &ListBoxModel::selectionChanged, this, [this](int row) {
        // The view's own pick, coming back with the flush, leaves a selection of several lines
        // as it is.
        if (following_ || (row >= 0 && currentIndex().row() == row)) return;
        following_ = true;
        if (row < 0)
            selectionModel()->clear();
        else
            setCurrentIndex(model_->index(row));
        following_ = false;
    });
}

int ListBoxView::textWidth(const QString& text) {
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QChar c : text) {
        auto known = advances_.constFind(c.unicode());
        if (known == advances_.constEnd())
            known = advances_.insert(c.unicode(), metrics.horizontalAdvance(c));
        width += *known;
    }
    return width;
}

void ListBoxView::measure(int first, int last) {
    if (isHidden()) return;  // measured when shown
    const int before = widest_;
    for (int row = std::max(first, measured_); row <= last; ++row)
        widest_ = std::max(widest_, textWidth(model_->index(row).data().toString()));
    measured_ = std::max(measured_, last + 1);
    if (widest_ != before) scheduleDelayedItemsLayout();
}

void ListBoxView::remeasure() {
    widest_ = 0;
    measured_ = 0;
    measure(0, model_->rowCount() - 1);
}

void ListBoxView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        advances_.clear();
        remeasure();
    }
    QListView::changeEvent(event);
}

void ListBoxView::showEvent(QShowEvent* event) {
    measure(measured_, model_->rowCount() - 1);
    QListView::showEvent(event);
}

QList<int> ListBoxView::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty() && currentIndex().isValid()) rows << currentIndex().row();
    return rows;
}

}  // namespace skorvane::ui::views

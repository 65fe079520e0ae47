/*
 * Shows a folder list model as indented rows and reports the user's actions as signals, without
 * changing the model itself. follow() runs once at construction and again on each change of the
 * model; it rebuilds the rows only when the entries differ, then sets the current row and the
 * enabled state. Qt reports a row change the same way whoever caused it, so two flags tell them
 * apart: following_ is up while follow() works, userInput_ while a key or mouse press is being
 * handled.
 */
#include "ui/views/DirListView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>

#include "ui/views/Pixels.h"

namespace skorvane::ui::views {

namespace {

// Draws each entry indented by its level.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented(option);
        indented.rect.setLeft(option.rect.left() + indent(index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

    // Adds the indent that paint() takes from the left, 30 pixels at level 3, so that a deep
    // entry's text still has its full width.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

private:
    static int indent(const QModelIndex& index) {
        return index.data(DirListView::kLevelRole).toInt() * DirListView::kIndent;
    }
};

// Compares every field the rows are drawn from; a field shown in future must be added here, or its
// changes will not trigger a rebuild.
bool sameEntries(const std::vector<platform::DirEntry>& a,
                 const std::vector<platform::DirEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].name != b[i].name || a[i].level != b[i].level ||
            a[i].open != b[i].open || a[i].link != b[i].link)
            return false;
    return true;
}

}  // namespace

DirListView::DirListView(platform::DirListBox& dirs, QWidget* parent)
    : QListWidget(parent), dirs_(dirs) {
    setItemDelegate(new IndentDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows differ in width by name and level, so Qt has to measure each one instead of reusing a
    // single size.
    setUniformItemSizes(false);

    connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1, which means no current row, is not announced either.
        if (userInput_ && !following_ && row >= 0) emit highlighted(row);
    });
    connection_ = dirs_.changed.connect([this] { follow(); });
    follow();
}

void DirListView::follow() {
    // Raised before the rows are touched, because clear() and setCurrentRow() both make Qt emit
    // currentRowChanged.
    following_ = true;
    if (!sameEntries(shown_, dirs_.entries())) {
        shown_ = dirs_.entries();
        clear();
        const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
        const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
        const QIcon link = style()->standardIcon(QStyle::SP_DirLinkIcon);
        QListWidgetItem* current = nullptr;
        for (const auto& entry : shown_) {
            // Passing the list as parent appends the item and makes the list its owner, so clear()
            // deletes it. An open entry gets the open icon even when it is a link.
            auto* item = new QListWidgetItem(entry.open   ? open
                                             : entry.link ? link
                                                          : closed,
                                             pathText(entry.name), this);
            item->setData(kLevelRole, entry.level);
            item->setToolTip(pathText(entry.path));
            if (entry.open) current = item;  // the open folder: the last open entry
        }
        if (current) scrollToItem(current);
    }
    const int index = static_cast<int>(dirs_.ListIndex());
    if (index >= 0)
        setCurrentRow(index);
    else
        setCurrentRow(-1);
    setEnabled(dirs_.Enabled());
    following_ = false;
}

void DirListView::keyPressEvent(QKeyEvent* event) {
    // Without a current row, Enter falls through to Qt's own handling below.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentRow() >= 0) {
        emit openRequested(currentRow());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier) {
        emit parentRequested();
        event->accept();
        return;
    }
    // The base class moves the current row inside this call, so the flag needs to be up only for
    // its duration.
    userInput_ = true;
    QListWidget::keyPressEvent(event);
    userInput_ = false;
}

void DirListView::mousePressEvent(QMouseEvent* event) {
    userInput_ = true;
    QListWidget::mousePressEvent(event);
    userInput_ = false;
}

void DirListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The row comes from the pointer's position rather than the current row; a double click on the
    // empty area below the entries asks for nothing.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        emit openRequested(index.row());
        event->accept();
        return;
    }
    QListWidget::mouseDoubleClickEvent(event);
}

// The callback holds this pointer, and the model may live on after the view.
DirListView::~DirListView() { dirs_.changed.disconnect(connection_); }

}  // namespace skorvane::ui::views

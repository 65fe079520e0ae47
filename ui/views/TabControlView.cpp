/*
 * Keeps a tab bar and a page stack on the page the model has in front. A change made on the bar
 * goes out as pagePicked, then the bar is set to whatever tabs_ reports; a change in the model
 * arrives through tabs_.changed. Both routes end in follow(), whose following_ flag keeps its own
 * bar update from counting as a pick.
 */
#include "ui/views/TabControlView.h"

#include <QStackedWidget>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

#include "ui/views/Pixels.h"

namespace skorvane::ui::views {

EqualTabBar::EqualTabBar(int tabHeight, QWidget* parent) : QTabBar(parent), tabHeight_(tabHeight) {
    setExpanding(false);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    setDrawBase(false);
    setFocusPolicy(Qt::TabFocus);
}

QSize EqualTabBar::tabSizeHint(int index) const {
    const int n = count();
    const int total = width();
    // Each width is the gap between two rounded-down edges, so the widths add up to the total: 101
    // pixels over 3 tabs give 33, 34 and 34.
    return QSize(total * (index + 1) / n - total * index / n, tabHeight_);
}

QSize EqualTabBar::minimumTabSizeHint(int index) const { return tabSizeHint(index); }

TabControlView::TabControlView(platform::TabControl& tabs, QSize size, int tabHeight,
                               QWidget* parent)
    : QWidget(parent),
      tabs_(tabs),
      bar_(new EqualTabBar(tabHeight, this)),
      stack_(new QStackedWidget(this)) {
    resize(size);
    bar_->setGeometry(0, 0, size.width(), tabHeight);
    stack_->setGeometry(0, tabHeight, size.width(), size.height() - tabHeight);
    // Added before currentChanged is connected, so the first tab becoming current announces no
    // pick.
    for (const auto& caption : tabs_.captions()) bar_->addTab(displayText(caption));
    setFocusProxy(bar_);

    connect(bar_, &QTabBar::currentChanged, this, [this](int index) {
        if (following_) return;
        emit pagePicked(index);
        // If the model kept its page, this moves the bar back.
        follow(tabs_.Tab());  // the bar shows what the model has in front
    });
    connection_ = tabs_.changed.connect([this](int index) { follow(index); });
}

void TabControlView::addPage(QWidget* page) {
    stack_->addWidget(page);
    follow(tabs_.Tab());
}

QWidget* TabControlView::page(int index) const { return stack_->widget(index); }

void TabControlView::follow(int index) {
    following_ = true;
    bar_->setCurrentIndex(index);
    // Captions exist before their pages, so index may have no page yet; addPage() calls follow()
    // again to catch up.
    if (index < stack_->count()) stack_->setCurrentIndex(index);
    following_ = false;
}

void TabControlView::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    frame.rect = QRect(0, bar_->height(), width(), height() - bar_->height());
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    frame.tabBarSize = bar_->size();
    frame.tabBarRect = bar_->geometry();
    frame.selectedTabRect = bar_->tabRect(bar_->currentIndex());
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

// The handler captures this, so it must go before the view does; tabs_ has to outlive the view.
TabControlView::~TabControlView() { tabs_.changed.disconnect(connection_); }

}  // namespace skorvane::ui::views

// The page-tab control: one row of tabs of equal width that together fill the control's width,
// and the pages below it. It follows the model's page in front; the user's pick is announced
// with pagePicked for the window to pass on to the model.
#pragma once

#include <QTabBar>
#include <QWidget>

#include "platform/PlainControls.h"

class QStackedWidget;

namespace skorvane::ui::views {

// Tabs that share the bar's full width between them, the rounding remainder going to the last.
class EqualTabBar : public QTabBar {
    Q_OBJECT

public:
    explicit EqualTabBar(int tabHeight, QWidget* parent = nullptr);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;

private:
    int tabHeight_;
};

class TabControlView : public QWidget {
    Q_OBJECT

public:
    TabControlView(platform::TabControl& tabs, QSize size, int tabHeight,
                   QWidget* parent = nullptr);
    ~TabControlView() override;

    // Appends the next page; pages go in the order of the model's captions.
    void addPage(QWidget* page);
    QWidget* page(int index) const;
    QTabBar* tabBar() const { return bar_; }

signals:
    // The user brought page `index` to the front (a click on its tab or the arrow keys).
    void pagePicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(int index);

    platform::TabControl& tabs_;
    decltype(tabs_.changed)::Connection connection_ = 0;
    EqualTabBar* bar_;
    QStackedWidget* stack_;
    bool following_ = false;
};

}  // namespace skorvane::ui::views

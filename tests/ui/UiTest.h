// Shared helpers for the window's tests: finding controls by name, a message-box stand-in, a
// temporary folder tree, driving the tab control as the user does, and the fixture every window
// test starts from.
#pragma once

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QStringList>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/model/Layout.h"
#include "ui/views/MainWindow.h"
#include "ui/views/TabControlView.h"

namespace skorvane::test {

using ui::views::MainWindow;

// The control named `name`, of type T (nullptr when there is none).
template <typename T = QWidget>
T* control(QWidget& window, const char* name) {
    return window.findChild<T*>(QString::fromLatin1(name));
}

// A control's place in the window's client area, in pixels.
inline QRect windowRect(QWidget& window, QWidget* widget) {
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

// The layout name of the control that has the keyboard focus (a tab bar stands for its tab
// control); empty when none of them has it.
inline QString focusedControl() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        for (const auto& c : ui::kControls)
            if (w->objectName() == QLatin1String(c.name.data(), c.name.size()))
                return w->objectName();
    }
    return {};
}

// Stands in for the message boxes: keeps the texts and their details instead of showing them.
struct MessageLog {
    explicit MessageLog(MainWindow& window) {
        window.setMessageHandler([this](QWidget*, const QString& text, const QString& more) {
            texts << text;
            details << more;
        });
    }
    QStringList texts;
    QStringList details;
};

// A fresh temporary folder tree.
class Tree {
public:
    Tree() : root_(QDir(dir_.path()).canonicalPath()) {}
    bool valid() const { return dir_.isValid(); }
    QString root() const { return root_; }
    QString path(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }
    std::string bytes(const QString& relative) const {
        return QFile::encodeName(path(relative)).toStdString();
    }
    QString folder(const QString& relative) const {
        QDir().mkpath(path(relative));
        return path(relative);
    }
    QString file(const QString& relative, const QByteArray& content) const {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        if (f.open(QIODevice::WriteOnly)) f.write(content);
        return full;
    }

private:
    QTemporaryDir dir_;
    QString root_;
};

// Stands in for the desktop's opener while it lives: PATH holds only an `xdg-open` that notes
// each address it is given and ends with `exitCode`, saying `complaint` on its error stream; or,
// with `present` false, no opener at all.
class FakeOpener {
public:
    explicit FakeOpener(int exitCode = 0, const QByteArray& complaint = {}, bool present = true)
        : path_(qgetenv("PATH")) {
        if (present) {
            QFile script(dir_.filePath(QStringLiteral("xdg-open")));
            script.open(QIODevice::WriteOnly);
            script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(log()) +
                         "'\n");
            if (!complaint.isEmpty()) script.write("echo '" + complaint + "' >&2\n");
            script.write("exit " + QByteArray::number(exitCode) + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(dir_.path()));
    }
    ~FakeOpener() { qputenv("PATH", path_); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // The addresses given to the opener so far, in order.
    QStringList opened() const {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString log() const { return dir_.filePath(QStringLiteral("opened")); }

    QTemporaryDir dir_;
    QByteArray path_;
};

// Clicks the tab of page `index`.
inline void clickTab(MainWindow& window, int index) {
    QTabBar* bar = window.tabControl()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}

inline std::string toBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The entries of the list control named `list`, as shown.
inline QStringList rows(QWidget& window, const char* list) {
    QStringList out;
    QAbstractItemModel* model = control<QListView>(window, list)->model();
    for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data().toString();
    return out;
}

// Brings up the context menu of LstVir's line `row` (or at `at`, when given) and picks `action`;
// returns whether a menu came up with that action enabled, and it was picked.
inline bool chooseFromContextMenu(MainWindow& window, int row, const QString& action,
                                  QPoint at = QPoint()) {
    auto* hits = control<QListView>(window, "LstVir");
    if (at.isNull()) at = hits->visualRect(hits->model()->index(row, 0)).center();
    bool picked = false;
    QTimer pick;  // goes with this function when no menu came up
    pick.setSingleShot(true);
    QObject::connect(&pick, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) {
            if (a->text() == action && a->isEnabled()) {
                menu->setActiveAction(a);
                picked = true;
            }
        }
        if (picked)
            QTest::keyClick(menu, Qt::Key_Return);
        else
            menu->close();
    });
    pick.start(0);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, hits->viewport()->mapToGlobal(at));
    QApplication::sendEvent(hits->viewport(), &event);
    return picked;
}

// The set-up the window's tests share. Before each test function (and each row of its data): a
// fresh folder tree. The main window is made on first use, so that a test can first prepare what
// it opens on (the current folder), with its message boxes kept instead of shown. After the test
// function both are gone, the window first.
class WindowTest : public QObject {
    Q_OBJECT

protected:
    Tree& tree() { return *tree_; }

    MainWindow& window() {
        if (!window_) {
            window_ = std::make_unique<MainWindow>();
            log_ = std::make_unique<MessageLog>(*window_);
        }
        return *window_;
    }

    // The texts of the message boxes the window would have shown.
    const QStringList& messages() {
        window();
        return log_->texts;
    }
    // Their detailed texts, one for each message.
    const QStringList& messageDetails() {
        window();
        return log_->details;
    }

    // Shows the window and waits until it is on the screen, or until it also has the keyboard.
    [[nodiscard]] bool showExposed() {
        window().show();
        return QTest::qWaitForWindowExposed(&window());
    }
    [[nodiscard]] bool showActive() {
        window().show();
        return QTest::qWaitForWindowActive(&window());
    }

    // Shows the window on page "扫描" with Dir1 on `folder`; its runs use two jobs whatever the
    // machine. With `drives`, those replace the drive list (the one holding `folder` picked).
    void openOn(const QString& folder, const QStringList& drives = {}) {
        auto& form = window().form();
        form.options.jobs = 2;
        form.Dir1.Path(toBytes(folder));
        if (!drives.isEmpty()) {
            std::vector<std::string> list;
            for (const QString& d : drives) list.push_back(toBytes(d));
            form.Drive1.setDrives(list);
            form.Drive1.Drive(form.Dir1.Path());
        }
        window().show();
        clickTab(window(), 1);
    }

private slots:
    void init() { tree_ = std::make_unique<Tree>(); }
    void cleanup() {
        log_.reset();
        window_.reset();
        tree_.reset();
    }

private:
    std::unique_ptr<Tree> tree_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MessageLog> log_;
};

}  // namespace skorvane::test

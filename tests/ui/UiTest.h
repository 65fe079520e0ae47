// Shared helpers for the window's tests: finding controls by name, a message-box stand-in, a
// temporary folder tree, and driving the tab control as the user does.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <string>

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

}  // namespace skorvane::test

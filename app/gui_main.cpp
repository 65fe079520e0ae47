// skorvane: the window.
//
// For the documentation's pictures, SKORVANE_SCREENSHOT_DIR=<folder> makes the program save its
// window page by page as PNG files there and quit: the read-me and scan pages as they open, the
// scan page while a scan of the start folder runs, the box naming what could not be read with its
// details open (when something could not), the page of hits after the scan with its summary line,
// the save dialog, then the page of suspicious files.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ui/views/Fonts.h"
#include "ui/views/Icon.h"
#include "ui/views/MainWindow.h"
#include "ui/views/Translations.h"

namespace {

using skorvane::ui::views::MainWindow;

bool saveImage(const QPixmap& picture, const QString& file) {
    if (picture.save(file)) return true;
    std::fprintf(stderr, "skorvane: cannot write %s\n", qPrintable(file));
    return false;
}

bool savePage(MainWindow& window, const QDir& dir, int page, const char* name) {
    window.form().SSTab1.Tab(page);
    QCoreApplication::processEvents();
    return saveImage(window.grab(),
                     dir.filePath(QStringLiteral("page%1-%2.png").arg(page).arg(name)));
}

// The message box as the user gets it, its details opened.
bool saveMessageBox(QWidget* parent, const QString& text, const QString& details, const QDir& dir) {
    auto box = MainWindow::messageBox(parent, text, details);
    box->show();
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::ActionRole) button->click();  // "Show Details…"
    QCoreApplication::processEvents();
    const bool saved = saveImage(box->grab(), dir.filePath(QStringLiteral("failures.png")));
    box->close();
    return saved;
}

// The save dialog as the user gets it, on the folder scanned.
bool saveSaveDialog(MainWindow& window, const QDir& dir) {
    auto dialog = MainWindow::saveFileDialog(
        &window, QDir::current().filePath(QStringLiteral("扫描结果.txt")),
        MainWindow::textFilter());
    dialog->show();
    QCoreApplication::processEvents();
    const bool saved = saveImage(dialog->grab(), dir.filePath(QStringLiteral("save-dialog.png")));
    dialog->close();
    return saved;
}

bool saveScreenshots(MainWindow& window, const QString& folder) {
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) return false;
    bool boxSaved = true;
    window.setMessageHandler([&](QWidget* parent, const QString& text, const QString& details) {
        std::fprintf(stderr, "skorvane: %s\n", qPrintable(text));
        boxSaved = saveMessageBox(parent, text, details, dir);
    });
    bool ok = savePage(window, dir, skorvane::ui::kPageReadMe, "readme");
    ok = savePage(window, dir, skorvane::ui::kPageScan, "scan") && ok;
    // The run lets events through as soon as it has shown its first progress.
    bool runningSaved = false;
    QTimer::singleShot(0, &window, [&] {
        runningSaved = saveImage(window.grab(), dir.filePath(QStringLiteral("page1-running.png")));
    });
    window.findChild<QPushButton*>(QStringLiteral("Cmd1"))->click();
    ok = runningSaved && boxSaved && ok;
    ok = savePage(window, dir, skorvane::ui::kPageVirus, "virus") && ok;
    ok = saveSaveDialog(window, dir) && ok;
    ok = savePage(window, dir, skorvane::ui::kPageSuspicious, "suspicious") && ok;
    return ok;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether Qt will find a display: a platform named in QT_QPA_PLATFORM (a list split by ';', each
// name perhaps followed by ':' and options) that needs none (offscreen, vnc ...) or whose session
// is there; without one, an X or a Wayland session. Without a display Qt aborts, and its message
// does not say what to do.
bool displayAvailable() {
    const char* list = std::getenv("QT_QPA_PLATFORM");
    std::string_view rest = list ? list : "";
    bool named = false;
    while (!rest.empty()) {
        const std::string_view entry = rest.substr(0, rest.find(';'));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        const std::string_view platform = entry.substr(0, entry.find(':'));
        if (platform.empty()) continue;
        named = true;
        if (platform == "xcb") {
            if (isSet("DISPLAY")) return true;
        } else if (platform.starts_with("wayland")) {
            if (isSet("WAYLAND_DISPLAY")) return true;
        } else {
            return true;
        }
    }
    return !named && (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"));
}

}  // namespace

int main(int argc, char** argv) {
    bool platformArgument = false;  // "-platform NAME": Qt's own choice, left to Qt
    for (int i = 1; i < argc; ++i) platformArgument |= std::strcmp(argv[i], "-platform") == 0;
    if (!platformArgument && !displayAvailable()) {
        std::fputs(
            "skorvane: the window needs a desktop session, and there is none here\n"
            "(no DISPLAY or WAYLAND_DISPLAY). Start it from a terminal of your desktop,\n"
            "or on a virtual display: xvfb-run skorvane\n"
            "Without a desktop, scan with the command line: skorvane-scan PATH...\n",
            stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Skorvane"));
    QApplication::setApplicationVersion(QStringLiteral(SKORVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("skorvane"));
    QApplication::setWindowIcon(skorvane::ui::views::appIcon());
    skorvane::ui::views::installFontSubstitutes();
    if (!skorvane::ui::views::installQtTranslations())
        std::fputs(
            "skorvane: Qt's Chinese translations are not installed; its dialogs stay in English\n",
            stderr);

    MainWindow window;
    window.placeCentred();
    window.show();

    const QString screenshots = qEnvironmentVariable("SKORVANE_SCREENSHOT_DIR");
    if (!screenshots.isEmpty()) {
        QTimer::singleShot(
            0, &window, [&] { QApplication::exit(saveScreenshots(window, screenshots) ? 0 : 1); });
    }
    return app.exec();
}

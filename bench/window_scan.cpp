// skorvane-window-scan: times the window's own scan of a folder (the real main window, its
// views following the model), for comparison with the command line on the same tree.
// Usage: QT_QPA_PLATFORM=offscreen skorvane-window-scan FOLDER
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <string>

#include "ui/views/MainWindow.h"

int main(int argc, char** argv) {
    CLI::App cli{"Times the window's own scan of a folder.", "skorvane-window-scan"};
    std::string folder;
    cli.add_option("FOLDER", folder, "Folder to scan")->required();
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : 2;
    }
    QApplication app(argc, argv);
    skorvane::ui::views::MainWindow window;
    window.setMessageHandler([](QWidget*, const QString&, const QString&) {});
    window.show();
    QElapsedTimer timer;
    timer.start();
    window.scan({{folder, true}});
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const auto& form = window.form();
    std::printf("%zu hits in %zu files, %.3f s\n", form.stats.hits, form.stats.files, seconds);
    return 0;
}

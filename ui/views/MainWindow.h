// The main window: the tab control with its four pages over the window's model. The pages follow
// the model's controls; the window passes the user's actions on to the model's handlers, keeps
// the window painting while a scan runs on this thread, and shows what went wrong in a message
// box.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/model/Form1.h"

class QListWidget;

namespace skorvane::ui::views {

class ListBoxView;
class ReadMePage;
class ScanPage;
class SuspiciousPage;
class TabControlView;
class VirusPage;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // Shows `text` to the user and returns once it was read. The default puts up a modal
    // warning box; tests put in their own.
    using MessageHandler = std::function<void(QWidget* parent, const QString& text)>;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Form1& form() { return *form_; }
    TabControlView* tabControl() const { return tabs_; }

    void setMessageHandler(MessageHandler handler);

    // Puts the window in the middle of its screen's free area.
    void placeCentred();

    // Scans `targets` the way the start button scans Dir1's folder: the window runs (no user
    // input, painting goes on), then shows the page of hits and what could not be read.
    void scan(const std::vector<scan::ScanTarget>& targets);

    // How many unreadable items the failure box names one by one.
    static constexpr std::size_t kFailuresListed = 10;
    static QString failureText(const std::vector<scan::ScanFailure>& failures);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RunObserver;

    void run(const std::function<void()>& body);
    void pickDrive(int index);
    void openFolder(int index);
    void copyPath(int row);
    void openContainingFolder(int row);
    void stepPage(int step);
    void showMessage(const QString& text);
    void followFileList();
    void setFocusOrder();

    std::unique_ptr<Form1> form_;
    std::unique_ptr<RunObserver> observer_;
    MessageHandler message_;
    bool closeRequested_ = false;

    TabControlView* tabs_;
    ReadMePage* readMePage_;
    ScanPage* scanPage_;
    VirusPage* virusPage_;
    SuspiciousPage* suspiciousPage_;
    ListBoxView* folderList_;  // List1: the folders of the last run
    QListWidget* fileList_;    // File1: the pages of the folder read last
};

}  // namespace skorvane::ui::views

// The main window: the tab control with its four pages over the window's model. The pages follow
// the model's controls; the window passes the user's actions on to the model's handlers, keeps
// the window painting and answering while a scan runs (its pages are read on worker threads; this
// thread lists folders and shows results), and shows what went wrong in a message box.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ui/model/Form1.h"

class QFileDialog;
class QListWidget;
class QMessageBox;
class QUrl;

namespace skorvane::ui::views {

class FolderLauncher;
class ListBoxView;
class ReadMePage;
class ScanPage;
class SuspiciousPage;
class TabControlView;
class VirusPage;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    // Shows `text` to the user, with `details` (empty: none) in a part of the box that can be
    // opened, selected and copied, and returns once it was read. The default puts up a modal
    // warning box; tests put in their own.
    using MessageHandler =
        std::function<void(QWidget* parent, const QString& text, const QString& details)>;
    // Asks where to save the run's record, proposing `proposed` (a file in the folder saved to
    // last, else the home folder): returns the file chosen (empty: none) and sets `filter` to the
    // file type picked (one of textFilter() and csvFilter()), which it gets as the type picked
    // last. The default shows saveFileDialog() and waits for the user.
    using SaveDialog =
        std::function<QString(QWidget* parent, const QString& proposed, QString* filter)>;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Form1& form() { return *form_; }
    TabControlView* tabControl() const { return tabs_; }

    void setMessageHandler(MessageHandler handler);
    // The box the default message handler shows.
    static std::unique_ptr<QMessageBox> messageBox(QWidget* parent, const QString& text,
                                                   const QString& details);
    void setSaveDialog(SaveDialog dialog);
    // The dialog the default SaveDialog shows: Qt's own (in the window's language, whatever the
    // desktop's), on `proposed`, with the two file types, `filter` picked.
    static std::unique_ptr<QFileDialog> saveFileDialog(QWidget* parent, const QString& proposed,
                                                       const QString& filter);

    // Puts the window in the middle of its screen's free area.
    void placeCentred();

    // Scans `targets` the way the start button scans Dir1's folder: the window runs (no user
    // input but Esc, which stops the run, painting goes on), then shows the page of hits with the
    // run's summary, the keyboard focus on the hits, and what could not be read.
    void scan(const std::vector<scan::ScanTarget>& targets);

    // Shows the box naming what the last run could not read, folders first; nothing when it
    // read everything. A click on the summary and the hit list's menu bring it back.
    void showFailures();

    // How many unreadable items the failure box names one by one; the details name them all,
    // each with the system's text for its reason.
    static constexpr std::size_t kFailuresListed = 10;
    static QString failureText(const std::vector<RunFailure>& failures);
    static QString failureDetails(const std::vector<RunFailure>& failures);

    // The last run's summary: pages read, hits, pages with hits, failures and time, and whether
    // it was stopped; a folder without pages reads differently from pages without hits. The
    // forms go from the whole text to the shortest that still gives every figure.
    static QStringList summaryForms(const scan::ScanStats& stats, bool stopped, double seconds);
    static QString summaryText(const scan::ScanStats& stats, bool stopped, double seconds);

    // Saving the run's record (SavedRecord.h): as text, or as CSV with a kind column.
    static QString textFilter();
    static QString csvFilter();
    // The format of the file `path` chosen with `filter`: its suffix decides (.csv or .txt);
    // without one, the filter does, and its suffix is added to `path`.
    static bool savesAsCsv(QString& path, const QString& filter);
    // Writes the record of `form`'s last run to `path`, in place of the file there if any; false
    // with the reason in `failure` (an error number where the system gave one) when it cannot. A
    // device, a pipe or a socket at `path` is left as it is: the record is not saved.
    static bool saveRecord(const Form1& form, const QString& path, bool csv,
                           scan::ScanFailure* failure);
    // The status lines' word after a save.
    static QString savedText(std::size_t hits, const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RunObserver;

    void run(const std::function<void()>& body);
    void pickDrive(int index);
    void openFolder(int index);
    void openParentFolder();
    void copyLines();
    void copyPaths();
    void openContainingFolder(int row);
    void saveResults();
    void stepPage(int step);
    void showMessage(const QString& text, const QString& details = {});
    // A folder or drive the pickers could not open.
    void showOpenFailure(const scan::ScanFailure& failure);
    void showSummary();
    void followFileList();
    void setFocusOrder();

    std::unique_ptr<Form1> form_;
    std::unique_ptr<RunObserver> observer_;
    MessageHandler message_;
    SaveDialog saveDialog_;
    QString saveFolder_;  // where the last save went, for the next one
    QString saveFilter_;  // the file type picked last
    bool closeRequested_ = false;
    bool stopRequested_ = false;

    TabControlView* tabs_;
    ReadMePage* readMePage_;
    ScanPage* scanPage_;
    VirusPage* virusPage_;
    SuspiciousPage* suspiciousPage_;
    ListBoxView* folderList_;  // List1: the folders of the last run
    QListWidget* fileList_;    // File1: the pages of the folder read last
    FolderLauncher* launcher_;
};

}  // namespace skorvane::ui::views

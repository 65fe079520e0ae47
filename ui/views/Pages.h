// The four pages of the tab control. Each one places its controls at their layout places (the
// page stands just below the tab row) and follows the model's controls; the user's actions go
// out as signals for the window to pass on to the model.
#pragma once

#include <QWidget>
#include <cstddef>
#include <string>

#include "ui/model/Form1.h"

namespace skorvane::ui::views {

class CommandButtonView;
class DirListView;
class DriveComboBox;
class ListBoxView;
class StatusLine;

// "说明": the read-me lines.
class ReadMePage : public QWidget {
    Q_OBJECT

public:
    explicit ReadMePage(Form1& form, QWidget* parent = nullptr);

    ListBoxView* readMe() const { return readMe_; }

private:
    ListBoxView* readMe_;
};

// "扫描": the drive and folder pickers, the start button, and the run's status line: the folder
// a scan will cover (also the start button's tooltip), progress while a run goes on, its summary
// after, until the folder changes.
class ScanPage : public QWidget {
    Q_OBJECT

public:
    explicit ScanPage(Form1& form, QWidget* parent = nullptr);
    ~ScanPage() override;

    DriveComboBox* drives() const { return drives_; }
    DirListView* folders() const { return folders_; }
    CommandButtonView* start() const { return start_; }
    StatusLine* status() const { return status_; }

    // The status line while a run goes on: folders listed and pages read so far, and the folder
    // being listed or read, then how to stop the run, or that it is stopping.
    void showProgress(std::size_t folders, std::size_t files, const QString& folder,
                      bool stopping = false);
    // The status line after a run: the first of the summary's `forms` that fits, kept until the
    // next run or until the folder changes.
    void showSummary(const QStringList& forms, const QString& tip);
    // The status line and the start button's tooltip before a run: "将扫描：<folder>".
    void showTarget();

    static QString targetText(const QString& folder);
    static QString stopHint();
    static QString stoppingHint();

signals:
    void drivePicked(int index);
    void folderHighlighted(int index);
    void folderOpenRequested(int index);
    void parentFolderRequested();
    void startClicked();

private:
    Form1& form_;
    DriveComboBox* drives_;
    DirListView* folders_;
    CommandButtonView* start_;
    StatusLine* status_;
    std::string target_;  // the folder the line and the tooltip name
    decltype(form_.Dir1.changed)::Connection connection_ = 0;
};

// "病毒": the hits, one line each, with the index-parallel (hidden) path and name lists, and the
// last run's summary below them. Several lines can be selected. The list's context menu copies
// the selected lines or their paths, opens the line's folder, shows again what the last run could
// not read, or saves the run's record; below the last line only the last two. Ctrl+C copies the
// selected lines, the menu key opens the menu of the current line.
class VirusPage : public QWidget {
    Q_OBJECT

public:
    explicit VirusPage(Form1& form, QWidget* parent = nullptr);

    ListBoxView* hits() const { return hits_; }
    ListBoxView* paths() const { return paths_; }
    ListBoxView* names() const { return names_; }
    StatusLine* summary() const { return summary_; }

    void showSummary(const QStringList& forms, const QString& tip);

    static QString copyText();
    static QString copyPathText();
    static QString openFolderText();
    static QString failuresText();
    static QString saveText();

signals:
    void copyRequested();
    void copyPathRequested();
    void openFolderRequested(int row);
    void failuresRequested();
    void saveRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMenu(const QPoint& pos);

    Form1& form_;
    ListBoxView* hits_;
    ListBoxView* paths_;
    ListBoxView* names_;
    StatusLine* summary_;
};

// "可疑文件": the suspicious files.
class SuspiciousPage : public QWidget {
    Q_OBJECT

public:
    explicit SuspiciousPage(Form1& form, QWidget* parent = nullptr);

    ListBoxView* suspicious() const { return suspicious_; }

private:
    ListBoxView* suspicious_;
};

}  // namespace skorvane::ui::views

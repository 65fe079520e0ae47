// The four pages of the tab control. Each one places its controls at their layout places (the
// page stands just below the tab row) and follows the model's controls; the user's actions go
// out as signals for the window to pass on to the model.
#pragma once

#include <QWidget>
#include <cstddef>

#include "ui/model/Form1.h"

class QLabel;

namespace skorvane::ui::views {

class CommandButtonView;
class DirListView;
class DriveComboBox;
class ListBoxView;

// "说明": the read-me lines.
class ReadMePage : public QWidget {
    Q_OBJECT

public:
    explicit ReadMePage(Form1& form, QWidget* parent = nullptr);

    ListBoxView* readMe() const { return readMe_; }

private:
    ListBoxView* readMe_;
};

// "扫描": the drive and folder pickers, the start button, and the run's status line: progress
// while a run goes on, its summary after.
class ScanPage : public QWidget {
    Q_OBJECT

public:
    explicit ScanPage(Form1& form, QWidget* parent = nullptr);

    DriveComboBox* drives() const { return drives_; }
    DirListView* folders() const { return folders_; }
    CommandButtonView* start() const { return start_; }
    QLabel* status() const { return status_; }

    // The status line while a run goes on: folders listed and pages read so far, and the folder
    // being listed or read.
    void showProgress(std::size_t folders, std::size_t files, const QString& folder);
    // The status line after a run: its summary, kept until the next run.
    void showSummary(const QString& summary);

signals:
    void drivePicked(int index);
    void folderHighlighted(int index);
    void folderOpenRequested(int index);
    void parentFolderRequested();
    void startClicked();

private:
    DriveComboBox* drives_;
    DirListView* folders_;
    CommandButtonView* start_;
    QLabel* status_;
};

// "病毒": the hits, one line each, with the index-parallel (hidden) path and name lists, and the
// last run's summary below them. Several lines can be selected. A line's context menu copies the
// selected lines or their paths, opens the line's folder, or saves all the hits; Ctrl+C copies
// the selected lines, the menu key opens the menu of the current line.
class VirusPage : public QWidget {
    Q_OBJECT

public:
    explicit VirusPage(Form1& form, QWidget* parent = nullptr);

    ListBoxView* hits() const { return hits_; }
    ListBoxView* paths() const { return paths_; }
    ListBoxView* names() const { return names_; }
    QLabel* summary() const { return summary_; }

    void showSummary(const QString& summary);

    static QString copyText();
    static QString copyPathText();
    static QString openFolderText();
    static QString saveText();

signals:
    void copyRequested();
    void copyPathRequested();
    void openFolderRequested(int row);
    void saveRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMenu(const QPoint& pos);

    ListBoxView* hits_;
    ListBoxView* paths_;
    ListBoxView* names_;
    QLabel* summary_;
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

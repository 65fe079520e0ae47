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

// "扫描": the drive and folder pickers, the start button, and the run's status line.
class ScanPage : public QWidget {
    Q_OBJECT

public:
    explicit ScanPage(Form1& form, QWidget* parent = nullptr);

    DriveComboBox* drives() const { return drives_; }
    DirListView* folders() const { return folders_; }
    CommandButtonView* start() const { return start_; }
    QLabel* status() const { return status_; }

    // The status line while a run goes on: pages read so far and the folder being read.
    void showProgress(std::size_t files, const QString& folder);
    void clearProgress();

signals:
    void drivePicked(int index);
    void folderHighlighted(int index);
    void folderOpenRequested(int index);
    void startClicked();

private:
    DriveComboBox* drives_;
    DirListView* folders_;
    CommandButtonView* start_;
    QLabel* status_;
};

// "病毒": the hits, one line each, with the index-parallel (hidden) path and name lists. A
// line's context menu copies the page's path or opens its folder.
class VirusPage : public QWidget {
    Q_OBJECT

public:
    explicit VirusPage(Form1& form, QWidget* parent = nullptr);

    ListBoxView* hits() const { return hits_; }
    ListBoxView* paths() const { return paths_; }
    ListBoxView* names() const { return names_; }

    static QString copyPathText();
    static QString openFolderText();

signals:
    void copyPathRequested(int row);
    void openFolderRequested(int row);

private:
    void showMenu(const QPoint& pos);

    ListBoxView* hits_;
    ListBoxView* paths_;
    ListBoxView* names_;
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

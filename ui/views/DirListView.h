// The folder list box: the open folder's ancestors from the drive's root down (open-folder icon,
// each one step deeper), then its sub-folders (closed-folder icon; a link icon for those reached
// through a symbolic link). A click or the arrow keys only highlight an entry; a double click or
// Enter asks for it to be opened (openRequested), Backspace for the folder above the open one
// (parentRequested).
#pragma once

#include <QListWidget>
#include <vector>

#include "platform/FileControls.h"

namespace skorvane::ui::views {

class DirListView : public QListWidget {
    Q_OBJECT

public:
    explicit DirListView(platform::DirListBox& dirs, QWidget* parent = nullptr);
    ~DirListView() override;

    // Pixels each level of the tree is indented by.
    static constexpr int kIndent = 10;
    static constexpr int kLevelRole = Qt::UserRole + 1;

signals:
    void highlighted(int index);
    void openRequested(int index);
    void parentRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void follow();

    platform::DirListBox& dirs_;

    decltype(dirs_.changed)::Connection connection_ = 0;
    std::vector<platform::DirEntry> shown_;
    bool following_ = false;
    bool userInput_ = false;  // a highlight comes from the user's click or key, nothing else
};

}  // namespace skorvane::ui::views

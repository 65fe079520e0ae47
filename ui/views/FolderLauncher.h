// Opens a folder in the desktop's file manager through the desktop's opener (xdg-open, else
// gio), and says why when that cannot be done: no opener, an opener that cannot start, or one
// that ends with an error (no file manager, say), with the opener's own words.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace skorvane::ui::views {

class FolderLauncher : public QObject {
    Q_OBJECT

public:
    explicit FolderLauncher(QObject* parent = nullptr);
    ~FolderLauncher() override;

    // Starts the opener on `folder` and returns at once; `failed` comes later if it fails, and
    // `ended` comes once for every call, after `failed` if that came.
    void open(const QUrl& folder);

signals:
    void failed(const QUrl& folder, const QString& reason);
    void ended(const QUrl& folder);
};

}  // namespace skorvane::ui::views

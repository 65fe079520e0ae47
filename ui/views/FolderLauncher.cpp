// Runs the desktop's opener and hears how it ended.
#include "ui/views/FolderLauncher.h"

#include <QProcess>
#include <QStandardPaths>

namespace skorvane::ui::views {

FolderLauncher::FolderLauncher(QObject* parent) : QObject(parent) {}

FolderLauncher::~FolderLauncher() {
    // An opener still running may be the file manager itself (xdg-open waits for it on some
    // desktops): after a moment's wait it is left to run rather than killed with the window.
    for (auto* process : findChildren<QProcess*>()) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(200))
            process->setParent(nullptr);
    }
}

void FolderLauncher::open(const QUrl& folder) {
    QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    QStringList arguments{QString::fromLatin1(folder.toEncoded())};
    if (program.isEmpty()) {
        program = QStandardPaths::findExecutable(QStringLiteral("gio"));
        arguments.prepend(QStringLiteral("open"));
    }
    if (program.isEmpty()) {
        emit failed(folder, tr("找不到 xdg-open 或 gio，无法调用文件管理器"));
        emit ended(folder);
        return;
    }
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this,
            [this, process, folder](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart) return;  // the end is heard by `finished`
                emit failed(folder, process->errorString());
                emit ended(folder);
                process->deleteLater();
            });
    connect(process, &QProcess::finished, this,
            [this, process, folder](int exitCode, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit || exitCode != 0) {
                    QString said = QString::fromLocal8Bit(process->readAll()).trimmed();
                    if (said.isEmpty())
                        said = status == QProcess::NormalExit
                                   ? tr("%1 以代码 %2 结束").arg(process->program()).arg(exitCode)
                                   : process->errorString();
                    emit failed(folder, said);
                }
                emit ended(folder);
                process->deleteLater();
            });
    process->start(program, arguments);
}

}  // namespace skorvane::ui::views

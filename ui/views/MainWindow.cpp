#include "ui/views/MainWindow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListWidget>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "platform/RuntimeError.h"
#include "ui/model/SavedRecord.h"
#include "ui/views/CommandButtonView.h"
#include "ui/views/DirListView.h"
#include "ui/views/DriveComboBox.h"
#include "ui/views/FolderLauncher.h"
#include "ui/views/Fonts.h"
#include "ui/views/Icon.h"
#include "ui/views/ListBoxView.h"
#include "ui/views/Pages.h"
#include "ui/views/PathText.h"
#include "ui/views/Pixels.h"
#include "ui/views/StatusLine.h"
#include "ui/views/TabControlView.h"

namespace skorvane::ui::views {

namespace {

// How often a run lets the window paint and answer the system.
constexpr qint64 kPaintIntervalMs = 40;

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Holds back the user's input for the whole application while it lives: what arrives is
// dropped, not queued.
class InputBlock {
public:
    explicit InputBlock(QObject* filter) : filter_(filter) { qApp->installEventFilter(filter_); }
    ~InputBlock() { qApp->removeEventFilter(filter_); }
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

private:
    QObject* filter_;
};

// The save dialog's type column: Qt's translations leave the type of folders and drives in
// English; files get their types from the MIME database, in the default locale's language.
class FileTypes : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override {
        if (info.isRoot()) return QObject::tr("驱动器");
        if (info.isDir()) return QObject::tr("文件夹");
        return QFileIconProvider::type(info);
    }
};

// The text to copy for a hit: its report line, the page's path in its copy form.
QString hitLine(const HitList& hits, std::size_t row) {
    return literal(rules::reportPrefix(hits.rule(row))) + copyText(hits.path(row));
}

}  // namespace

// Hears the run on the window's thread: shows progress and, a few times a second, lets the window
// paint, flush its lists and see a close.
class MainWindow::RunObserver : public scan::ScanObserver {
public:
    explicit RunObserver(MainWindow& window) : window_(window) {}

    void start() { sincePaint_.invalidate(); }

    void onProgress(const scan::ScanStats& stats, std::string_view folder) override {
        if (sincePaint_.isValid() && sincePaint_.elapsed() < kPaintIntervalMs) return;
        window_.scanPage_->showProgress(stats.folders, stats.files, pathText(std::string(folder)),
                                        stopRequested());
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        sincePaint_.start();
    }

    bool stopRequested() override { return window_.closeRequested_ || window_.stopRequested_; }

private:
    MainWindow& window_;
    QElapsedTimer sincePaint_;
};

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      form_(std::make_unique<Form1>()),
      observer_(std::make_unique<RunObserver>(*this)),
      message_([](QWidget* owner, const QString& text, const QString& details) {
          messageBox(owner, text, details)->exec();
      }),
      saveDialog_([](QWidget* owner, const QString& proposed, QString* filter) {
          auto dialog = saveFileDialog(owner, proposed, *filter);
          if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
              return QString();
          *filter = dialog->selectedNameFilter();
          return dialog->selectedFiles().front();
      }),
      saveFolder_(QDir::homePath()),
      saveFilter_(textFilter()) {
    installFontSubstitutes();
    setWindowTitle(literal(kCaption));
    setWindowIcon(appIcon());
    resize(kClientWidthPx, kClientHeightPx);
    // The frame can be dragged bigger, never smaller than the controls' layout.
    setMinimumSize(kClientWidthPx, kClientHeightPx);

    form_->loadStartFolder();
    form_->observer = observer_.get();

    tabs_ = new TabControlView(form_->SSTab1, QSize(kClientWidthPx, kClientHeightPx), kTabHeightPx,
                               this);
    place(tabs_, "SSTab1", QPoint(0, 0));
    readMePage_ = new ReadMePage(*form_);
    scanPage_ = new ScanPage(*form_);
    virusPage_ = new VirusPage(*form_);
    suspiciousPage_ = new SuspiciousPage(*form_);
    tabs_->addPage(readMePage_);
    tabs_->addPage(scanPage_);
    tabs_->addPage(virusPage_);
    tabs_->addPage(suspiciousPage_);

    // The run's working lists; the window keeps them out of sight.
    folderList_ = new ListBoxView(form_->List1, this);
    place(folderList_, "List1", QPoint(0, 0));
    fileList_ = new QListWidget(this);
    place(fileList_, "File1", QPoint(0, 0));
    folderList_->setFocusPolicy(Qt::NoFocus);
    fileList_->setFocusPolicy(Qt::NoFocus);
    launcher_ = new FolderLauncher(this);

    connect(tabs_, &TabControlView::pagePicked, this,
            [this](int index) { form_->SSTab1.Tab(index); });
    connect(scanPage_, &ScanPage::drivePicked, this, &MainWindow::pickDrive);
    connect(scanPage_, &ScanPage::folderHighlighted, this,
            [this](int index) { form_->Dir1.ListIndex(index); });
    // Queued: the folder list is rebuilt after the click or key that asked for it is done.
    connect(scanPage_, &ScanPage::folderOpenRequested, this, &MainWindow::openFolder,
            Qt::QueuedConnection);
    connect(scanPage_, &ScanPage::parentFolderRequested, this, &MainWindow::openParentFolder,
            Qt::QueuedConnection);
    connect(scanPage_, &ScanPage::startClicked, this,
            [this] { run([this] { form_->Cmd1_Click(); }); });
    connect(virusPage_, &VirusPage::copyRequested, this, &MainWindow::copyLines);
    connect(virusPage_, &VirusPage::copyPathRequested, this, &MainWindow::copyPaths);
    connect(virusPage_, &VirusPage::openFolderRequested, this, &MainWindow::openContainingFolder);
    connect(virusPage_, &VirusPage::failuresRequested, this, &MainWindow::showFailures);
    connect(virusPage_, &VirusPage::saveRequested, this, &MainWindow::saveResults);
    connect(scanPage_->status(), &StatusLine::clicked, this, &MainWindow::showFailures);
    connect(virusPage_->summary(), &StatusLine::clicked, this, &MainWindow::showFailures);
    connect(
        launcher_, &FolderLauncher::failed, this, [this](const QUrl& folder, const QString& why) {
            const QByteArray bytes =
                QByteArray::fromPercentEncoding(folder.path(QUrl::FullyEncoded).toLatin1());
            showMessage(tr("无法打开文件夹 %1：%2")
                            .arg(copyText(std::string_view(bytes.constData(), bytes.size())), why));
        });
    // Ctrl+S saves the hits from any page.
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this,
            &MainWindow::saveResults);

    // Ctrl+Tab and Ctrl+Shift+Tab step through the pages, wherever the focus is.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this), &QShortcut::activated, this,
            [this] { stepPage(1); });
    for (auto key : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this] { stepPage(-1); });

    setFocusOrder();
    tabs_->setFocus();
}

MainWindow::~MainWindow() {
    // The views go first: none of them may outlive the model they show.
    form_->observer = nullptr;
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void MainWindow::setMessageHandler(MessageHandler handler) { message_ = std::move(handler); }

std::unique_ptr<QMessageBox> MainWindow::messageBox(QWidget* parent, const QString& text,
                                                    const QString& details) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, parent->windowTitle(), text,
                                             QMessageBox::Ok, parent);
    if (!details.isEmpty()) box->setDetailedText(details);
    return box;
}

void MainWindow::setSaveDialog(SaveDialog dialog) { saveDialog_ = std::move(dialog); }

std::unique_ptr<QFileDialog> MainWindow::saveFileDialog(QWidget* parent, const QString& proposed,
                                                        const QString& filter) {
    auto dialog = std::make_unique<QFileDialog>(parent, tr("保存结果"), proposed,
                                                textFilter() + QStringLiteral(";;") + csvFilter());
    // Qt's own dialog speaks the window's language; a desktop's may not.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    static auto* types = new FileTypes;  // the dialogs' for the rest of the program
    dialog->setIconProvider(types);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectNameFilter(filter);
    dialog->selectFile(QFileInfo(proposed).fileName());
    return dialog;
}

void MainWindow::showMessage(const QString& text, const QString& details) {
    if (message_) message_(this, text, details);
}

void MainWindow::showOpenFailure(const scan::ScanFailure& failure) {
    // As the failure box says it of a folder of a run: the reason in words, the system's text in
    // the details.
    showMessage(tr("无法打开 %1：%2").arg(pathText(failure.path), literal(failureReason(failure))),
                literal(systemReason(failure)));
}

void MainWindow::placeCentred() {
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where) return;
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), where->availableGeometry()));
}

void MainWindow::setFocusOrder() {
    std::vector<const ControlLayout*> order;
    for (const auto& control : kControls) order.push_back(&control);
    std::sort(order.begin(), order.end(),
              [](auto* a, auto* b) { return a->focusOrder < b->focusOrder; });
    QWidget* previous = nullptr;
    for (const auto* control : order) {
        auto* widget = findChild<QWidget*>(QString::fromLatin1(
            control->name.data(), static_cast<qsizetype>(control->name.size())));
        if (!widget || widget->focusPolicy() == Qt::NoFocus) continue;
        if (previous) setTabOrder(previous, widget);
        previous = widget;
    }
}

void MainWindow::stepPage(int step) {
    const int pages = static_cast<int>(form_->SSTab1.captions().size());
    form_->SSTab1.Tab((form_->SSTab1.Tab() + step + pages) % pages);
}

void MainWindow::pickDrive(int index) {
    form_->Drive1.ListIndex(index);
    if (auto failure = form_->Drive1_Change()) showOpenFailure(*failure);
}

void MainWindow::openFolder(int index) {
    if (form_->running()) return;  // asked for just before a run began: the run's folder stays
    if (index < 0 || static_cast<std::size_t>(index) >= form_->Dir1.ListCount()) return;
    try {
        form_->Dir1.open(static_cast<std::size_t>(index));
        form_->Drive1.Drive(form_->Dir1.Path());
    } catch (const platform::RuntimeError& e) {
        showOpenFailure({e.path(), e.reason(), e.errorNumber()});
    }
}

void MainWindow::openParentFolder() {
    if (form_->running()) return;
    try {
        if (form_->Dir1.openParent()) form_->Drive1.Drive(form_->Dir1.Path());
    } catch (const platform::RuntimeError& e) {
        showOpenFailure({e.path(), e.reason(), e.errorNumber()});
    }
}

void MainWindow::copyLines() {
    QStringList lines;
    for (int row : virusPage_->hits()->selectedRows())
        if (static_cast<std::size_t>(row) < form_->hits.size())
            lines << hitLine(form_->hits, static_cast<std::size_t>(row));
    if (!lines.isEmpty()) QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void MainWindow::copyPaths() {
    // A page with several hits has several lines: its path is copied once, where it comes first.
    QStringList paths;
    std::unordered_set<std::string_view> copied;
    for (int row : virusPage_->hits()->selectedRows()) {
        if (static_cast<std::size_t>(row) >= form_->hits.size()) continue;
        const std::string_view path = form_->hits.path(static_cast<std::size_t>(row));
        if (copied.insert(path).second) paths << copyText(path);
    }
    if (!paths.isEmpty()) QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void MainWindow::openContainingFolder(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= form_->hits.size()) return;
    launcher_->open(folderUrl(folderOf(form_->hits.path(static_cast<std::size_t>(row)))));
}

QString MainWindow::textFilter() { return tr("文本文件 (*.txt)"); }
QString MainWindow::csvFilter() { return tr("CSV 文件 (*.csv)"); }

bool MainWindow::savesAsCsv(QString& path, const QString& filter) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv")) return true;
    if (suffix == QLatin1String("txt")) return false;
    const bool csv = filter == csvFilter();
    if (suffix.isEmpty()) path += csv ? QStringLiteral(".csv") : QStringLiteral(".txt");
    return csv;
}

bool MainWindow::saveRecord(const Form1& form, const QString& path, bool csv,
                            scan::ScanFailure* failure) {
    const QByteArray bytes = QFile::encodeName(path);
    const auto fail = [&](int number, const QString& text) {
        if (failure) *failure = scan::ScanFailure{bytes.toStdString(), text.toStdString(), number};
        return false;
    };
    const auto failWithErrno = [&](int number) {
        return fail(number, QString::fromLocal8Bit(std::strerror(number)));
    };
    // The record is written beside the target and then moved over its name; a device or a pipe
    // would be replaced by a plain file that way (a link to one too), so those are refused.
    struct stat target {};
    if (::stat(bytes.constData(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) return failWithErrno(EISDIR);
        if (!S_ISREG(target.st_mode)) return fail(0, QStringLiteral("not a regular file"));
        if (::access(bytes.constData(), W_OK) != 0) return failWithErrno(errno);
    }
    // The folder must take a new file: whatever stops that has its error number here.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::access(folder.constData(), W_OK | X_OK) != 0) return failWithErrno(errno);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(0, file.errorString());
    // Unbuffered, each piece is one write to the system: its error number is read right after.
    int writeError = 0;
    writeRecord(form, csv ? RecordFormat::Csv : RecordFormat::Text, [&](std::string_view piece) {
        if (writeError != 0 || file.error() != QFileDevice::NoError) return;
        errno = 0;
        if (file.write(piece.data(), static_cast<qint64>(piece.size())) !=
            static_cast<qint64>(piece.size()))
            writeError = errno != 0 ? errno : EIO;
    });
    if (writeError != 0) {
        file.cancelWriting();
        return failWithErrno(writeError);
    }
    if (!file.commit()) return fail(0, file.errorString());
    return true;
}

QString MainWindow::savedText(std::size_t hits, const QString& path) {
    return tr("已保存 %1 条结果到 ").arg(hits) + path;
}

void MainWindow::saveResults() {
    if (form_->running() || !saveDialog_) return;
    QString filter = saveFilter_;
    const QString proposed =
        QDir(saveFolder_).filePath(filter == csvFilter() ? tr("扫描结果.csv") : tr("扫描结果.txt"));
    QString path = saveDialog_(this, proposed, &filter);
    if (path.isEmpty()) return;
    saveFilter_ = filter;
    const bool csv = savesAsCsv(path, filter);
    scan::ScanFailure failure;
    if (!saveRecord(*form_, path, csv, &failure)) {
        // The reason in words, the system's text in the details, as for a run's failures.
        showMessage(tr("无法保存 %1：%2")
                        .arg(QDir::toNativeSeparators(path), literal(failureReason(failure))),
                    literal(systemReason(failure)));
        return;
    }
    saveFolder_ = QFileInfo(path).absolutePath();
    const QString shown = QDir::toNativeSeparators(path);
    const QString head = savedText(form_->hits.size(), QString());
    for (StatusLine* line : {scanPage_->status(), virusPage_->summary()})
        line->showNotice({line->withPath(head, shown, QString()), head.trimmed()}, head + shown);
}

void MainWindow::run(const std::function<void()>& body) {
    if (form_->running()) return;
    closeRequested_ = stopRequested_ = false;
    observer_->start();
    {
        InputBlock block(this);
        body();
    }
    for (auto* view : findChildren<ListBoxView*>()) view->listModel()->flush();
    followFileList();
    showSummary();

    if (closeRequested_) {
        close();  // the run stopped because the window was closed
        return;
    }
    // Arrows, Ctrl+C and the menu key work on the hits at once, from the first line.
    ListBoxView* hits = virusPage_->hits();
    hits->scrollToTop();
    hits->setFocus();
    showFailures();
}

void MainWindow::showSummary() {
    const QStringList forms = summaryForms(form_->stats, form_->stopped,
                                           std::chrono::duration<double>(form_->elapsed).count());
    // The tooltip gives the whole summary, what was scanned, and what a click does.
    QString tip = forms.front();
    for (const auto& target : form_->scanned)
        tip += QLatin1Char('\n') + (target.folder ? tr("扫描的文件夹：") : tr("扫描的文件：")) +
               pathText(target.path);
    const bool failures = !form_->failures.empty();
    if (failures) tip += QLatin1Char('\n') + tr("单击查看无法读取的项目");
    for (StatusLine* line : {scanPage_->status(), virusPage_->summary()}) {
        line->showForms(forms, tip);
        line->setClickable(failures);
    }
}

void MainWindow::showFailures() {
    if (form_->running() || form_->failures.empty()) return;
    showMessage(failureText(form_->failures), failureDetails(form_->failures));
}

void MainWindow::scan(const std::vector<scan::ScanTarget>& targets) {
    run([&] { form_->scan(targets); });
}

void MainWindow::followFileList() {
    fileList_->clear();
    for (const auto& name : form_->File1.names()) fileList_->addItem(pathText(name));
}

QString MainWindow::failureText(const std::vector<RunFailure>& failures) {
    QString text = literal(failureHeading(failures));
    const std::size_t listed = std::min(failures.size(), kFailuresListed);
    for (std::size_t i = 0; i < listed; ++i) {
        const auto& failure = failures[i];
        text += QLatin1Char('\n') +
                literal(failureLine(failure, pathText(failure.path).toStdString(), false));
    }
    if (failures.size() > listed)
        text += QLatin1Char('\n') + tr("……另有 %1 个").arg(failures.size() - listed);
    return text;
}

QString MainWindow::failureDetails(const std::vector<RunFailure>& failures) {
    // Paths as they are copied, so that a selected line leads back to the item.
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(failures.size()));
    for (const auto& failure : failures)
        lines << literal(failureLine(failure, copyText(failure.path).toStdString(), true));
    return lines.join(QLatin1Char('\n'));
}

QStringList MainWindow::summaryForms(const scan::ScanStats& stats, bool stopped, double seconds) {
    QStringList forms;
    for (const auto& form : ui::summaryForms(stats, stopped, seconds)) forms << literal(form);
    return forms;
}

QString MainWindow::summaryText(const scan::ScanStats& stats, bool stopped, double seconds) {
    return summaryForms(stats, stopped, seconds).front();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (form_->running()) {
        // The run stops at its next look at the observer; the window closes once it is back.
        closeRequested_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A window manager that offers to maximise whatever can be resized (openbox does, whatever
    // the hints say) gets the window back at its size.
    if (event->type() == QEvent::WindowStateChange &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        });
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (form_->running() && isUserInput(event->type())) {
        // Esc stops the run, as closing does, but the window stays with what was found so far.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            stopRequested_ = true;
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace skorvane::ui::views

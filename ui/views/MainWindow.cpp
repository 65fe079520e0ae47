#include "ui/views/MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "platform/RuntimeError.h"
#include "ui/views/CommandButtonView.h"
#include "ui/views/DirListView.h"
#include "ui/views/DriveComboBox.h"
#include "ui/views/Fonts.h"
#include "ui/views/Icon.h"
#include "ui/views/ListBoxView.h"
#include "ui/views/Pages.h"
#include "ui/views/Pixels.h"
#include "ui/views/TabControlView.h"

namespace skorvane::ui::views {

namespace {

// How often a run lets the window paint and answer the system.
constexpr qint64 kPaintIntervalMs = 100;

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

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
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
        window_.scanPage_->showProgress(stats.files, pathText(std::string(folder)));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        sincePaint_.start();
    }

    bool stopRequested() override { return window_.closeRequested_; }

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
      message_([](QWidget* owner, const QString& text) {
          QMessageBox::warning(owner, owner->windowTitle(), text);
      }) {
    installFontSubstitutes();
    setWindowTitle(literal(kCaption));
    setWindowIcon(appIcon());
    resize(kClientWidthPx, kClientHeightPx);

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

    connect(tabs_, &TabControlView::pagePicked, this,
            [this](int index) { form_->SSTab1.Tab(index); });
    connect(scanPage_, &ScanPage::drivePicked, this, &MainWindow::pickDrive);
    connect(scanPage_, &ScanPage::folderHighlighted, this,
            [this](int index) { form_->Dir1.ListIndex(index); });
    // Queued: the folder list is rebuilt after the click or key that asked for it is done.
    connect(scanPage_, &ScanPage::folderOpenRequested, this, &MainWindow::openFolder,
            Qt::QueuedConnection);
    connect(scanPage_, &ScanPage::startClicked, this,
            [this] { run([this] { form_->Cmd1_Click(); }); });
    connect(virusPage_, &VirusPage::copyPathRequested, this, &MainWindow::copyPath);
    connect(virusPage_, &VirusPage::openFolderRequested, this, &MainWindow::openContainingFolder);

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

void MainWindow::showMessage(const QString& text) {
    if (message_) message_(this, text);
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
    if (auto failure = form_->Drive1_Change())
        showMessage(
            tr("无法打开 %1：%2").arg(pathText(failure->path), displayText(failure->reason)));
}

void MainWindow::openFolder(int index) {
    if (form_->running()) return;  // asked for just before a run began: the run's folder stays
    if (index < 0 || static_cast<std::size_t>(index) >= form_->Dir1.ListCount()) return;
    try {
        form_->Dir1.open(static_cast<std::size_t>(index));
        form_->Drive1.Drive(form_->Dir1.Path());
    } catch (const platform::RuntimeError& e) {
        showMessage(tr("无法打开 %1：%2").arg(pathText(e.path()), displayText(e.reason())));
    }
}

void MainWindow::copyPath(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= form_->LstPath.ListCount()) return;
    QGuiApplication::clipboard()->setText(pathText(form_->LstPath.List(row)));
}

void MainWindow::openContainingFolder(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= form_->LstPath.ListCount()) return;
    const QString folder = pathText(folderOf(form_->LstPath.List(row)));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        showMessage(tr("无法打开文件夹 %1").arg(folder));
}

void MainWindow::run(const std::function<void()>& body) {
    if (form_->running()) return;
    closeRequested_ = false;
    observer_->start();
    {
        InputBlock block(this);
        body();
    }
    scanPage_->clearProgress();
    for (auto* view : findChildren<ListBoxView*>()) view->listModel()->flush();
    followFileList();

    if (closeRequested_) {
        close();  // the run stopped because the window was closed
        return;
    }
    if (!form_->failures.empty()) showMessage(failureText(form_->failures));
}

void MainWindow::scan(const std::vector<scan::ScanTarget>& targets) {
    run([&] { form_->scan(targets); });
}

void MainWindow::followFileList() {
    fileList_->clear();
    for (const auto& name : form_->File1.names()) fileList_->addItem(pathText(name));
}

QString MainWindow::failureText(const std::vector<scan::ScanFailure>& failures) {
    QString text = tr("有 %1 个项目无法读取：").arg(failures.size());
    const std::size_t listed = std::min(failures.size(), kFailuresListed);
    for (std::size_t i = 0; i < listed; ++i) {
        const auto& failure = failures[i];
        text += QLatin1Char('\n');
        if (!failure.path.empty()) text += pathText(failure.path) + tr("：");
        text += displayText(failure.reason);
    }
    if (failures.size() > listed)
        text += QLatin1Char('\n') + tr("……另有 %1 个").arg(failures.size() - listed);
    return text;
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

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (form_->running() && isUserInput(event->type())) return true;
    return QWidget::eventFilter(watched, event);
}

}  // namespace skorvane::ui::views

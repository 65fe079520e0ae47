#include "ui/views/Pages.h"

#include <QAction>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

#include "ui/views/CommandButtonView.h"
#include "ui/views/DirListView.h"
#include "ui/views/DriveComboBox.h"
#include "ui/views/Fonts.h"
#include "ui/views/ListBoxView.h"
#include "ui/views/Pixels.h"

namespace skorvane::ui::views {

namespace {

// Shows `text` on a one-line label, cut short in the middle when it is wider than the label; the
// whole text is the label's tooltip.
void showLine(QLabel* label, const QString& text) {
    const QFontMetrics metrics(label->font());
    label->setText(metrics.elidedText(text, Qt::ElideMiddle, label->width()));
    label->setToolTip(text);
}

}  // namespace

// --- 说明 --------------------------------------------------------------------------------------

ReadMePage::ReadMePage(Form1& form, QWidget* parent)
    : QWidget(parent), readMe_(new ListBoxView(form.LstReadMe, this)) {
    place(readMe_, "LstReadMe", pageOrigin());
    readMe_->setFont(readMeFont());
    // Its lines are broken to fit its width (no more than 25 full-width characters): the last
    // glyph's side bearing is no reason for a scroll bar.
    readMe_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// --- 扫描 --------------------------------------------------------------------------------------

ScanPage::ScanPage(Form1& form, QWidget* parent)
    : QWidget(parent),
      drives_(new DriveComboBox(form.Drive1, this)),
      folders_(new DirListView(form.Dir1, this)),
      start_(new CommandButtonView(form.Cmd1, this)),
      status_(new QLabel(this)) {
    place(drives_, "Drive1", pageOrigin());
    place(folders_, "Dir1", pageOrigin());
    place(start_, "Cmd1", pageOrigin());

    // The strip between the folder list and the tab control's lower edge.
    const QRect dir = pixelRect(layoutOf("Dir1"));
    const int stripBottom = kClientHeightPx - 2;  // above the page frame
    status_->setObjectName(QStringLiteral("scanStatus"));
    status_->setGeometry(
        QRect(dir.left(), dir.bottom() + 1, dir.width(), stripBottom - dir.bottom())
            .translated(-pageOrigin()));
    QFont small = status_->font();
    small.setPixelSize(status_->height() - 1);
    status_->setFont(small);
    status_->setTextFormat(Qt::PlainText);
    status_->hide();

    connect(drives_, &DriveComboBox::drivePicked, this, &ScanPage::drivePicked);
    connect(folders_, &DirListView::highlighted, this, &ScanPage::folderHighlighted);
    connect(folders_, &DirListView::openRequested, this, &ScanPage::folderOpenRequested);
    connect(folders_, &DirListView::parentRequested, this, &ScanPage::parentFolderRequested);
    connect(start_, &QPushButton::clicked, this, &ScanPage::startClicked);
}

void ScanPage::showProgress(std::size_t folders, std::size_t files, const QString& folder) {
    const QString head =
        tr("已列出 %1 个文件夹，已扫描 %2 个文件，正在读取 ").arg(folders).arg(files);
    const QFontMetrics metrics(status_->font());
    const int room = status_->width() - metrics.horizontalAdvance(head);
    status_->setText(head + metrics.elidedText(folder, Qt::ElideMiddle, room));
    status_->setToolTip(folder);
    status_->show();
}

void ScanPage::showSummary(const QString& summary) {
    showLine(status_, summary);
    status_->show();
}

// --- 病毒 --------------------------------------------------------------------------------------

VirusPage::VirusPage(Form1& form, QWidget* parent)
    : QWidget(parent),
      hits_(new ListBoxView(form.LstVir, this)),
      paths_(new ListBoxView(form.LstPath, this)),
      names_(new ListBoxView(form.LstVirName, this)),
      summary_(new QLabel(this)) {
    place(hits_, "LstVir", pageOrigin());
    place(paths_, "LstPath", pageOrigin());
    place(names_, "LstVirName", pageOrigin());
    hits_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    hits_->listModel()->setToolTips(true);
    hits_->setContextMenuPolicy(Qt::CustomContextMenu);
    hits_->installEventFilter(this);
    connect(hits_, &QWidget::customContextMenuRequested, this, &VirusPage::showMenu);

    // The strip between the list of hits and the tab control's lower edge.
    const QRect list = pixelRect(layoutOf("LstVir"));
    const int stripBottom = kClientHeightPx - 2;  // above the page frame
    summary_->setObjectName(QStringLiteral("hitSummary"));
    summary_->setGeometry(
        QRect(list.left() + 2, list.bottom() + 1, list.width() - 2, stripBottom - list.bottom())
            .translated(-pageOrigin()));
    QFont small = summary_->font();
    small.setPixelSize(13);  // as the scan page's status line
    summary_->setFont(small);
    summary_->setTextFormat(Qt::PlainText);
}

void VirusPage::showSummary(const QString& summary) { showLine(summary_, summary); }

QString VirusPage::copyText() { return tr("复制"); }
QString VirusPage::copyPathText() { return tr("复制路径"); }
QString VirusPage::openFolderText() { return tr("打开所在文件夹"); }
QString VirusPage::saveText() { return tr("保存结果…"); }

bool VirusPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == hits_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            emit copyRequested();
            return true;
        }
        if (key->key() == Qt::Key_Menu && hits_->currentIndex().isValid()) {
            showMenu(hits_->visualRect(hits_->currentIndex()).center());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VirusPage::showMenu(const QPoint& pos) {
    const QModelIndex index = hits_->indexAt(pos);
    if (!index.isValid()) return;
    // A line outside the selection becomes the selection; a line inside keeps it whole.
    if (!hits_->selectionModel()->isSelected(index))
        hits_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    hits_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    const int row = index.row();
    QMenu menu(hits_);
    QAction* copy = menu.addAction(copyText());
    copy->setShortcut(QKeySequence::Copy);
    QAction* copyPath = menu.addAction(copyPathText());
    QAction* open = menu.addAction(openFolderText());
    menu.addSeparator();
    QAction* save = menu.addAction(saveText());
    save->setShortcut(QKeySequence::Save);
    QAction* chosen = menu.exec(hits_->viewport()->mapToGlobal(pos));
    if (chosen == copy)
        emit copyRequested();
    else if (chosen == copyPath)
        emit copyPathRequested();
    else if (chosen == open)
        emit openFolderRequested(row);
    else if (chosen == save)
        emit saveRequested();
}

// --- 可疑文件 ----------------------------------------------------------------------------------

SuspiciousPage::SuspiciousPage(Form1& form, QWidget* parent)
    : QWidget(parent), suspicious_(new ListBoxView(form.LstKY, this)) {
    place(suspicious_, "LstKY", pageOrigin());
}

}  // namespace skorvane::ui::views

/*
 * Builds the pages of the tab control and turns what the user does on them into signals. The
 * constructors create views on the model's controls and place them relative to the page origin. On
 * the scan page one status line serves in turn for the target folder, the progress and the
 * summary, and a change of folder in the model brings the target back. On the page of hits, keys
 * and menu choices both end in request signals, so the page itself neither copies, opens nor
 * saves. The pages with a form reference use the form after construction, so it must outlive them.
 */
#include "ui/views/Pages.h"

#include <QAction>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QToolTip>

#include "ui/views/CommandButtonView.h"
#include "ui/views/DirListView.h"
#include "ui/views/DriveComboBox.h"
#include "ui/views/Fonts.h"
#include "ui/views/ListBoxView.h"
#include "ui/views/Pixels.h"
#include "ui/views/StatusLine.h"

namespace skorvane::ui::views {

namespace {

// The widest a path may make the start button's tooltip: about the window's width.
constexpr int kTipPathRoom = kClientWidthPx - 40;

// A one-line status strip below `control`, down to just above the page frame, `inset` pixels in
// from its left edge, in the status lines' font.
StatusLine* statusStrip(QWidget* page, const char* control, int inset) {
    auto* line = new StatusLine(page);
    const QRect above = pixelRect(layoutOf(control));
    const int stripBottom = kClientHeightPx - 2;  // above the page frame
    // QRect::bottom() is the last row inside the rectangle, so the strip starts one row lower and
    // its height needs no further correction. With a bottom of 299 and a stripBottom of 400, it
    // starts at 300, is 101 high and ends on row 400.
    line->setGeometry(QRect(above.left() + inset, above.bottom() + 1, above.width() - inset,
                            stripBottom - above.bottom())
                          .translated(-pageOrigin()));
    // The font has to be set before the first text is shown, because the line picks and shortens
    // its wordings by measuring them in its current font.
    QFont small = line->font();
    small.setPixelSize(13);
    line->setFont(small);
    return line;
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
      form_(form),
      drives_(new DriveComboBox(form.Drive1, this)),
      folders_(new DirListView(form.Dir1, this)),
      start_(new CommandButtonView(form.Cmd1, this)),
      status_(statusStrip(this, "Dir1", 0)) {
    place(drives_, "Drive1", pageOrigin());
    place(folders_, "Dir1", pageOrigin());
    place(start_, "Cmd1", pageOrigin());
    status_->setObjectName(QStringLiteral("scanStatus"));

    // The line names the folder a scan will cover, anew each time another folder is opened; it
    // also takes the place of the last run's summary.
    connection_ = form_.Dir1.changed.connect([this] {
        // The comparison keeps a summary on the line when the signal comes without a new path, for
        // example when the same folder is listed again.
        if (form_.Dir1.Path() != target_) showTarget();
    });
    // The connection reacts to later changes only, so the folder already open is shown here. The
    // strip has its geometry and font by now, which the measuring relies on.
    showTarget();

    connect(drives_, &DriveComboBox::drivePicked, this, &ScanPage::drivePicked);
    connect(folders_, &DirListView::highlighted, this, &ScanPage::folderHighlighted);
    connect(folders_, &DirListView::openRequested, this, &ScanPage::folderOpenRequested);
    connect(folders_, &DirListView::parentRequested, this, &ScanPage::parentFolderRequested);
    connect(start_, &QPushButton::clicked, this, &ScanPage::startClicked);
}

// The connected lambda holds this page's pointer, so it must be gone from the model's signal
// before the page is.
ScanPage::~ScanPage() { form_.Dir1.changed.disconnect(connection_); }

QString ScanPage::targetText(const QString& folder) { return tr("将扫描：") + folder; }
QString ScanPage::stopHint() { return tr("（Esc 停止）"); }
QString ScanPage::stoppingHint() { return tr("（正在停止…）"); }

void ScanPage::showTarget() {
    // The path is kept as the model's own bytes, so the change test compares exact paths and not
    // their decoded text.
    target_ = form_.Dir1.Path();
    const QString folder = pathText(target_);
    const QString head = targetText(QString());
    // withPath gives an empty text when too little of the folder would be left, and showForms
    // passes over empty forms, so a very narrow line falls back to the head and an ellipsis. The
    // tooltip has the whole path either way.
    status_->showForms({status_->withPath(head, folder, QString()), head + QStringLiteral("…")},
                       targetText(folder));
    status_->setClickable(false);
    // The tooltip has a font of its own, so the path is measured again with that one. Only the
    // path is held to kTipPathRoom; the head comes on top of it.
    const QFontMetrics tipMetrics(QToolTip::font());
    start_->setToolTip(head + tipMetrics.elidedText(folder, Qt::ElideMiddle, kTipPathRoom));
}

void ScanPage::showProgress(std::size_t folders, std::size_t files, const QString& folder,
                            bool stopping) {
    // The counts and the hint stay whole; the folder gets what room is left, if enough.
    const QString tail = stopping ? stoppingHint() : stopHint();
    const QString counts = tr("已列出 %1 个文件夹，已扫描 %2 个网页").arg(folders).arg(files);
    // The folder is joined on later and not passed through arg(), so a "%1" in a folder's name is
    // not taken for a place marker.
    const QString fewer = tr("文件夹 %1，网页 %2").arg(folders).arg(files);
    const QString reading = tr("，正在读取 ");
    // The order sets what is given up first: the long wording of the counts, then the folder, then
    // both. The last form is shown even if it does not fit.
    status_->showForms(
        {status_->withPath(counts + reading, folder, tail),
         status_->withPath(fewer + reading, folder, tail), counts + tail, fewer + tail},
        folder);
    status_->setClickable(false);
    status_->show();
}

// Leaves the clickable state as it is. showProgress and showTarget turn it off, so a caller who
// wants clicks on the summary has to turn them on after the run.
void ScanPage::showSummary(const QStringList& forms, const QString& tip) {
    status_->showForms(forms, tip);
}

// --- 病毒 --------------------------------------------------------------------------------------

VirusPage::VirusPage(Form1& form, QWidget* parent)
    : QWidget(parent),
      form_(form),
      hits_(new ListBoxView(form.LstVir, this)),
      paths_(new ListBoxView(form.LstPath, this)),
      names_(new ListBoxView(form.LstVirName, this)),
      summary_(statusStrip(this, "LstVir", 2)) {
    place(hits_, "LstVir", pageOrigin());
    place(paths_, "LstPath", pageOrigin());
    place(names_, "LstVirName", pageOrigin());
    hits_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    hits_->listModel()->setToolTips(true);
    hits_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees the keys before the list does. Qt's item views answer the copy key
    // themselves, with the current item only, not the whole selection.
    hits_->installEventFilter(this);
    connect(hits_, &QWidget::customContextMenuRequested, this, &VirusPage::showMenu);
    summary_->setObjectName(QStringLiteral("hitSummary"));
}

void VirusPage::showSummary(const QStringList& forms, const QString& tip) {
    summary_->showForms(forms, tip);
}

QString VirusPage::copyText() { return tr("复制"); }
QString VirusPage::copyPathText() { return tr("复制路径"); }
QString VirusPage::openFolderText() { return tr("打开所在文件夹"); }
QString VirusPage::failuresText() { return tr("无法读取的项目…"); }
QString VirusPage::saveText() { return tr("保存结果…"); }

bool VirusPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == hits_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            emit copyRequested();
            return true;
        }
        // Handled here so that the menu opens at the current line, wherever the mouse is. The
        // centre of visualRect is in viewport coordinates, as showMenu expects. With no current
        // line, a point just inside the corner is used.
        if (key->key() == Qt::Key_Menu) {
            const QModelIndex current = hits_->currentIndex();
            showMenu(current.isValid() ? hits_->visualRect(current).center() : QPoint(2, 2));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VirusPage::showMenu(const QPoint& pos) {
    const QModelIndex index = hits_->indexAt(pos);
    if (index.isValid()) {
        // A line outside the selection becomes the selection; a line inside keeps it whole.
        if (!hits_->selectionModel()->isSelected(index))
            hits_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        hits_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    // The row is -1 below the last line. It goes out only with the open entry, which is disabled
    // in that case.
    const int row = index.row();
    QMenu menu(hits_);
    // Below the last line there is no line to copy or open: those entries stay, greyed.
    QAction* copy = menu.addAction(copyText());
    // The menu, and this shortcut with it, exists only during this call; at other times
    // eventFilter takes the copy key.
    copy->setShortcut(QKeySequence::Copy);
    QAction* copyPath = menu.addAction(copyPathText());
    QAction* open = menu.addAction(openFolderText());
    for (QAction* action : {copy, copyPath, open}) action->setEnabled(index.isValid());
    menu.addSeparator();
    QAction* failures = menu.addAction(failuresText());
    failures->setEnabled(!form_.failures.empty());
    QAction* save = menu.addAction(saveText());
    save->setShortcut(QKeySequence::Save);
    // Blocks until an entry is picked or the menu is dismissed, which gives null. The actions
    // belong to the menu on the stack, so the pointers compared below are valid until the return.
    QAction* chosen = menu.exec(hits_->viewport()->mapToGlobal(pos));
    if (!chosen) return;
    if (chosen == copy)
        emit copyRequested();
    else if (chosen == copyPath)
        emit copyPathRequested();
    else if (chosen == open)
        emit openFolderRequested(row);
    else if (chosen == failures)
        emit failuresRequested();
    else if (chosen == save)
        emit saveRequested();
}

// --- 可疑文件 ----------------------------------------------------------------------------------

SuspiciousPage::SuspiciousPage(Form1& form, QWidget* parent)
    : QWidget(parent), suspicious_(new ListBoxView(form.LstKY, this)) {
    place(suspicious_, "LstKY", pageOrigin());
}

}  // namespace skorvane::ui::views

/*
 * Keeps a lasting line in text_ and tip_ and lets a notice cover it for a while. showForms and
 * clearLine replace the lasting line and stop the timer; showNotice changes only what the label
 * shows, so the timeout can put the lasting line back. Wordings are chosen for the width and font
 * at the time of the call, so both should be set first.
 */
#include "ui/views/StatusLine.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>

namespace skorvane::ui::views {

namespace {

// Fewer characters of a path than this say nothing of it: the line leaves the path out.
constexpr int kLeastPathChars = 8;

}  // namespace

QString firstThatFits(const QFontMetrics& metrics, int room, const QStringList& forms) {
    for (const QString& form : forms)
        if (!form.isEmpty() && metrics.horizontalAdvance(form) <= room) return form;
    return forms.isEmpty() ? QString() : forms.back();
}

StatusLine::StatusLine(QWidget* parent) : QLabel(parent), noticeEnd_(new QTimer(this)) {
    // Left to itself, QLabel guesses the format, and a path that looks like markup would be
    // rendered as such.
    setTextFormat(Qt::PlainText);
    noticeEnd_->setSingleShot(true);
    connect(noticeEnd_, &QTimer::timeout, this, [this] { setLine(text_, tip_); });
}

int StatusLine::room() const { return contentsRect().width(); }

bool StatusLine::fits(const QString& text) const {
    return QFontMetrics(font()).horizontalAdvance(text) <= room();
}

void StatusLine::setLine(const QString& text, const QString& tip) {
    setText(text);
    setToolTip(tip);
}

void StatusLine::showForms(const QStringList& forms, const QString& tip) {
    noticeEnd_->stop();
    text_ = firstThatFits(QFontMetrics(font()), room(), forms);
    tip_ = tip;
    // When a shorter wording was taken and no tooltip given, the full one stays within reach
    // there.
    if (tip_.isEmpty() && !forms.isEmpty() && text_ != forms.front()) tip_ = forms.front();
    setLine(text_, tip_);
}

QString StatusLine::withPath(const QString& head, const QString& path, const QString& tail) const {
    const QFontMetrics metrics(font());
    const int left = room() - metrics.horizontalAdvance(head + tail);
    const QString shown = metrics.elidedText(path, Qt::ElideMiddle, std::max(left, 0));
    // A path shown whole passes however short it is, such as "/web". The count for a shortened one
    // includes the ellipsis.
    if (shown != path && shown.size() < kLeastPathChars) return {};
    return head + shown + tail;
}

void StatusLine::showNotice(const QStringList& forms, const QString& tip) {
    setLine(firstThatFits(QFontMetrics(font()), room(), forms), tip);
    // Starting a running timer begins its time anew, so a second notice gets its full stay.
    noticeEnd_->start(noticeTime);
}

void StatusLine::clearLine() {
    noticeEnd_->stop();
    text_.clear();
    tip_.clear();
    setLine({}, {});
}

void StatusLine::setClickable(bool on) {
    clickable_ = on;
    if (on)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The button may be released away from the line after a press on it; that is no click.
    if (clickable_ && event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
}

}  // namespace skorvane::ui::views

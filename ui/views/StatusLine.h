// The one-line status strips below the folder list and below the hits: a label that shows the
// first of several wordings that fits whole (figures are never cut), paths cut short in their
// middle, a notice for a few seconds, and a click for the window to answer.
#pragma once

#include <QLabel>
#include <QStringList>

class QTimer;

namespace skorvane::ui::views {

class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr);

    // The room the text has, in pixels.
    int room() const;
    // Whether `text` fits the line whole in its font.
    bool fits(const QString& text) const;

    // Shows the first of `forms` that fits whole, the last when none does; the tooltip is `tip`
    // (empty: the first form, when the form shown is shorter). Ends a notice.
    void showForms(const QStringList& forms, const QString& tip = {});
    // `head`, then `path` cut short in its middle to the room left, then `tail`; empty when
    // fewer than a few characters of the path would be left.
    QString withPath(const QString& head, const QString& path, const QString& tail) const;
    // Shows `forms` as showForms does, `tip` as tooltip, for noticeTime milliseconds; then what
    // it showed before.
    void showNotice(const QStringList& forms, const QString& tip);
    // Empties the line.
    void clearLine();

    // Whether a click does something: the pointer turns into a hand over the line.
    void setClickable(bool on);
    bool clickable() const { return clickable_; }

    // How long a notice stays.
    int noticeTime = 5000;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setLine(const QString& text, const QString& tip);

    QString text_, tip_;  // what the line shows when no notice is up
    QTimer* noticeEnd_;
    bool clickable_ = false;
};

// The first of `forms` that is not empty and whose width in `metrics` is at most `room`; the
// last when none is.
QString firstThatFits(const QFontMetrics& metrics, int room, const QStringList& forms);

}  // namespace skorvane::ui::views

// Layout units and text for the views: twips to pixels at 96 dpi, a control's rectangle in the
// window's client area, and the model's byte strings as display text.
#pragma once

#include <QFile>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

#include "ui/model/Layout.h"

namespace skorvane::ui::views {

constexpr int toPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

inline constexpr int kClientWidthPx = toPixels(kClientWidth);
inline constexpr int kClientHeightPx = toPixels(kClientHeight);
inline constexpr int kTabHeightPx = toPixels(kTabHeight);

// Where a control stands in the window's client area, in pixels.
inline QRect pixelRect(const ControlLayout& control) {
    return QRect(toPixels(control.left), toPixels(control.top), toPixels(control.width),
                 toPixels(control.height));
}

// A page's top left corner in the window's client area: just below the tab row.
inline QPoint pageOrigin() { return QPoint(0, kTabHeightPx); }

// Names `control` after the layout's control `name` and puts it at its place, given the top left
// corner of its parent in the window's client area. Hidden controls stay hidden whatever their
// parent shows.
inline void place(QWidget* control, std::string_view name, QPoint parentOrigin) {
    const ControlLayout& layout = layoutOf(name);
    control->setObjectName(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    control->setGeometry(pixelRect(layout).translated(-parentOrigin));
    if (!layout.shown) control->setVisible(false);
}

// A literal of the model (UTF-8).
inline QString literal(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Text the model holds as the system's bytes (report lines, names). Invalid sequences show as
// replacement characters.
inline QString displayText(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A file or folder path the model holds as the system's bytes.
inline QString pathText(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace skorvane::ui::views

/*
 * Builds the icon from XPM data compiled into the program, reading no file at run time.
 */
#include "ui/views/Icon.h"

#include <QPixmap>

namespace skorvane::ui::views {

namespace {
#include "ui/views/skorvane.xpm"
}  // namespace

QImage appIconImage() { return QImage(skorvane_xpm); }

QIcon appIcon() { return QIcon(QPixmap::fromImage(appIconImage())); }

}  // namespace skorvane::ui::views

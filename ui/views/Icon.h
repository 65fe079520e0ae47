// The program's icon: a small window with a magnifying glass over it (32 x 32, 16 colours).
#pragma once

#include <QIcon>
#include <QImage>

namespace skorvane::ui::views {

QImage appIconImage();
QIcon appIcon();

}  // namespace skorvane::ui::views

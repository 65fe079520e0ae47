// Fonts the window asks for by their usual names, with substitutes for systems that lack them.
#pragma once

#include <QFont>

namespace skorvane::ui::views {

// Maps the Song-style family the window asks for to the CJK Song-style fonts a Linux system
// has. Idempotent; the views call it before they build fonts.
void installFontSubstitutes();

// The read-me list's font: the layout's family and size, regular.
QFont readMeFont();

}  // namespace skorvane::ui::views

// Qt's own Chinese texts for what Qt draws itself: the buttons of message boxes, the save
// dialog's labels and buttons, the standard context menus of text fields.
#pragma once

namespace skorvane::ui::views {

// Loads Qt's Simplified Chinese translations from Qt's translations folder (Debian's
// qt6-translations-l10n) into the application, once, and makes Chinese (China) the default
// locale, whatever the system's. False when the translations are not installed: Qt's texts stay
// in English then.
bool installQtTranslations();

}  // namespace skorvane::ui::views

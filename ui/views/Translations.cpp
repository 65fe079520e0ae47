/*
 * Installs the translator at most once: a static pointer makes calls after a success return true
 * at once, while a failed call deletes its translator and leaves the next one free to try again.
 */
#include "ui/views/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace skorvane::ui::views {

bool installQtTranslations() {
    static QTranslator* installed = nullptr;
    if (installed) return true;
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    auto translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    // Reached only once the translator is installed, so a failure leaves the default locale alone.
    QLocale::setDefault(chinese);
    installed = translator;
    return true;
}

}  // namespace skorvane::ui::views

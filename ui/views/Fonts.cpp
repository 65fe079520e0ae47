#include "ui/views/Fonts.h"

#include <QStringList>

#include "ui/views/Pixels.h"

namespace skorvane::ui::views {

void installFontSubstitutes() {
    const QString song = literal(kReadMeFont);
    if (!QFont::substitutes(song).isEmpty()) return;
    // AR PL UMing comes with the set-up; the others are Song-style fonts other systems may have.
    QFont::insertSubstitutions(
        song, {QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
               QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Source Han Serif SC"),
               QStringLiteral("AR PL SungtiL GB")});
}

QFont readMeFont() {
    installFontSubstitutes();
    QFont font(literal(kReadMeFont), kReadMePointSize, QFont::Normal, false);
    return font;
}

}  // namespace skorvane::ui::views

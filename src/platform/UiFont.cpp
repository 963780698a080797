/*
 * Builds a font by value from families listed in order of preference.
 */
#include "UiFont.h"

#include <QStringList>

QFont JapaneseUiFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                      QStringLiteral("VL PGothic"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("TakaoPGothic")});
    // Pixels, unlike points, do not follow the screen's DPI; the size must be above zero.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

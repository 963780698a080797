#include "SaveNames.h"

#include "AppError.h"

namespace {

// Only "/" ends a folder part; a backslash and ":" are ordinary characters of a
// file name on the desktops the program runs on.
bool IsPathSeparator(QChar c) {
    return c == u'/';
}

} // namespace

TBaseExt SplitBaseExt(const QString& fileName) {
    // QString holds UTF-16 code units, and neither half of a surrogate pair
    // can equal "." or a separator, so a plain backwards scan is safe.
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        const QChar c = fileName.at(i);
        if (IsPathSeparator(c))
            break;
        if (c == u'.')
            return {fileName.left(i), fileName.mid(i)};
    }
    return {fileName, QString()};
}

std::array<QString, 4> DivideSuffixes(qint32 mode) {
    switch (mode) {
    case 0:
        return {QStringLiteral("_1-1-04"), QStringLiteral("_2-1-04"), QStringLiteral("_1-2-04"),
                QStringLiteral("_2-2-04")};
    case 1:
        return {QStringLiteral("_1"), QStringLiteral("_2"), QStringLiteral("_3"),
                QStringLiteral("_4")};
    case 2:
        return {QStringLiteral("_1"), QStringLiteral("_3"), QStringLiteral("_2"),
                QStringLiteral("_4")};
    default:
        throw AppError(QStringLiteral("ファイル名オプションが不正"));
    }
}

std::array<QString, 4> DividedFileNames(const QString& fileName, qint32 mode) {
    const std::array<QString, 4> suffixes = DivideSuffixes(mode);
    const TBaseExt parts = SplitBaseExt(fileName);
    std::array<QString, 4> names;
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = parts.Base + suffixes[i] + parts.Ext;
    return names;
}

std::array<TRect, 4> QuarterRects(int left, int top) {
    const int w = kQuarterWidth;
    const int h = kQuarterHeight;
    return {TRect::FromBounds(left, top, w, h), TRect::FromBounds(left + w, top, w, h),
            TRect::FromBounds(left, top + h, w, h), TRect::FromBounds(left + w, top + h, w, h)};
}

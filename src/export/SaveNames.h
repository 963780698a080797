// Geometry and names for the saved files.
#pragma once

#include "TRect.h"

#include <QString>
#include <QtGlobal>

#include <array>

// A path split so that Base + Ext gives it back. Ext is the extension with
// its leading full stop: from the last "." after the last path separator;
// empty when the file part has no ".".
struct TBaseExt {
    QString Base;
    QString Ext;
    friend bool operator==(const TBaseExt&, const TBaseExt&) = default;
};
[[nodiscard]] TBaseExt SplitBaseExt(const QString& fileName);

// The suffixes of the four quarters, in the order top-left, top-right,
// bottom-left, bottom-right, for a split naming mode: 0 names the quarters
// after the J-SH010 scheme (column, row, "-04"), 1 numbers them row by row,
// 2 column by column. Raises AppError("ファイル名オプションが不正") for a
// mode other than 0, 1 or 2.
[[nodiscard]] std::array<QString, 4> DivideSuffixes(qint32 mode);

// The four file names of a four-way save: Base + suffix + Ext per quarter, in
// quarter order. Raises like DivideSuffixes().
[[nodiscard]] std::array<QString, 4> DividedFileNames(const QString& fileName, qint32 mode);

// A four-way save cuts a 240 x 320 selection into quarters of this size.
inline constexpr int kQuarterWidth = 120;
inline constexpr int kQuarterHeight = 160;

// The quarters of a selection whose top-left pixel is (left, top), in the
// order top-left, top-right, bottom-left, bottom-right. Only the position is
// taken: the quarter size is fixed.
[[nodiscard]] std::array<TRect, 4> QuarterRects(int left, int top);

// The four-way save takes only a frame of exactly four quarters.
[[nodiscard]] constexpr bool FrameDivides(const TRect& frame) {
    return frame.Width() == 2 * kQuarterWidth && frame.Height() == 2 * kQuarterHeight;
}

// What Save writes: for a rectangle of the picture and a byte cap, the file
// at the highest quality that fits; and the four-way save's plan. Save, the
// four-way save and the live readout all go through these, so the readout
// shows what Save would write.
#pragma once

#include "JpegCodec.h"
#include "JpegQualitySearch.h"
#include "TRect.h"

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

struct TJpegExport {
    TQualityChoice Choice;          // Quality 0 when no quality fits
    std::vector<std::uint8_t> File; // the bytes Save writes; empty when none fits
};

// The file for a crop that CropPicture() cut, with the given kind of Huffman
// tables: one encoder for every attempt of SearchJpegQuality. Empty when
// *cancel became true before the answer was known. Raises what the encoder
// raises (an empty crop, no memory). Runs on any thread.
[[nodiscard]] std::optional<TJpegExport>
ExportCrop(const QImage& crop, qint64 cap, const std::atomic<bool>* cancel = nullptr,
           TJpegCoding coding = TJpegCoding::StandardTables);

// Save's whole step for `rect` of `picture` (white where the rectangle
// reaches outside it): the bytes to write, or the error
// "圧縮してもサイズが小さくなりませんので保存できません" when no quality fits.
[[nodiscard]] std::vector<std::uint8_t>
JpegToSave(const QImage& picture, const TRect& rect, qint64 cap,
           TJpegCoding coding = TJpegCoding::StandardTables);

// The four-way save's plan for a frame that divides (FrameDivides()): the
// four quarters and their file names from `fileName` and the naming `mode`,
// both in quarter order. Raises like DividedFileNames() for an unknown mode,
// before anything is written.
struct TDividedSave {
    std::array<TRect, 4> Rects;
    std::array<QString, 4> FileNames;
};
[[nodiscard]] TDividedSave DividedSavePlan(const TRect& frame, qint32 mode,
                                           const QString& fileName);

// The quality search Save, the four-way save and the live readout share: the
// highest quality from 100 down whose file is no larger than a byte cap.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <optional>

class JpegEncoder;

struct TQualityChoice {
    int Quality = 0;  // 1..100; 0 when no quality fits
    qint64 Bytes = 0; // the file's length at Quality; 0 when none fits
    friend bool operator==(const TQualityChoice&, const TQualityChoice&) = default;
};

// The reference: encodes at 100, 99, ... down to 1 and stops at the first
// size no larger than cap. On a fit the encoder's buffer holds that file.
[[nodiscard]] TQualityChoice SearchJpegQualityLinear(JpegEncoder& encoder, qint64 cap);

// The same answer as the linear search for every crop and cap, reached with
// fewer encodes. On a fit the encoder's buffer holds exactly the file the
// linear search would leave there. Empty when *cancel became true before the
// answer was known (checked between steps).
[[nodiscard]] std::optional<TQualityChoice>
SearchJpegQuality(JpegEncoder& encoder, qint64 cap, const std::atomic<bool>* cancel = nullptr);

// Save's form: the chosen quality, with the file in the encoder's buffer;
// raises "圧縮してもサイズが小さくなりませんので保存できません" when none fits.
[[nodiscard]] int FindJpegQualityForSave(JpegEncoder& encoder, qint64 cap);

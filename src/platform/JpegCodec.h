#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// libjpeg (6b interface, version 62) codec. Every fatal libjpeg error is
// raised as AppError("JPEG エラー #<message code>"); warnings are ignored.

struct JpegHeader {
    int Width = 0;
    int Height = 0;
};

// Limits that no real photo reaches (a 200-megapixel phone photo passes).
inline constexpr qint64 kMaxPicturePixels = 400'000'000;
inline constexpr int kMaxPictureSide = 40'000;
inline constexpr int kMaxProgressiveScans = 500;

// Reads the header from the whole file in memory. Empty data gives 0 x 0
// without calling libjpeg. A header that declares a picture beyond the limits
// above raises an AppError before anything large is allocated.
[[nodiscard]] JpegHeader JpegReadHeader(const QByteArray& data);

// Decodes the whole file at full size into `target`, which the caller has
// made with the header's size (Format_RGB32, white). Rows are written
// straight into the image; a damaged file leaves what was decoded.
// Floating-point IDCT, block smoothing on; grey, RGB, YCbCr, CMYK and YCCK
// pictures are drawn as RGB.
void JpegDecodeInto(const QByteArray& data, QImage& target);

// One compression job over a fixed crop: the crop is converted to R, G, B
// rows once; every Encode() call is one complete libjpeg compression into a
// buffer reused by all calls.
class JpegEncoder {
public:
    explicit JpegEncoder(const QImage& crop);

    // Encodes at quality q (1..100); returns the encoded size in bytes.
    qint64 Encode(int quality);
    // The bytes of the last Encode().
    [[nodiscard]] const std::vector<std::uint8_t>& Buffer() const { return FBuffer; }
    [[nodiscard]] int Width() const { return FWidth; }
    [[nodiscard]] int Height() const { return FHeight; }

private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<std::uint8_t> FRgb;
    std::vector<std::uint8_t> FBuffer;
};

// The quality search: calls encodeAt(100), encodeAt(99), ... and returns the
// first quality whose size is no larger than cap (equal fits); at most 100
// calls. Raises "圧縮してもサイズが小さくなりませんので保存できません" when none fits.
[[nodiscard]] int FindJpegQuality(qint64 cap, const std::function<qint64(int quality)>& encodeAt);

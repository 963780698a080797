#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

// libjpeg (6b interface, version 62) codec. Every fatal libjpeg error is
// raised as AppError("JPEG エラー #<message code>"), except the library
// running out of memory, which raises std::bad_alloc as the codec's own
// allocations do; warnings are ignored.

struct JpegHeader {
    int Width = 0;
    int Height = 0;
};

// Limits that no real photo reaches (a 200-megapixel phone photo passes).
// Twice the largest phone photo; its 32-bit bitmap alone is then 1.6 GB.
inline constexpr qint64 kMaxPicturePixels = 400'000'000;
// Memory follows the pixel count, so a side costs nothing by itself: long
// phone panoramas pass up to the largest side the JPEG library accepts.
inline constexpr int kMaxPictureSide = 65'500;
// Real encoders write about 10 scans; each scan is a pass over the whole
// coefficient buffer, so thousands of tiny scans would take minutes.
inline constexpr int kMaxProgressiveScans = 500;
// libjpeg's own working memory. Only progressive and multi-scan files hold
// the whole picture's coefficients (2 bytes a sample): a 200-megapixel
// progressive photo without chroma subsampling needs 1.2 GB.
inline constexpr qint64 kMaxDecoderMemory = 1'536LL * 1024 * 1024;

// The limits one decode runs under; the defaults are the constants above.
struct JpegLimits {
    qint64 MaxPixels = kMaxPicturePixels;
    int MaxSide = kMaxPictureSide;
    int MaxScans = kMaxProgressiveScans;
    qint64 MaxMemory = kMaxDecoderMemory; // 0: libjpeg's own default, no cap
};

// The messages of the codec's own refusals.
[[nodiscard]] QString JpegErrorMessage(int messageCode);          // "JPEG エラー #<code>"
[[nodiscard]] QString JpegTooLargeMessage(int width, int height); // beyond pixels or side
[[nodiscard]] QString JpegTooManyScansMessage(int maxScans);
[[nodiscard]] QString JpegTooMuchMemoryMessage();
[[nodiscard]] QString PictureAllocationMessage(int width, int height);

// A white Format_RGB32 bitmap of the given size, the decoder's target. 0 x 0
// (an empty file) gives a null image. Raises PictureAllocationMessage when
// the bitmap cannot be allocated.
[[nodiscard]] QImage NewWhitePicture(int width, int height);

// Reads the header from the whole file in memory. Empty data gives 0 x 0
// without calling libjpeg. A header that declares a picture beyond the limits
// above raises an AppError before anything large is allocated.
[[nodiscard]] JpegHeader JpegReadHeader(const QByteArray& data);
[[nodiscard]] JpegHeader JpegReadHeader(const QByteArray& data, const JpegLimits& limits);

// Decodes the whole file at full size into `target`, which the caller has
// made with the header's size (Format_RGB32, white). Rows are written
// straight into the image; a damaged file leaves what was decoded.
// Floating-point IDCT, block smoothing on; grey, RGB, YCbCr, CMYK and YCCK
// pictures are drawn as RGB.
// Empty data raises "JPEG エラー #42". The header is checked against the
// limits again; a scan count or working memory beyond them stops the decode.
// When decoding fails, `target` is white again, as if nothing was decoded.
// A target of another size or format than the header's raises an AppError.
void JpegDecodeInto(const QByteArray& data, QImage& target);
void JpegDecodeInto(const QByteArray& data, QImage& target, const JpegLimits& limits);

// --- decoding at a smaller scale, for thumbnails ---------------------------
// libjpeg's 6b interface decodes at 1/1, 1/2, 1/4 and 1/8, doing the
// reduction inside the inverse DCT, so a thumbnail of a large picture costs
// a fraction of the full decode's time and only the scaled rows' memory.

// The size libjpeg gives at 1/scaleDenom: each side rounded up.
[[nodiscard]] QSize JpegScaledSize(QSize picture, int scaleDenom);
// The picture fitted into the box with its aspect ratio, never enlarged;
// each side at least 1. Empty for an empty picture or box.
[[nodiscard]] QSize JpegFittedSize(QSize picture, QSize box);
// The smallest scale 1/denom (denom 1, 2, 4 or 8, at most maxScaleDenom)
// whose output is still at least JpegFittedSize(picture, box) on both sides,
// so that making the thumbnail only ever reduces.
[[nodiscard]] int JpegScaleDenomFor(QSize picture, QSize box, int maxScaleDenom);

// Raised when the caller's cancel flag stops a decode.
struct JpegDecodeCancelled {};

// Decodes the whole file at JpegScaleDenomFor(picture, targetBox,
// maxScaleDenom) into a new Format_RGB32 bitmap of JpegScaledSize(); the
// caller scales it the rest of the way. Settings, errors and limits are
// JpegDecodeInto's: the pixel and side limits hold for the picture's full
// size, the scan limit and the working-memory cap as they are (memory then
// follows the scaled size, except for the coefficients a progressive file
// keeps at full size). When `cancel` is given and becomes true, the decode
// stops at libjpeg's next progress step and raises JpegDecodeCancelled.
[[nodiscard]] QImage JpegDecodeScaled(const QByteArray& data, int maxScaleDenom, QSize targetBox,
                                      const JpegLimits& limits = {},
                                      const std::atomic<bool>* cancel = nullptr);

// The Huffman tables a file is coded with. Either way the file is a
// baseline one (SOF0, one interleaved scan, YCbCr 4:2:0, float DCT, the
// standard quantization tables scaled to the quality): the standard tables,
// or tables libjpeg makes for the file from its own symbol counts
// (optimize_coding), which codes the same picture in fewer bytes.
enum class TJpegCoding { StandardTables, OptimizedTables };

// One compression job over a fixed crop: the crop is converted to R, G, B
// rows once; every Encode() call is one complete libjpeg compression into a
// buffer reused by all calls.
class JpegEncoder {
public:
    explicit JpegEncoder(const QImage& crop, TJpegCoding coding = TJpegCoding::StandardTables);

    // Encodes at quality q (1..100); returns the encoded size in bytes.
    qint64 Encode(int quality);
    // The bytes of the last Encode().
    [[nodiscard]] const std::vector<std::uint8_t>& Buffer() const { return FBuffer; }
    // Hands the bytes of the last Encode() over; the next Encode() grows a
    // new buffer.
    [[nodiscard]] std::vector<std::uint8_t> TakeBuffer() {
        std::vector<std::uint8_t> bytes;
        bytes.swap(FBuffer);
        return bytes;
    }
    [[nodiscard]] int Width() const { return FWidth; }
    [[nodiscard]] int Height() const { return FHeight; }
    [[nodiscard]] TJpegCoding Coding() const { return FCoding; }

private:
    int FWidth = 0;
    int FHeight = 0;
    TJpegCoding FCoding = TJpegCoding::StandardTables;
    QImage FRgb; // the crop as R, G, B bytes (Format_RGB888)
    std::vector<std::uint8_t> FBuffer;
};

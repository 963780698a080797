#pragma once

// Pictures on the clipboard.
//
// The clipboard's owner may be another program that answers slowly or not at
// all; on X11 each question to an owner that does not answer blocks the
// window for Qt's five-second time-out. QMimeData::hasImage() then asks for
// the list of types once for each image type Qt can read (an unanswered list
// is not kept), so these functions ask for the list once, look for a picture
// in it, and fetch only the one type they take the picture from.

#include "JpegCodec.h"

#include <QImage>
#include <QString>
#include <QStringList>

class QMimeData;

// QImageReader's allocation limit in megabytes that lets every picture of up
// to `maxPixels` be decoded whatever its depth: Qt counts a pixel at the
// depth of the bitmap its reader fills, 8 bytes for a 16-bit PNG and up to 16
// for floating-point pictures. The program's own pixel limit, checked from
// the header first, is what refuses a picture; this only keeps Qt from
// refusing one that passed it. Qt's default (128 MB) stops at about 33
// megapixels.
inline constexpr int kWidestPixelBytes = 16;
[[nodiscard]] constexpr int PictureReaderLimitMB(qint64 maxPixels) {
    return static_cast<int>((maxPixels * kWidestPixelBytes + (1 << 20) - 1) >> 20);
}
inline constexpr int kPictureReaderLimitMB = PictureReaderLimitMB(kMaxPicturePixels);

// The message of a clipboard that offers no picture this program can take.
[[nodiscard]] QString UnsupportedClipboardMessage();

// Qt's type for a picture held as an image object in this process.
[[nodiscard]] QString QtImageMimeType();

// The type a picture is taken from, out of the data's list of types: the
// first image type Qt can read, PNG before the others, as Qt itself ranks
// them; else Qt's image object type; empty when the list offers no picture.
[[nodiscard]] QString ImageMimeType(const QStringList& formats);

// Whether the data offers a picture. Asks for its list of types once and
// for nothing else. Null data offers none.
[[nodiscard]] bool OffersImage(const QMimeData* data);
// The same for the application clipboard's current data.
[[nodiscard]] bool ClipboardOffersImage();

// Decodes encoded picture bytes (PNG, BMP, GIF, ...), the format found from
// their content as Qt does for clipboard pictures. The size is checked from
// the header first, so a small file that declares a huge picture allocates
// nothing: over `maxPixels` raises JpegTooLargeMessage. Returns a null image
// when the bytes cannot be decoded.
[[nodiscard]] QImage DecodePictureBytes(QByteArray bytes, qint64 maxPixels = kMaxPicturePixels);

// Raises JpegTooLargeMessage when `bytes`, the first part of an encoded
// picture, already show a header beyond `maxPixels`; true once the header was
// read (a later part changes nothing), false while it is not complete.
bool CheckPictureHeader(const QByteArray& bytes, qint64 maxPixels = kMaxPicturePixels);

// The clipboard's picture from its encoded bytes: DecodePictureBytes, and
// "未対応のクリップボード データです" for bytes that do not decode. Readers
// that cannot tell the size before decoding are held to the same bound
// afterwards.
[[nodiscard]] QImage PictureFromBytes(QByteArray bytes, qint64 maxPixels = kMaxPicturePixels);

// A picture the view can show and the save code can crop: 32-bit, opaque.
// Transparent parts are laid on white. Null when the bitmap cannot be had.
[[nodiscard]] QImage OpaqueRgb32(const QImage& source);

// The picture the data offers, fetched in the one type ImageMimeType()
// chooses. A picture whose header declares more than kMaxPicturePixels
// raises JpegTooLargeMessage before it is decoded; data that offers no
// picture, or one that cannot be decoded, raises
// "未対応のクリップボード データです".
[[nodiscard]] QImage ReadImage(const QMimeData* data);
// The same for the application clipboard's current data.
[[nodiscard]] QImage ReadClipboardImage();

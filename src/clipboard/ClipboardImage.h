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

// QImageReader's allocation limit in megabytes that lets every picture within
// the program's own pixel limit be decoded as a 32-bit bitmap. Qt's default
// (128 MB) stops at about 33 megapixels.
inline constexpr int kPictureReaderLimitMB =
    static_cast<int>((kMaxPicturePixels * 4 + (1 << 20) - 1) >> 20);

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
// nothing: over kMaxPicturePixels raises JpegTooLargeMessage. Returns a null
// image when the bytes cannot be decoded.
[[nodiscard]] QImage DecodePictureBytes(QByteArray bytes);

// The picture the data offers, fetched in the one type ImageMimeType()
// chooses. A picture whose header declares more than kMaxPicturePixels
// raises JpegTooLargeMessage before it is decoded; data that offers no
// picture, or one that cannot be decoded, raises
// "未対応のクリップボード データです".
[[nodiscard]] QImage ReadImage(const QMimeData* data);
// The same for the application clipboard's current data.
[[nodiscard]] QImage ReadClipboardImage();

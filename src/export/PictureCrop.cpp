#include "PictureCrop.h"

#include "AppError.h"
#include "JpegCodec.h"

#include <QRgb>

#include <algorithm>

QImage CropPicture(const QImage& picture, const TRect& rect) {
    if (rect.IsEmpty())
        return {};
    QImage crop(rect.Width(), rect.Height(), QImage::Format_RGB32);
    if (crop.isNull()) // Qt reports a failed allocation only this way
        throw AppError(PictureAllocationMessage(rect.Width(), rect.Height()));
    crop.fill(Qt::white);

    const TRect inside{std::max(rect.Left, 0), std::max(rect.Top, 0),
                       std::min(rect.Right, picture.width()),
                       std::min(rect.Bottom, picture.height())};
    if (picture.isNull() || inside.IsEmpty())
        return crop;

    // Straight 32-bit pixels are copied word by word with the alpha byte set,
    // which is what a plain pixel copy does with a picture that has one; other
    // formats are converted first.
    const QImage* source = &picture;
    int sx = inside.Left;
    int sy = inside.Top;
    QImage converted;
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32) {
        converted = picture.copy(inside.ToQRect()).convertToFormat(QImage::Format_RGB32);
        source = &converted;
        sx = 0;
        sy = 0;
    }
    for (int y = 0; y < inside.Height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source->constScanLine(sy + y)) + sx;
        auto* to = reinterpret_cast<QRgb*>(crop.scanLine(inside.Top - rect.Top + y)) +
                   (inside.Left - rect.Left);
        for (int x = 0; x < inside.Width(); ++x)
            to[x] = from[x] | 0xff000000u;
    }
    return crop;
}

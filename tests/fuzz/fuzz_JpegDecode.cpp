// libFuzzer target: a file opened as the program opens it (the header under
// the program's limits, a white bitmap of its size, the decode into it), then
// decoded again at a reduced scale as the open dialog's preview decodes it.
// Besides the sanitizers' findings it aborts when the codec breaks a promise
// of JpegCodec.h.

#include "AppError.h"
#include "JpegCodec.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The bitmap of an accepted header is allocated for real, so the fuzzer's
// memory limit caps what is decoded, as libjpeg-turbo's own fuzzers cap it.
// The header check itself runs for every size.
constexpr qint64 kMaxFuzzedPixels = qint64(1) << 20;

// The scaled decode's box and its smallest scale, as in the open dialog.
constexpr QSize kPreviewBox(160, 160);
constexpr int kPreviewMaxDenom = 8;

[[noreturn]] void Broken(const char* promise) {
    std::fprintf(stderr, "JPEG codec: %s\n", promise);
    std::abort();
}

bool AllWhite(const QImage& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (row[x] != qRgb(255, 255, 255))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray file =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    JpegHeader header;
    try {
        header = JpegReadHeader(file);
    } catch (const AppError&) {
        return 0; // refused: the program shows the box and stays empty
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (header.Width < 0 || header.Height < 0 || header.Width > kMaxPictureSide ||
        header.Height > kMaxPictureSide || qint64(header.Width) * header.Height > kMaxPicturePixels)
        Broken("a header beyond the limits was accepted");
    if (qint64(header.Width) * header.Height > kMaxFuzzedPixels)
        return 0;

    QImage picture;
    try {
        picture = NewWhitePicture(header.Width, header.Height);
    } catch (const AppError&) {
        return 0;
    }
    const QSize made = picture.size();
    try {
        JpegDecodeInto(file, picture);
    } catch (const AppError&) {
        if (!AllWhite(picture))
            Broken("a failed decode left pixels in the target");
    } catch (const std::bad_alloc&) {
        if (!AllWhite(picture))
            Broken("a decode out of memory left pixels in the target");
    }
    if (picture.size() != made || (!picture.isNull() && picture.format() != QImage::Format_RGB32))
        Broken("the decode replaced its target");

    if (made.isEmpty())
        return 0;
    QImage scaled;
    try {
        scaled = JpegDecodeScaled(file, kPreviewMaxDenom, kPreviewBox);
    } catch (const AppError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const QSize expected =
        JpegScaledSize(made, JpegScaleDenomFor(made, kPreviewBox, kPreviewMaxDenom));
    if (scaled.size() != expected || scaled.format() != QImage::Format_RGB32)
        Broken("a scaled decode gave a bitmap of another size or format");
    return 0;
}

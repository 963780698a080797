#include "ClipboardImage.h"

#include "AppError.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QList>
#include <QMimeData>

namespace {

// Qt's type for a picture held as an image object (set with setImageData).
constexpr QLatin1StringView kQtImageMimeType{"application/x-qt-image"};

// "image/" and each format Qt can read, PNG first: the types Qt itself
// counts as a picture on the clipboard.
const QStringList& ReadableImageTypes() {
    static const QStringList types = [] {
        QStringList list;
        const QList<QByteArray> formats = QImageReader::supportedImageFormats();
        for (const QByteArray& format : formats)
            list << QStringLiteral("image/") + QString::fromLatin1(format).toLower();
        const qsizetype png = list.indexOf(QStringLiteral("image/png"));
        if (png > 0)
            list.move(png, 0);
        return list;
    }();
    return types;
}

[[noreturn]] void RaiseUnsupported() {
    throw AppError(QStringLiteral("未対応のクリップボード データです"));
}

void CheckPictureSize(QSize size) {
    if (qint64(size.width()) * size.height() > kMaxPicturePixels)
        throw AppError(JpegTooLargeMessage(size.width(), size.height()));
}

} // namespace

QImage DecodePictureBytes(QByteArray bytes) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (declared.isValid())
        CheckPictureSize(declared);
    return reader.read();
}

QString ImageMimeType(const QStringList& formats) {
    for (const QString& type : ReadableImageTypes())
        if (formats.contains(type))
            return type;
    if (formats.contains(kQtImageMimeType))
        return kQtImageMimeType;
    return {};
}

bool OffersImage(const QMimeData* data) {
    return data != nullptr && !ImageMimeType(data->formats()).isEmpty();
}

bool ClipboardOffersImage() {
    return OffersImage(QGuiApplication::clipboard()->mimeData());
}

QImage ReadImage(const QMimeData* data) {
    if (data == nullptr)
        RaiseUnsupported();
    const QString type = ImageMimeType(data->formats());
    if (type.isEmpty())
        RaiseUnsupported();
    // Qt's image object type only when no image type of its own is listed
    // (it is how this process holds a picture); any other type is fetched
    // once as bytes. Nothing else is asked for when that fails: with an
    // owner that does not answer, each further type would cost another wait.
    const QImage image = type == kQtImageMimeType ? qvariant_cast<QImage>(data->imageData())
                                                  : DecodePictureBytes(data->data(type));
    if (image.isNull())
        RaiseUnsupported();
    // Readers that cannot tell the size before decoding are held to the same
    // bound afterwards.
    CheckPictureSize(image.size());
    return image;
}

QImage ReadClipboardImage() {
    return ReadImage(QGuiApplication::clipboard()->mimeData());
}

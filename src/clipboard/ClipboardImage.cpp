#include "ClipboardImage.h"

#include "AppError.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QList>
#include <QMimeData>
#include <QPainter>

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
    throw AppError(UnsupportedClipboardMessage());
}

void CheckPictureSize(QSize size, qint64 maxPixels) {
    if (qint64(size.width()) * size.height() > maxPixels)
        throw AppError(JpegTooLargeMessage(size.width(), size.height()));
}

// The picture of an image object, held to the same bound as decoded bytes.
QImage CheckedPicture(const QImage& image, qint64 maxPixels) {
    if (image.isNull())
        RaiseUnsupported();
    CheckPictureSize(image.size(), maxPixels);
    return image;
}

} // namespace

QString UnsupportedClipboardMessage() {
    return QStringLiteral("未対応のクリップボード データです");
}

QString QtImageMimeType() {
    return kQtImageMimeType;
}

QImage DecodePictureBytes(QByteArray bytes, qint64 maxPixels) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (declared.isValid())
        CheckPictureSize(declared, maxPixels);
    return reader.read();
}

bool CheckPictureHeader(const QByteArray& bytes, qint64 maxPixels) {
    QByteArray head = bytes; // shared, not copied
    QBuffer buffer(&head);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (!declared.isValid())
        return false;
    CheckPictureSize(declared, maxPixels);
    return true;
}

QImage PictureFromBytes(QByteArray bytes, qint64 maxPixels) {
    return CheckedPicture(DecodePictureBytes(std::move(bytes), maxPixels), maxPixels);
}

QImage OpaqueRgb32(const QImage& source) {
    if (!source.hasAlphaChannel())
        return source.convertToFormat(QImage::Format_RGB32);
    QImage out(source.size(), QImage::Format_RGB32);
    if (out.isNull())
        return out;
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, source);
    return out;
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
    return type == kQtImageMimeType
               ? CheckedPicture(qvariant_cast<QImage>(data->imageData()), kMaxPicturePixels)
               : PictureFromBytes(data->data(type));
}

QImage ReadClipboardImage() {
    return ReadImage(QGuiApplication::clipboard()->mimeData());
}

// Files and pictures dropped on the main window. A JPEG file opens as the
// Open command opens it, a file of another picture format and picture data
// without a file are taken as Paste takes the clipboard's picture; a drag
// whose types show that it brings neither is refused while it is over the
// window.

#include "uMain.h"

#include "AppError.h"
#include "ClipboardImage.h"
#include "ErrorGuard.h"
#include "FileIO.h"
#include "JpegCodec.h"

#include <QByteArray>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QMimeData>
#include <QScopeGuard>
#include <QString>
#include <QUrl>

#include <utility>

namespace {

// What a drag brings, as far as its list of types and the file system tell
// without reading anything: the dragging program waits for every answer.
struct TDropped {
    QString File;        // a regular file that can be read
    QString PictureType; // else the type picture data is taken from
    [[nodiscard]] bool Usable() const { return !File.isEmpty() || !PictureType.isEmpty(); }
};

// Of several files the first is taken. A first entry that is no local file
// (a web address), or one that is no readable regular file (a folder, a
// device, a file gone), opens nothing, but picture data beside it is taken.
TDropped WhatIsDropped(const QMimeData* data) {
    TDropped dropped;
    if (data == nullptr)
        return dropped;
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        if (!urls.isEmpty() && urls.constFirst().isLocalFile()) {
            const QString path = urls.constFirst().toLocalFile();
            const QFileInfo info(path);
            if (info.isFile() && info.isReadable())
                dropped.File = path;
        }
    }
    if (dropped.File.isEmpty())
        dropped.PictureType = ImageMimeType(data->formats());
    return dropped;
}

// Only as a copy: a source told that its data was moved may delete it, and
// a file manager would remove the dropped file.
bool AcceptAsCopy(QDropEvent* event, const TDropped& dropped) {
    if (!(event->possibleActions() & Qt::CopyAction) || !dropped.Usable()) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// A JPEG by its content, whatever the file's name: the start-of-image marker.
bool IsJpeg(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xD8");
}

// A dropped picture is held to the pixel bound of opened ones, also where
// its format tells the size only by decoding.
void CheckPixels(const QImage& image) {
    if (qint64(image.width()) * image.height() > kMaxPicturePixels)
        throw AppError(JpegTooLargeMessage(image.width(), image.height()));
}

// Decodes dropped picture bytes, or raises `failure`.
QImage DecodeDropped(QByteArray bytes, const QString& failure) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    const QImage image = DecodePictureBytes(std::move(bytes));
    if (image.isNull())
        throw AppError(failure);
    CheckPixels(image);
    return image;
}

} // namespace

void TfMain::dragEnterEvent(QDragEnterEvent* event) {
    AcceptAsCopy(event, WhatIsDropped(event->mimeData()));
}

void TfMain::dragMoveEvent(QDragMoveEvent* event) {
    AcceptAsCopy(event, WhatIsDropped(event->mimeData()));
}

void TfMain::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    const TDropped dropped = WhatIsDropped(data);
    if (!AcceptAsCopy(event, dropped))
        return;
    // The command runs once the drop has ended, so that neither its decoding
    // nor its boxes hold the dragging program waiting for the drop's answer.
    if (!dropped.File.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, file = dropped.File] { Guard([&] { DropFile(file); }); },
            Qt::QueuedConnection);
        return;
    }
    // The data lives only as long as the drop, so its bytes are taken now
    // (an image object of this process is a picture already).
    QImage image;
    QByteArray bytes;
    if (dropped.PictureType == QtImageMimeType())
        image = qvariant_cast<QImage>(data->imageData());
    else
        bytes = data->data(dropped.PictureType);
    QMetaObject::invokeMethod(
        this,
        [this, image = std::move(image), bytes = std::move(bytes)]() mutable {
            Guard([&] { DropPicture(std::move(image), std::move(bytes)); });
        },
        Qt::QueuedConnection);
}

// The file is read and, unless it is a JPEG, decoded while the current
// picture stays: one that cannot be read or is no picture gets the box Open
// would show for it and leaves the window as it was. A JPEG takes Open's
// steps exactly, from the empty state.
void TfMain::DropFile(const QString& fileName) {
    QByteArray bytes = ReadWholeFile(fileName);
    if (IsJpeg(bytes)) {
        bytes.clear();
        OpenPicture(fileName);
        return;
    }
    const QString failure = JpegErrorMessage(bytes.isEmpty() ? 42 : 53);
    const QImage image = DecodeDropped(std::move(bytes), failure);
    ClearImage();
    PastePicture(image, fileName);
}

// Picture data likewise: decoded before Paste's steps begin, so data that is
// no picture costs nothing but its box.
void TfMain::DropPicture(QImage image, QByteArray bytes) {
    if (image.isNull())
        image = DecodeDropped(std::move(bytes), UnsupportedClipboardMessage());
    else
        CheckPixels(image);
    ClearImage();
    PastePicture(image);
}

// Files and pictures dropped on the main window. A local file opens as the
// Open command opens it, picture data without one is taken as Paste takes the
// clipboard's picture; anything else is refused while it is dragged over.

#include "uMain.h"

#include "ClipboardImage.h"
#include "ErrorGuard.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <exception>
#include <utility>

namespace {

// What a drag brings. Of several files the first is opened; a first entry
// that is no local file (a web address) opens nothing, but picture data
// beside it is still taken.
struct TDropped {
    QString File;
    bool Picture = false;
    [[nodiscard]] bool Usable() const { return !File.isEmpty() || Picture; }
};

TDropped WhatIsDropped(const QMimeData* data) {
    TDropped dropped;
    if (data == nullptr)
        return dropped;
    const QList<QUrl> urls = data->urls();
    if (!urls.isEmpty() && urls.constFirst().isLocalFile())
        dropped.File = urls.constFirst().toLocalFile();
    if (dropped.File.isEmpty())
        dropped.Picture = OffersImage(data);
    return dropped;
}

// Only as a copy: a source told that its data was moved may delete it, and
// a file manager would remove the dropped file.
bool AcceptAsCopy(QDropEvent* event) {
    if (!(event->possibleActions() & Qt::CopyAction) ||
        !WhatIsDropped(event->mimeData()).Usable()) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void TfMain::dragEnterEvent(QDragEnterEvent* event) {
    AcceptAsCopy(event);
}

void TfMain::dragMoveEvent(QDragMoveEvent* event) {
    AcceptAsCopy(event);
}

void TfMain::dropEvent(QDropEvent* event) {
    if (!AcceptAsCopy(event))
        return;
    // The data lives only as long as the drop, so it is taken now; the
    // command runs once the drop has ended, so that its boxes do not hold
    // the dragging program waiting for the drop's answer.
    const TDropped dropped = WhatIsDropped(event->mimeData());
    QImage picture;
    std::exception_ptr readError;
    if (dropped.File.isEmpty()) {
        try {
            picture = ReadImage(event->mimeData());
        } catch (...) {
            readError = std::current_exception();
        }
    }
    QMetaObject::invokeMethod(
        this,
        [this, file = dropped.File, picture = std::move(picture), readError] {
            Guard([&] {
                if (!file.isEmpty()) {
                    OpenPicture(file);
                    return;
                }
                // Paste's steps: the empty state first, then the picture or
                // the reason there is none.
                ClearImage();
                if (readError)
                    std::rethrow_exception(readError);
                PastePicture(picture);
            });
        },
        Qt::QueuedConnection);
}

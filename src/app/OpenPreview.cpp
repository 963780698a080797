#include "OpenPreview.h"

#include "JpegCodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Pictures the preview decodes in full to make its thumbnail; larger ones
// show their size only, so moving through a folder of huge photos stays quick
// and cheap.
constexpr qint64 kPreviewMaxFileBytes = 64 * 1024 * 1024;
constexpr qint64 kPreviewMaxPixels = 25'000'000;
constexpr qint64 kPreviewHeaderBytes = 1024 * 1024;
constexpr int kPreviewBox = 160;

// The thumbnail and the pixel size of the selected file, nothing for a file
// it cannot read.
class TPreviewPane : public QWidget {
public:
    explicit TPreviewPane(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("pnlPreview"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 0, 0, 0);
        FImage = new QLabel(this);
        FImage->setObjectName(QStringLiteral("imgPreview"));
        FImage->setFixedSize(kPreviewBox, kPreviewBox);
        FImage->setAlignment(Qt::AlignCenter);
        FImage->setFrameShape(QFrame::StyledPanel);
        FSize = new QLabel(this);
        FSize->setObjectName(QStringLiteral("lblPreviewSize"));
        FSize->setAlignment(Qt::AlignCenter);
        layout->addWidget(FImage);
        layout->addWidget(FSize);
        layout->addStretch(1);
    }

    void ShowFile(const QString& path) {
        const TPicturePreview preview = MakePicturePreview(path, QSize(kPreviewBox, kPreviewBox));
        if (preview.IsEmpty()) {
            FImage->clear();
            FSize->clear();
            return;
        }
        FImage->setPixmap(QPixmap::fromImage(preview.Thumbnail));
        FSize->setText(QStringLiteral("%1 x %2")
                           .arg(preview.PictureSize.width())
                           .arg(preview.PictureSize.height()));
    }

private:
    QLabel* FImage = nullptr;
    QLabel* FSize = nullptr;
};

} // namespace

TPicturePreview MakePicturePreview(const QString& path, QSize box) {
    // The preview runs while the user moves through a folder: it must stay
    // silent and never hold more than one moderate picture in memory.
    try {
        const QFileInfo info(path);
        if (!info.isFile() || info.size() <= 0)
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Every JPEG file opens with the start-of-image marker; any other file
        // is passed over after two bytes, however large it is.
        QByteArray data = file.read(2);
        if (data != QByteArrayView("\xFF\xD8", 2))
            return {};
        // The header stands before the image data, behind at most a few
        // metadata blocks: the first megabyte gives the size, and the rest is
        // read only for a picture that is to be decoded.
        data += file.read(kPreviewHeaderBytes - data.size());
        const JpegHeader header = JpegReadHeader(data);
        if (header.Width <= 0 || header.Height <= 0)
            return {};
        TPicturePreview result;
        result.PictureSize = QSize(header.Width, header.Height);
        if (info.size() > kPreviewMaxFileBytes ||
            qint64(header.Width) * header.Height > kPreviewMaxPixels)
            return result;
        data += file.readAll();
        QImage picture = NewWhitePicture(header.Width, header.Height);
        JpegDecodeInto(data, picture);
        if (picture.width() > box.width() || picture.height() > box.height())
            result.Thumbnail = picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        else
            result.Thumbnail = picture;
        return result;
    } catch (...) {
        return {};
    }
}

void AddPicturePreview(QFileDialog* dialog) {
    auto* preview = new TPreviewPane(dialog);
    // Qt's own dialog lays its parts out in a grid: the pane takes a new
    // column to the right of all rows.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(dialog, &QFileDialog::currentChanged, preview,
                     [preview](const QString& path) { preview->ShowFile(path); });
}

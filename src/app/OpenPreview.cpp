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
#include <QMetaObject>
#include <QPixmap>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <utility>

namespace {

// Files larger than this show their size only: the whole file is read into
// memory for the decode.
constexpr qint64 kPreviewMaxFileBytes = 64 * 1024 * 1024;
constexpr qint64 kPreviewHeaderBytes = 1024 * 1024;
constexpr qint64 kPreviewReadChunk = 4 * 1024 * 1024;
constexpr int kPreviewBox = 160;

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// The thumbnail and the pixel size of the selected file, nothing for a file
// it cannot read. Each selection starts one job on the pane's own thread;
// a newer selection cancels the job before it, and only the newest job's
// result is shown.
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
        // One job at a time: cancelled jobs end at once, and at most one
        // picture's file and thumbnail are in memory.
        FPool = new QThreadPool(this);
        FPool->setObjectName(QStringLiteral("previewPool"));
        FPool->setMaxThreadCount(1);
    }

    // A job posts its result to the pane; it must be over before the pane
    // goes. The cancel makes that quick.
    ~TPreviewPane() override {
        if (FCancel)
            FCancel->store(true);
        FPool->waitForDone();
    }

    void ShowFile(const QString& path) {
        if (FCancel)
            FCancel->store(true);
        const quint64 job = ++FJob;
        FImage->clear();
        FSize->clear();
        if (path.isEmpty()) {
            FCancel.reset();
            return;
        }
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        FCancel = cancel;
        const QSize box(kPreviewBox, kPreviewBox);
        // The job holds copies only and reaches the pane through a queued
        // call, which runs on the pane's thread.
        FPool->start([this, path, box, cancel, job] {
            TPicturePreview preview = MakePicturePreview(path, box, cancel.get());
            if (cancel->load())
                return;
            QMetaObject::invokeMethod(
                this, [this, job, preview = std::move(preview)] { Show(job, preview); },
                Qt::QueuedConnection);
        });
    }

private:
    void Show(quint64 job, const TPicturePreview& preview) {
        // A result that arrives after the selection moved on is not shown.
        if (job != FJob)
            return;
        FCancel.reset();
        if (preview.IsEmpty())
            return;
        if (!preview.Thumbnail.isNull())
            FImage->setPixmap(QPixmap::fromImage(preview.Thumbnail));
        FSize->setText(QStringLiteral("%1 x %2")
                           .arg(preview.PictureSize.width())
                           .arg(preview.PictureSize.height()));
    }

    QLabel* FImage = nullptr;
    QLabel* FSize = nullptr;
    QThreadPool* FPool = nullptr;
    quint64 FJob = 0;                           // the newest selection's job
    std::shared_ptr<std::atomic<bool>> FCancel; // the running job's, if any
};

} // namespace

TPicturePreview MakePicturePreview(const QString& path, QSize box,
                                   const std::atomic<bool>* cancel) {
    // The preview runs while the user moves through a folder: it must stay
    // silent and never hold more than one picture's file in memory.
    try {
        if (Cancelled(cancel))
            return {};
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
        if (info.size() > kPreviewMaxFileBytes)
            return result;
        // In pieces, so that a cancel does not wait for a whole slow read.
        while (!file.atEnd()) {
            if (Cancelled(cancel))
                return {};
            const QByteArray piece = file.read(kPreviewReadChunk);
            if (piece.isEmpty())
                break;
            data += piece;
        }
        const QImage scaled = JpegDecodeScaled(data, 8, box, JpegLimits{}, cancel);
        const QSize fitted = JpegFittedSize(result.PictureSize, box);
        result.Thumbnail = scaled.size() == fitted ? scaled
                                                   : scaled.scaled(fitted, Qt::IgnoreAspectRatio,
                                                                   Qt::SmoothTransformation);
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

#include "OpenPreview.h"

#include "FileIO.h"
#include "JpegCodec.h"
#include "NewestJob.h"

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
#include <QtMath>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Files larger than this show their size only: the whole file is read into
// memory for the decode.
constexpr qint64 kPreviewMaxFileBytes = 64 * 1024 * 1024;
// The most kept of a header without its metadata; the tables and the frame
// header of a real file take a few kilobytes.
constexpr qint64 kPreviewHeaderBytes = 1024 * 1024;
constexpr qint64 kPreviewReadChunk = 4 * 1024 * 1024;
constexpr qint64 kHeaderReadChunk = 64 * 1024;
constexpr int kPreviewBox = 160;

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Reads a file forward from its current position through a small buffer of
// its own. A skip past the buffer is a seek, so the bytes passed over are
// never read.
class TForwardReader {
public:
    TForwardReader(QFile& file, const std::atomic<bool>* cancel)
        : FFile(file), FCancel(cancel), FBase(file.pos()) {}

    [[nodiscard]] qint64 Pos() const { return FBase + FAt; }

    bool Byte(int& out) {
        if (FAt == FBuffer.size() && !Refill())
            return false;
        out = static_cast<unsigned char>(FBuffer[FAt++]);
        return true;
    }

    // Appends the next `count` bytes to `out`.
    bool Copy(qsizetype count, QByteArray& out) {
        while (count > 0) {
            if (FAt == FBuffer.size() && !Refill())
                return false;
            const qsizetype take = std::min(count, FBuffer.size() - FAt);
            out.append(FBuffer.constData() + FAt, take);
            FAt += take;
            count -= take;
        }
        return true;
    }

    bool Skip(qint64 count) {
        if (count <= FBuffer.size() - FAt) {
            FAt += qsizetype(count);
            return true;
        }
        FBase = Pos() + count;
        FBuffer.clear();
        FAt = 0;
        return FBase <= kMaxReadFileBytes && FFile.seek(FBase);
    }

    // Passes over bytes up to the next 0xFF, a buffer at a time.
    bool ToMarkerByte() {
        for (;;) {
            if (FAt == FBuffer.size() && !Refill())
                return false;
            const char* at = FBuffer.constData() + FAt;
            const auto* found =
                static_cast<const char*>(std::memchr(at, 0xFF, std::size_t(FBuffer.size() - FAt)));
            if (found != nullptr) {
                FAt += found - at;
                return true;
            }
            FAt = FBuffer.size();
        }
    }

private:
    // Nothing beyond the largest file the program opens is read.
    bool Refill() {
        FBase += FBuffer.size();
        FAt = 0;
        if (Cancelled(FCancel) || FBase >= kMaxReadFileBytes) {
            FBuffer.clear();
            return false;
        }
        FBuffer = FFile.read(std::min(kHeaderReadChunk, kMaxReadFileBytes - FBase));
        return !FBuffer.isEmpty();
    }

    QFile& FFile;
    const std::atomic<bool>* FCancel;
    QByteArray FBuffer;
    qint64 FBase;      // the file offset of FBuffer[0]
    qsizetype FAt = 0; // the next byte in FBuffer
};

// What libjpeg reads for the picture's header, from a file positioned just
// after its start-of-image marker: that marker and every segment up to and including
// the first scan's header, but for the metadata (APPn, COM). Metadata can
// fill megabytes before the frame header, and none of it changes the
// picture's size. Stray and fill bytes before a marker are passed over as
// libjpeg passes them. Empty when the file ends first, the scan's header lies
// beyond the largest file the program opens, or the work is cancelled; a
// marker that cannot come before the first scan is left for libjpeg to refuse.
QByteArray HeaderSegments(QFile& file, const std::atomic<bool>* cancel) {
    TForwardReader in(file, cancel);
    QByteArray header("\xFF\xD8", 2);
    for (;;) {
        int code = 0;
        do {
            if (!in.ToMarkerByte())
                return {};
            do {
                if (!in.Byte(code))
                    return {};
            } while (code == 0xFF);
        } while (code == 0); // a stuffed zero, not a marker
        if (code == 0xD8 || code == 0xD9)
            return {}; // a second start of image, or the end before any scan
        header.append(char(0xFF)).append(char(code));
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue; // markers without a segment
        int high = 0, low = 0;
        if (!in.Byte(high) || !in.Byte(low))
            return {};
        const int body = std::max(0, high * 256 + low - 2);
        const bool metadata = (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
        if (metadata) {
            header.chop(2);
            if (!in.Skip(body))
                return {};
            continue;
        }
        header.append(char(high)).append(char(low));
        if (header.size() + body > kPreviewHeaderBytes || !in.Copy(body, header))
            return {};
        if (code == 0xDA)
            return header;
    }
}

// The thumbnail and the pixel size of the selected file, nothing for a file
// it cannot read. Each selection starts one job on the pane's own runner; a
// newer selection cancels the job before it, and only the newest job's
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
        // One job at a time: at most one picture's file and thumbnail are in
        // memory.
        FRunner = new TNewestJobRunner(this, QStringLiteral("previewPool"));
    }

    void ShowFile(const QString& path) {
        FImage->clear();
        FSize->clear();
        if (path.isEmpty()) {
            FRunner->Cancel();
            return;
        }
        // Decoded for the screen's own pixels, so that a screen scaled above
        // 1 shows the thumbnail sharp rather than doubled.
        const qreal ratio = FImage->devicePixelRatioF();
        const QSize box = DeviceBox(ratio);
        // The job holds copies only.
        FRunner->Start(
            [path, box](const std::atomic<bool>* cancel) {
                return std::optional<TPicturePreview>(MakePicturePreview(path, box, cancel));
            },
            [this, ratio](const TPicturePreview& preview) { Show(preview, ratio); });
    }

private:
    static QSize DeviceBox(qreal ratio) {
        const int side = qFloor(kPreviewBox * ratio);
        return QSize(side, side);
    }

    void Show(const TPicturePreview& preview, qreal ratio) {
        if (preview.IsEmpty())
            return;
        if (!preview.Thumbnail.isNull()) {
            QPixmap pixmap = QPixmap::fromImage(preview.Thumbnail);
            pixmap.setDevicePixelRatio(ratio);
            FImage->setPixmap(pixmap);
        }
        FSize->setText(QStringLiteral("%1 x %2")
                           .arg(preview.PictureSize.width())
                           .arg(preview.PictureSize.height()));
    }

    QLabel* FImage = nullptr;
    QLabel* FSize = nullptr;
    TNewestJobRunner* FRunner = nullptr;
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
        const JpegHeader header = JpegReadHeader(HeaderSegments(file, cancel));
        if (header.Width <= 0 || header.Height <= 0)
            return {};
        TPicturePreview result;
        result.PictureSize = QSize(header.Width, header.Height);
        if (info.size() > kPreviewMaxFileBytes)
            return result;
        // The whole file for the decode, in pieces, so that a cancel does not
        // wait for a whole slow read.
        if (!file.seek(data.size()))
            return {};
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

// The open dialog's preview: what it makes of each kind of file, and the
// pane that makes it on its own thread while the dialog goes on taking keys.

#include "JpegCodec.h"
#include "JpegFixtures.h"
#include "MainWindowFixture.h"
#include "OpenPreview.h"
#include "TestPictures.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace {

constexpr QSize kBox(160, 160);

// Red on the left half, blue on the right: quick to make and to encode at
// any size, and each half is easy to find in a thumbnail.
QImage Halves(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(220, 30, 30));
    QPainter(&image).fillRect(width / 2, 0, width - width / 2, height, qRgb(30, 30, 220));
    return image;
}

bool Near(QRgb got, QRgb want) {
    return qAbs(qRed(got) - qRed(want)) <= 12 && qAbs(qGreen(got) - qGreen(want)) <= 12 &&
           qAbs(qBlue(got) - qBlue(want)) <= 12;
}

// A file dialog as the program builds it, with the preview pane; never shown.
struct TPreviewDialog {
    TPreviewDialog() {
        Dialog = std::make_unique<QFileDialog>();
        Dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        AddPicturePreview(Dialog.get());
        Image = Dialog->findChild<QLabel*>(QStringLiteral("imgPreview"));
        Size = Dialog->findChild<QLabel*>(QStringLiteral("lblPreviewSize"));
        Pool = Dialog->findChild<QThreadPool*>(QStringLiteral("previewPool"));
    }
    // The dialog's current file changes, as when the user moves to it.
    void Select(const QString& path) const { emit Dialog->currentChanged(path); }
    // Every job has finished and every result it posted has been handled.
    void Settle() const {
        Pool->waitForDone();
        QCoreApplication::sendPostedEvents();
    }
    std::unique_ptr<QFileDialog> Dialog;
    QLabel* Image = nullptr;
    QLabel* Size = nullptr;
    QThreadPool* Pool = nullptr;
};

} // namespace

class tst_OpenPreview : public QObject, private TMainWindowFixture {
    Q_OBJECT

private slots:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // --- what the preview makes of a file -----------------------------------

    void previewOfFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("thumbnail");
        const QByteArray wide = EncodeJpeg(Pattern(400, 100));
        QTest::newRow("jpeg") << wide << QSize(400, 100) << true;
        QTest::newRow("small jpeg") << EncodeJpeg(Pattern(40, 30)) << QSize(40, 30) << true;
        QTest::newRow("not a jpeg") << QByteArray("GIF89a not a jpeg at all") << QSize() << false;
        QTest::newRow("empty") << QByteArray() << QSize() << false;
        QTest::newRow("huge header") << WithDeclaredSize(wide, 65500, 65500) << QSize() << false;
        // Within the decoder's limits: decoded at 1/8, whatever the data holds.
        QTest::newRow("48 MP header")
            << WithDeclaredSize(wide, 8000, 6000) << QSize(8000, 6000) << true;
        // Camera metadata (Exif, XMP, embedded previews) can take megabytes
        // before the frame header, or between the tables and it.
        constexpr qsizetype kMetadata = 1536 * 1024;
        const QByteArray afterStart = WithMetadata(wide, kMetadata);
        QTest::newRow("frame header after metadata") << afterStart << QSize(400, 100) << true;
        QTest::newRow("frame header after tables and metadata")
            << WithMetadata(wide, kMetadata, FindMarker(wide, 0xC0)) << QSize(400, 100) << true;
        QTest::newRow("file ends in the metadata")
            << afterStart.left(kMetadata) << QSize() << false;
        // Stray bytes and fill bytes before a marker are passed over.
        QByteArray stray = afterStart;
        stray.insert(FindMarker(stray, 0xC0), QByteArray::fromHex("0012ff00ffff"));
        QTest::newRow("stray bytes before the frame header") << stray << QSize(400, 100) << true;
    }
    void previewOfFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(bool, thumbnail);
        const QString path = Path(QStringLiteral("p.jpg"));
        WriteFile(path, bytes);
        const TPicturePreview preview = MakePicturePreview(path, kBox);
        QCOMPARE(preview.PictureSize, size);
        QCOMPARE(!preview.Thumbnail.isNull(), thumbnail);
        if (thumbnail) {
            QVERIFY(preview.Thumbnail.width() <= 160 && preview.Thumbnail.height() <= 160);
            // The aspect ratio survives the scaling.
            QCOMPARE(preview.Thumbnail.width() * size.height() / size.width(),
                     preview.Thumbnail.height());
        }
        QVERIFY(MakePicturePreview(Path(QStringLiteral("missing.jpg")), kBox).IsEmpty());
        QVERIFY(MakePicturePreview(Folder(), kBox).IsEmpty());
    }

    // A file too big to read for a preview still shows its size.
    void previewOfLargeFile_data() {
        QTest::addColumn<qsizetype>("metadata");
        QTest::newRow("header at the start") << qsizetype(0);
        QTest::newRow("header after metadata") << qsizetype(3 * 1024 * 1024);
    }
    void previewOfLargeFile() {
        QFETCH(qsizetype, metadata);
        QByteArray bytes = WithDeclaredSize(EncodeJpeg(Pattern(64, 64)), 12000, 9000);
        if (metadata > 0)
            bytes = WithMetadata(bytes, metadata);
        bytes.append(QByteArray(70 * 1024 * 1024, '\0'));
        const QString path = Path(QStringLiteral("large.jpg"));
        WriteFile(path, bytes);
        const TPicturePreview preview = MakePicturePreview(path, kBox);
        QFile::remove(path);
        QCOMPARE(preview.PictureSize, QSize(12000, 9000));
        QVERIFY(preview.Thumbnail.isNull());
    }

    // A picture whose file goes on past the part read for its header is
    // decoded from all of it. The noise averages to a red near 64 in the
    // thumbnail; data cut short decodes as mid grey (128) or white.
    void previewOfFileLargerThanHeaderPart() {
        QImage noise(1600, 1200, QImage::Format_RGB32);
        QRandomGenerator random(17);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, qRgb(random.bounded(128), random.bounded(128), 0));
        const QByteArray bytes = EncodeJpeg(noise, 100);
        QVERIFY2(bytes.size() > 2 * 1024 * 1024, qPrintable(QString::number(bytes.size())));
        const QString path = Path(QStringLiteral("noise.jpg"));
        WriteFile(path, bytes);
        const TPicturePreview preview = MakePicturePreview(path, kBox);
        QFile::remove(path);
        QCOMPARE(preview.PictureSize, QSize(1600, 1200));
        QCOMPARE(preview.Thumbnail.size(), QSize(160, 120));
        const QImage& thumb = preview.Thumbnail;
        for (int x = 0; x < thumb.width(); x += 8)
            QVERIFY2(qRed(thumb.pixel(x, thumb.height() - 1)) < 100,
                     qPrintable(QString::number(x)));
    }

    // Pictures of every size within the limits get a thumbnail of the size
    // the whole picture fitted into the box has, with its content in place.
    void thumbnailOfLargePictures_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("thumbnail");
        QTest::newRow("27 MP") << QSize(6000, 4500) << QSize(160, 120);
        QTest::newRow("1/8 with partial blocks") << QSize(1283, 965) << QSize(160, 120);
        QTest::newRow("1/2") << QSize(300, 200) << QSize(160, 106);
        QTest::newRow("tall") << QSize(900, 3000) << QSize(48, 160);
    }
    void thumbnailOfLargePictures() {
        QFETCH(QSize, picture);
        QFETCH(QSize, thumbnail);
        const QString path = Path(QStringLiteral("large.jpg"));
        WriteFile(path, EncodeJpeg(Halves(picture.width(), picture.height())));
        const TPicturePreview preview = MakePicturePreview(path, kBox);
        QCOMPARE(preview.PictureSize, picture);
        QCOMPARE(preview.Thumbnail.size(), thumbnail);
        const QImage& thumb = preview.Thumbnail;
        const int y = thumb.height() / 2;
        QVERIFY(Near(thumb.pixel(thumb.width() / 4, y), qRgb(220, 30, 30)));
        QVERIFY(Near(thumb.pixel(thumb.width() * 3 / 4, y), qRgb(30, 30, 220)));
    }

    void previewCancelled() {
        const QString path = PictureFile(QStringLiteral("c.jpg"), 640, 480);
        std::atomic<bool> cancel{true};
        QVERIFY(MakePicturePreview(path, kBox, &cancel).IsEmpty());
        cancel = false;
        QCOMPARE(MakePicturePreview(path, kBox, &cancel).Thumbnail.size(), QSize(160, 120));
    }

    // --- the pane -------------------------------------------------------------

    // On a screen scaled by 2 the thumbnail is decoded at the screen's pixels
    // and shown at half their size, not decoded for 160 x 160 and doubled.
    // The scale is the application's from its start, so a child run of this
    // test under QT_SCALE_FACTOR=2 checks it.
    void paneAtDeviceResolution_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("shown"); // in the dialog's own pixels
        QTest::newRow("wide") << QSize(1600, 1200) << QSize(160, 120);
        QTest::newRow("tall") << QSize(900, 3000) << QSize(48, 160);
    }
    void paneAtDeviceResolution() {
        QFETCH(QSize, picture);
        QFETCH(QSize, shown);
        if (qApp->devicePixelRatio() == 1.0) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("paneAtDeviceResolution:") +
                         QString::fromLatin1(QTest::currentDataTag())});
            QVERIFY(child.waitForFinished(120000));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     output.constData());
            QVERIFY2(output.contains("PASS   : tst_OpenPreview::paneAtDeviceResolution("),
                     output.constData());
            return;
        }
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        const QString path = Path(QStringLiteral("dpr.jpg"));
        WriteFile(path, EncodeJpeg(Halves(picture.width(), picture.height())));
        TPreviewDialog d;
        d.Select(path);
        d.Settle();
        const QPixmap pixmap = d.Image->pixmap();
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        QCOMPARE(pixmap.size(), shown * 2);
        QCOMPARE(pixmap.deviceIndependentSize().toSize(), shown);
        // The picture's halves, each in its place.
        const QImage thumb = pixmap.toImage();
        const int y = thumb.height() / 2;
        const int middle = thumb.width() / 2;
        QVERIFY(Near(thumb.pixel(middle - 3, y), qRgb(220, 30, 30)));
        QVERIFY(Near(thumb.pixel(middle + 3, y), qRgb(30, 30, 220)));
    }

    // The selection returns at once; the thumbnail of a picture above 25
    // megapixels follows from the pane's thread.
    void paneShowsLargePictureLater() {
        const QString path = Path(QStringLiteral("large.jpg"));
        WriteFile(path, EncodeJpeg(Halves(6000, 4500)));
        TPreviewDialog dialog;
        QVERIFY(dialog.Image != nullptr && dialog.Size != nullptr && dialog.Pool != nullptr);
        dialog.Select(path);
        QVERIFY(dialog.Size->text().isEmpty());
        QTRY_COMPARE(dialog.Size->text(), QStringLiteral("6000 x 4500"));
        const QImage shown = dialog.Image->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(160, 120));
        QVERIFY(Near(shown.pixel(40, 60), qRgb(220, 30, 30)));
        QVERIFY(Near(shown.pixel(120, 60), qRgb(30, 30, 220)));
        // Nothing selected: the pane empties.
        dialog.Select(QString());
        QVERIFY(dialog.Size->text().isEmpty());
        QVERIFY(dialog.Image->pixmap().isNull());
    }

    // A's result is ready but not yet shown when B is selected; B's job waits
    // behind another. A's result must not be shown, and B's is in the end.
    void paneDropsStaleResult() {
        const QString a = PictureFile(QStringLiteral("a.jpg"), 320, 200);
        const QString b = Path(QStringLiteral("b.jpg"));
        WriteFile(b, EncodeJpeg(Halves(400, 300)));
        TPreviewDialog dialog;
        dialog.Select(a);
        dialog.Pool->waitForDone(); // A's result is posted, not handled
        QSemaphore gate;
        const auto open = qScopeGuard([&gate] { gate.release(); });
        dialog.Pool->start([&gate] { gate.acquire(); });
        dialog.Select(b);
        QCoreApplication::sendPostedEvents(); // A's result arrives
        QCOMPARE(dialog.Size->text(), QString());
        QVERIFY(dialog.Image->pixmap().isNull());
        gate.release();
        QTRY_COMPARE(dialog.Size->text(), QStringLiteral("400 x 300"));
        dialog.Settle();
        QCOMPARE(dialog.Size->text(), QStringLiteral("400 x 300"));
        QVERIFY(Near(dialog.Image->pixmap().toImage().pixel(20, 60), qRgb(220, 30, 30)));
    }

    // Moving on through several files quickly ends on the last one.
    void paneFollowsQuickSelections() {
        const QString large = Path(QStringLiteral("large.jpg"));
        WriteFile(large, EncodeJpeg(Halves(6000, 4500)));
        const QString small = PictureFile(QStringLiteral("small.jpg"), 320, 200);
        TPreviewDialog dialog;
        dialog.Select(large);
        dialog.Select(small);
        dialog.Select(large);
        dialog.Select(small);
        QTRY_COMPARE(dialog.Size->text(), QStringLiteral("320 x 200"));
        dialog.Settle();
        QCOMPARE(dialog.Size->text(), QStringLiteral("320 x 200"));
        QCOMPARE(dialog.Image->pixmap().size(), QSize(160, 100));
    }

    // The dialog goes while its job runs: the job is stopped and nothing it
    // does reaches the pane that is gone.
    void paneDestroyedWhileDecoding() {
        const QString large = Path(QStringLiteral("large.jpg"));
        WriteFile(large, EncodeJpeg(Halves(6000, 4500)));
        auto dialog = std::make_unique<TPreviewDialog>();
        dialog->Select(large);
        QCOMPARE(dialog->Pool->activeThreadCount(), 1);
        dialog.reset();
        QCoreApplication::sendPostedEvents();
    }
};

QTEST_MAIN(tst_OpenPreview)
#include "tst_OpenPreview.moc"

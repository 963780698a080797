// Pictures shown over the paint box's bitmap: drawn as the bitmap would be
// if it held their pixels there, at every scale, below the objects.

#include "ImgLibFixture.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <vector>

namespace {

QImage Noise(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

// The bitmap with the overlay's pixels written into it.
QImage Composited(QImage bitmap, const TPictureOverlay& overlay) {
    QPainter p(&bitmap);
    p.drawImage(overlay.At, overlay.Image);
    return bitmap;
}

void Show(TExPaintBox& box, const TViewScale& scale) {
    box.SetScale(scale);
    box.resize(box.ContentSize());
}

} // namespace

class tst_ImgLibOverlay : public QObject {
    Q_OBJECT

private slots:
    // Where the overlay lies on screen, the box shows exactly the composited
    // bitmap: enlarged, every pixel; reduced, every pixel whose sampling does
    // not reach over the overlay's edge (the overlay stands on whole level
    // pixels here, so that its halved levels are the bitmap's).
    void drawnAsTheBitmapWouldBe_data() {
        QTest::addColumn<int>("numerator");
        QTest::addColumn<int>("denominator");
        QTest::addColumn<int>("edge"); // widget pixels left out along the overlay's edge
        QTest::newRow("1:1") << 1 << 1 << 0;
        QTest::newRow("2:1") << 2 << 1 << 0;
        QTest::newRow("3:2") << 3 << 2 << 0;
        QTest::newRow("3:1") << 3 << 1 << 0;
        QTest::newRow("1:2") << 1 << 2 << 0;
        QTest::newRow("1:4") << 1 << 4 << 0;
        QTest::newRow("1:3") << 1 << 3 << 2;
        QTest::newRow("2:3") << 2 << 3 << 2;
    }
    void drawnAsTheBitmapWouldBe() {
        QFETCH(int, numerator);
        QFETCH(int, denominator);
        QFETCH(int, edge);
        const TViewScale scale = TViewScale::Ratio(numerator, denominator);
        const QImage bitmap = Noise(96, 80, 1);
        const TPictureOverlay overlay{Noise(40, 32, 2), QPoint(16, 24)};

        TExPaintBox withOverlay;
        withOverlay.SetBitmap(bitmap);
        withOverlay.SetOverlays({overlay});
        Show(withOverlay, scale);
        TExPaintBox composited;
        composited.SetBitmap(Composited(bitmap, overlay));
        Show(composited, scale);

        const QImage got = Rendered(withOverlay);
        const QImage expected = Rendered(composited);
        const QRect onScreen = scale
                                   .ToWidget(TRect{overlay.At.x(), overlay.At.y(),
                                                   overlay.At.x() + overlay.Image.width(),
                                                   overlay.At.y() + overlay.Image.height()})
                                   .ToQRect()
                                   .adjusted(edge, edge, -edge, -edge);
        int differing = 0;
        for (int y = onScreen.top(); y <= onScreen.bottom(); ++y)
            for (int x = onScreen.left(); x <= onScreen.right(); ++x)
                differing += got.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
        QCOMPARE(differing, 0);
        // Outside its place the bitmap shows as it is.
        const QImage plain = [&] {
            TExPaintBox box;
            box.SetBitmap(bitmap);
            Show(box, scale);
            return Rendered(box);
        }();
        const QRect around = onScreen.adjusted(-edge - 2, -edge - 2, edge + 2, edge + 2);
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                if (!around.contains(x, y) && got.pixel(x, y) != plain.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2) outside the overlay").arg(x).arg(y)));
    }

    // Setting and clearing repaints both places; the frame stays on top.
    void replacedAndCleared() {
        TRecordingPaintBox box;
        box.SetBitmap(Noise(60, 50, 3));
        box.resize(box.ContentSize());
        TGRectRange frame(&box);
        frame.SetBounds(10, 10, 20, 20);
        const TPictureOverlay first{Noise(20, 20, 4), QPoint(10, 10)};
        box.Reset();
        box.SetOverlays({first});
        QCOMPARE(RectsText(box.Invalidated), RectText(TRect{10, 10, 30, 30}));
        const QImage shown = Rendered(box);
        // The outline's inverted dots lie over the overlay, as over the bitmap.
        int inverted = 0;
        for (int x = 14; x < 26; ++x) { // clear of the corner handles
            const QRgb under = first.Image.pixel(x - 10, 0);
            QVERIFY(shown.pixel(x, 10) == under || shown.pixel(x, 10) == (under ^ 0x00ffffffu));
            inverted += shown.pixel(x, 10) != under ? 1 : 0;
        }
        QVERIFY(inverted >= 4);
        QCOMPARE(shown.pixel(15, 15), first.Image.pixel(5, 5));
        box.Reset();
        box.SetOverlays({});
        QCOMPARE(RectsText(box.Invalidated), RectText(TRect{10, 10, 30, 30}));
        QVERIFY(box.Overlays().empty());
        QCOMPARE(Rendered(box).pixel(15, 15), box.Bitmap().pixel(15, 15));
    }
};

QTEST_MAIN(tst_ImgLibOverlay)
#include "tst_ImgLibOverlay.moc"

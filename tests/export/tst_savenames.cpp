// The pure pieces of saving: the Base/Ext split, the split naming table, the
// quarter rectangles, the four-way save's plan and the crop.
#include "AppError.h"
#include "JpegCodec.h"
#include "JpegExport.h"
#include "PictureCrop.h"
#include "SaveNames.h"

#include <QTest>

#include <climits>

// Checks the file-naming and cropping helpers by feeding them literal inputs and comparing exact
// results, without writing any file. Naming is tested from the inside out: the Base/Ext split, the
// names built from it, then the plan that pairs those names with the quarter rectangles, so the
// order top-left, top-right, bottom-left, bottom-right has to agree across them. Cropping is
// tested on a generated picture whose colours give away their coordinates, which shows up a
// shifted copy as well as a wrong margin. TRect is registered as a meta-type here because the data
// columns carry it inside a QVariant.
Q_DECLARE_METATYPE(TRect)

class tst_SaveNames : public QObject {
    Q_OBJECT

private slots:
    // QTest pairs the slots by name: X_data fills a table and X then runs once for each row of it.
    // QFETCH looks a column up by the variable's name and type, so renaming a column means
    // renaming the variable too.
    void splitBaseExt_data();
    void splitBaseExt();
    void dividedFileNames_data();
    void dividedFileNames();
    void invalidMode_data();
    void invalidMode();
    void quarterRects_data();
    void quarterRects();
    void frameDivides_data();
    void frameDivides();
    void crop_data();
    void crop();
    void cropOfEmptyRectangle_data();
    void cropOfEmptyRectangle();
    void cropThatQImageCannotHold();
    void cropKeepsColourOfTransparentPixels();
    void cropConvertsOtherFormats();
};

// The split falls at the last full stop after the last "/", and the full stop goes with Ext. A
// full stop in a folder name does not count: "/home/user/pics.old/wall" keeps an empty Ext.
void tst_SaveNames::splitBaseExt_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("ext");

    QTest::newRow("plain") << "/home/user/wall.jpg"
                           << "/home/user/wall"
                           << ".jpg";
    QTest::newRow("two full stops") << "/home/user/wall.big.jpeg"
                                    << "/home/user/wall.big"
                                    << ".jpeg";
    QTest::newRow("dotted folder, bare file") << "/home/user/pics.old/wall"
                                              << "/home/user/pics.old/wall"
                                              << "";
    QTest::newRow("relative, no folder") << "wall.jpg"
                                         << "wall"
                                         << ".jpg";
    QTest::newRow("no extension anywhere") << "/home/user/wall"
                                           << "/home/user/wall"
                                           << "";
    // A lone full stop is still an extension, so that Base + Ext gives back the typed name
    // unchanged.
    QTest::newRow("trailing full stop") << "/tmp/wall."
                                        << "/tmp/wall"
                                        << ".";
    QTest::newRow("hidden file") << "/tmp/.jpg"
                                 << "/tmp/"
                                 << ".jpg";
    QTest::newRow("several dotted folders") << "/a.b/c.d/e"
                                            << "/a.b/c.d/e"
                                            << "";
    QTest::newRow("ends in separator") << "/tmp/pics.old/"
                                       << "/tmp/pics.old/"
                                       << "";
    QTest::newRow("Japanese names") << "/tmp/写真.old/壁紙.ＪＰＧ.jpg"
                                    << "/tmp/写真.old/壁紙.ＪＰＧ"
                                    << ".jpg";
    // In UTF-16 each of these two characters takes two code units, so the split must cope with
    // surrogate pairs on both sides of the separator. The one full stop belongs to the folder,
    // hence no extension.
    QTest::newRow("beyond the BMP") << QString::fromUtf8("/tmp/\U0001F600.d/\U0001F5BC")
                                    << QString::fromUtf8("/tmp/\U0001F600.d/\U0001F5BC") << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // "\" and ":" are ordinary file-name characters here.
    QTest::newRow("backslash is a character") << "/tmp/pics.old\\wall"
                                              << "/tmp/pics"
                                              << ".old\\wall";
    QTest::newRow("colon is a character") << "/tmp/a.b:wall"
                                          << "/tmp/a"
                                          << ".b:wall";
}

void tst_SaveNames::splitBaseExt() {
    QFETCH(QString, fileName);
    QFETCH(QString, base);
    QFETCH(QString, ext);
    const TBaseExt parts = SplitBaseExt(fileName);
    QCOMPARE(parts.Base, base);
    QCOMPARE(parts.Ext, ext);
    // Nothing may be lost or added by the split, whatever the row: joining the parts must restore
    // the input.
    QCOMPARE(parts.Base + parts.Ext, fileName);
}

// The suffix goes between Base and Ext, so the extension survives as typed, or stays absent. Names
// are listed by position in the picture, not by their number.
void tst_SaveNames::dividedFileNames_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("names"); // top-left, top-right, bottom-left, bottom-right

    // Mode 0 writes column, then row: top-right is 2-1 and bottom-left is 1-2.
    QTest::newRow("mode 0") << "/d/wall.jpg" << 0
                            << QStringList{"/d/wall_1-1-04.jpg", "/d/wall_2-1-04.jpg",
                                           "/d/wall_1-2-04.jpg", "/d/wall_2-2-04.jpg"};
    QTest::newRow("mode 1") << "/d/wall.jpg" << 1
                            << QStringList{"/d/wall_1.jpg", "/d/wall_2.jpg", "/d/wall_3.jpg",
                                           "/d/wall_4.jpg"};
    // Mode 2 counts down the columns, where mode 1 counts along the rows. Top-right is therefore 3
    // and bottom-left 2; only the two middle entries differ between the modes.
    QTest::newRow("mode 2") << "/d/wall.jpg" << 2
                            << QStringList{"/d/wall_1.jpg", "/d/wall_3.jpg", "/d/wall_2.jpg",
                                           "/d/wall_4.jpg"};
    QTest::newRow("typed extension kept") << "/d/wall.big.jpeg" << 0
                                          << QStringList{
                                                 "/d/wall.big_1-1-04.jpeg",
                                                 "/d/wall.big_2-1-04.jpeg",
                                                 "/d/wall.big_1-2-04.jpeg",
                                                 "/d/wall.big_2-2-04.jpeg",
                                             };
    QTest::newRow("no extension") << "/d/pics.old/wall" << 0
                                  << QStringList{
                                         "/d/pics.old/wall_1-1-04", "/d/pics.old/wall_2-1-04",
                                         "/d/pics.old/wall_1-2-04", "/d/pics.old/wall_2-2-04"};
}

void tst_SaveNames::dividedFileNames() {
    QFETCH(QString, fileName);
    QFETCH(int, mode);
    QFETCH(QStringList, names);
    const std::array<QString, 4> got = DividedFileNames(fileName, mode);
    QCOMPARE(QStringList(got.begin(), got.end()), names);
}

// The modes in use are 0, 1 and 2. The rows take the nearest value on either side of that range,
// then the ends of int.
void tst_SaveNames::invalidMode_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("-1") << -1;
    QTest::newRow("3") << 3;
    QTest::newRow("1000") << 1000;
    QTest::newRow("INT_MIN") << INT_MIN;
    QTest::newRow("INT_MAX") << INT_MAX;
}

void tst_SaveNames::invalidMode() {
    QFETCH(int, mode);
    // The suffixes, the names, and the four-way save's plan.
    for (const int via : {0, 1, 2}) {
        try {
            // The rectangle is a proper 240 x 320 one and the name is ordinary, which leaves the
            // mode as the only reason for an error.
            if (via == 2)
                (void)DividedSavePlan(TRect{0, 0, 240, 320}, mode, QStringLiteral("/d/wall.jpg"));
            else if (via == 1)
                (void)DividedFileNames(QStringLiteral("/d/wall.jpg"), mode);
            else
                (void)DivideSuffixes(mode);
            // Reached when the call returns normally. QFAIL does not raise an AppError, so the
            // handler below cannot take it for the expected refusal.
            QFAIL("no error raised");
        } catch (const AppError& e) {
            QCOMPARE(e.Message(), QStringLiteral("ファイル名オプションが不正"));
        }
    }
}

// Each quarter is 120 x 160, and Right and Bottom are exclusive. From (10, 20) the vertical cut is
// at 10 + 120 = 130 and the horizontal one at 20 + 160 = 180; both numbers appear as the end of
// one quarter and the start of the next.
void tst_SaveNames::quarterRects_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<TRect>("topLeft");
    QTest::addColumn<TRect>("topRight");
    QTest::addColumn<TRect>("bottomLeft");
    QTest::addColumn<TRect>("bottomRight");

    QTest::newRow("origin") << 0 << 0 << TRect{0, 0, 120, 160} << TRect{120, 0, 240, 160}
                            << TRect{0, 160, 120, 320} << TRect{120, 160, 240, 320};
    QTest::newRow("(10, 20)") << 10 << 20 << TRect{10, 20, 130, 180} << TRect{130, 20, 250, 180}
                              << TRect{10, 180, 130, 340} << TRect{130, 180, 250, 340};
    QTest::newRow("far away") << 1000 << 3 << TRect{1000, 3, 1120, 163} << TRect{1120, 3, 1240, 163}
                              << TRect{1000, 163, 1120, 323} << TRect{1120, 163, 1240, 323};
}

void tst_SaveNames::quarterRects() {
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(TRect, topLeft);
    QFETCH(TRect, topRight);
    QFETCH(TRect, bottomLeft);
    QFETCH(TRect, bottomRight);
    const std::array<TRect, 4> q = QuarterRects(left, top);
    QCOMPARE(q[0], topLeft);
    QCOMPARE(q[1], topRight);
    QCOMPARE(q[2], bottomLeft);
    QCOMPARE(q[3], bottomRight);
    // The four-way save's plan cuts the same quarters and names them in that order.
    const TDividedSave plan =
        DividedSavePlan(TRect::FromBounds(left, top, 240, 320), 1, QStringLiteral("/d/w.jpg"));
    // FromBounds takes a width and a height, not a right and bottom edge. The row starting at 1000
    // would expose a mix-up, since 240 would then lie left of the start.
    QVERIFY(plan.Rects == q);
    QVERIFY(plan.FileNames == DividedFileNames(QStringLiteral("/d/w.jpg"), 1));

    // Together they tile the 240 x 320 selection exactly once.
    const TRect whole = TRect::FromBounds(left, top, 240, 320);
    // The scan goes one pixel beyond the selection on every side, so a quarter that sticks out is
    // caught as well as a gap or an overlap. It relies on Contains leaving out Right and Bottom:
    // at the origin, x = 120 must count for the right-hand quarter alone.
    for (int y = whole.Top - 1; y <= whole.Bottom; ++y)
        for (int x = whole.Left - 1; x <= whole.Right; ++x) {
            int covering = 0;
            for (const TRect& r : q)
                covering += r.Contains(x, y) ? 1 : 0;
            if (covering != (whole.Contains(x, y) ? 1 : 0))
                QFAIL(qPrintable(
                    QStringLiteral("pixel (%1, %2) covered %3 times").arg(x).arg(y).arg(covering)));
        }
}

// The size must match exactly, and the position is free: -7 to 233 is 240 wide and 500 to 820 is
// 320 high. The same size turned on its side is refused.
void tst_SaveNames::frameDivides_data() {
    QTest::addColumn<TRect>("frame");
    QTest::addColumn<bool>("divides");
    QTest::newRow("240 x 320") << TRect{0, 0, 240, 320} << true;
    QTest::newRow("240 x 320 elsewhere") << TRect{-7, 500, 233, 820} << true;
    QTest::newRow("241 x 320") << TRect{0, 0, 241, 320} << false;
    QTest::newRow("240 x 319") << TRect{0, 0, 240, 319} << false;
    QTest::newRow("320 x 240") << TRect{0, 0, 320, 240} << false;
    QTest::newRow("one quarter") << TRect{0, 0, 120, 160} << false;
    QTest::newRow("empty") << TRect{} << false;
}

void tst_SaveNames::frameDivides() {
    QFETCH(TRect, frame);
    QFETCH(bool, divides);
    QCOMPARE(FrameDivides(frame), divides);
}

namespace {

// Every pixel of the test picture differs from white and from its neighbours.
QRgb PicturePixel(int x, int y) {
    // Red steps by 4 per column and green by 5 per row. Within 50 x 40 they reach 196 and 195, so
    // neither wraps and no two pixels are alike. Blue stays below 200, which rules out white at
    // any size.
    return qRgb(x * 4 % 256, y * 5 % 256, (x + y) % 200);
}

// A new QImage starts with undefined contents, so the loop has to write every pixel. The format
// must be one where setPixel takes a colour; in an indexed format it would take a palette index.
QImage TestPicture(int w, int h, QImage::Format format = QImage::Format_RGB32) {
    QImage img(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, PicturePixel(x, y));
    return img;
}

} // namespace

void tst_SaveNames::crop_data() {
    QTest::addColumn<TRect>("rect");
    // The picture is 50 x 40.
    QTest::newRow("inside") << TRect{5, 7, 25, 27};
    QTest::newRow("whole picture") << TRect{0, 0, 50, 40};
    QTest::newRow("touching right and bottom") << TRect{30, 20, 50, 40};
    // The crop keeps the size asked for, 20 x 15. Its top-left 10 x 10 comes from the picture and
    // the rest is white.
    QTest::newRow("past right and bottom") << TRect{40, 30, 60, 45};
    // With negative edges the picture starts inside the crop: its pixel (0, 0) lands at crop (5,
    // 3).
    QTest::newRow("past left and top") << TRect{-5, -3, 10, 12};
    QTest::newRow("around the picture") << TRect{-2, -2, 52, 42};
    // Having no overlap is not an error: the result is a white picture of 10 x 15.
    QTest::newRow("wholly outside") << TRect{60, 50, 70, 65};
    QTest::newRow("one pixel") << TRect{49, 39, 50, 40};
}

void tst_SaveNames::crop() {
    QFETCH(TRect, rect);
    const QImage picture = TestPicture(50, 40);
    const QImage crop = CropPicture(picture, rect);
    QCOMPARE(crop.format(), QImage::Format_RGB32);
    QCOMPARE(crop.width(), rect.Width());
    QCOMPARE(crop.height(), rect.Height());
    for (int y = 0; y < crop.height(); ++y)
        for (int x = 0; x < crop.width(); ++x) {
            const int px = rect.Left + x;
            const int py = rect.Top + y;
            const bool inside = px >= 0 && py >= 0 && px < 50 && py < 40;
            const QRgb want = inside ? PicturePixel(px, py) : qRgb(255, 255, 255);
            // The whole 32-bit values can be compared because pixel() on an RGB32 image reports
            // alpha 255, the same as qRgb sets.
            if (crop.pixel(x, y) != want)
                QFAIL(qPrintable(QStringLiteral("crop pixel (%1, %2) is %3, want %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(crop.pixel(x, y), 8, 16)
                                     .arg(want, 8, 16)));
        }
}

void tst_SaveNames::cropOfEmptyRectangle_data() {
    QTest::addColumn<TRect>("rect");
    QTest::newRow("no width") << TRect{5, 5, 5, 20};
    QTest::newRow("no height") << TRect{5, 5, 20, 5};
    // Width and height are both -15 here, and their product is a positive 225, so a test of the
    // area alone would let this rectangle through. A null image is the expected answer, not an
    // error.
    QTest::newRow("inverted") << TRect{20, 20, 5, 5};
}

void tst_SaveNames::cropOfEmptyRectangle() {
    QFETCH(TRect, rect);
    QVERIFY(CropPicture(TestPicture(50, 40), rect).isNull());
}

// At 32 bits a pixel one row comes to 3,200,000,000 bits, beyond the 2,147,483,647 of a signed
// 32-bit int. The rectangle itself is valid, so this must end in an AppError, unlike the empty
// rectangles above.
void tst_SaveNames::cropThatQImageCannotHold() {
    // Rows wider than QImage can address: it gives a null image, and the
    // crop says so instead of handing an empty picture on.
    try {
        (void)CropPicture(TestPicture(50, 40), TRect{0, 0, 100'000'000, 10});
        QFAIL("no error raised");
    } catch (const AppError& e) {
        QCOMPARE(e.Message(), PictureAllocationMessage(100'000'000, 10));
    }
}

void tst_SaveNames::cropKeepsColourOfTransparentPixels() {
    // A pasted bitmap may carry an alpha channel; a plain copy keeps the
    // colour and drops the alpha instead of blending it with white.
    QImage picture(4, 4, QImage::Format_ARGB32);
    // ARGB32 is not premultiplied, so a pixel of alpha 0 still holds its colour. Blending with
    // white would turn this one into 255, 255, 255, and the half-transparent one below into
    // roughly 252, 130, 177.
    picture.fill(qRgba(10, 200, 30, 0));
    picture.setPixel(1, 1, qRgba(250, 5, 100, 128));
    const QImage crop = CropPicture(picture, TRect{0, 0, 4, 4});
    QCOMPARE(crop.format(), QImage::Format_RGB32);
    QCOMPARE(crop.pixel(0, 0), qRgb(10, 200, 30));
    QCOMPARE(crop.pixel(1, 1), qRgb(250, 5, 100));
}

// RGB888 packs three bytes to a pixel, so its rows cannot be copied straight into a four-byte
// RGB32 crop; they have to be converted first.
void tst_SaveNames::cropConvertsOtherFormats() {
    const QImage picture = TestPicture(30, 20, QImage::Format_RGB888);
    const QImage crop = CropPicture(picture, TRect{20, 10, 35, 25});
    QCOMPARE(crop.format(), QImage::Format_RGB32);
    QCOMPARE(crop.size(), QSize(15, 15));
    // The 15 x 15 crop overlaps the picture in 10 x 10 pixels. The four checks take both corners
    // of that overlap, (0, 0) and (9, 9), then the first column and the first row past it, which
    // must be white.
    QCOMPARE(crop.pixel(0, 0), PicturePixel(20, 10));
    QCOMPARE(crop.pixel(9, 9), PicturePixel(29, 19));
    QCOMPARE(crop.pixel(10, 0), qRgb(255, 255, 255));
    QCOMPARE(crop.pixel(0, 10), qRgb(255, 255, 255));
}

// QImage works without a window system, unlike QPixmap, so the test needs no GUI application or
// display. The moc output is included after it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(tst_SaveNames)
#include "tst_savenames.moc"

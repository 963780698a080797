// The view's scale: the mapping between widget and picture pixels, the zoom
// steps, and what the paint box and the frame do through it (invalidated
// rectangles, drags, handles on screen, the paint).

#include "ImgLibFixture.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

// Lets a scale travel through QVariant, which test columns and QFETCH need. It has to stand at
// global scope, outside the unnamed namespace below, because the macro specialises a template of
// Qt's.
Q_DECLARE_METATYPE(TViewScale)

namespace {

// The ends of int, used below to show where a mapping saturates instead of wrapping round.
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// A picture whose neighbouring pixels all differ, in mid-range colours, so
// that an inverted or blackened pixel always shows.
QImage NoisePicture(int width, int height, std::uint32_t seed = 7) {
    QImage image(width, height, QImage::Format_RGB32);
    // A linear congruential sequence: unsigned arithmetic wraps by definition, so one seed gives
    // the same picture on every platform and a failure can be repeated.
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // Takes the top eight bits, 0 to 255, and folds them into 40 to 209. Inverting such a
        // channel gives 46 to 215 and can't return the same value, and neither black nor white
        // occurs in the picture, so whatever the frame draws stands out.
        return 40 + int(state >> 24) % 170;
    };
    for (int y = 0; y < height; ++y) {
        // Writing through QRgb works because RGB32 stores one 32-bit word per pixel; another
        // format would need another row type.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Red and green are drawn into named values first because the order in which function
            // arguments are evaluated is not fixed. Three calls inside qRgb could swap the
            // channels between compilers.
            const int r = next();
            const int g = next();
            row[x] = qRgb(r, g, next());
        }
    }
    return image;
}

// The 5 x 5 square centred on a widget pixel.
TRect SquareAround(int x, int y) {
    // Right and bottom are exclusive, so two pixels before the centre and three after it make
    // five: around (10, 10) the square is {8, 8, 13, 13}.
    return TRect{x - 2, y - 2, x + 3, y + 3};
}

// The corner pixel of a frame's outline on screen, for handle index i.
QPoint OutlineCorner(const TRect& w, int i) {
    // Indices run 0 top left, 1 top right, 2 bottom left, 3 bottom right. The far edges are
    // exclusive, hence the - 1: a frame {10, 10, 30, 22} has its corner 3 at (29, 21).
    return {(i == 1 || i == 3) ? w.Right - 1 : w.Left, (i == 2 || i == 3) ? w.Bottom - 1 : w.Top};
}

// A paint box of the picture's size at a scale, holding a frame.
struct TZoomScene {
    // Most tests think in powers of two; this form takes the exponent, so -2 means 1/4 and 2 means
    // 4x, and hands over to the constructor below.
    explicit TZoomScene(const QImage& picture, int step = 0)
        : TZoomScene(picture, TViewScale::Power(step)) {}
    // The order matters: the content size follows from the bitmap and the scale, so both are set
    // before the box is resized to it. The box does not resize itself when its scale changes.
    TZoomScene(const QImage& picture, const TViewScale& scale) {
        Box.SetBitmap(picture);
        Box.SetScale(scale);
        Box.resize(Box.ContentSize());
        Frame = new TGRectRange(&Box);
        // The frame may lie anywhere in the picture; the area is given in picture pixels, whatever
        // the scale.
        Frame->SetArea(TRect{0, 0, picture.width(), picture.height()});
        // Locks the handles. Hit testing and drags depend on it: at a reduced scale a locked
        // handle yields to the frame beneath it, which hitTestOnScreen relies on.
        Frame->SetResizable(false);
        // Forgets the rectangles that the setup invalidated, so a test sees just those of its own
        // actions.
        Box.Reset();
    }
    TRecordingPaintBox Box;
    TGRectRange* Frame = nullptr;
};

// What the paint box paints when only the given part of it is exposed.
QImage RenderedPart(QWidget& widget, const QRect& part, QImage into) {
    // The target offset repeats the part's own corner, since render places the source region's
    // corner there; without it each part would land at the image's origin. The flags leave out the
    // window background, so what the box doesn't paint keeps the colour of the image passed in.
    widget.render(&into, part.topLeft(), QRegion(part), QWidget::DrawChildren);
    return into;
}

// The mask drops the alpha byte, which the comparisons ignore too, and each colour is padded to
// six hex digits so the two line up in a failure message.
QString PixelText(QPoint p, QRgb a, QRgb b) {
    return QStringLiteral("(%1, %2): %3 against %4")
        .arg(p.x())
        .arg(p.y())
        .arg(a & 0xffffff, 6, 16, QLatin1Char('0'))
        .arg(b & 0xffffff, 6, 16, QLatin1Char('0'));
}

// The first pixel where two pictures of one size differ in colour, or empty.
QString FirstDifference(const QImage& a, const QImage& b) {
    // Checked first because the loop below reads both pictures at the same coordinates, which must
    // exist in each.
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    // Scans row by row, so the pixel reported is the topmost one, and the leftmost in its row.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff))
                return PixelText({x, y}, a.pixel(x, y), b.pixel(x, y));
    // A null string, which compares equal to QString(); callers compare against that, and a
    // failure then prints the pixel's text.
    return {};
}

// Paints the widget whole, then again in four parts whose edges cut through
// enlarged pixels and reduced blocks: the first pixel where the parts differ
// from the whole, or empty.
QString PartsAgainstWhole(QWidget& widget) {
    // Takes the full paint as the reference, which also gives the pieces their size and format.
    const QImage whole = Rendered(widget);
    QImage pieces = whole;
    // Starts from white so that an area which no part paints shows up as a difference wherever the
    // whole paint is not white itself.
    pieces.fill(Qt::white);
    const QSize size = widget.size();
    // The offsets of one keep the cuts off round positions. A 61 x 47 picture at 8x is 488 x 376
    // on screen, cut at x = 163 and y = 187, three pixels into an enlarged pixel both ways; at 1/4
    // it is 16 x 12, cut at 6 and 5.
    const int cutX = size.width() / 3 + 1;
    const int cutY = size.height() / 2 - 1;
    // The four parts tile the widget without overlap. The lower half is cut elsewhere than the
    // upper one, leaving a strip just three pixels wide at the right edge, where a reduced block
    // may be incomplete. Each part is painted onto the result of those before it.
    for (const QRect& part : {QRect(0, 0, cutX, cutY), QRect(cutX, 0, size.width() - cutX, cutY),
                              QRect(0, cutY, size.width() - 3, size.height() - cutY),
                              QRect(size.width() - 3, cutY, 3, size.height() - cutY)})
        pieces = RenderedPart(widget, part, pieces);
    return FirstDifference(pieces, whole);
}

// Scales between and beside the powers of two, as num / den.
void AddOtherScaleRows() {
    // Declares the columns as well as the rows, so a _data slot that calls this adds none of its
    // own.
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("den");
    QTest::newRow("2/3") << 2 << 3;
    QTest::newRow("1/3") << 1 << 3;
    QTest::newRow("3/10") << 3 << 10;
    // The width of a 6000 pixel picture fitted into 1905 pixels. It reduces to 127/400, a ratio
    // with no short form, unlike the other rows.
    QTest::newRow("a fit, 1905/6000") << 1905 << 6000;
    QTest::newRow("3/2") << 3 << 2;
    QTest::newRow("7/5") << 7 << 5;
    QTest::newRow("5/2") << 5 << 2;
    QTest::newRow("3x") << 3 << 1;
}

} // namespace

// Checks the scale on its own first, then the paint box and frame that use it. Qt Test finds the
// private slots by itself and runs each X_data slot before X, which then runs once per row and
// fetches the columns by name and exact type. Each test builds its own box, so none depends on
// another having run.
class tst_ImgLibZoom : public QObject {
    Q_OBJECT
private slots:
    void pointToPicture_data();
    void pointToPicture();
    void rectToWidget_data();
    void rectToWidget();
    void rectToPicture_data();
    void rectToPicture();
    void pixelsAndBlocksAgree();
    void sizeToWidget_data();
    void sizeToWidget();
    void fitScale_data();
    void fitScale();
    void ladder_data();
    void ladder();
    void halvingLevelOnDevice_data();
    void halvingLevelOnDevice();
    void contrastLine_data();
    void contrastLine();
    void halvedImage();
    void powersMapAsShifts_data();
    void powersMapAsShifts();
    void otherScalesRoundTrip_data();
    void otherScalesRoundTrip();

    void zoomStepClampsAndRepaints();
    void frameMoveInvalidates_data();
    void frameMoveInvalidates();
    void handlesOnOutlineCorners_data();
    void handlesOnOutlineCorners();
    void hitTestOnScreen_data();
    void hitTestOnScreen();
    void dragMovesByPicturePixels_data();
    void dragMovesByPicturePixels();
    void frameRectOnScreen_data();
    void frameRectOnScreen();

    void paintAtOneToOneUnchanged();
    void exposedPartsMakeTheWhole_data();
    void exposedPartsMakeTheWhole();
    void enlargedPixelsAreSharp_data();
    void enlargedPixelsAreSharp();
    void reducedPictureIsAveraged();
    void reducedOutlineOnWidgetRect();
    void reducedCacheFollowsBitmap();
    void otherScalesPaint_data();
    void otherScalesPaint();
    void reducedAtDeviceResolution_data();
    void reducedAtDeviceResolution();
    void zoomedOutlineOnGrey();
};

// --- the mapping -----------------------------------------------------------

void tst_ImgLibZoom::pointToPicture_data() {
    // The step is the exponent of two. Zoomed in, a point is divided with rounding down; zoomed
    // out, it is multiplied and so lands on the top left pixel of its block.
    QTest::addColumn<int>("step");
    QTest::addColumn<QPoint>("widget");
    QTest::addColumn<QPoint>("picture");
    QTest::newRow("1:1") << 0 << QPoint(7, -3) << QPoint(7, -3);
    QTest::newRow("1:1 ends") << 0 << QPoint(kIntMin, kIntMax) << QPoint(kIntMin, kIntMax);
    QTest::newRow("4x origin block") << 2 << QPoint(3, 0) << QPoint(0, 0);
    QTest::newRow("4x next block") << 2 << QPoint(4, 7) << QPoint(1, 1);
    // Rounding goes towards minus infinity, not towards zero as C++ division does: -1 / 4 must
    // give -1. Truncation would put widget pixels -3 to 3 all on picture pixel 0, making it almost
    // twice as wide as its neighbours.
    QTest::newRow("4x negative floors") << 2 << QPoint(-1, -4) << QPoint(-1, -1);
    QTest::newRow("4x negative floors further") << 2 << QPoint(-5, -8) << QPoint(-2, -2);
    QTest::newRow("8x") << 3 << QPoint(15, -9) << QPoint(1, -2);
    // Plain division serves for both ends here: the largest int is positive, where truncating is
    // rounding down, and the smallest one divides by 8 exactly.
    QTest::newRow("8x ends") << 3 << QPoint(kIntMax, kIntMin) << QPoint(kIntMax / 8, kIntMin / 8);
    // Each widget pixel covers four picture pixels each way, so (3, -2) becomes (3 * 4, -2 * 4).
    QTest::newRow("1/4") << -2 << QPoint(3, -2) << QPoint(12, -8);
    // The product with 64 doesn't fit an int; it is held at the nearest end, since wrapping would
    // send a far point to the opposite side.
    QTest::newRow("1/64 saturates") << -6 << QPoint(kIntMax, kIntMin) << QPoint(kIntMax, kIntMin);
}

void tst_ImgLibZoom::pointToPicture() {
    QFETCH(int, step);
    QFETCH(QPoint, widget);
    QFETCH(QPoint, picture);
    QCOMPARE(TViewScale::Power(step).ToPicture(widget), picture);
}

void tst_ImgLibZoom::rectToWidget_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<TRect>("picture");
    QTest::addColumn<TRect>("widget");
    QTest::newRow("1:1") << 0 << TRect{3, 4, 10, 12} << TRect{3, 4, 10, 12};
    // Identity at 1:1, even for what is not a rectangle.
    QTest::newRow("1:1 inverted") << 0 << TRect{5, 5, 3, 3} << TRect{5, 5, 3, 3};
    // Enlarging multiplies all four edges, so widths scale exactly: 2 x 3 pixels become 8 x 12.
    QTest::newRow("4x") << 2 << TRect{1, 2, 3, 5} << TRect{4, 8, 12, 20};
    QTest::newRow("4x negative") << 2 << TRect{-2, -1, 0, 1} << TRect{-8, -4, 0, 4};
    // Each edge saturates separately. Left, top and right stay where they are, while the bottom
    // edge still scales from 1 to 8.
    QTest::newRow("8x saturates") << 3 << TRect{0, kIntMin, kIntMax, 1}
                                  << TRect{0, kIntMin, kIntMax, 8};
    // Reducing rounds the near edges down and the far edges up. A single picture pixel thus keeps
    // a widget pixel of its own, where rounding all edges down would give an empty rectangle that
    // is not repainted.
    QTest::newRow("1/4 one pixel") << -2 << TRect{0, 0, 1, 1} << TRect{0, 0, 1, 1};
    QTest::newRow("1/4 last pixel of a block") << -2 << TRect{3, 7, 4, 8} << TRect{0, 1, 1, 2};
    // Two pixels each way, but on both sides of the block edge at 4: floor(3/4) = 0 and ceil(5/4)
    // = 2, so two widget pixels are touched each way.
    QTest::newRow("1/4 across a block edge") << -2 << TRect{3, 3, 5, 5} << TRect{0, 0, 2, 2};
    QTest::newRow("1/4 whole blocks") << -2 << TRect{4, 4, 8, 8} << TRect{1, 1, 2, 2};
    // The same rounding below zero: -5/4 goes down to -2, and -4/4 is exactly -1.
    QTest::newRow("1/4 negative") << -2 << TRect{-5, -1, -4, 0} << TRect{-2, -1, -1, 0};
    // An empty rectangle has its far edges rounded down as well. Rounding 5/4 up to 2 would give
    // it a width of one and make something out of nothing.
    QTest::newRow("1/4 empty stays empty") << -2 << TRect{5, 5, 5, 9} << TRect{1, 1, 1, 2};
    // The right edge 253/2 = 126.5 goes up to 127 and the bottom one 331/2 = 165.5 up to 166,
    // while 13/2 and 11/2 go down to 6 and 5.
    QTest::newRow("1/2 frame") << -1 << TRect{13, 11, 253, 331} << TRect{6, 5, 127, 166};
    // The smallest int is a multiple of 64; the largest is one short of a multiple, so its
    // truncated quotient needs the + 1 to be rounded up.
    QTest::newRow("1/64 whole int")
        << -6 << TRect{kIntMin, kIntMin, kIntMax, kIntMax}
        << TRect{kIntMin / 64, kIntMin / 64, kIntMax / 64 + 1, kIntMax / 64 + 1};
}

void tst_ImgLibZoom::rectToWidget() {
    QFETCH(int, step);
    QFETCH(TRect, picture);
    QFETCH(TRect, widget);
    // Compared as text, so that a failure prints both rectangles with their coordinates.
    QCOMPARE(RectText(TViewScale::Power(step).ToWidget(picture)), RectText(widget));
}

void tst_ImgLibZoom::rectToPicture_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<TRect>("widget");
    QTest::addColumn<TRect>("picture");
    // The roles are swapped against rectToWidget: zoomed in, this direction divides and rounds
    // outwards; zoomed out, it multiplies.
    QTest::newRow("1:1") << 0 << TRect{-3, 4, 10, 12} << TRect{-3, 4, 10, 12};
    QTest::newRow("4x inside one block") << 2 << TRect{1, 1, 3, 3} << TRect{0, 0, 1, 1};
    // The right edge 9/4 goes up to 3 and the left 3/4 down to 0: a widget rectangle that touches
    // a picture pixel takes all of it, which repainting a part depends on.
    QTest::newRow("4x across blocks") << 2 << TRect{3, 5, 9, 8} << TRect{0, 1, 3, 2};
    QTest::newRow("4x negative") << 2 << TRect{-5, -4, -1, 0} << TRect{-2, -1, 0, 0};
    QTest::newRow("1/4") << -2 << TRect{1, 2, 3, 5} << TRect{4, 8, 12, 20};
    // Only the right edge overflows and is held at the end of int; the bottom one becomes 64 as
    // usual.
    QTest::newRow("1/64 saturates") << -6 << TRect{0, 0, kIntMax, 1} << TRect{0, 0, kIntMax, 64};
}

void tst_ImgLibZoom::rectToPicture() {
    QFETCH(int, step);
    QFETCH(TRect, widget);
    QFETCH(TRect, picture);
    QCOMPARE(RectText(TViewScale::Power(step).ToPicture(widget)), RectText(picture));
}

void tst_ImgLibZoom::pixelsAndBlocksAgree() {
    // At every step: a picture pixel shows on the widget pixels of its
    // rectangle, each of which lies over that picture pixel when zoomed in, or
    // over a block containing it when zoomed out; a rectangle's round trip
    // covers it, exactly so when zoomed in.
    for (int step = kMinZoomStep; step <= kMaxZoomStep; ++step) {
        const TViewScale scale = TViewScale::Power(step);
        // Strides of 3 share no factor with a power of two, so p falls at varying places within
        // the blocks. The y coordinate is -p, which tests both signs at once.
        for (int p = -70; p <= 70; p += 3) {
            const TRect pixel{p, -p, p + 1, -p + 1};
            const TRect shown = scale.ToWidget(pixel);
            QVERIFY2(!shown.IsEmpty(),
                     qPrintable(QStringLiteral("step %1 pixel %2").arg(step).arg(p)));
            if (step >= 0) {
                QCOMPARE(shown.Width(), 1 << step);
                // Every widget column of the enlarged pixel must map back to it, including the
                // first and last, where an error of one in rounding would show.
                for (int x = shown.Left; x < shown.Right; ++x)
                    QCOMPARE(scale.ToPicture(QPoint(x, shown.Top)), QPoint(p, -p));
            } else {
                QCOMPARE(shown.Width(), 1);
                QCOMPARE(shown.Height(), 1);
                // The block under one widget pixel. At step -2 and p = 5, the pixel {5, -5, 6, -4}
                // shows on {1, -2, 2, -1}, whose block {4, -8, 8, -4} contains (5, -5).
                const TRect block = scale.ToPicture(shown);
                QVERIFY(block.Contains(p, -p));
                QCOMPARE(block.Width(), 1 << -step);
                // The point mapping and the rectangle mapping must agree on where a block starts,
                // or hits and repaints would drift apart.
                QCOMPARE(scale.ToPicture(QPoint(shown.Left, shown.Top)),
                         QPoint(block.Left, block.Top));
            }
            // 17 x 5 pixels, sizes that are no multiple of a block, so that the edges fall inside
            // blocks when zoomed out.
            const TRect r{p, -p, p + 17, -p + 5};
            const TRect back = scale.ToPicture(scale.ToWidget(r));
            if (step >= 0) {
                QCOMPARE(RectText(back), RectText(r));
            } else {
                QVERIFY(back.Left <= r.Left && back.Top <= r.Top && back.Right >= r.Right &&
                        back.Bottom >= r.Bottom);
                // The growth stays below one block on each side. At step -2 and p = 5 the columns
                // 5 to 22 show on 1 to 6 and come back as 4 to 24: one more on the left and two on
                // the right.
                QVERIFY(back.Left > r.Left - (1 << -step) && back.Right < r.Right + (1 << -step));
            }
        }
    }
}

void tst_ImgLibZoom::sizeToWidget_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<double>("factor");
    QTest::newRow("1:1") << 0 << QSize(640, 480) << QSize(640, 480) << 1.0;
    // The one size that may map to nothing; any other has to keep a widget pixel each way.
    QTest::newRow("empty") << -3 << QSize(0, 0) << QSize(0, 0) << 0.125;
    QTest::newRow("2x") << 1 << QSize(3, 5) << QSize(6, 10) << 2.0;
    QTest::newRow("8x") << 3 << QSize(640, 480) << QSize(5120, 3840) << 8.0;
    // Sizes round up, so a partly filled last block gets its own widget pixel: 5/4 gives 2, while
    // 4/4 stays 1.
    QTest::newRow("1/4 rounds up") << -2 << QSize(5, 4) << QSize(2, 1) << 0.25;
    QTest::newRow("1/64 one pixel at least") << -6 << QSize(1, 1) << QSize(1, 1) << 1.0 / 64;
    // 8400/32 is 262.5; rounding down to 262 would cut off the picture's last rows.
    QTest::newRow("1/32 100 MP") << -5 << QSize(12000, 8400) << QSize(375, 263) << 1.0 / 32;
    QTest::newRow("1/64 panorama") << -6 << QSize(65500, 300) << QSize(1024, 5) << 1.0 / 64;
}

void tst_ImgLibZoom::sizeToWidget() {
    QFETCH(int, step);
    QFETCH(QSize, picture);
    QFETCH(QSize, widget);
    QFETCH(double, factor);
    QCOMPARE(TViewScale::Power(step).ToWidget(picture), widget);
    QCOMPARE(TViewScale::Power(step).Factor(), factor);
}

void tst_ImgLibZoom::fitScale_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<TViewScale>("scale");
    // A pointer to the static function, which keeps the rows below short.
    const auto r = TViewScale::Ratio;
    // The tighter side decides: 980/4000 = 0.245 is less than 1905/6000 = 0.3175, so the height
    // sets the scale and the picture is 1470 pixels wide.
    QTest::newRow("6000 x 4000 in 1905 x 980")
        << QSize(6000, 4000) << QSize(1905, 980) << r(980, 4000);
    QTest::newRow("6000 x 4000 in 1366 x 600")
        << QSize(6000, 4000) << QSize(1366, 600) << r(600, 4000);
    // Here the width is tighter: 500/6000 is about 0.083 against 480/4000 = 0.12.
    QTest::newRow("6000 x 4000 in 500 x 480")
        << QSize(6000, 4000) << QSize(500, 480) << r(500, 6000);
    QTest::newRow("portrait in a wide view")
        << QSize(3000, 4000) << QSize(1905, 980) << r(980, 4000);
    QTest::newRow("portrait in a narrow view")
        << QSize(3000, 4000) << QSize(400, 900) << r(400, 3000);
    QTest::newRow("100 MP") << QSize(12000, 8400) << QSize(500, 480) << r(500, 12000);
    QTest::newRow("same aspect as the view") << QSize(1000, 960) << QSize(500, 480) << r(1, 2);
    // One pixel of excess is enough to leave 1:1, and the scale is then exact instead of dropping
    // to the next rung of the ladder.
    QTest::newRow("one pixel too wide") << QSize(501, 100) << QSize(500, 480) << r(500, 501);
    QTest::newRow("fits: 1:1") << QSize(500, 480) << QSize(500, 480) << TViewScale();
    QTest::newRow("small: never enlarged") << QSize(100, 100) << QSize(500, 480) << TViewScale();
    // The exact fit, 500/65500, is below 1/64. The result stops at the smallest step and the
    // picture remains wider than the view.
    QTest::newRow("beyond the smallest step")
        << QSize(65500, 10) << QSize(500, 480) << TViewScale::Power(kMinZoomStep);
}

void tst_ImgLibZoom::fitScale() {
    QFETCH(QSize, picture);
    QFETCH(QSize, view);
    QFETCH(TViewScale, scale);
    const TViewScale fit = FitScale(picture, view);
    QCOMPARE(fit, scale);
    QVERIFY(fit <= TViewScale());
    const QSize shown = fit.ToWidget(picture);
    // At either limit the fit was cut short: at 1:1 the picture may be smaller than the view, at
    // the smallest step larger. The conditions below hold just for scales in between.
    if (fit == TViewScale::Power(kMinZoomStep) || fit == TViewScale())
        return;
    // The whole picture in view, touching two opposite edges; no larger
    // scale keeps it in.
    QVERIFY(shown.width() <= view.width() && shown.height() <= view.height());
    // Sizes round up, so a scale the least bit too large would overshoot the view by a pixel.
    // Touching an edge exactly shows that the fit is neither too large nor too small.
    QVERIFY(shown.width() == view.width() || shown.height() == view.height());
    // The next scale that would show one more pixel along the touching side. For 12000 x 8400 in
    // 500 x 480 the fit is 500/12000 and this is 501/12000, which shows 501 pixels and no longer
    // fits.
    const TViewScale larger = shown.width() == view.width()
                                  ? TViewScale::Ratio(view.width() + 1, picture.width())
                                  : TViewScale::Ratio(view.height() + 1, picture.height());
    QVERIFY(larger > fit);
    const QSize largerShown = larger.ToWidget(picture);
    QVERIFY(largerShown.width() > view.width() || largerShown.height() > view.height());
}

void tst_ImgLibZoom::ladder_data() {
    QTest::addColumn<TViewScale>("from");
    QTest::addColumn<TViewScale>("extra");
    QTest::addColumn<TViewScale>("in");
    QTest::addColumn<TViewScale>("out");
    const auto r = TViewScale::Ratio;
    // Does two jobs: in the extra column it means that there is no extra stop, and in the other
    // columns it simply is 1:1, as in the step up from 2/3.
    const TViewScale none; // 1:1 is on the ladder already
    QTest::newRow("1:1") << none << none << r(3, 2) << r(2, 3);
    QTest::newRow("2/3") << r(2, 3) << none << none << r(1, 2);
    QTest::newRow("1/2") << r(1, 2) << none << r(2, 3) << r(1, 3);
    QTest::newRow("1/3") << r(1, 3) << none << r(1, 2) << r(1, 4);
    QTest::newRow("1/4") << r(1, 4) << none << r(1, 3) << r(1, 6);
    QTest::newRow("1/48") << r(1, 48) << none << r(1, 32) << r(1, 64);
    // At either end of the ladder a step outwards returns the same scale, so a caller may step on
    // without checking first.
    QTest::newRow("1/64 is the last") << r(1, 64) << none << r(1, 48) << r(1, 64);
    QTest::newRow("3/2") << r(3, 2) << none << r(2, 1) << none;
    QTest::newRow("3x") << r(3, 1) << none << r(4, 1) << r(2, 1);
    QTest::newRow("6x") << r(6, 1) << none << r(8, 1) << r(4, 1);
    QTest::newRow("8x is the last") << r(8, 1) << none << r(8, 1) << r(6, 1);
    // A scale between two rungs goes to the nearest one on each side: 5/16 = 0.3125 lies between
    // 1/4 and 1/3.
    QTest::newRow("off the ladder") << r(5, 16) << none << r(1, 3) << r(1, 4);
    // The fit is a stop of its own, from either side and from itself.
    QTest::newRow("below the fit") << r(1, 8) << r(980, 6000) << r(980, 6000) << r(1, 12);
    QTest::newRow("above the fit") << r(1, 6) << r(980, 6000) << r(1, 4) << r(980, 6000);
    // 980/6000 is about 0.163, between 1/8 and 1/6. Standing on it, a step must leave it in the
    // direction asked for.
    QTest::newRow("at the fit") << r(980, 6000) << r(980, 6000) << r(1, 6) << r(1, 8);
}

void tst_ImgLibZoom::ladder() {
    QFETCH(TViewScale, from);
    QFETCH(TViewScale, extra);
    QFETCH(TViewScale, in);
    QFETCH(TViewScale, out);
    // Turns the column's 1:1 back into "no extra stop", as NextZoomStop takes an optional.
    const std::optional<TViewScale> stop =
        extra == TViewScale() ? std::nullopt : std::optional<TViewScale>(extra);
    QCOMPARE(NextZoomStop(from, 1, stop), in);
    QCOMPARE(NextZoomStop(from, -1, stop), out);
    // A direction of 0 leaves the scale alone.
    QCOMPARE(NextZoomStop(from, 0, stop), from);
    // Ascending, from the smallest step to the largest, a stop between each
    // two powers, and every stop's neighbours each other's way back.
    const std::vector<TViewScale>& all = ZoomLadder();
    QCOMPARE(all.front(), TViewScale::Power(kMinZoomStep));
    QCOMPARE(all.back(), TViewScale::Power(kMaxZoomStep));
    // Nine doublings lead from 1/64 to 8x: ten powers of two and nine stops between them make 19.
    QCOMPARE(all.size(), std::size_t(2 * (kMaxZoomStep - kMinZoomStep) + 1));
    for (std::size_t i = 1; i < all.size(); ++i) {
        QVERIFY(all[i - 1] < all[i]);
        // Walks the ladder both ways without an extra stop; a pair of equal or unordered stops
        // would trap the walk or skip a rung.
        QCOMPARE(NextZoomStop(all[i - 1], 1), all[i]);
        QCOMPARE(NextZoomStop(all[i], -1), all[i - 1]);
        // No step more than halves or doubles.
        QVERIFY(all[i - 1].TimesPower(1) >= all[i]);
    }
}

// The level is how often the picture is halved before it is drawn. What counts is the size in
// device pixels, scale times ratio: the level is the deepest one that is still at least that
// large, so the picture is never enlarged from a halved copy.
void tst_ImgLibZoom::halvingLevelOnDevice_data() {
    QTest::addColumn<TViewScale>("scale");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("level");
    const auto r = TViewScale::Ratio;
    QTest::newRow("1/4 at 1") << r(1, 4) << 1.0 << 2;
    // 1/4 at a ratio of 2 is 1/2 in device pixels, so one halving fits exactly where the widget's
    // own pixels would ask for two.
    QTest::newRow("1/4 at 2") << r(1, 4) << 2.0 << 1;
    QTest::newRow("1/2 at 2: the picture itself") << r(1, 2) << 2.0 << 0;
    // 2/3 in device pixels: halving once would leave too few pixels, so the full picture is used
    // and scaled down.
    QTest::newRow("1/3 at 2") << r(1, 3) << 2.0 << 0;
    QTest::newRow("1/6 at 2") << r(1, 6) << 2.0 << 1;
    QTest::newRow("2/3 at 1.5") << r(2, 3) << 1.5 << 0;
    // 1/8 * 1.25 = 0.15625 lies between 1/8 and 1/4, so the level is that of 1/4, two halvings.
    QTest::newRow("1/8 at 1.25") << r(1, 8) << 1.25 << 2;
    QTest::newRow("1/64 at 2") << r(1, 64) << 2.0 << 5;
    QTest::newRow("3/2 at 2: enlarged") << r(3, 2) << 2.0 << 0;
    QTest::newRow("a fit at 1") << r(1905, 6000) << 1.0 << 1;
}

void tst_ImgLibZoom::halvingLevelOnDevice() {
    QFETCH(TViewScale, scale);
    QFETCH(double, ratio);
    QFETCH(int, level);
    QCOMPARE(HalvingLevelOnDevice(scale, ratio), level);
    // On a plain screen both ways of asking must give one answer.
    if (ratio == 1.0)
        QCOMPARE(level, scale.HalvingLevel());
}

void tst_ImgLibZoom::contrastLine_data() {
    QTest::addColumn<TRect>("outline");
    QTest::newRow("40 x 30") << TRect{3, 5, 43, 35};
    // Negative coordinates and odd sides, which would expose a dash pattern computed with a
    // remainder of negative numbers or a side walked once too often.
    QTest::newRow("odd, negative") << TRect{-7, -3, 6, 8};
    // The border one inside is a single pixel, at once top, bottom, left and right side; it must
    // be listed once, not up to four times.
    QTest::newRow("3 x 3: one pixel inside") << TRect{0, 0, 3, 3};
    // One inside each edge leaves a width of 2 - 2 = 0, so both lists have to be empty.
    QTest::newRow("2 wide: nothing inside") << TRect{0, 0, 2, 9};
}

void tst_ImgLibZoom::contrastLine() {
    // Each pixel of the border one inside the outline once, dark or light,
    // in dashes that change every kContrastDash pixels along a side.
    QFETCH(TRect, outline);
    const TContrastLine line = ContrastLinePoints(outline);
    // Sets, because insert reports a point that is there already: this catches corners listed by
    // two sides, and the second loop catches a point both dark and light.
    std::set<std::pair<int, int>> dark;
    std::set<std::pair<int, int>> light;
    for (const QPoint& p : line.Dark)
        QVERIFY(dark.insert({p.x(), p.y()}).second);
    for (const QPoint& p : line.Light) {
        QVERIFY(light.insert({p.x(), p.y()}).second);
        QVERIFY(!dark.count({p.x(), p.y()}));
    }
    // The border lies one pixel inside the outline, so it doesn't cover the outline's own inverted
    // dots.
    const TRect inner{outline.Left + 1, outline.Top + 1, outline.Right - 1, outline.Bottom - 1};
    std::size_t ring = 0;
    for (int y = inner.Top; y < inner.Bottom; ++y)
        for (int x = inner.Left; x < inner.Right; ++x) {
            const bool onRing =
                x == inner.Left || y == inner.Top || x == inner.Right - 1 || y == inner.Bottom - 1;
            // Pixels on the border have one colour, those within it none.
            QCOMPARE(dark.count({x, y}) + light.count({x, y}), std::size_t(onRing ? 1 : 0));
            ring += onRing ? 1 : 0;
        }
    // The scan above sees just the inner rectangle. As every border pixel is listed once, equal
    // totals prove that no point lies outside it. For 40 x 30 the border is 2 * (38 + 28) - 4 =
    // 128 pixels.
    QCOMPARE(line.Dark.size() + line.Light.size(), ring);
    // A shorter side may hold a single dash, with no change of colour to measure.
    if (inner.Width() >= 2 * kContrastDash) {
        // Along the top side the colour changes at whole dashes only.
        int run = 0;
        bool last = dark.count({inner.Left, inner.Top}) != 0;
        for (int x = inner.Left; x < inner.Right; ++x) {
            const bool now = dark.count({x, inner.Top}) != 0;
            if (now != last) {
                // A run is measured when the colour changes, and may be shorter than a dash but
                // not longer.
                QVERIFY(run <= kContrastDash);
                run = 0;
            }
            last = now;
            ++run;
        }
        // Guards against a line of a single colour, which would pass the loop above without any
        // change and vanish on a ground of that colour.
        QVERIFY(!line.Dark.empty() && !line.Light.empty());
    }
}

void tst_ImgLibZoom::halvedImage() {
    // 3 x 3: full blocks average four pixels, the odd column and row two,
    // the corner one; halves round.
    QImage image(3, 3, QImage::Format_RGB32);
    // Indexed by row first, then column. The sums are chosen so that several means end in a half
    // and show which way it is rounded.
    const int red[3][3] = {{1, 2, 100}, {2, 2, 201}, {7, 8, 9}};
    // Green falls as red rises and blue carries the position, so swapped channels, or rows taken
    // for columns, give other numbers.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, qRgb(red[y][x], 255 - red[y][x], 10 * x + y));
    const QImage half = HalvedImage(image);
    // An odd side rounds up, as sizes do in the scale: 3/2 gives 2, so the last column and row are
    // kept.
    QCOMPARE(half.size(), QSize(2, 2));
    QCOMPARE(half.format(), QImage::Format_RGB32);
    QCOMPARE(half.pixel(0, 0), qRgb(2, 253, 6));    // 7/4, 1013/4, 22/4
    QCOMPARE(half.pixel(1, 0), qRgb(151, 105, 21)); // 301/2, 209/2, 41/2
    QCOMPARE(half.pixel(0, 1), qRgb(8, 248, 7));    // 15/2, 495/2, 14/2
    // The corner block holds one pixel, which passes unchanged; dividing by a fixed four would
    // darken it.
    QCOMPARE(half.pixel(1, 1), qRgb(9, 246, 22));
    // Such a picture holds palette indices, whose mean is no colour. The result is a null image,
    // which a caller has to expect for an unsupported format.
    QVERIFY(HalvedImage(QImage(4, 4, QImage::Format_Indexed8)).isNull());
}

namespace {

// The mapping as shifts by the step, as the scale worked when it held only
// powers of two: the reference that every power of two still matches.
struct TShiftMapping {
    int Step = 0;

    // An arithmetic shift rounds towards minus infinity: -5 >> 2 is -2, which the division
    // operator would make -1.
    static qint64 FloorShift(qint64 v, int k) { return v >> k; }
    // Rounds up by negating twice around the same shift: for 5 and k = 2, -5 >> 2 is -2, and so
    // the result is 2. Taking 64 bits matters here, since the smallest int has no negative in 32.
    static qint64 CeilShift(qint64 v, int k) { return -((-v) >> k); }
    // Multiplies instead of shifting left, which was undefined for negative values before C++20.
    // With steps up to 10 the product stays within 2^41, and it is cut to int at the end.
    static int Up(qint64 v, int k) { return SaturatedInt(v * (qint64(1) << k)); }
    // The dividing direction, used zoomed out towards the widget and zoomed in towards the
    // picture. Edges go outwards, except that an empty or inverted rectangle has all four rounded
    // down, so that it gains no area.
    static TRect Shrunk(const TRect& r, int k) {
        const int left = SaturatedInt(FloorShift(r.Left, k));
        const int top = SaturatedInt(FloorShift(r.Top, k));
        if (r.IsEmpty())
            return {left, top, SaturatedInt(FloorShift(r.Right, k)),
                    SaturatedInt(FloorShift(r.Bottom, k))};
        return {left, top, SaturatedInt(CeilShift(r.Right, k)),
                SaturatedInt(CeilShift(r.Bottom, k))};
    }
    // The multiplying direction is exact until it saturates, so empty rectangles need no case of
    // their own.
    static TRect Grown(const TRect& r, int k) {
        return {Up(r.Left, k), Up(r.Top, k), Up(r.Right, k), Up(r.Bottom, k)};
    }

    [[nodiscard]] QPoint ToPicture(QPoint w) const {
        if (Step >= 0)
            return {SaturatedInt(FloorShift(w.x(), Step)), SaturatedInt(FloorShift(w.y(), Step))};
        // The step is negative here, so -Step is the number of doublings; the result is the first
        // pixel of the block.
        return {Up(w.x(), -Step), Up(w.y(), -Step)};
    }
    [[nodiscard]] TRect ToWidget(const TRect& r) const {
        if (Step == 0)
            return r;
        // Zoomed in, the widget's rectangle is the larger one and grows; zoomed out, it shrinks.
        // ToPicture below has the two the other way round.
        return Step > 0 ? Grown(r, Step) : Shrunk(r, -Step);
    }
    [[nodiscard]] TRect ToPicture(const TRect& r) const {
        if (Step == 0)
            return r;
        return Step > 0 ? Shrunk(r, Step) : Grown(r, -Step);
    }
    [[nodiscard]] QSize ToWidget(QSize s) const {
        // A negative side counts as 0, so the rounding below starts from a valid size.
        const int w = std::max(0, s.width());
        const int h = std::max(0, s.height());
        if (Step >= 0)
            return {Up(w, Step), Up(h, Step)};
        return {SaturatedInt(CeilShift(w, -Step)), SaturatedInt(CeilShift(h, -Step))};
    }
};

QString PointText(QPoint p) {
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

// Coordinates to map: a range around 0 and the ends of int.
std::vector<int> MappedCoordinates() {
    std::vector<int> values;
    // Covers several whole blocks of 64 on both sides of zero, and with them each remainder,
    // negative ones included.
    for (int v = -300; v <= 300; ++v)
        values.push_back(v);
    // The ends of int, their neighbours and values around 2^16, where a product or negation done
    // in 32 bits would go wrong.
    for (int v : {kIntMin, kIntMin + 1, -65537, -65536, 65535, 65536, kIntMax - 1, kIntMax})
        values.push_back(v);
    return values;
}

} // namespace

void tst_ImgLibZoom::powersMapAsShifts_data() {
    QTest::addColumn<int>("step");
    // Reaches past the zoom range of 1/64 to 8x on purpose: the scale itself takes such powers,
    // and it is the paint box that clamps them.
    for (int step : {-10, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 6, 10})
        QTest::newRow(qPrintable(QStringLiteral("2^%1").arg(step))) << step;
}

void tst_ImgLibZoom::powersMapAsShifts() {
    QFETCH(int, step);
    const TViewScale scale = TViewScale::Power(step);
    const TShiftMapping shift{step};
    QCOMPARE(scale.Factor(), std::ldexp(1.0, step));
    QCOMPARE(scale.FloorLog2(), step);
    // The picture is halved once per step down and not at all when enlarged.
    QCOMPARE(scale.HalvingLevel(), std::max(0, -step));
    QCOMPARE(scale.Reduces(), step < 0);
    // Builds the text and nothing more: QFAIL returns from the function it stands in, so it has to
    // be called in the test itself, not in here. The caller reaches it after a mismatch, which
    // saves formatting thousands of results that agree.
    auto fail = [step](const char* what, int v, const QString& got, const QString& want) {
        return QStringLiteral("2^%1 %2 at %3: %4, shifted %5")
            .arg(step)
            .arg(QLatin1String(what))
            .arg(v)
            .arg(got, want);
    };
    for (const int v : MappedCoordinates()) {
        // The negative of the smallest int doesn't fit an int, so it is formed in 64 bits and
        // becomes the largest one.
        const QPoint point(v, SaturatedInt(-qint64(v)));
        if (scale.ToPicture(point) != shift.ToPicture(point))
            QFAIL(qPrintable(fail("point", v, PointText(scale.ToPicture(point)),
                                  PointText(shift.ToPicture(point)))));
        // Non-empty, empty and inverted rectangles.
        for (const int d : {17, 1, 0, -3}) {
            // Width d and height 2 * d, so 0 gives an empty rectangle and -3 an inverted one.
            // Close to the top end of int the far edge saturates, which makes some of the others
            // empty too.
            const TRect r{v, point.y(), SaturatedInt(qint64(v) + d),
                          SaturatedInt(qint64(point.y()) + 2 * d)};
            if (scale.ToWidget(r) != shift.ToWidget(r))
                QFAIL(qPrintable(fail("rect to widget", v, RectText(scale.ToWidget(r)),
                                      RectText(shift.ToWidget(r)))));
            if (scale.ToPicture(r) != shift.ToPicture(r))
                QFAIL(qPrintable(fail("rect to picture", v, RectText(scale.ToPicture(r)),
                                      RectText(shift.ToPicture(r)))));
        }
        // Width and height differ, and for a small negative v they differ in sign as well: -18
        // gives (-18, 1), whose width has to count as 0 while its height stays.
        const QSize size(v, SaturatedInt(qint64(v) / 3 + 7));
        if (scale.ToWidget(size) != shift.ToWidget(size))
            QFAIL(qPrintable(fail("size", v, QString::number(scale.ToWidget(size).width()),
                                  QString::number(shift.ToWidget(size).width()))));
    }
}

void tst_ImgLibZoom::otherScalesRoundTrip_data() {
    AddOtherScaleRows();
}

void tst_ImgLibZoom::otherScalesRoundTrip() {
    QFETCH(int, num);
    QFETCH(int, den);
    const TViewScale scale = TViewScale::Ratio(num, den);
    // Lowest terms, so that equal scales compare equal.
    QCOMPARE(TViewScale::Ratio(6 * num, 6 * den), scale);
    QCOMPARE(scale.Factor(), double(num) / den);
    // The steps around it.
    QVERIFY(TViewScale::Power(scale.FloorLog2()) <= scale);
    QVERIFY(TViewScale::Power(scale.FloorLog2() + 1) > scale);
    if (scale.Reduces()) {
        // The halved picture must be at least as large as what is shown, and one more halving too
        // small. For 3/10 the level is 1, since 1/2 >= 3/10 > 1/4.
        QVERIFY(TViewScale::Power(-scale.HalvingLevel()) >= scale);
        QVERIFY(TViewScale::Power(-scale.HalvingLevel() - 1) < scale);
    }
    // What is left to scale after the halvings: 3/10 at level 1 leaves 6/10, stored as 3/5. For a
    // reducing scale this lies above 1/2 and at most at 1.
    QCOMPARE(scale.TimesPower(scale.HalvingLevel()),
             TViewScale::Ratio(num << scale.HalvingLevel(), den));

    for (int x = -200; x <= 200; ++x) {
        const int p = scale.ToPicture(QPoint(x, 0)).x();
        // The picture pixel a widget pixel hits shows on it.
        QVERIFY2(scale.ToWidget(TRect{p, 0, p + 1, 1}).Contains(x, 0),
                 qPrintable(QStringLiteral("widget %1 picture %2").arg(x).arg(p)));
        // Hits move forward, and enlarged they skip no picture pixel.
        const int next = scale.ToPicture(QPoint(x + 1, 0)).x();
        // Going back would make a drag to the right jerk left; skipping a picture pixel while
        // enlarged would leave one that no widget pixel shows.
        QVERIFY(next >= p);
        if (!scale.Reduces())
            QVERIFY(next - p <= 1);

        // Round trips cover what they started from, by less than a pixel of
        // the other side on each edge.
        const TRect r{x, -x, x + 13, -x + 1};
        const TRect shown = scale.ToWidget(r);
        const TRect back = scale.ToPicture(shown);
        QVERIFY2(back.Left <= r.Left && back.Top <= r.Top && back.Right >= r.Right &&
                     back.Bottom >= r.Bottom,
                 qPrintable(RectText(r) + QStringLiteral(" came back as ") + RectText(back)));
        // Rounding outwards adds less than one pixel at each of the two edges. At 2/3, 13 pixels
        // are 8.67 on screen, so the result is 9 or 10 wide.
        QVERIFY(shown.Width() >= r.Width() * scale.Factor() &&
                shown.Width() < r.Width() * scale.Factor() + 2);
        const TRect picture = scale.ToPicture(r);
        const TRect again = scale.ToWidget(picture);
        QVERIFY2(again.Left <= r.Left && again.Top <= r.Top && again.Right >= r.Right &&
                     again.Bottom >= r.Bottom,
                 qPrintable(RectText(r) + QStringLiteral(" came back as ") + RectText(again)));

        // A picture's size: the fewest widget pixels that hold all of it.
        if (x >= 0) {
            const int w = scale.ToWidget(QSize(x, 1)).width();
            // Compared as whole numbers multiplied crosswise, so no floating point error decides.
            // 7 pixels at 3/10 need 3: 3 * 10 >= 21, and 2 * 10 < 21.
            QVERIFY(qint64(w) * den >= qint64(x) * num);
            QVERIFY(qint64(w - 1) * den < qint64(x) * num);
        }
    }
    // A scale of zero would make the way back to the picture a division by zero, so a ratio has to
    // be positive in both parts and is refused when it is built.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)TViewScale::Ratio(0, den));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)TViewScale::Ratio(num, -1));
}

// --- the paint box and its objects -------------------------------------------

void tst_ImgLibZoom::zoomStepClampsAndRepaints() {
    TRecordingPaintBox box;
    // A size unlike the content's at any scale used here, which shows that the box keeps it.
    box.resize(50, 40);
    box.SetBitmap(QImage(100, 60, QImage::Format_RGB32));
    QCOMPARE(box.Scale(), TViewScale::Power(0));
    QCOMPARE(box.ContentSize(), QSize(100, 60));
    box.Reset();
    box.SetScale(TViewScale::Power(-2));
    QCOMPARE(box.Scale(), TViewScale::Power(-2));
    QCOMPARE(box.ContentSize(), QSize(25, 15));
    // The owner resizes; the box itself does not.
    QCOMPARE(box.size(), QSize(50, 40));
    // A new scale moves everything on screen, so the whole box is invalidated, in one rectangle.
    QCOMPARE(RectsText(box.Invalidated), QStringLiteral("(0, 0, 50, 40)"));
    box.Reset();
    box.SetScale(TViewScale::Power(-2));
    // Setting the scale it already has costs no repaint.
    QVERIFY(box.Invalidated.empty());
    box.SetScale(TViewScale::Power(-100));
    // The box clamps what it is given, so the scale read back may differ from the one set; a
    // caller that shows the scale should read it from the box.
    QCOMPARE(box.Scale(), TViewScale::Power(kMinZoomStep));
    box.SetScale(TViewScale::Power(100));
    QCOMPARE(box.Scale(), TViewScale::Power(kMaxZoomStep));
    // Eight times 100 x 60, from the clamped scale and not the one asked for.
    QCOMPARE(box.ContentSize(), QSize(800, 480));
}

void tst_ImgLibZoom::frameMoveInvalidates_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<TRect>("oldWidget");
    QTest::addColumn<TRect>("newWidget");
    // The frame (10, 10) 20 x 12 moved to (13, 11).
    QTest::newRow("1/4") << -2 << TRect{2, 2, 8, 6} << TRect{3, 2, 9, 6};
    QTest::newRow("1:1") << 0 << TRect{10, 10, 30, 22} << TRect{13, 11, 33, 23};
    QTest::newRow("4x") << 2 << TRect{40, 40, 120, 88} << TRect{52, 44, 132, 92};
}

void tst_ImgLibZoom::frameMoveInvalidates() {
    QFETCH(int, step);
    QFETCH(TRect, oldWidget);
    QFETCH(TRect, newWidget);
    TZoomScene scene(NoisePicture(200, 100), step);
    scene.Frame->SetBounds(10, 10, 20, 12);
    QCOMPARE(RectText(scene.Box.WidgetRectOf(scene.Frame)), RectText(oldWidget));
    // Kept before the move, since afterwards the handles report their new places.
    std::array<TRect, 4> oldHandles;
    for (int i = 0; i < 4; ++i)
        oldHandles[i] = scene.Box.WidgetRectOf(scene.Frame->Handle(i));
    scene.Box.Reset();

    scene.Frame->SetBounds(13, 11, 20, 12);
    // Each handle moves twice (left, then top), the frame once, last.
    const std::vector<TRect>& got = scene.Box.Invalidated;
    // Each move records the old rectangle and the new one: four handles with two moves make 16,
    // and the frame adds 2. Checking the count first also stops the test before the fixed indices
    // below can run past the end.
    QCOMPARE(got.size(), std::size_t(4 * 4 + 2));
    QCOMPARE(RectsText({got[16], got[17]}), RectsText({oldWidget, newWidget}));
    for (int i = 0; i < 4; ++i) {
        const TRect now = scene.Box.WidgetRectOf(scene.Frame->Handle(i));
        QCOMPARE(RectText(now), RectText(SquareAround(OutlineCorner(newWidget, i).x(),
                                                      OutlineCorner(newWidget, i).y())));
        // The first of a handle's four entries is where it was and the fourth where it ends; what
        // lies between belongs to the halfway position, after left has changed but not top.
        QCOMPARE(RectText(got[4 * i]), RectText(oldHandles[i]));
        QCOMPARE(RectText(got[4 * i + 3]), RectText(now));
    }
}

void tst_ImgLibZoom::handlesOnOutlineCorners_data() {
    QTest::addColumn<TRect>("frame");
    QTest::newRow("240 x 320") << TRect{13, 7, 253, 327};
    QTest::newRow("odd edges") << TRect{1, 2, 8, 11};
    // At 1/64 this frame still takes one widget pixel, so all four corners coincide and the
    // handles lie on top of one another.
    QTest::newRow("one pixel") << TRect{5, 5, 6, 6};
}

void tst_ImgLibZoom::handlesOnOutlineCorners() {
    QFETCH(TRect, frame);
    TZoomScene scene(NoisePicture(400, 400));
    scene.Frame->SetBounds(frame.Left, frame.Top, frame.Width(), frame.Height());
    for (int step = kMinZoomStep; step <= kMaxZoomStep; ++step) {
        // The box isn't resized here: the mapping depends on the scale and not on the widget's
        // size.
        scene.Box.SetScale(TViewScale::Power(step));
        const TRect outline = scene.Box.WidgetRectOf(scene.Frame);
        QCOMPARE(RectText(outline), RectText(TViewScale::Power(step).ToWidget(frame)));
        for (int i = 0; i < 4; ++i) {
            const TGHandle* handle = scene.Frame->Handle(i);
            QCOMPARE(handle->Corner(), i);
            const QPoint corner = OutlineCorner(outline, i);
            // The square keeps its 5 x 5 pixels at each scale, centred on the corner of the
            // outline as drawn. Scaling the handle's picture bounds would make it unusable at 1/64
            // and huge at 8x.
            QCOMPARE(RectText(scene.Box.WidgetRectOf(handle)),
                     RectText(SquareAround(corner.x(), corner.y())));
            // The handles keep their picture bounds.
            QCOMPARE(QPoint(handle->Left(), handle->Top()), HandlePosition(i, frame));
            // At 1:1 both ways of placing a handle must meet, or it would jump when the zoom is
            // left.
            if (step == 0)
                QCOMPARE(RectText(scene.Box.WidgetRectOf(handle)),
                         RectText(handle->GetBoundsRect()));
        }
    }
}

void tst_ImgLibZoom::hitTestOnScreen_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<QPoint>("widget");
    QTest::addColumn<int>("hit"); // -1 none, 4 the frame, else the handle index
    // The frame (40, 40) 80 x 48: on screen (10, 10, 30, 22) at 1/4 and
    // (160, 160, 480, 352) at 4x.
    QTest::newRow("1/4 inside") << -2 << QPoint(20, 16) << 4;
    // The corner is (10, 10) and its square {8, 8, 13, 13}; (9, 9) is in the square but outside
    // the frame, so the handle takes it.
    QTest::newRow("1/4 top-left handle outside the frame") << -2 << QPoint(9, 9) << 0;
    // A locked handle over the reduced frame gives way to it.
    QTest::newRow("1/4 top-left handle over the frame") << -2 << QPoint(12, 12) << 4;
    // The last corner is (29, 21), its square {27, 19, 32, 24}: (31, 23) is in it and beyond the
    // frame.
    QTest::newRow("1/4 bottom-right handle") << -2 << QPoint(31, 23) << 3;
    QTest::newRow("1/4 bottom-right handle over the frame") << -2 << QPoint(28, 20) << 4;
    QTest::newRow("1/4 right of the handle") << -2 << QPoint(32, 16) << -1;
    // The point would be inside the frame if it were taken as picture pixels, so a hit test that
    // forgot the scale fails here.
    QTest::newRow("1/4 where the frame is at 1:1") << -2 << QPoint(60, 60) << -1;
    QTest::newRow("4x inside") << 2 << QPoint(300, 200) << 4;
    QTest::newRow("4x top-right handle") << 2 << QPoint(481, 158) << 1;
    QTest::newRow("4x bottom-left handle") << 2 << QPoint(158, 353) << 2;
    QTest::newRow("4x beside the handle") << 2 << QPoint(162, 170) << 4;
    // The frame's right edge, 480, is exclusive, and the handle on it ends at 482, so this is the
    // first column free of both.
    QTest::newRow("4x outside") << 2 << QPoint(482, 200) << -1;
}

void tst_ImgLibZoom::hitTestOnScreen() {
    QFETCH(int, step);
    QFETCH(QPoint, widget);
    QFETCH(int, hit);
    TZoomScene scene(NoisePicture(200, 200), step);
    scene.Frame->SetBounds(40, 40, 80, 48);
    // The cast gives the two branches a common type, as a frame and a handle are different
    // classes. No object at all is a null pointer.
    const TGObject* expected = hit < 0    ? nullptr
                               : hit == 4 ? static_cast<TGObject*>(scene.Frame)
                                          : scene.Frame->Handle(hit);
    QCOMPARE(scene.Box.ObjectAt(widget.x(), widget.y()), expected);
}

void tst_ImgLibZoom::dragMovesByPicturePixels_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<TRect>("frame");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("grab"); // what the frame receives, relative
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QList<QPoint>>("corners");
    // 1/4: one widget pixel is four picture pixels.
    QTest::newRow("1/4") << -2 << TRect{40, 40, 120, 88} << QPoint(20, 16) << QPoint(40, 24)
                         << QList<QPoint>{{21, 16}, {23, 18}, {19, 15}}
                         << QList<QPoint>{{44, 40}, {52, 48}, {36, 36}};
    // 4x: four widget pixels are one picture pixel; the frame moves only when
    // the pointer reaches the next picture pixel.
    QTest::newRow("4x") << 2 << TRect{10, 10, 30, 22} << QPoint(60, 60) << QPoint(5, 5)
                        << QList<QPoint>{{63, 63}, {64, 63}, {71, 65}, {59, 55}}
                        << QList<QPoint>{{10, 10}, {11, 10}, {12, 11}, {9, 8}};
    QTest::newRow("1:1") << 0 << TRect{10, 10, 30, 22} << QPoint(20, 15) << QPoint(10, 5)
                         << QList<QPoint>{{21, 15}, {30, 9}} << QList<QPoint>{{11, 10}, {20, 4}};
}

void tst_ImgLibZoom::dragMovesByPicturePixels() {
    QFETCH(int, step);
    QFETCH(TRect, frame);
    QFETCH(QPoint, press);
    QFETCH(QPoint, grab);
    QFETCH(QList<QPoint>, moves);
    QFETCH(QList<QPoint>, corners);
    THost host;
    // The mouse events below need the host's window; without it the test stops here instead of
    // failing on each move.
    QVERIFY(host.Ready);
    host.Box->SetBitmap(NoisePicture(300, 200));
    host.Box->SetScale(TViewScale::Power(step));
    auto* range = new TGRectRange(host.Box);
    range->SetArea(TRect{0, 0, 300, 200});
    range->SetResizable(false);
    range->SetBounds(frame.Left, frame.Top, frame.Width(), frame.Height());
    QPoint received;
    // What the frame hands to its handler is already relative to its corner and in picture pixels,
    // so a handler needs no knowledge of the scale.
    range->OnMouseDown = [&](TGObject*, Qt::MouseButton, TShiftState, int x, int y) {
        received = {x, y};
    };
    QTest::mouseMove(host.Box, press);
    QTest::mousePress(host.Box, Qt::LeftButton, {}, press);
    QCOMPARE(received, grab);
    QCOMPARE(range->DragOrigin(), grab);
    for (qsizetype i = 0; i < moves.size(); ++i) {
        QTest::mouseMove(host.Box, moves[i]);
        // The corners are absolute, worked out from the grab point and not from the previous move,
        // so rounding can't add up over a long drag.
        QCOMPARE(QPoint(range->Left(), range->Top()), corners[i]);
        QCOMPARE(range->Width(), frame.Width());
    }
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, moves.back());
    QVERIFY(!range->Dragging());
}

void tst_ImgLibZoom::frameRectOnScreen_data() {
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("den");
    QTest::addColumn<TRect>("frame");
    const TRect inside = TRect::FromBounds(13, 11, 40, 30);
    const TRect topLeft = TRect::FromBounds(0, 0, 40, 30);
    // 81 + 40 = 121 and 47 + 30 = 77: the frame ends exactly at the corner of the picture used
    // below, where its handles stick out of the box.
    const TRect bottomRight = TRect::FromBounds(81, 47, 40, 30);
    QTest::newRow("1:1") << 1 << 1 << inside;
    QTest::newRow("1:1 top left") << 1 << 1 << topLeft;
    QTest::newRow("1:1 bottom right") << 1 << 1 << bottomRight;
    QTest::newRow("4x") << 4 << 1 << inside;
    QTest::newRow("4x bottom right") << 4 << 1 << bottomRight;
    QTest::newRow("1/4") << 1 << 4 << inside;
    QTest::newRow("1/2 top left") << 1 << 2 << topLeft;
    QTest::newRow("3/2") << 3 << 2 << inside;
    QTest::newRow("2/3 bottom right") << 2 << 3 << bottomRight;
}

void tst_ImgLibZoom::frameRectOnScreen() {
    // Exactly the pixels the frame and its handles change: the box painted
    // with it and without it differ inside the rectangle, up to each edge.
    QFETCH(int, num);
    QFETCH(int, den);
    QFETCH(TRect, frame);
    TZoomScene scene(NoisePicture(121, 77), TViewScale::Ratio(num, den));
    scene.Frame->SetBounds(frame.Left, frame.Top, frame.Width(), frame.Height());
    const QImage with = Rendered(scene.Box);
    // Handles reach beyond the outline and are cut off by the box. At 1:1 the inner frame {13, 11,
    // 53, 41} gives {11, 9, 55, 43}, while the one at the top left gives {0, 0, 42, 32}, since
    // nothing shows at negative coordinates.
    const TRect r = FrameRectOnScreen(*scene.Frame);
    scene.Frame->SetVisible(false);
    const QImage without = Rendered(scene.Box);
    // Starts as a null rectangle, which a union ignores, and grows to the bounds of all changed
    // pixels. The noise holds no black or white and no channel equal to its inverse, so each pixel
    // the frame draws counts as changed.
    QRect changed;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if ((with.pixel(x, y) & 0xffffff) != (without.pixel(x, y) & 0xffffff))
                changed |= QRect(x, y, 1, 1);
    // QRect's own right and bottom are the last pixels inside, one less than the exclusive edges
    // of TRect; adding width and height to the corner gives the latter.
    QCOMPARE(RectText(r),
             RectText(TRect{changed.left(), changed.top(), changed.left() + changed.width(),
                            changed.top() + changed.height()}));
}

// --- the paint -------------------------------------------------------------

void tst_ImgLibZoom::paintAtOneToOneUnchanged() {
    const QImage picture = NoisePicture(90, 70);
    const TRect frame{11, 9, 61, 49};
    // One scene stays at 1:1 throughout; the other goes through 4x and 1/8 and comes back, and
    // must show no trace of it.
    TZoomScene untouched(picture);
    untouched.Frame->SetBounds(frame.Left, frame.Top, frame.Width(), frame.Height());
    TZoomScene zoomed(picture);
    zoomed.Frame->SetBounds(frame.Left, frame.Top, frame.Width(), frame.Height());
    zoomed.Box.SetScale(TViewScale::Power(2));
    zoomed.Box.resize(zoomed.Box.ContentSize());
    (void)zoomed.Box.grab();
    zoomed.Box.SetScale(TViewScale::Power(-3));
    zoomed.Box.resize(zoomed.Box.ContentSize());
    (void)zoomed.Box.grab();
    zoomed.Box.SetScale(TViewScale::Power(0));
    zoomed.Box.resize(zoomed.Box.ContentSize());

    // The drawing made without a scale: the picture as it is, the outline
    // inverted on the frame's pixels, the handles black on its corners.
    QImage expected = picture.copy();
    for (const QPoint& p : FocusRectPoints(frame))
        expected.setPixel(p, expected.pixel(p) ^ 0xffffff);
    {
        // The inner block ends the painter before the image is compared; an image shouldn't be
        // read as finished while a painter is active on it.
        QPainter painter(&expected);
        for (int i = 0; i < 4; ++i) {
            const QPoint h = HandlePosition(i, frame);
            // Drawn after the outline, so the handles cover its dots at the corners instead of
            // being inverted by them.
            painter.fillRect(QRect(h, QSize(kHandleSize, kHandleSize)), Qt::black);
        }
    }
    const QImage untouchedShot = untouched.Box.grab().toImage();
    const QImage zoomedShot = zoomed.Box.grab().toImage();
    QCOMPARE(FirstDifference(untouchedShot, expected), QString());
    QCOMPARE(FirstDifference(zoomedShot, untouchedShot), QString());
}

void tst_ImgLibZoom::exposedPartsMakeTheWhole_data() {
    QTest::addColumn<int>("step");
    QTest::newRow("1/4") << -2;
    QTest::newRow("1/2") << -1;
    QTest::newRow("1:1") << 0;
    QTest::newRow("2x") << 1;
    QTest::newRow("8x") << 3;
}

void tst_ImgLibZoom::exposedPartsMakeTheWhole() {
    // Repainting only part of the box draws there exactly what a whole paint
    // draws: the parts' edges cut through enlarged pixels and reduced blocks.
    QFETCH(int, step);
    // Both sides are odd, so reduced pictures have incomplete blocks at the edges: at 1/4 the last
    // column holds one picture pixel (61 = 15 * 4 + 1) and the last row three (47 = 11 * 4 + 3).
    TZoomScene scene(NoisePicture(61, 47), step);
    scene.Frame->SetBounds(5, 6, 40, 30);
    QCOMPARE(PartsAgainstWhole(scene.Box), QString());
}

void tst_ImgLibZoom::enlargedPixelsAreSharp_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("2x") << 1 << QImage::Format_RGB32;
    QTest::newRow("4x") << 2 << QImage::Format_RGB32;
    QTest::newRow("8x") << 3 << QImage::Format_RGB32;
    // Three bytes per pixel, with rows padded to a multiple of four: 13 pixels take 39 bytes and
    // the row 40. A paint that assumed 32-bit pixels would fail here.
    QTest::newRow("4x 24-bit") << 2 << QImage::Format_RGB888;
}

void tst_ImgLibZoom::enlargedPixelsAreSharp() {
    QFETCH(int, step);
    QFETCH(QImage::Format, format);
    const QImage picture = NoisePicture(13, 9).convertToFormat(format);
    TRecordingPaintBox box;
    box.SetBitmap(picture);
    box.SetScale(TViewScale::Power(step));
    box.resize(box.ContentSize());
    const QImage shot = Rendered(box);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            // The shift names the picture pixel under each widget pixel: at 4x, columns 4 to 7
            // show column 1. An exact match rules out any blending between neighbours.
            const QRgb want = picture.pixel(x >> step, y >> step);
            if ((shot.pixel(x, y) & 0xffffff) != (want & 0xffffff))
                QFAIL(qPrintable(PixelText({x, y}, shot.pixel(x, y), want)));
        }
}

void tst_ImgLibZoom::reducedPictureIsAveraged() {
    // At 1/4 each widget pixel shows its 4 x 4 block (fewer at the odd
    // edges), averaged twice over 2 x 2 with rounding each time: within 1 of
    // the block's exact mean per channel. (37 x 22 has no block that mixes
    // whole and partial halves, which would weigh its pixels unevenly.)
    const QImage picture = NoisePicture(37, 22);
    TRecordingPaintBox box;
    box.SetBitmap(picture);
    box.SetScale(TViewScale::Power(-2));
    box.resize(box.ContentSize());
    QCOMPARE(box.size(), QSize(10, 6));
    const QImage shot = Rendered(box);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            int sum[3] = {0, 0, 0};
            int n = 0;
            // The block is cut at the picture's edges, and n counts what is really in it, so the
            // mean at the edge covers existing pixels alone.
            for (int py = 4 * y; py < std::min(4 * y + 4, picture.height()); ++py)
                for (int px = 4 * x; px < std::min(4 * x + 4, picture.width()); ++px) {
                    const QRgb c = picture.pixel(px, py);
                    sum[0] += qRed(c);
                    sum[1] += qGreen(c);
                    sum[2] += qBlue(c);
                    ++n;
                }
            const QRgb got = shot.pixel(x, y);
            const int channels[3] = {qRed(got), qGreen(got), qBlue(got)};
            // Each of the two roundings is off by at most a half, and averaging doesn't enlarge
            // the first error, so together they stay within 1.
            for (int c = 0; c < 3; ++c)
                if (std::abs(channels[c] - double(sum[c]) / n) > 1.0)
                    QFAIL(qPrintable(QStringLiteral("(%1, %2) channel %3: %4, mean %5")
                                         .arg(x)
                                         .arg(y)
                                         .arg(c)
                                         .arg(channels[c])
                                         .arg(double(sum[c]) / n)));
        }
}

void tst_ImgLibZoom::reducedOutlineOnWidgetRect() {
    // At 1/4 the frame changes exactly its outline's pixels on its widget
    // rectangle (inverted), the dashed line just inside it (black and white)
    // and the handles' squares (black).
    const QImage picture = NoisePicture(400, 300);
    TZoomScene scene(picture, -2);
    // The edges {41, 30, 281, 190} are mostly no multiples of four, so the rectangle is rounded
    // outwards: 41/4 goes down to 10 and 281/4 = 70.25 up to 71.
    scene.Frame->SetBounds(41, 30, 240, 160);
    const TRect onScreen = scene.Box.WidgetRectOf(scene.Frame);
    QCOMPARE(RectText(onScreen), RectText(TRect{10, 7, 71, 48}));
    const QImage with = Rendered(scene.Box);
    // Hiding the frame gives the ground it was drawn on, which is what the inversion has to be
    // measured against.
    scene.Frame->SetVisible(false);
    const QImage without = Rendered(scene.Box);

    std::set<std::pair<int, int>> handlePixels;
    for (int i = 0; i < 4; ++i) {
        const TRect h = scene.Box.WidgetRectOf(scene.Frame->Handle(i));
        for (int y = h.Top; y < h.Bottom; ++y)
            for (int x = h.Left; x < h.Right; ++x)
                handlePixels.insert({x, y});
    }
    std::set<std::pair<int, int>> outline;
    // The handles lie over the outline's corners, so those dots are left out and expected as plain
    // black.
    for (const QPoint& p : FocusRectPoints(onScreen))
        if (!handlePixels.count({p.x(), p.y()}))
            outline.insert({p.x(), p.y()});
    const TContrastLine line = ContrastLinePoints(onScreen);
    std::set<std::pair<int, int>> dark;
    std::set<std::pair<int, int>> light;
    for (const QPoint& p : line.Dark)
        dark.insert({p.x(), p.y()});
    for (const QPoint& p : line.Light)
        light.insert({p.x(), p.y()});
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QRgb got = with.pixel(x, y) & 0xffffff;
            const QRgb under = without.pixel(x, y) & 0xffffff;
            // Takes a pixel as untouched unless one of the sets claims it, so stray drawing
            // anywhere in the box fails as well. The handles come first because they cover both
            // lines.
            QRgb want = under;
            if (handlePixels.count({x, y}))
                want = 0;
            else if (outline.count({x, y}))
                want = under ^ 0xffffff;
            else if (dark.count({x, y}))
                want = 0;
            else if (light.count({x, y}))
                want = 0xffffff;
            if (got != want)
                QFAIL(qPrintable(PixelText({x, y}, got, want)));
        }
}

void tst_ImgLibZoom::reducedCacheFollowsBitmap() {
    // The reduced pictures are kept between paints, but never shown for a
    // bitmap that has changed since, in place or by assignment.
    TRecordingPaintBox box;
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(QColor(10, 20, 30));
    box.SetBitmap(picture);
    box.SetScale(TViewScale::Power(-1));
    box.resize(box.ContentSize());
    // The first paint builds the reduced picture that the later steps must not see again.
    QCOMPARE(Rendered(box).pixel(1, 1), qRgb(10, 20, 30));

    // Changed in place: size and format stay the same, so comparing just those would leave the old
    // reduced picture in use.
    box.MutableBitmap().fill(QColor(200, 100, 50));
    box.Invalidate();
    QCOMPARE(Rendered(box).pixel(1, 1), qRgb(200, 100, 50));

    // The four pixels that make up reduced pixel (3, 3). All must turn black, since their mean is
    // exactly 0 only then.
    reinterpret_cast<QRgb*>(box.MutableBitmap().scanLine(6))[6] = qRgb(0, 0, 0);
    reinterpret_cast<QRgb*>(box.MutableBitmap().scanLine(6))[7] = qRgb(0, 0, 0);
    reinterpret_cast<QRgb*>(box.MutableBitmap().scanLine(7))[6] = qRgb(0, 0, 0);
    reinterpret_cast<QRgb*>(box.MutableBitmap().scanLine(7))[7] = qRgb(0, 0, 0);
    box.Invalidate();
    QCOMPARE(Rendered(box).pixel(3, 3), qRgb(0, 0, 0));

    picture.fill(QColor(1, 2, 3));
    // Replaced by assignment this time, together with a new scale, so a reduced copy is needed at
    // a level not drawn before.
    box.SetBitmap(picture);
    box.SetScale(TViewScale::Power(-2));
    box.resize(box.ContentSize());
    QCOMPARE(Rendered(box).pixel(1, 1), qRgb(1, 2, 3));
    // Back at a level that was drawn from an earlier picture: each kept level has to be dropped
    // when the bitmap changes, not just the one in use.
    box.SetScale(TViewScale::Power(-1));
    QCOMPARE(Rendered(box).pixel(1, 1), qRgb(1, 2, 3));
}

void tst_ImgLibZoom::otherScalesPaint_data() {
    AddOtherScaleRows();
}

void tst_ImgLibZoom::otherScalesPaint() {
    // Between the powers of two: a part repainted draws what the whole
    // paint draws there; enlarged, each widget pixel shows the picture pixel
    // its hit test finds; reduced, a plain picture stays plain.
    QFETCH(int, num);
    QFETCH(int, den);
    const TViewScale scale = TViewScale::Ratio(num, den);
    const QImage picture = NoisePicture(61, 47);
    TZoomScene scene(picture, scale);
    QCOMPARE(scene.Box.size(), scale.ToWidget(picture.size()));
    scene.Frame->SetBounds(5, 6, 40, 30);
    QCOMPARE(PartsAgainstWhole(scene.Box), QString());

    // Leaves the picture alone in the paint, so that colours can be compared without the frame's
    // pixels.
    scene.Frame->SetVisible(false);
    const QImage shot = Rendered(scene.Box);
    if (!scale.Reduces()) {
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                // The paint and the mouse must agree: what a click finds at a widget pixel is the
                // picture pixel seen there. The mapping itself is thus the reference.
                const QPoint p = scale.ToPicture(QPoint(x, y));
                const QRgb want = picture.pixel(p);
                if ((shot.pixel(x, y) & 0xffffff) != (want & 0xffffff))
                    QFAIL(qPrintable(PixelText({x, y}, shot.pixel(x, y), want)));
            }
        return;
    }
    // Exact values of a smoothly scaled noise picture depend on the filter. A plain colour
    // doesn't: any weights that add up to one leave it unchanged, so a blended-in border or a
    // rounding drift shows.
    QImage plain(picture.size(), QImage::Format_RGB32);
    plain.fill(QColor(90, 140, 30));
    scene.Box.SetBitmap(plain);
    const QImage plainShot = Rendered(scene.Box);
    // The last column and row lie partly outside the picture, where the
    // smooth scaling may blend in the edge.
    for (int y = 0; y + 1 < plainShot.height(); ++y)
        for (int x = 0; x + 1 < plainShot.width(); ++x)
            if ((plainShot.pixel(x, y) & 0xffffff) != (qRgb(90, 140, 30) & 0xffffff))
                QFAIL(qPrintable(PixelText({x, y}, plainShot.pixel(x, y), qRgb(90, 140, 30))));
}

void tst_ImgLibZoom::reducedAtDeviceResolution_data() {
    QTest::addColumn<TViewScale>("scale");
    QTest::addColumn<int>("ratio");
    QTest::newRow("1/2 at 2") << TViewScale::Ratio(1, 2) << 2;
    // The device shows 1/2, so each of its pixels covers 2 x 2 picture pixels, although a widget
    // pixel covers 4 x 4.
    QTest::newRow("1/4 at 2") << TViewScale::Ratio(1, 4) << 2;
    QTest::newRow("1/4 at 4") << TViewScale::Ratio(1, 4) << 4;
    QTest::newRow("1/8 at 2") << TViewScale::Ratio(1, 8) << 2;
}

void tst_ImgLibZoom::reducedAtDeviceResolution() {
    // Above a device pixel ratio of 1 a reduced picture is drawn from the
    // level the device shows, not doubled from the level the widget's own
    // pixels would take: each device pixel shows the mean of its own block.
    QFETCH(TViewScale, scale);
    QFETCH(int, ratio);
    // Both sides divide by eight, so the halvings below leave no incomplete blocks and the result
    // must match exactly.
    const QImage picture = NoisePicture(64, 48);
    TRecordingPaintBox box;
    box.SetBitmap(picture);
    box.SetScale(scale);
    box.resize(box.ContentSize());
    // Sized in device pixels, with the ratio set before painting so that the box still draws in
    // widget coordinates. For 1/4 at 2 the box is 16 x 12 and the image 32 x 24, the size of the
    // picture halved once.
    QImage shot(box.size() * ratio, QImage::Format_RGB32);
    shot.setDevicePixelRatio(ratio);
    shot.fill(Qt::white);
    // An empty region stands for the whole widget.
    box.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const int level = HalvingLevelOnDevice(scale, ratio);
    QImage expected = picture;
    for (int i = 0; i < level; ++i)
        expected = HalvedImage(expected);
    QCOMPARE(shot.size(), expected.size());
    QCOMPARE(FirstDifference(shot, expected), QString());
    // Doubled pixels would repeat in pairs.
    QVERIFY(shot.pixel(0, 0) != shot.pixel(1, 0) || shot.pixel(2, 0) != shot.pixel(3, 0));
}

void tst_ImgLibZoom::zoomedOutlineOnGrey() {
    // On mid grey the inverted dots all but vanish; zoomed, the dashed line
    // beside them shows black and white pixels. At 1:1 only the dots.
    QImage grey(200, 160, QImage::Format_RGB32);
    // The inverse of 128 is 127, one level away and practically invisible, which makes this the
    // worst ground for an inverted outline.
    grey.fill(qRgb(128, 128, 128));
    for (const TViewScale& scale :
         {TViewScale::Ratio(2, 3), TViewScale::Ratio(3, 2), TViewScale()}) {
        TZoomScene scene(grey, scale);
        scene.Frame->SetBounds(20, 20, 100, 80);
        const QImage shot = Rendered(scene.Box);
        const TRect onScreen = scene.Box.WidgetRectOf(scene.Frame);
        int black = 0;
        int white = 0;
        // Runs along the dashed line's top side, one row below the outline, and keeps a handle's
        // width away from both ends, where black would come from the handles.
        for (int x = onScreen.Left + kHandleSize; x < onScreen.Right - kHandleSize; ++x) {
            const QRgb c = shot.pixel(x, onScreen.Top + 1) & 0xffffff;
            black += c == 0 ? 1 : 0;
            white += c == 0xffffff ? 1 : 0;
        }
        // At 1:1 the row inside the outline must stay plain grey, in keeping with the unchanged
        // drawing checked in paintAtOneToOneUnchanged.
        if (scale == TViewScale()) {
            QCOMPARE(black + white, 0);
        } else {
            QVERIFY(black > 0);
            QVERIFY(white > 0);
        }
    }
}

// Supplies main with an application object, which widgets need before they are created. The moc
// output is included after it because the class with Q_OBJECT is defined in a source file, not a
// header.
QTEST_MAIN(tst_ImgLibZoom)
#include "tst_ImgLibZoom.moc"

// The library's geometry as plain functions: clamping into an area, handle
// positions, the aspect-locked height, the corner resize step and the pixels
// of the dotted outline.

#include "ImgLibFixture.h"

#include <QSet>
#include <QTest>

#include <limits>

// Checks the plain geometry behind moving and resizing a frame against tables of worked numbers: a
// data function lists the rows, and the test function of the same name fetches one row, calls the
// library and compares. TRect is half-open, so Right and Bottom lie one past the last pixel
// inside. Handles are numbered 0 top left, 1 top right, 2 bottom left and 3 bottom right, and the
// expected values rest on that order. Many rows sit at the ends of int, where plain int sums would
// overflow. No state passes between tests, so rows can be added or run singly.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Wide enough that the rows using it show a resize step by itself, with no clamping mixed in. It
// is still a finite rectangle: a frame of int's largest width and height fills it exactly, as a
// row of clampHugeProposal expects.
const TRect kUnbounded{kUnboundedAreaMin, kUnboundedAreaMin, kUnboundedAreaMax, kUnboundedAreaMax};

// The input of a corner step for a frame whose handles stand on its corners.
TCornerResizeInput InputFor(int corner, const TRect& frame, const TRect& area, QPoint proposal,
                            TAspectLock aspect = {}) {
    TCornerResizeInput in;
    in.Corner = corner;
    // The place wanted for the top-left pixel of the dragged handle's square, not for the frame's
    // corner. The corner pixel lies 2 further right and down, so a proposal of (28, 13) for corner
    // 0 puts the frame's top left at (30, 15).
    in.Proposal = proposal;
    for (int i = 0; i < 4; ++i)
        in.Handles[i] = HandlePosition(i, frame);
    in.Frame = frame;
    in.FrameArea = area;
    // Handles may stick out 2 pixels beyond the frame's area, so an area from 0 to 130 gives a
    // handle top of -2 and a bottom of 132. Both limits must come from the same area as FrameArea,
    // or the step would judge handle and frame by different bounds.
    const TRect handleArea = HandleAreaFor(area);
    in.HandleAreaTop = handleArea.Top;
    in.HandleAreaBottom = handleArea.Bottom;
    in.Aspect = aspect;
    return in;
}

} // namespace

// Qt Test runs the private slots as tests and finds the rows of a test by its name with _data
// added. Renaming one of such a pair without the other leaves the test without its rows, and
// QFETCH then has nothing to fetch.
class tst_ImgLibGeometry : public QObject {
    Q_OBJECT
private slots:
    void clampIntoArea_data();
    void clampIntoArea();
    void clampHugeProposal_data();
    void clampHugeProposal();
    void rectArithmeticAtTheEnds();
    void handlePosition_data();
    void handlePosition();
    void handleCursor();
    void handleArea();
    void aspectHeight_data();
    void aspectHeight();
    void cornerResizeFree_data();
    void cornerResizeFree();
    void cornerResizeOppositeCornerStays_data();
    void cornerResizeOppositeCornerStays();
    void cornerResizeAspect_data();
    void cornerResizeAspect();
    void focusRectPoints_data();
    void focusRectPoints();
    void cursorShapes_data();
    void cursorShapes();
};

// The column names and types must match the QFETCH lines of the test exactly; a mismatch compiles
// and shows up only at run time.
void tst_ImgLibGeometry::clampIntoArea_data() {
    QTest::addColumn<TRect>("proposal");
    QTest::addColumn<TRect>("area");
    QTest::addColumn<TRect>("expected");
    const TRect a100{0, 0, 100, 100};
    QTest::newRow("inside stays") << TRect{10, 20, 30, 40} << a100 << TRect{10, 20, 30, 40};
    QTest::newRow("right and above")
        << TRect::FromBounds(95, -5, 10, 10) << a100 << TRect{90, 0, 100, 10};
    QTest::newRow("left and below")
        << TRect::FromBounds(-7, 95, 10, 10) << a100 << TRect{0, 90, 10, 100};
    // When the frame cannot fit, the right edge wins over the left one: 120 wide in an area of 100
    // gives left 100 - 120 = -20. The next row starts far to the left and must end in the same
    // place, so the result does not depend on where the frame came from.
    QTest::newRow("wider than area ends on the right edge")
        << TRect::FromBounds(0, 0, 120, 10) << a100 << TRect{-20, 0, 100, 10};
    QTest::newRow("wider than area from the far left")
        << TRect::FromBounds(-500, 0, 120, 10) << a100 << TRect{-20, 0, 100, 10};
    QTest::newRow("taller than area ends on the bottom edge")
        << TRect::FromBounds(0, 0, 10, 130) << a100 << TRect{0, -30, 10, 100};
    QTest::newRow("taller than area from far below")
        << TRect::FromBounds(0, 900, 10, 130) << a100 << TRect{0, -30, 10, 100};
    QTest::newRow("exactly fills the area")
        << TRect{0, 0, 100, 100} << a100 << TRect{0, 0, 100, 100};
    QTest::newRow("offset area") << TRect::FromBounds(0, 0, 10, 10) << TRect{50, 60, 70, 80}
                                 << TRect{50, 60, 60, 70};
    QTest::newRow("unbounded area keeps negatives")
        << TRect::FromBounds(-5000, -7000, 10, 10) << kUnbounded
        << TRect::FromBounds(-5000, -7000, 10, 10);
    // Each axis is clamped by itself: left becomes 640 - 240 = 400 and top 480 - 320 = 160.
    QTest::newRow("picture area, frame past the bottom right")
        << TRect::FromBounds(500, 400, 240, 320) << TRect{0, 0, 640, 480}
        << TRect::FromBounds(400, 160, 240, 320);
}

void tst_ImgLibGeometry::clampIntoArea() {
    QFETCH(TRect, proposal);
    QFETCH(TRect, area);
    QFETCH(TRect, expected);
    const TRect got = ClampIntoArea(proposal, area);
    QVERIFY2(got == expected, qPrintable(RectText(got)));
    // Clamping moves and never resizes.
    QCOMPARE(got.Width(), proposal.Width());
    QCOMPARE(got.Height(), proposal.Height());
}

void tst_ImgLibGeometry::clampHugeProposal_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<TRect>("area");
    QTest::addColumn<TRect>("expected");
    // The expected edges are written as 480 - max and 640 - max because these still fit into int,
    // and the width taken back from them is exactly max. The sum 200 + max, the unclamped right
    // edge, would not fit.
    const int max = std::numeric_limits<int>::max();
    const int min = std::numeric_limits<int>::min();
    const TRect picture{0, 0, 480, 640};
    // Any size a settings file can hold, wherever the frame stands: larger
    // than the area, it ends flush with the right and bottom edges.
    QTest::newRow("widest at x 200")
        << 200 << 300 << max << 100 << picture << TRect{480 - max, 300, 480, 400};
    QTest::newRow("highest at y 300")
        << 200 << 300 << 100 << max << picture << TRect{200, 640 - max, 300, 640};
    QTest::newRow("widest and highest")
        << 200 << 300 << max << max << picture << TRect{480 - max, 640 - max, 480, 640};
    QTest::newRow("widest from the far right")
        << max << max << max << 10 << picture << TRect{480 - max, 630, 480, 640};
    QTest::newRow("widest from the far left")
        << min << min << max << 10 << picture << TRect{480 - max, 0, 480, 10};
    QTest::newRow("small at the far right")
        << max << max << 10 << 10 << picture << TRect{470, 630, 480, 640};
    QTest::newRow("small at the far left")
        << min << min << 10 << 10 << picture << TRect{0, 0, 10, 10};
    QTest::newRow("widest in the unbounded area")
        << 0 << 0 << max << max << kUnbounded << kUnbounded;
    // A negative width puts the right edge at int's minimum, which is left of the area's right
    // edge, so nothing has to move and the size comes back as given.
    QTest::newRow("most negative width is kept")
        << 0 << 0 << min << 10 << picture << TRect{0, 0, min, 10};
    // Only an area at the very end of int leaves no room: the nearest
    // rectangle of the same size that int holds.
    QTest::newRow("beyond int") << 0 << 0 << max << 10 << TRect{min, 0, min + 10, 100}
                                << TRect{min, 0, -1, 10};
}

void tst_ImgLibGeometry::clampHugeProposal() {
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(TRect, area);
    QFETCH(TRect, expected);
    // The proposal is built as a TRect64 so that its far edges are exact. In a TRect the right
    // edge of 200 + max would saturate at max, and the width would shrink by 200 before the clamp
    // ever saw it.
    const TRect got = ClampIntoArea(TRect64::FromBounds(left, top, width, height), area);
    QVERIFY2(got == expected, qPrintable(RectText(got)));
    QCOMPARE(got.Width(), width);
    QCOMPARE(got.Height(), height);

    // The same through an object, as a definition is applied: SetWidth,
    // then SetHeight, from where the object stands.
    TRecordingPaintBox box;
    // The object is built on the box, so the box is declared first and is destroyed last.
    TGObject o(&box);
    o.SetArea(area);
    o.SetBounds(left, top, 10, 10);
    // Read back instead of assumed, since the area may already have moved the object away from the
    // requested left and top. The expected rectangle below starts from this position.
    const TRect before = o.GetBoundsRect();
    o.SetWidth(width);
    o.SetHeight(height);
    QCOMPARE(o.Width(), width);
    QCOMPARE(o.Height(), height);
    // Width and height act on separate axes, so setting one after the other must land where a
    // single clamp of both does.
    const TRect clamped =
        ClampIntoArea(TRect64::FromBounds(before.Left, before.Top, width, height), area);
    QVERIFY2(o.GetBoundsRect() == clamped, qPrintable(RectText(o.GetBoundsRect())));
}

// The rectangle type saturates where a size or a moved edge lies beyond int.
void tst_ImgLibGeometry::rectArithmeticAtTheEnds() {
    const int max = std::numeric_limits<int>::max();
    const int min = std::numeric_limits<int>::min();
    // The true width is 4294967295, which int cannot hold, so it stops at max. With the edges
    // swapped it stops at min, keeping its sign.
    QCOMPARE((TRect{min, min, max, max}.Width()), max);
    QCOMPARE((TRect{min, min, max, max}.Height()), max);
    QCOMPARE((TRect{max, max, min, min}.Width()), min);
    // The widest span that needs no saturation: 1073741823 + 1073741824 is exactly max.
    QCOMPARE((TRect{-1073741824, 0, 1073741823, 1}.Width()), max);
    // Both sides would pass the end by one: min + 1 - 2 and max - 1 + 2. Each edge saturates by
    // itself.
    QVERIFY((TRect{min + 1, min + 1, max - 1, max - 1}.Inflated(2) == TRect{min, min, max, max}));
    // Left and right both end at max here, so a move at the end of int can lose the width, while
    // the height of 10 survives. Code that must keep the size has to clamp in 64 bits instead.
    QVERIFY((TRect{0, 0, 10, 10}.Offset(max, min) == TRect{max, min, max, min + 10}));
    QVERIFY((TRect::FromBounds(200, 300, max, max) == TRect{200, 300, max, max}));
    QVERIFY((TRect64::FromBounds(200, 300, max, max) ==
             TRect64{200, 300, 200 + qint64(max), 300 + qint64(max)}));
    const TRect wide{-1073741824, 5, 1073741823, 6};
    // QRect counts its right and bottom as the last pixels inside, so they come out one less than
    // the TRect edges: 1073741822 and 5.
    const QRect q = wide.ToQRect();
    QCOMPARE(q.left(), -1073741824);
    QCOMPARE(q.right(), 1073741822);
    QCOMPARE(q.top(), 5);
    QCOMPARE(q.bottom(), 5);
    // Growing the area by 2 and stepping back to a handle's top left would both leave int here, so
    // they stop at its ends.
    QVERIFY(HandleAreaFor(TRect{min, min, max, max}) == (TRect{min, min, max, max}));
    QCOMPARE(HandlePosition(0, TRect{min, min, 10, 10}), QPoint(min, min));
    QCOMPARE(HandlePosition(3, TRect{0, 0, min, min}), QPoint(min, min));
}

void tst_ImgLibGeometry::handlePosition_data() {
    QTest::addColumn<TRect>("frame");
    QTest::addColumn<QPoint>("h0");
    QTest::addColumn<QPoint>("h1");
    QTest::addColumn<QPoint>("h2");
    QTest::addColumn<QPoint>("h3");
    // A handle's position is its corner pixel less 2: the last pixel of a frame 10 wide is 9, so
    // the right handles stand at 7.
    QTest::newRow("new frame") << TRect::FromBounds(0, 0, 10, 10) << QPoint(-2, -2) << QPoint(7, -2)
                               << QPoint(-2, 7) << QPoint(7, 7);
    QTest::newRow("240 x 320") << TRect::FromBounds(0, 0, 240, 320) << QPoint(-2, -2)
                               << QPoint(237, -2) << QPoint(-2, 317) << QPoint(237, 317);
    QTest::newRow("moved frame") << TRect::FromBounds(30, 15, 80, 45) << QPoint(28, 13)
                                 << QPoint(107, 13) << QPoint(28, 57) << QPoint(107, 57);
    // All four corners are the same pixel, so all four handles coincide.
    QTest::newRow("1 x 1 frame") << TRect::FromBounds(5, 5, 1, 1) << QPoint(3, 3) << QPoint(3, 3)
                                 << QPoint(3, 3) << QPoint(3, 3);
}

void tst_ImgLibGeometry::handlePosition() {
    QFETCH(TRect, frame);
    QFETCH(QPoint, h0);
    QFETCH(QPoint, h1);
    QFETCH(QPoint, h2);
    QFETCH(QPoint, h3);
    const QPoint want[4] = {h0, h1, h2, h3};
    for (int i = 0; i < 4; ++i) {
        const QPoint p = HandlePosition(i, frame);
        QCOMPARE(p, want[i]);
        // The centre pixel of the 5 x 5 square is the frame's corner pixel.
        const int cornerX = (i == 1 || i == 3) ? frame.Right - 1 : frame.Left;
        const int cornerY = (i == 2 || i == 3) ? frame.Bottom - 1 : frame.Top;
        QCOMPARE(p + QPoint(kHandleSize / 2, kHandleSize / 2), QPoint(cornerX, cornerY));
    }
}

void tst_ImgLibGeometry::handleCursor() {
    // Opposite corners share a diagonal and therefore a cursor: 0 and 3 lie on one, 1 and 2 on the
    // other.
    QCOMPARE(HandleCursor(0), crSizeNWSE);
    QCOMPARE(HandleCursor(1), crSizeNESW);
    QCOMPARE(HandleCursor(2), crSizeNESW);
    QCOMPARE(HandleCursor(3), crSizeNWSE);
}

void tst_ImgLibGeometry::handleArea() {
    QVERIFY(HandleAreaFor(TRect{0, 0, 640, 480}) == (TRect{-2, -2, 642, 482}));
    // A handle centred on a corner of a frame that fills the area lies inside
    // its own area.
    const TRect area{0, 0, 240, 320};
    // The fit is exact: handle 3 stands at (237, 317) and its square ends at (242, 322), just
    // where the handle area ends. An area one pixel smaller would push the handle off its corner.
    const TRect handleArea = HandleAreaFor(area);
    for (int i = 0; i < 4; ++i) {
        const QPoint p = HandlePosition(i, area);
        const TRect square = TRect::FromBounds(p.x(), p.y(), kHandleSize, kHandleSize);
        QVERIFY(ClampIntoArea(square, handleArea) == square);
    }
}

void tst_ImgLibGeometry::aspectHeight_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("aspectX");
    QTest::addColumn<int>("aspectY");
    // An optional lets a row expect that there is no height at all, which differs from a height of
    // 0. QFETCH can carry the type only because it is declared as a metatype.
    QTest::addColumn<std::optional<int>>("expected");
    QTest::newRow("3:4, 30 wide") << 30 << 3 << 4 << std::optional<int>(40);
    QTest::newRow("1:1") << 57 << 1 << 1 << std::optional<int>(57);
    // 10 x 4 / 3 is 13.33, and the fraction is dropped. The negative row gives -13 and not -14, so
    // this is truncation and not rounding down.
    QTest::newRow("truncates") << 10 << 3 << 4 << std::optional<int>(13);
    QTest::newRow("toward zero for negative widths") << -10 << 3 << 4 << std::optional<int>(-13);
    // Quotient first in extended precision: 7/3 rounds below 7/3, so the
    // product falls just short of 63 (a double or exact computation gives 63).
    QTest::newRow("extended 7/3 x 27") << 27 << 3 << 7 << std::optional<int>(62);
    // Here double falls short and extended does not.
    QTest::newRow("extended 13/3 x 27") << 27 << 3 << 13 << std::optional<int>(117);
    QTest::newRow("zero width") << 0 << 3 << 4 << std::optional<int>(0);
    QTest::newRow("aspect X of 0 has no height") << 30 << 0 << 4 << std::optional<int>();
    // The height would be 8000000000, more than int holds, so there is none instead of a wrapped
    // or saturated number.
    QTest::newRow("beyond int") << 2000000000 << 1 << 4 << std::optional<int>();
}

void tst_ImgLibGeometry::aspectHeight() {
    QFETCH(int, width);
    QFETCH(int, aspectX);
    QFETCH(int, aspectY);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(AspectHeight(width, aspectX, aspectY), expected);
}

void tst_ImgLibGeometry::cornerResizeFree_data() {
    QTest::addColumn<int>("corner");
    QTest::addColumn<TRect>("frame");
    QTest::addColumn<QPoint>("proposal");
    QTest::addColumn<QPoint>("handle");
    QTest::addColumn<TRect>("expected");
    const TRect f{10, 10, 110, 60}; // left 10, top 10, 100 x 50
    // Left and top are the proposal plus 2, right and bottom the proposal plus 3, because those
    // edges lie one past the corner pixel. Corner 1 at (117, -2) thus gives right 120 and top 0.
    QTest::newRow("corner 0, 20 right 5 down")
        << 0 << f << QPoint(28, 13) << QPoint(28, 13) << TRect{30, 15, 110, 60};
    QTest::newRow("corner 1, 10 right 10 up")
        << 1 << f << QPoint(117, -2) << QPoint(117, -2) << TRect{10, 0, 120, 60};
    QTest::newRow("corner 2, 10 left 10 down")
        << 2 << f << QPoint(-2, 67) << QPoint(-2, 67) << TRect{0, 10, 110, 70};
    QTest::newRow("corner 3, 10 left 5 up")
        << 3 << f << QPoint(97, 52) << QPoint(97, 52) << TRect{10, 10, 100, 55};
    // A 10 x 10 frame at (0, 0): handle 3 stands at (7, 7).
    const TRect s{0, 0, 10, 10};
    QTest::newRow("corner 0 onto the opposite handle: width 1")
        << 0 << s << QPoint(7, -2) << QPoint(7, -2) << TRect{9, 0, 10, 10};
    // One pixel past the opposite handle is still accepted and leaves an empty frame: left is 8 +
    // 2 = 10, equal to right. From two pixels on, the handle is put back onto the opposite one and
    // the width is 1, so a width never turns negative.
    QTest::newRow("corner 0 one past: width 0")
        << 0 << s << QPoint(8, -2) << QPoint(8, -2) << TRect{10, 0, 10, 10};
    QTest::newRow("corner 0 two past: back onto the opposite, width 1")
        << 0 << s << QPoint(9, -2) << QPoint(7, -2) << TRect{9, 0, 10, 10};
    QTest::newRow("corner 0 far past both ways: 1 x 1")
        << 0 << s << QPoint(50, 50) << QPoint(7, 7) << TRect{9, 9, 10, 10};
    QTest::newRow("corner 3 past the opposite on the left: width 1")
        << 3 << s << QPoint(-9, 7) << QPoint(-2, 7) << TRect{0, 0, 1, 10};
    QTest::newRow("corner 1 one past on the left: width 0")
        << 1 << s << QPoint(-3, -2) << QPoint(-3, -2) << TRect{0, 0, 0, 10};
    QTest::newRow("corner 2 one past above: height 0")
        << 2 << s << QPoint(-2, -3) << QPoint(-2, -3) << TRect{0, 0, 10, 0};
    // A frame at the low end of int: its top-left handle stands on int's
    // minimum, and the step compares against the pixel before it.
    const int min = std::numeric_limits<int>::min();
    const TRect low{min + 2, min + 2, min + 12, min + 12};
    // Right becomes min + 19 + 3 and bottom min + 14 + 3. The frame's top and left stay at min +
    // 2, the lowest place where its handles still fit into int.
    QTest::newRow("corner 3 of a frame at int's minimum")
        << 3 << low << QPoint(min + 19, min + 14) << QPoint(min + 19, min + 14)
        << TRect{min + 2, min + 2, min + 22, min + 17};
    QTest::newRow("corner 1 of a frame at int's minimum")
        << 1 << low << QPoint(min + 4, min + 3) << QPoint(min + 4, min + 3)
        << TRect{min + 2, min + 5, min + 7, min + 12};
    QTest::newRow("corner 2 of a frame at int's minimum, past the top")
        << 2 << low << QPoint(min + 1, min) << QPoint(min + 1, min)
        << TRect{min + 3, min + 2, min + 12, min + 3};
}

void tst_ImgLibGeometry::cornerResizeFree() {
    QFETCH(int, corner);
    QFETCH(TRect, frame);
    QFETCH(QPoint, proposal);
    QFETCH(QPoint, handle);
    QFETCH(TRect, expected);
    // No aspect lock is passed and the area is unbounded, so only the opposite handle can change
    // the proposal.
    const TCornerResizeResult r = CornerResize(InputFor(corner, frame, kUnbounded, proposal));
    QCOMPARE(r.Proposal, handle);
    QVERIFY2(r.Frame == expected, qPrintable(RectText(r.Frame)));
}

void tst_ImgLibGeometry::cornerResizeOppositeCornerStays_data() {
    // The frame used is 100 x 80 and no delta exceeds 30, so no drag reaches the opposite handle,
    // where the proposal would be altered.
    QTest::addColumn<int>("corner");
    QTest::addColumn<QPoint>("delta");
    for (int corner = 0; corner < 4; ++corner)
        for (const QPoint d : {QPoint(20, 5), QPoint(-13, 7), QPoint(4, -30), QPoint(-1, -1)})
            QTest::addRow("corner %d by (%d, %d)", corner, d.x(), d.y()) << corner << d;
}

// Without the aspect lock the corner opposite the dragged handle stays, and
// the dragged corner's pixel is the handle's centre.
void tst_ImgLibGeometry::cornerResizeOppositeCornerStays() {
    QFETCH(int, corner);
    QFETCH(QPoint, delta);
    const TRect frame{100, 100, 200, 180};
    const QPoint start = HandlePosition(corner, frame);
    const TCornerResizeResult r = CornerResize(InputFor(corner, frame, kUnbounded, start + delta));
    QCOMPARE(r.Proposal, start + delta);
    // The numbering makes the opposite corner 3 minus this one: 0 faces 3, and 1 faces 2.
    const int opposite = 3 - corner;
    QCOMPARE(HandlePosition(opposite, r.Frame), HandlePosition(opposite, frame));
    // For corner 3 and (20, 5) the handle goes from (197, 177) to (217, 182), the frame ends at
    // (220, 185), and the handle computed from it is (217, 182) again.
    QCOMPARE(HandlePosition(corner, r.Frame), start + delta);
}

void tst_ImgLibGeometry::cornerResizeAspect_data() {
    QTest::addColumn<int>("corner");
    QTest::addColumn<TRect>("frame");
    QTest::addColumn<TRect>("area");
    QTest::addColumn<QPoint>("proposal");
    QTest::addColumn<QPoint>("handle");
    QTest::addColumn<TRect>("expected");
    const TRect big{0, 0, 1000, 1000};
    // Frame 20 x 20 at (100, 100); handle 3 at (117, 117), handle 0 at (98, 98).
    const TRect f = TRect::FromBounds(100, 100, 20, 20);
    // The width leads: right is 127 + 3 = 130, the width 30 and the height 30 x 4 / 3 = 40. The
    // handle's y follows from that, 140 - 3 = 137, and replaces the proposed 117.
    QTest::newRow("corner 3 to width 30: height 40, top stays")
        << 3 << f << big << QPoint(127, 117) << QPoint(127, 137)
        << TRect::FromBounds(100, 100, 30, 40);
    QTest::newRow("corner 2 to width 30: height 40, top stays")
        << 2 << f << big << QPoint(88, 117) << QPoint(88, 137)
        << TRect::FromBounds(90, 100, 30, 40);
    // For the upper corners the bottom is the fixed edge, so the height grows upwards: 120 - 40 =
    // 80, with the handle at 78.
    QTest::newRow("corner 0 to width 30: height 40, bottom stays")
        << 0 << f << big << QPoint(88, 98) << QPoint(88, 78) << TRect::FromBounds(90, 80, 30, 40);
    QTest::newRow("corner 1 to width 30: height 40, bottom stays")
        << 1 << f << big << QPoint(127, 98) << QPoint(127, 78)
        << TRect::FromBounds(100, 80, 30, 40);
    // The area ends at 130: height 40 from top 100 does not fit.
    const TRect low{0, 0, 1000, 130};
    // The handle returns to where it stood, but the frame is still fitted to the ratio at its
    // present width: 20 x 4 / 3 is 26.67, cut to 26.
    QTest::newRow("corner 3 past the bottom: back, ratio fitted to the current width")
        << 3 << f << low << QPoint(127, 117) << QPoint(117, 117)
        << TRect::FromBounds(100, 100, 20, 26);
    const TRect ratio = TRect::FromBounds(100, 100, 21, 28); // already 3:4
    QTest::newRow("corner 3 past the bottom: a frame with the ratio keeps its bounds")
        << 3 << ratio << low << QPoint(128, 125) << QPoint(118, 125) << ratio;
    // The area starts at 90: height 40 up to top 80 does not fit.
    const TRect high{0, 90, 1000, 1000};
    // Left moves to 90 while right stays at 121, so the width would be 31, the height 41 and the
    // top 128 - 41 = 87, above the area's 90.
    QTest::newRow("corner 0 past the top: back, a frame with the ratio keeps its bounds")
        << 0 << ratio << high << QPoint(88, 98) << QPoint(98, 98) << ratio;
}

void tst_ImgLibGeometry::cornerResizeAspect() {
    QFETCH(int, corner);
    QFETCH(TRect, frame);
    QFETCH(TRect, area);
    QFETCH(QPoint, proposal);
    QFETCH(QPoint, handle);
    QFETCH(TRect, expected);
    const TCornerResizeResult r =
        CornerResize(InputFor(corner, frame, area, proposal, TAspectLock{true, 3, 4}));
    QCOMPARE(r.Proposal, handle);
    QVERIFY2(r.Frame == expected, qPrintable(RectText(r.Frame)));
    // Holds for refused steps too: whatever became of the proposal, the resulting height is the
    // one AspectHeight gives for the resulting width.
    QCOMPARE(std::optional<int>(r.Frame.Height()), AspectHeight(r.Frame.Width(), 3, 4));
}

void tst_ImgLibGeometry::focusRectPoints_data() {
    QTest::addColumn<TRect>("rect");
    QTest::newRow("10 x 10") << TRect::FromBounds(0, 0, 10, 10);
    QTest::newRow("odd origin") << TRect::FromBounds(3, 8, 7, 5);
    QTest::newRow("negative origin") << TRect::FromBounds(-5, -3, 6, 9);
    QTest::newRow("one row") << TRect::FromBounds(2, 2, 9, 1);
    QTest::newRow("one column") << TRect::FromBounds(2, 2, 1, 9);
    QTest::newRow("single pixel") << TRect::FromBounds(4, 4, 1, 1);
    QTest::newRow("2 x 2") << TRect::FromBounds(4, 4, 2, 2);
    // Empty and negative rectangles have no outline: the loops of the test never run for them, and
    // the library must return no points.
    QTest::newRow("empty") << TRect::FromBounds(4, 4, 0, 5);
    QTest::newRow("negative width") << TRect::FromBounds(4, 4, -3, 5);
}

// Exactly the outline pixels whose x + y is even, each once.
void tst_ImgLibGeometry::focusRectPoints() {
    QFETCH(TRect, rect);
    QSet<QPair<int, int>> expected;
    for (int y = rect.Top; y < rect.Bottom; ++y)
        for (int x = rect.Left; x < rect.Right; ++x) {
            // A slow but plain reference that visits the whole rectangle. A corner, or a pixel of
            // a one-row frame, belongs to several sides but enters the set once.
            const bool edge =
                x == rect.Left || x == rect.Right - 1 || y == rect.Top || y == rect.Bottom - 1;
            // The dots follow absolute coordinates and not the rectangle's origin, so a rectangle
            // at (3, 8) has no dot on its first pixel. The bit test also works for negative sums,
            // where x % 2 could give -1.
            if (edge && ((x + y) & 1) == 0)
                expected.insert({x, y});
        }
    const std::vector<QPoint> points = FocusRectPoints(rect);
    QSet<QPair<int, int>> got;
    for (const QPoint& p : points)
        got.insert({p.x(), p.y()});
    QCOMPARE(int(points.size()), int(got.size())); // no pixel twice
    QCOMPARE(got, expected);
}

void tst_ImgLibGeometry::cursorShapes_data() {
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("shape");
    QTest::newRow("crDefault") << int(crDefault) << int(Qt::ArrowCursor);
    QTest::newRow("crSizeNESW") << int(crSizeNESW) << int(Qt::SizeBDiagCursor);
    QTest::newRow("crSizeNWSE") << int(crSizeNWSE) << int(Qt::SizeFDiagCursor);
    QTest::newRow("crNo") << int(crNo) << int(Qt::ForbiddenCursor);
    QTest::newRow("crSizeAll") << int(crSizeAll) << int(Qt::SizeAllCursor);
    // A number that names no known cursor falls back to the arrow.
    QTest::newRow("unknown") << -1234 << int(Qt::ArrowCursor);
}

void tst_ImgLibGeometry::cursorShapes() {
    QFETCH(int, cursor);
    QFETCH(int, shape);
    QCOMPARE(int(CursorShapeOf(TCursor(cursor))), shape);
}

// The paint box in clampHugeProposal is a widget and needs the application object this macro
// creates. The moc file is included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_ImgLibGeometry)
#include "tst_ImgLibGeometry.moc"

// The selection frame and its corner handles: construction, following,
// areas, visibility, the resize lock, corner resizing through real drags, the
// drawn outline and handles, and ownership.

#include "ImgLibFixture.h"

#include <QApplication>
#include <QPainter>

#include <limits>

namespace {

// A handle's position is its top-left pixel, not its centre. Tests compare it with
// HandlePosition(), which uses the same convention.
QPoint HandlePos(const TGHandle* h) {
    return {h->Left(), h->Top()};
}

// Presses the centre of handle `index`, moves the pointer by each step in
// turn and releases.
void DragHandle(TExPaintBox* box, TGRectRange* frame, int index, const std::vector<QPoint>& steps) {
    // Handles are 5 x 5, so (2, 2) past the top-left pixel is the middle one: a handle at (57, 57)
    // is pressed at (59, 59).
    const QPoint start = HandlePos(frame->Handle(index)) + QPoint(2, 2);
    QTest::mouseMove(box, start);
    QTest::mousePress(box, Qt::LeftButton, {}, start);
    QPoint at = start;
    for (const QPoint& step : steps) {
        // Steps add up on the pointer, not on the handle. When a resize is refused or clamped, the
        // pointer still moves on and the next step starts from there.
        at += step;
        QTest::mouseMove(box, at);
    }
    QTest::mouseRelease(box, Qt::LeftButton, {}, at);
}

// A frame on the host's paint box, confined to area and placed at bounds,
// that counts its changes in `changes` from then on.
TGRectRange* CountingFrame(const THost& host, const TRect& area, const TRect& bounds,
                           int& changes) {
    auto* frame = new TGRectRange(host.Box);
    // The area has to come before the bounds: SetArea() moves nothing by itself, so bounds set
    // earlier would not be confined to it.
    frame->SetArea(area);
    frame->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    // Attached last, so that placing the frame is not counted. The handler keeps a reference to
    // the caller's counter, which must stay alive while the frame can still change.
    frame->OnChange = [&changes](TGObject*) { ++changes; };
    return frame;
}

// True when the four handles stand centred on the frame's corners.
bool HandlesOnCorners(const TGRectRange& frame) {
    // Works out the expected places from the frame's current bounds, so inside OnChange it tells
    // whether the handles have already followed.
    for (int i = 0; i < 4; ++i)
        if (HandlePos(frame.Handle(i)) != HandlePosition(i, frame.GetBoundsRect()))
            return false;
    return true;
}

} // namespace

// Tests that only call setters use a bare TRecordingPaintBox and read the rectangles it was asked
// to repaint. Those that need real mouse events build a THost and check Ready first. QtTest runs
// the private slots in the order declared here, and a slot ending in _data fills the table for the
// test of the same name.
class tst_ImgLibRectRange : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void handleAlone();
    void construction();
    void sizeFromDefinition();
    void dragInsideMovesHandlesAfterOnChange();
    void areaForHandles();
    void frameWiderThanArea();
    void hugeFrame_data();
    void hugeFrame();
    void hideAndShow();
    void hiddenFrameIgnoresHide();
    void resizeLocked();
    void handleWinsOverFrame();
    void cornerDrag_data();
    void cornerDrag();
    void widthOneZeroOne();
    void aspectLock();
    void aspectLockRefusedAtTheBottom();
    void unchangedResizeRaisesNothing();
    void drawnOutlineAndHandles_data();
    void drawnOutlineAndHandles();
    void frameOnPaintDrawsPlainly();
    void freedByCreator();
    void freedWithPaintBox();
};

// QtTest calls this after each test function and each data row, so a top-level widget left behind
// is reported at the test that left it.
void tst_ImgLibRectRange::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_ImgLibRectRange::handleAlone() {
    TRecordingPaintBox box;
    // Construction already shrinks the handle from 10 x 10 to 5 x 5, which is why two rectangles
    // are recorded: the old place, then the new one.
    TGHandle handle(&box);
    // Width 6 turns into 5 x 5; height 6 then changes nothing.
    QCOMPARE(RectsText(box.Invalidated), QStringLiteral("(0, 0, 10, 10) (0, 0, 5, 5)"));
    QVERIFY(handle.GetBoundsRect() == (TRect{0, 0, 5, 5}));
    QCOMPARE(handle.Cursor(), crDefault);
    QVERIFY(handle.Visible());
    QVERIFY(!handle.Fixed());

    TRect seen;
    // The handler gets the proposed rectangle by reference and may change it before it is applied.
    // Here it moves the left edge one pixel to the right.
    handle.OnBoundsChanging = [&](TGObject*, TRect& r) {
        seen = r;
        r.Left += 1;
    };
    handle.SetBounds(20, 30, 50, 60);
    QVERIFY(seen == (TRect{20, 30, 70, 90})); // the handler sees the proposal
    // The size is forced back to 5 x 5 after the handler has run, measured from the left and top
    // it leaves: 20 becomes 21, and the right edge is 21 + 5 = 26, not the proposed 70.
    QVERIFY(handle.GetBoundsRect() == (TRect{21, 30, 26, 35}));
    handle.SetWidth(100);
    QCOMPARE(handle.Width(), 5);
    QCOMPARE(handle.Height(), 5);
}

void tst_ImgLibRectRange::construction() {
    TRecordingPaintBox box;
    auto* frame = new TGRectRange(&box);
    // The frame registers before its handles, and the handles follow in index order.
    std::vector<TGObject*> expected{frame};
    for (int i = 0; i < 4; ++i)
        expected.push_back(frame->Handle(i));
    QCOMPARE(box.Objects(), expected);

    QVERIFY(frame->GetBoundsRect() == (TRect{0, 0, 10, 10}));
    QCOMPARE(frame->Cursor(), crSizeAll);
    QVERIFY(frame->Visible());
    QVERIFY(frame->Resizable());
    QVERIFY(!frame->KeepAspect());
    QCOMPARE(frame->AspectX(), 1);
    QCOMPARE(frame->AspectY(), 1);
    // A handle is centred on the corner pixel, which on the right and bottom is the last one
    // inside the frame. For a 10 x 10 frame at the origin that gives 0 - 2 = -2 and 9 - 2 = 7.
    const QPoint positions[4] = {{-2, -2}, {7, -2}, {-2, 7}, {7, 7}};
    // Index order is top left, top right, bottom left, bottom right. Opposite corners lie on one
    // diagonal and so share a cursor: 0 with 3, 1 with 2.
    const TCursor cursors[4] = {crSizeNWSE, crSizeNESW, crSizeNESW, crSizeNWSE};
    for (int i = 0; i < 4; ++i) {
        const TGHandle* h = frame->Handle(i);
        QCOMPARE(HandlePos(h), positions[i]);
        QCOMPARE(h->Width(), 5);
        QCOMPARE(h->Height(), 5);
        QCOMPARE(h->Cursor(), cursors[i]);
        QVERIFY(!h->Fixed());
        QVERIFY(h->Visible());
        QVERIFY(h->OnBoundsChanging);
    }
}

void tst_ImgLibRectRange::sizeFromDefinition() {
    TRecordingPaintBox box;
    TGRectRange frame(&box);
    frame.SetArea(TRect{0, 0, 640, 480});
    int changes = 0;
    QPoint handle3AtChange;
    frame.OnChange = [&](TGObject* sender) {
        // A failing QCOMPARE returns from the lambda only, not from the test. The counter is then
        // not raised, so the check for two changes below fails as well.
        QCOMPARE(sender, static_cast<TGObject*>(&frame));
        ++changes;
        handle3AtChange = HandlePos(frame.Handle(3));
    };
    frame.SetWidth(240);
    QCOMPARE(handle3AtChange, QPoint(7, 7)); // raised before the handles move
    frame.SetHeight(320);
    // Each setter raises OnChange once; moving the four handles afterwards adds nothing.
    QCOMPARE(changes, 2);
    QVERIFY(frame.GetBoundsRect() == (TRect{0, 0, 240, 320}));
    // The far corner pixel is (239, 319), and two less each way gives 237 and 317.
    const QPoint positions[4] = {{-2, -2}, {237, -2}, {-2, 317}, {237, 317}};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(HandlePos(frame.Handle(i)), positions[i]);
}

void tst_ImgLibRectRange::dragInsideMovesHandlesAfterOnChange() {
    THost host;
    QVERIFY(host.Ready);
    auto* frame = new TGRectRange(host.Box);
    frame->SetArea(TRect{0, 0, 300, 200});
    frame->SetBounds(50, 40, 60, 30);
    QStringList log;
    // Notes at the moment of the call whether the handles have caught up. The frame raises
    // OnChange first and moves them afterwards, so a handler must not read handle positions as
    // current.
    frame->OnChange = [&](TGObject*) {
        log << QStringLiteral("change %1 handles %2")
                   .arg(RectText(frame->GetBoundsRect()))
                   .arg(HandlesOnCorners(*frame) ? "on corners" : "behind");
    };
    // (70, 50) lies inside the frame and clear of the handles, so the press takes hold of the
    // frame itself.
    QTest::mouseMove(host.Box, QPoint(70, 50));
    QCOMPARE(host.Box->Cursor(), crSizeAll);
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(70, 50));
    QTest::mouseMove(host.Box, QPoint(80, 55));
    // By the time the mouse event has been handled the handles are in place again; they lag only
    // during OnChange.
    QVERIFY(HandlesOnCorners(*frame));
    QTest::mouseMove(host.Box, QPoint(80, 55));  // no real move
    QTest::mouseMove(host.Box, QPoint(350, 55)); // stops at the right edge
    QTest::mouseMove(host.Box, QPoint(390, 55)); // still there
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(390, 55));
    // Four moves give two entries. The pointer at 350 asks for a left edge of 50 + 280 = 330,
    // which is held at 300 - 60 = 240; at 390 the result is again 240, so nothing is raised.
    QCOMPARE(log, (QStringList{"change (60, 45, 120, 75) handles behind",
                               "change (240, 45, 300, 75) handles behind"}));
    QVERIFY(HandlesOnCorners(*frame));
    QCOMPARE(HandlePos(frame->Handle(3)), QPoint(297, 72));
}

void tst_ImgLibRectRange::areaForHandles() {
    TRecordingPaintBox box;
    TGRectRange frame(&box);
    frame.SetArea(TRect{0, 0, 640, 480});
    QVERIFY(frame.Area() == (TRect{0, 0, 640, 480}));
    // The handles' area is the frame's grown by 2 on each side. A handle on the last pixel column,
    // 639, spans 637 to 642 and would not fit into the frame's own area.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(frame.Handle(i)->Area() == (TRect{-2, -2, 642, 482}),
                 qPrintable(RectText(frame.Handle(i)->Area())));
    // Setting the area moves nothing.
    box.Reset();
    frame.SetBounds(630, 470, 10, 10);
    // Drops what the move recorded, so that the check below sees repaints from SetArea() alone.
    box.Reset();
    // The frame now lies wholly outside the new area and still stays where it is; an area confines
    // later changes, not the present bounds.
    frame.SetArea(TRect{0, 0, 100, 100});
    QVERIFY(frame.GetBoundsRect() == (TRect{630, 470, 640, 480}));
    QVERIFY(box.Invalidated.empty());
}

void tst_ImgLibRectRange::frameWiderThanArea() {
    TRecordingPaintBox box;
    TGRectRange frame(&box);
    frame.SetArea(TRect{0, 0, 100, 200});
    frame.SetWidth(120);
    // A frame too wide for its area ends flush with the right edge and sticks out on the left: 100
    // - 120 = -20.
    QCOMPARE(frame.Left(), -20);
    QCOMPARE(frame.Width(), 120);
    // The left corners would put their handles at -22, but the handle area starts at -2, so they
    // stop there. The right handles fit at 100 - 3 = 97.
    QCOMPARE(frame.Handle(0)->Left(), -2);
    QCOMPARE(frame.Handle(2)->Left(), -2);
    QCOMPARE(frame.Handle(1)->Left(), 97);
    QCOMPARE(frame.Handle(3)->Left(), 97);
}

void tst_ImgLibRectRange::hugeFrame_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    const int max = std::numeric_limits<int>::max();
    QTest::newRow("widest") << max << 100;
    QTest::newRow("highest") << 100 << max;
    QTest::newRow("both") << max << max;
    // One pixel more than the 480 x 640 area each way, the smallest size that pushes both edges
    // out: the frame lands at (-1, -1).
    QTest::newRow("just too large") << 481 << 641;
}

// A definition of any size the settings file holds, applied to a frame at
// (200, 300) on a 480 x 640 picture: the frame keeps the size and ends flush
// with the area's right and bottom edges; handles that cannot stand on its
// corners stand at their own area's edge.
void tst_ImgLibRectRange::hugeFrame() {
    QFETCH(int, width);
    QFETCH(int, height);
    TRecordingPaintBox box;
    TGRectRange frame(&box);
    const TRect area{0, 0, 480, 640};
    frame.SetArea(area);
    // A size that fits, ending at (440, 620), so that the two setters below start from a valid
    // place.
    frame.SetBounds(200, 300, 240, 320);
    frame.SetWidth(width);
    frame.SetHeight(height);
    const TRect bounds = frame.GetBoundsRect();
    QCOMPARE(frame.Width(), width);
    QCOMPARE(frame.Height(), height);
    // Computed in 64 bits because 200 plus the largest int overflows an int. The result fits
    // again: 480 - 2147483647 is -2147483167. A size that fits leaves the start alone, as with
    // height 100 at top 300.
    const auto flush = [](qint64 start, qint64 size, qint64 end) {
        return start + size > end ? end - size : start;
    };
    QCOMPARE(qint64(bounds.Left), flush(200, width, 480));
    QCOMPARE(qint64(bounds.Top), flush(300, height, 640));
    for (int i = 0; i < 4; ++i) {
        const QPoint corner = HandlePosition(i, bounds);
        // For the widest frame the left handles are held at -2, while the right ones still reach
        // their corners at 480 - 3 = 477.
        const TRect square =
            ClampIntoArea(TRect::FromBounds(corner.x(), corner.y(), kHandleSize, kHandleSize),
                          HandleAreaFor(area));
        QCOMPARE(HandlePos(frame.Handle(i)), QPoint(square.Left, square.Top));
        QCOMPARE(frame.Handle(i)->Width(), kHandleSize);
    }
}

void tst_ImgLibRectRange::hideAndShow() {
    TRecordingPaintBox box;
    TGRectRange frame(&box);
    frame.SetBounds(20, 30, 40, 50);
    int changes = 0;
    frame.OnChange = [&](TGObject*) { ++changes; };
    // One list serves for hiding and for showing, because neither moves anything.
    std::vector<TRect> expected;
    for (int i = 0; i < 4; ++i)
        expected.push_back(frame.Handle(i)->GetBoundsRect());
    expected.push_back(frame.GetBoundsRect());

    for (const bool value : {false, true}) {
        box.Reset();
        frame.SetVisible(value);
        QCOMPARE(frame.Visible(), value);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(frame.Handle(i)->Visible(), value);
        // Handles first, in index order, then the frame.
        QCOMPARE(RectsText(box.Invalidated), RectsText(expected));
    }
    // OnChange reports changed bounds, so switching visibility must not raise it.
    QCOMPARE(changes, 0);
}

void tst_ImgLibRectRange::hiddenFrameIgnoresHide() {
    TRecordingPaintBox box;
    TGRectRange frame(&box);
    frame.SetVisible(false);
    // Puts one handle out of step with its hidden frame. If the second hide below were passed on
    // to the handles, this one would vanish.
    frame.Handle(2)->SetVisible(true);
    box.Reset();
    frame.SetVisible(false);
    QVERIFY(frame.Handle(2)->Visible());
    QVERIFY(box.Invalidated.empty());
    // Moving the hidden frame moves the handles; only the shown one repaints.
    frame.SetBounds(50, 50, 10, 10);
    // Both pairs belong to handle 2, the only visible one. It goes from (-2, 7) to (48, 57) in two
    // moves, first across and then down, and each records the old place and the new one.
    QCOMPARE(RectsText(box.Invalidated), QStringLiteral("(-2, 7, 3, 12) (48, 7, 53, 12) "
                                                        "(48, 7, 53, 12) (48, 57, 53, 62)"));
}

void tst_ImgLibRectRange::resizeLocked() {
    THost host;
    QVERIFY(host.Ready);
    int changes = 0;
    auto* frame =
        CountingFrame(host, TRect{0, 0, 300, 200}, TRect::FromBounds(50, 50, 100, 60), changes);
    host.Box->Reset();
    frame->SetResizable(false);
    QVERIFY(!frame->Resizable());
    // Locking changes the handles' cursor and Fixed flag but not their look, so no repaint is
    // asked for.
    QVERIFY(host.Box->Invalidated.empty());
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(frame->Handle(i)->Cursor(), crNo);
        QVERIFY(frame->Handle(i)->Fixed());
        QVERIFY(frame->Handle(i)->Visible());
    }
    // Hovering a handle shows crNo; dragging it moves nothing, not even from
    // the part of the handle that lies over the frame.
    QTest::mouseMove(host.Box, QPoint(48, 48));
    // (48, 48) is the top-left pixel of handle 0 and lies outside the frame, so this cursor can
    // only come from the handle.
    QCOMPARE(host.Box->Cursor(), crNo);
    QCOMPARE(host.Box->cursor().shape(), Qt::ForbiddenCursor);
    const TRect before = frame->GetBoundsRect();
    DragHandle(host.Box, frame, 3, {{15, 10}, {5, 5}});
    // This point belongs to both the frame and handle 0. The locked handle must still take the
    // press; if it let it through, the frame would be dragged by 19 pixels.
    QTest::mouseMove(host.Box, QPoint(51, 51));
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(51, 51));
    QTest::mouseMove(host.Box, QPoint(70, 70));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(70, 70));
    QVERIFY(frame->GetBoundsRect() == before);
    QVERIFY(HandlesOnCorners(*frame));
    QCOMPARE(changes, 0);

    frame->SetResizable(false); // already locked: nothing
    // One unlock is enough after locking twice, and it must bring back the four diagonal cursors
    // rather than crNo.
    frame->SetResizable(true);
    QVERIFY(frame->Resizable());
    const TCursor cursors[4] = {crSizeNWSE, crSizeNESW, crSizeNESW, crSizeNWSE};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(frame->Handle(i)->Cursor(), cursors[i]);
        QVERIFY(!frame->Handle(i)->Fixed());
    }
    DragHandle(host.Box, frame, 3, {{15, 10}});
    // The same handle works again: 100 + 15 = 115 wide and 60 + 10 = 70 high.
    QVERIFY(frame->GetBoundsRect() == TRect::FromBounds(50, 50, 115, 70));
}

void tst_ImgLibRectRange::handleWinsOverFrame() {
    THost host;
    QVERIFY(host.Ready);
    auto* frame = new TGRectRange(host.Box);
    frame->SetBounds(50, 50, 100, 60);
    // (51, 51) lies in the frame and in handle 0.
    QTest::mouseMove(host.Box, QPoint(51, 51));
    QCOMPARE(host.Box->Cursor(), crSizeNWSE);
    QCOMPARE(host.Box->cursor().shape(), Qt::SizeFDiagCursor);
    // Handle 1 covers x 147 to 151 and y 48 to 52, so this point too is shared with the frame.
    QTest::mouseMove(host.Box, QPoint(148, 51));
    QCOMPARE(host.Box->cursor().shape(), Qt::SizeBDiagCursor);
    QTest::mouseMove(host.Box, QPoint(100, 80));
    QCOMPARE(host.Box->cursor().shape(), Qt::SizeAllCursor);
    QTest::mouseMove(host.Box, QPoint(51, 51));
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(51, 51));
    // The press goes to the same object as the cursor; the frame beneath must not start a drag of
    // its own.
    QVERIFY(frame->Handle(0)->Dragging());
    QVERIFY(!frame->Dragging());
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(51, 51));
}

void tst_ImgLibRectRange::cornerDrag_data() {
    QTest::addColumn<int>("corner");
    QTest::addColumn<QPoint>("delta");
    // Expected edges as left, top, right, bottom. The corner opposite the dragged one stays:
    // handle 1 moves the right edge from 110 to 120 and the top from 10 to 0, while left 10 and
    // bottom 60 remain.
    QTest::addColumn<TRect>("expected");
    // Frame: Left 10, Top 10, Width 100, Height 50.
    QTest::newRow("handle 0, 20 right 5 down") << 0 << QPoint(20, 5) << TRect{30, 15, 110, 60};
    QTest::newRow("handle 0, 8 left 6 up") << 0 << QPoint(-8, -6) << TRect{2, 4, 110, 60};
    QTest::newRow("handle 1, 10 right 10 up") << 1 << QPoint(10, -10) << TRect{10, 0, 120, 60};
    QTest::newRow("handle 2, 10 left 10 down") << 2 << QPoint(-10, 10) << TRect{0, 10, 110, 70};
    QTest::newRow("handle 3, 10 left 5 up") << 3 << QPoint(-10, -5) << TRect{10, 10, 100, 55};
    QTest::newRow("handle 3, 40 right 25 down") << 3 << QPoint(40, 25) << TRect{10, 10, 150, 85};
}

void tst_ImgLibRectRange::cornerDrag() {
    QFETCH(int, corner);
    QFETCH(QPoint, delta);
    QFETCH(TRect, expected);
    THost host;
    QVERIFY(host.Ready);
    int changes = 0;
    auto* frame =
        CountingFrame(host, TRect{0, 0, 300, 200}, TRect::FromBounds(10, 10, 100, 50), changes);
    const QPoint start = HandlePos(frame->Handle(corner));
    // Split into two steps: each step is resized from the corner reached.
    const QPoint half(delta.x() / 2, delta.y() / 2);
    // The second step is the rest, not another half, so odd distances add up: 5 down is split into
    // 2 and 3.
    DragHandle(host.Box, frame, corner, {half, delta - half});
    QVERIFY2(frame->GetBoundsRect() == expected, qPrintable(RectText(frame->GetBoundsRect())));
    // One change for each step; the three handles that follow the frame raise none.
    QCOMPARE(changes, 2);
    QVERIFY(HandlesOnCorners(*frame));
    QCOMPARE(HandlePos(frame->Handle(corner)), start + delta);
    QVERIFY(!frame->Handle(corner)->Dragging());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(frame->Handle(i)->Width(), 5);
}

void tst_ImgLibRectRange::widthOneZeroOne() {
    THost host;
    QVERIFY(host.Ready);
    auto* frame = new TGRectRange(host.Box);
    frame->SetBounds(50, 50, 10, 10); // handle 0 at 48, handle 3 at 57
    const QPoint start(50, 50);
    QTest::mouseMove(host.Box, start);
    QTest::mousePress(host.Box, Qt::LeftButton, {}, start);
    std::vector<int> widths;
    std::vector<int> rights;
    // The pointer starts on the centre of handle 0, so the left edge follows it exactly: at 51 the
    // width is 60 - 51 = 9. The frame is read after every pixel to catch the turn at zero.
    for (int x = 51; x <= 62; ++x) {
        QTest::mouseMove(host.Box, QPoint(x, 50));
        widths.push_back(frame->Width());
        rights.push_back(frame->Left() + frame->Width());
    }
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(62, 50));
    // The handle reaches the opposite handle's left (57) at pointer 59, one
    // pixel further the width is 0, beyond that the handle is set back.
    QCOMPARE(widths, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 1}));
    QCOMPARE(frame->Handle(0)->Left(), 57);
    // Round brackets make twelve copies of 60, one for each pointer position; braces would make a
    // list of the two numbers.
    QCOMPARE(rights, std::vector<int>(12, 60)); // the opposite edge stays
}

void tst_ImgLibRectRange::aspectLock() {
    THost host;
    QVERIFY(host.Ready);
    auto* frame = new TGRectRange(host.Box);
    frame->SetArea(TRect{0, 0, 300, 200});
    frame->SetAspect(true, 3, 4);
    QVERIFY(frame->KeepAspect());
    QCOMPARE(frame->AspectX(), 3);
    QCOMPARE(frame->AspectY(), 4);
    frame->SetBounds(20, 20, 24, 32);
    DragHandle(host.Box, frame, 3, {{6, 0}});
    // The width leads and the height follows from the ratio: 24 + 6 = 30, and 30 * 4 / 3 = 40,
    // although the pointer did not move down.
    QVERIFY2(frame->GetBoundsRect() == TRect::FromBounds(20, 20, 30, 40),
             qPrintable(RectText(frame->GetBoundsRect())));
    QVERIFY(HandlesOnCorners(*frame));
    // Dragging the top-left handle keeps the bottom edge.
    DragHandle(host.Box, frame, 0, {{-9, 3}});
    // The pointer's 3 pixels down are ignored. The left edge goes to 11, the width to 39 and the
    // height to 39 * 4 / 3 = 52, and with the bottom kept at 60 the top becomes 8.
    QVERIFY2(frame->GetBoundsRect() == TRect::FromBounds(11, 8, 39, 52),
             qPrintable(RectText(frame->GetBoundsRect())));
    QVERIFY(HandlesOnCorners(*frame));
}

void tst_ImgLibRectRange::aspectLockRefusedAtTheBottom() {
    THost host;
    QVERIFY(host.Ready);
    int changes = 0;
    // Already 3:4, bottom at 128.
    auto* frame =
        CountingFrame(host, TRect{0, 0, 300, 130}, TRect::FromBounds(100, 100, 21, 28), changes);
    frame->SetAspect(true, 3, 4);
    // A width of 31 calls for a height of about 41, which would end near 141, below the area's
    // bottom of 130. The whole resize is refused, not cut to fit.
    DragHandle(host.Box, frame, 3, {{10, 0}});
    QVERIFY(frame->GetBoundsRect() == TRect::FromBounds(100, 100, 21, 28));
    QCOMPARE(HandlePos(frame->Handle(3)), QPoint(118, 125)); // back on the corner
    QCOMPARE(changes, 0);

    // A frame without the ratio gets the height for its current width.
    frame->SetAspect(false, 1, 1);
    frame->SetBounds(100, 100, 21, 20);
    frame->SetAspect(true, 3, 4);
    // Forgets the change raised by SetBounds() above, so that only the drag counts.
    changes = 0;
    DragHandle(host.Box, frame, 3, {{10, 0}});
    // The wider frame is refused as before, so the width stays 21, but the height is still brought
    // to the ratio: 21 * 4 / 3 = 28, which ends at 128 and fits.
    QVERIFY2(frame->GetBoundsRect() == TRect::FromBounds(100, 100, 21, 28),
             qPrintable(RectText(frame->GetBoundsRect())));
    QCOMPARE(changes, 1);
    QVERIFY(HandlesOnCorners(*frame));

    // An aspect X of 0 gives no height: every resize is refused.
    frame->SetAspect(true, 0, 4);
    changes = 0;
    // Growing by 10 up and left would stay inside the area, so the refusal here comes from the
    // ratio alone.
    DragHandle(host.Box, frame, 0, {{-10, -10}});
    QVERIFY(frame->GetBoundsRect() == TRect::FromBounds(100, 100, 21, 28));
    QVERIFY(HandlesOnCorners(*frame));
    QCOMPARE(changes, 0);
}

void tst_ImgLibRectRange::unchangedResizeRaisesNothing() {
    THost host;
    QVERIFY(host.Ready);
    int changes = 0;
    auto* frame =
        CountingFrame(host, TRect{0, 0, 300, 200}, TRect::FromBounds(0, 0, 50, 40), changes);
    // Handle 0 stands at the corner of its area; pushing it out is clamped
    // back, so the frame keeps its bounds.
    host.Box->Reset();
    DragHandle(host.Box, frame, 0, {{-10, -10}, {-3, 0}});
    QCOMPARE(changes, 0);
    QVERIFY(frame->GetBoundsRect() == (TRect{0, 0, 50, 40}));
    // A clamped drag that ends where it began must not even repaint the handle.
    QVERIFY2(host.Box->Invalidated.empty(), qPrintable(RectsText(host.Box->Invalidated)));
}

void tst_ImgLibRectRange::drawnOutlineAndHandles_data() {
    QTest::addColumn<TRect>("bounds");
    QTest::newRow("40 x 30 at (10, 10)") << TRect::FromBounds(10, 10, 40, 30);
    // Shows that the dots follow paint box coordinates, not the frame's corner. On the top edge,
    // (16, 8) has the even sum 24 and is inverted, though it is 3 pixels from the left edge.
    QTest::newRow("odd origin and size") << TRect::FromBounds(13, 8, 27, 19);
    // Three of the handles reach past the paint box here and are cut off at its edge.
    QTest::newRow("touching the paint box edge") << TRect::FromBounds(0, 0, 20, 15);
    // The four corners are one pixel, so the handles coincide and hide the outline completely.
    QTest::newRow("1 x 1") << TRect::FromBounds(30, 30, 1, 1);
}

// The rendered paint box shows the bitmap, the outline's even pixels
// inverted, and black 5 x 5 squares over the corners.
void tst_ImgLibRectRange::drawnOutlineAndHandles() {
    QFETCH(TRect, bounds);
    TRecordingPaintBox box;
    box.resize(80, 60);
    QImage picture(80, 60, QImage::Format_RGB32);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            picture.setPixel(x, y, qRgb(x * 3, y * 4, 0x5a));
    box.SetBitmap(picture);
    TGRectRange frame(&box);
    frame.SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());

    // Built in drawing order, outline first and handles over it, since a handle covers the dots
    // beneath it.
    QImage expected = picture.copy();
    for (int y = bounds.Top; y < bounds.Bottom; ++y)
        for (int x = bounds.Left; x < bounds.Right; ++x) {
            const bool edge = x == bounds.Left || x == bounds.Right - 1 || y == bounds.Top ||
                              y == bounds.Bottom - 1;
            // The XOR mask flips the three colour channels and leaves alpha alone.
            if (edge && ((x + y) & 1) == 0)
                expected.setPixel(x, y, expected.pixel(x, y) ^ 0x00ffffff);
        }
    for (int i = 0; i < 4; ++i) {
        const QPoint p = HandlePosition(i, bounds);
        for (int y = p.y(); y < p.y() + 5; ++y)
            for (int x = p.x(); x < p.x() + 5; ++x)
                if (expected.rect().contains(x, y))
                    expected.setPixel(x, y, qRgb(0, 0, 0));
    }

    const QImage shot = Rendered(box);
    int wrong = 0;
    QString first;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            if ((shot.pixel(x, y) & 0xffffff) != (expected.pixel(x, y) & 0xffffff)) {
                // Keeps the first differing pixel for the message and goes on counting the others.
                if (wrong++ == 0)
                    first = QStringLiteral("(%1, %2): %3 instead of %4")
                                .arg(x)
                                .arg(y)
                                .arg(shot.pixel(x, y), 8, 16)
                                .arg(expected.pixel(x, y), 8, 16);
            }
    QVERIFY2(wrong == 0, qPrintable(QString::number(wrong) + " pixels differ, first " + first));

    // Hidden, nothing but the bitmap is drawn.
    frame.SetVisible(false);
    QCOMPARE(Rendered(box), picture);
}

// The outline's inverting mode belongs to the outline alone: what the frame's
// OnPaint handler draws lands as drawn.
void tst_ImgLibRectRange::frameOnPaintDrawsPlainly() {
    TRecordingPaintBox box;
    box.resize(60, 40);
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(QColor(40, 80, 120));
    box.SetBitmap(picture);
    TGRectRange frame(&box);
    frame.SetBounds(10, 10, 30, 20);
    const QRgb mark = qRgb(200, 10, 10);
    frame.OnPaint = [&](TGObject*, QPainter& canvas) {
        // Well inside the outline and clear of the handles, so nothing else draws here. An
        // inverting mode left on would mix the colour with the picture beneath.
        canvas.fillRect(QRect(20, 15, 3, 3), QColor(mark));
        canvas.drawPoint(25, 16); // with the canvas's own pen: black
    };
    const QImage shot = Rendered(box);
    for (int y = 15; y < 18; ++y)
        for (int x = 20; x < 23; ++x)
            QCOMPARE(shot.pixel(x, y), mark);
    QCOMPARE(shot.pixel(25, 16), qRgb(0, 0, 0));
    // The outline is still inverted.
    QCOMPARE(shot.pixel(16, 10), picture.pixel(16, 10) ^ 0x00ffffff);
}

void tst_ImgLibRectRange::freedByCreator() {
    TRecordingPaintBox box;
    auto* before = new TGObject(&box);
    auto* frame = new TGRectRange(&box);
    auto* after = new TGObject(&box);
    box.Reset();
    // Deleting the frame also takes its four handles off the list. The neighbours registered
    // before and after it keep their order, and no repaint is asked for.
    delete frame;
    QCOMPARE(box.Objects(), (std::vector<TGObject*>{before, after}));
    QVERIFY(box.Invalidated.empty());
}

namespace {

// Registered last, so that the paint box frees it after the frame: by then
// the frame and its handles must be gone from the list.
class TWitness : public TGObject {
public:
    // Both results are written from the destructor, so they must point to variables that outlive
    // the paint box.
    TWitness(TExPaintBox* box, std::vector<TGObject*>* seen, bool* bitmapGone)
        : TGObject(box), FSeen(seen), FBitmapGone(bitmapGone) {}
    // Runs while the paint box is being destroyed, so its list and bitmap must still be readable
    // then. The witness is itself still listed, because the base class destructor runs after this
    // body.
    ~TWitness() override {
        *FSeen = PaintBox()->Objects();
        *FBitmapGone = PaintBox()->Bitmap().isNull();
    }

private:
    std::vector<TGObject*>* FSeen;
    bool* FBitmapGone;
};

class TCountedRange : public TGRectRange {
public:
    TCountedRange(TExPaintBox* box, int* freed) : TGRectRange(box), FFreed(freed) {}
    // Counts how often the frame is destroyed: 0 would mean it was left behind, 2 that it was
    // freed twice.
    ~TCountedRange() override { ++*FFreed; }

private:
    int* FFreed;
};

} // namespace

void tst_ImgLibRectRange::freedWithPaintBox() {
    auto* box = new TRecordingPaintBox;
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    // A real bitmap is needed; with none set, the final check would hold without the paint box
    // having released anything.
    box->SetBitmap(picture);
    int framesFreed = 0;
    // The pointer is not kept, because the paint box owns the objects registered with it and frees
    // them.
    new TCountedRange(box, &framesFreed);
    // Starts with a null entry, so that a destructor that never ran can be told from an empty
    // list.
    std::vector<TGObject*> seen{nullptr};
    bool bitmapGone = false;
    auto* witness = new TWitness(box, &seen, &bitmapGone);
    // The frame, its four handles and the witness.
    QCOMPARE(box->Objects().size(), std::size_t(6));
    delete box;
    QCOMPARE(framesFreed, 1);
    // The frame and its four handles unregistered on the way out.
    QCOMPARE(seen, std::vector<TGObject*>{witness});
    QVERIFY(bitmapGone);
}

// The class is declared in a .cpp file, so the moc output has to be included below for its slots
// to be linked in.
QTEST_MAIN(tst_ImgLibRectRange)
#include "tst_ImgLibRectRange.moc"

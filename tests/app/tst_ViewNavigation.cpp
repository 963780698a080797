// Getting about a large picture in the main window: zoom from the keys and
// the wheel, the view following a dragged frame, the frame moved with the
// arrow keys. The geometry behind them is checked from tables first.

#include "FileSaveAs.h"
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "TaviImgLib.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "ViewNavigation.h"
#include "uMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <memory>
#include <utility>

Q_DECLARE_METATYPE(TRect)

namespace {

// A flat picture: what these tests look at is geometry, and a flat picture
// is quick to make at 24 megapixels.
QImage Flat(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 150));
    return image;
}

QScrollBar* HBar(const TfMain& w) {
    return w.scrScroll->horizontalScrollBar();
}
QScrollBar* VBar(const TfMain& w) {
    return w.scrScroll->verticalScrollBar();
}
QPoint Scrolled(const TfMain& w) {
    return {HBar(w)->value(), VBar(w)->value()};
}
// The zoom step of the view's scale; a scale that is no power of two gives
// a value below every step, so that it fails any comparison with one.
int Step(const TfMain& w) {
    const TViewScale& scale = w.pntPaint->Scale();
    const int step = scale.FloorLog2();
    return scale == TViewScale::Power(step) ? step : kMinZoomStep - 1;
}

// The view shows or hides its scroll bars a little later (a queued call).
void Settle() {
    QCoreApplication::processEvents();
}

// Shortcuts reach the window only while it is the application's active one.
void Activate(TfMain& w) {
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(QApplication::activeWindow(), &w);
    w.scrScroll->setFocus();
}

// A wheel turn with the pointer at `inView` (view coordinates), sent as the
// window system sends it: to the widget under the pointer, and on to its
// parents while none takes it (Qt passes only spontaneous wheel events on).
void Wheel(const TfMain& w, QPoint inView, int angleDelta, Qt::KeyboardModifiers modifiers) {
    QWidget* viewport = w.scrScroll->viewport();
    const QPointF global = viewport->mapToGlobal(QPointF(inView));
    QWidget* under = viewport->childAt(inView);
    if (under == nullptr)
        under = viewport;
    QWheelEvent wheel(under->mapFromGlobal(global), global, QPoint(), QPoint(0, angleDelta),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(under, &wheel);
}

// A move of the pointer with the left button held, to `inView` (view
// coordinates, anywhere: the paint box has the mouse while it drags).
void DragMove(const TfMain& w, QPoint inView) {
    const QPointF global = w.scrScroll->viewport()->mapToGlobal(QPointF(inView));
    QMouseEvent move(QEvent::MouseMove, w.pntPaint->mapFromGlobal(global), global, Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.pntPaint, &move);
}

// The continuous picture point seen at `inView` (view coordinates).
QPointF PicturePointAt(const TfMain& w, QPointF inView) {
    const QPointF content = w.pntPaint->mapFrom(w.scrScroll->viewport(), inView);
    return content / w.pntPaint->Scale().Factor();
}

QPointF ViewCentre(const TfMain& w) {
    const QWidget* viewport = w.scrScroll->viewport();
    return {viewport->width() / 2.0, viewport->height() / 2.0};
}

bool FrameInSight(const TfMain& w) {
    return w.FNavigator->VisibleRect().contains(w.FNavigator->FrameRectOnScreen());
}

QString Selection(const TRect& r) {
    return QStringLiteral("選択:(%1,%2)-(%3,%4)")
        .arg(r.Left)
        .arg(r.Top)
        .arg(r.Right - 1)
        .arg(r.Bottom - 1);
}

} // namespace

class tst_ViewNavigation : public QObject, private TMainWindowFixture {
    Q_OBJECT

private:
    // Saves the frame through the Save command to `name` in the folder; the
    // file's bytes.
    QByteArray Save(TfMain& w, const QString& name) {
        ModalHelper modal;
        modal.ExpectFileDialog(Path(name));
        modal.ExpectBox(QStringLiteral("OK"));
        w.actFileSave->trigger();
        if (modal.Pending() != 0)
            return {};
        return ReadFileBytes(Path(name));
    }

private slots:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // --- geometry ----------------------------------------------------------

    void showSpan_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("viewStart");
        QTest::addColumn<int>("viewLength");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("expected");
        // A span that fits: it stays, or comes just inside at the near edge,
        // whichever way it moved.
        QTest::newRow("fits, inside") << 120 << 50 << 100 << 200 << 1 << 100;
        QTest::newRow("fits, flush at both ends") << 100 << 200 << 100 << 200 << -1 << 100;
        QTest::newRow("fits, past the end") << 280 << 50 << 100 << 200 << 1 << 130;
        QTest::newRow("fits, past the start") << 90 << 50 << 100 << 200 << -1 << 90;
        QTest::newRow("fits, wholly after") << 900 << 50 << 100 << 200 << 0 << 750;
        QTest::newRow("fits, wholly before") << 0 << 50 << 100 << 200 << 0 << 0;
        // A span longer than the view: the side it moved towards.
        QTest::newRow("longer, moved on") << 100 << 500 << 250 << 200 << 1 << 400;
        QTest::newRow("longer, moved back") << 100 << 500 << 250 << 200 << -1 << 100;
        // Not moved on this axis: the view stays where it lies on the span,
        // else comes just onto it.
        QTest::newRow("longer, still, view on it") << 100 << 500 << 250 << 200 << 0 << 250;
        QTest::newRow("longer, still, view before") << 100 << 500 << 0 << 200 << 0 << 100;
        QTest::newRow("longer, still, view after") << 100 << 500 << 900 << 200 << 0 << 400;
        QTest::newRow("at int's end") << 2147483000 << 600 << 0 << 200 << 1 << 2147483400;
    }
    void showSpan() {
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(int, viewStart);
        QFETCH(int, viewLength);
        QFETCH(int, direction);
        QFETCH(int, expected);
        QCOMPARE(ShowSpan(start, length, viewStart, viewLength, direction), expected);
        // The two axes are the same rule.
        const QPoint both = ScrollToShow(QRect(start, start, length, length),
                                         QRect(viewStart, viewStart, viewLength, viewLength),
                                         QPoint(direction, direction));
        QCOMPARE(both, QPoint(expected, expected));
    }

    void autoScrollSpeed_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("speed");
        // The view is 400 long.
        QTest::newRow("first pixel") << 0 << 0;
        QTest::newRow("last pixel") << 399 << 0;
        QTest::newRow("just before") << -1 << -1;
        QTest::newRow("just after") << 400 << 1;
        QTest::newRow("40 after") << 439 << 20;
        QTest::newRow("40 before") << -40 << -20;
        QTest::newRow("far after: capped") << 5000 << kAutoScrollMaxStep;
        QTest::newRow("far before: capped") << -2147483647 - 1 << -kAutoScrollMaxStep;
    }
    void autoScrollSpeed() {
        QFETCH(int, position);
        QFETCH(int, speed);
        QCOMPARE(AutoScrollSpeed(position, 400), speed);
        QCOMPARE(AutoScrollDelta(QPoint(position, 200), QSize(400, 300)), QPoint(speed, 0));
        QCOMPARE(AutoScrollDelta(QPoint(200, position), QSize(300, 400)), QPoint(0, speed));
        QCOMPARE(AutoScrollSpeed(position, 0), 0); // no view, nothing to follow
    }

    void scrollKeepingPoint_data() {
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("inView");
        QTest::addColumn<double>("oldFactor");
        QTest::addColumn<double>("newFactor");
        QTest::addColumn<int>("expected");
        QTest::newRow("same scale") << 300.5 << 100.5 << 1.0 << 1.0 << 200;
        QTest::newRow("1:1 to 2x") << 300.5 << 100.5 << 1.0 << 2.0 << 501;
        QTest::newRow("1:1 to 1/2") << 300.5 << 100.5 << 1.0 << 0.5 << 50;
        QTest::newRow("1/4 to 1:1") << 1000.0 << 250.0 << 0.25 << 1.0 << 3750;
        QTest::newRow("before the origin") << 10.0 << 200.0 << 1.0 << 0.5 << -195;
        QTest::newRow("beyond int") << 3.0e9 << 0.0 << 1.0 << 8.0 << 2147483647;
    }
    void scrollKeepingPoint() {
        QFETCH(double, content);
        QFETCH(double, inView);
        QFETCH(double, oldFactor);
        QFETCH(double, newFactor);
        QFETCH(int, expected);
        QCOMPARE(ScrollKeepingPoint(content, inView, oldFactor, newFactor), expected);
    }

    void wheelSteps_data() {
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QList<int>>("steps");
        QTest::newRow("one notch up") << QList<int>{120} << QList<int>{1};
        QTest::newRow("one notch down") << QList<int>{-120} << QList<int>{-1};
        QTest::newRow("two at once") << QList<int>{240} << QList<int>{2};
        QTest::newRow("fine wheel adds up") << QList<int>{40, 40, 40, 40} << QList<int>{0, 0, 1, 0};
        QTest::newRow("fine wheel down") << QList<int>{-50, -50, -50} << QList<int>{0, 0, -1};
        QTest::newRow("a turn back drops the rest")
            << QList<int>{100, -30, 100} << QList<int>{0, 0, 0};
        QTest::newRow("notch and a half") << QList<int>{180, 60} << QList<int>{1, 1};
    }
    void wheelSteps() {
        QFETCH(QList<int>, deltas);
        QFETCH(QList<int>, steps);
        TWheelSteps wheel;
        for (qsizetype i = 0; i < deltas.size(); ++i)
            QCOMPARE(wheel.Add(deltas[i]), steps[i]);
        wheel.Reset();
        QCOMPARE(wheel.Remainder(), 0);
    }

    // --- arrow keys ----------------------------------------------------------

    // The frame moves by 1 picture pixel, by 10 with Shift, and stays inside
    // the picture; the status bar follows as for a drag, and the view does
    // not scroll on the same key while the frame is in sight.
    void arrowKeys_data() {
        QTest::addColumn<QPoint>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QPoint>("expected");
        // The picture is 1200 x 900, the frame 240 x 320.
        QTest::newRow("right") << QPoint(50, 60) << int(Qt::Key_Right) << false << QPoint(51, 60);
        QTest::newRow("left") << QPoint(50, 60) << int(Qt::Key_Left) << false << QPoint(49, 60);
        QTest::newRow("up") << QPoint(50, 60) << int(Qt::Key_Up) << false << QPoint(50, 59);
        QTest::newRow("down") << QPoint(50, 60) << int(Qt::Key_Down) << false << QPoint(50, 61);
        QTest::newRow("shift right")
            << QPoint(50, 60) << int(Qt::Key_Right) << true << QPoint(60, 60);
        QTest::newRow("shift up") << QPoint(50, 60) << int(Qt::Key_Up) << true << QPoint(50, 50);
        QTest::newRow("left at the edge")
            << QPoint(0, 60) << int(Qt::Key_Left) << false << QPoint(0, 60);
        QTest::newRow("shift left near the edge")
            << QPoint(4, 60) << int(Qt::Key_Left) << true << QPoint(0, 60);
        QTest::newRow("shift up near the edge")
            << QPoint(50, 9) << int(Qt::Key_Up) << true << QPoint(50, 0);
        QTest::newRow("right at the far edge")
            << QPoint(960, 300) << int(Qt::Key_Right) << false << QPoint(960, 300);
        QTest::newRow("shift right near the far edge")
            << QPoint(955, 300) << int(Qt::Key_Right) << true << QPoint(960, 300);
        QTest::newRow("shift down near the far edge")
            << QPoint(300, 575) << int(Qt::Key_Down) << true << QPoint(300, 580);
        QTest::newRow("down at the far edge")
            << QPoint(300, 580) << int(Qt::Key_Down) << false << QPoint(300, 580);
    }
    void arrowKeys() {
        QFETCH(QPoint, start);
        QFETCH(int, key);
        QFETCH(bool, shift);
        QFETCH(QPoint, expected);
        auto w =
            LoadedWindow(Pattern(1200, 900),
                         TRect{start.x(), start.y(), start.x() + 240, start.y() + 320}, 1048576, 0);
        QVERIFY(w->FLoaded);
        Activate(*w);
        Settle();
        const bool inSight = FrameInSight(*w);
        const QPoint scrolled = Scrolled(*w);
        int changes = 0;
        w->FRange->OnChange = [&, window = w.get()](TGObject* sender) {
            ++changes;
            window->RangeChange(sender);
        };
        QTest::keyClick(w->scrScroll, Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
        const TRect moved = TRect::FromBounds(expected.x(), expected.y(), 240, 320);
        QCOMPARE(w->FRange->GetBoundsRect(), moved);
        QCOMPARE(w->StatusText(1), Selection(moved));
        QCOMPARE(changes, expected == start ? 0 : 1);
        QVERIFY(FrameInSight(*w));
        if (inSight)
            QCOMPARE(Scrolled(*w), scrolled);
    }

    // After a key move leaves the frame partly out of sight, the view
    // scrolls just enough to show it; a frame larger than the view shows
    // from the side it moves towards.
    void keyMoveShowsFrame_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("key");
        QTest::addColumn<QPoint>("frameAt");  // picture pixels
        QTest::addColumn<QPoint>("scrollTo"); // before the keys
        QTest::newRow("1:1, right") << 0 << int(Qt::Key_Right) << QPoint(100, 100) << QPoint(0, 0);
        QTest::newRow("1:1, down") << 0 << int(Qt::Key_Down) << QPoint(100, 100) << QPoint(0, 0);
        QTest::newRow("1:1, left")
            << 0 << int(Qt::Key_Left) << QPoint(900, 700) << QPoint(800, 600);
        QTest::newRow("1:1, up") << 0 << int(Qt::Key_Up) << QPoint(900, 700) << QPoint(800, 600);
        // The frame is 960 x 1280 on screen.
        QTest::newRow("4x, right") << 2 << int(Qt::Key_Right) << QPoint(0, 0) << QPoint(0, 0);
        QTest::newRow("4x, down") << 2 << int(Qt::Key_Down) << QPoint(0, 0) << QPoint(0, 0);
    }
    void keyMoveShowsFrame() {
        QFETCH(int, step);
        QFETCH(int, key);
        QFETCH(QPoint, frameAt);
        QFETCH(QPoint, scrollTo);
        auto w = LoadedWindow(Flat(1600, 1200),
                              TRect::FromBounds(frameAt.x(), frameAt.y(), 240, 320), 1048576, 0);
        Activate(*w);
        w->FNavigator->ZoomTo(step, QPointF());
        Settle();
        HBar(*w)->setValue(scrollTo.x());
        VBar(*w)->setValue(scrollTo.y());
        const QRect view = w->FNavigator->VisibleRect();
        const QRect frame = w->FNavigator->FrameRectOnScreen();
        QVERIFY(view.intersects(frame));
        // Shift+arrow until the frame would have left the view it was in.
        do
            QTest::keyClick(w->scrScroll, Qt::Key(key), Qt::ShiftModifier);
        while (view.contains(w->FNavigator->FrameRectOnScreen()));
        const QRect after = w->FNavigator->VisibleRect();
        const QRect shown = w->FNavigator->FrameRectOnScreen();
        QVERIFY(shown != frame);
        const bool larger = shown.width() > after.width();
        QCOMPARE(larger, step > 0);
        // Just enough on the axis it moved on, the other one as it was.
        switch (key) {
        case Qt::Key_Right:
            QCOMPARE(after.right(), shown.right());
            QCOMPARE(after.top(), view.top());
            break;
        case Qt::Key_Down:
            QCOMPARE(after.bottom(), shown.bottom());
            QCOMPARE(after.left(), view.left());
            break;
        case Qt::Key_Left:
            QCOMPARE(after.left(), shown.left());
            QCOMPARE(after.top(), view.top());
            break;
        case Qt::Key_Up:
            QCOMPARE(after.top(), shown.top());
            QCOMPARE(after.left(), view.left());
            break;
        }
        if (!larger)
            QVERIFY(after.contains(shown));
    }

    // While the menu bar has the focus (after Alt or F10) the arrows walk
    // its menus and leave the frame where it is.
    void arrowsStayWithMenuBar() {
        auto w = LoadedWindow(Flat(800, 600), TRect{50, 60, 290, 380}, 1048576, 0);
        Activate(*w);
        w->mmuMain->setFocus(Qt::MenuBarFocusReason);
        QCOMPARE(QApplication::focusWidget(), w->mmuMain);
        QTest::keyClick(w->mmuMain, Qt::Key_Right);
        QTest::keyClick(w->mmuMain, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(w->FRange->GetBoundsRect(), (TRect{50, 60, 290, 380}));
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // Back in the view, they move it.
        w->scrScroll->setFocus();
        QTest::keyClick(w->scrScroll, Qt::Key_Right);
        QCOMPARE(w->FRange->GetBoundsRect(), (TRect{51, 60, 291, 380}));
    }

    // With a dialog open the keys reach the dialog, not the window; with no
    // picture they do nothing.
    void keysWithoutEffect() {
        auto w = LoadedWindow(Flat(800, 600), TRect{50, 60, 290, 380}, 1048576, 0);
        Activate(*w);
        ModalHelper modal;
        modal.ExpectModal([&](QWidget* dialog) {
            QTest::keyClick(dialog, Qt::Key_Right);
            QTest::keyClick(dialog, Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(dialog, Qt::Key_Minus, Qt::ControlModifier);
            QTest::keyClick(dialog, Qt::Key_9, Qt::ControlModifier);
            if (dialog->isVisible())
                dialog->close();
        });
        w->actOptSettings->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(w->FRange->GetBoundsRect(), (TRect{50, 60, 290, 380}));
        QCOMPARE(Step(*w), 0);

        auto empty = MakeWindow();
        Activate(*empty);
        const QSize panel = empty->pnlPanel->size();
        for (const auto& [key, modifiers] :
             {std::pair{Qt::Key_Right, Qt::NoModifier}, std::pair{Qt::Key_Up, Qt::ShiftModifier},
              std::pair{Qt::Key_Plus, Qt::ControlModifier},
              std::pair{Qt::Key_9, Qt::ControlModifier}, std::pair{Qt::Key_0, Qt::ControlModifier}})
            QTest::keyClick(empty->scrScroll, key, modifiers);
        Wheel(*empty, QPoint(20, 20), -120, Qt::ControlModifier);
        QVERIFY(!empty->FLoaded);
        QCOMPARE(Step(*empty), 0);
        QCOMPARE(empty->pnlPanel->size(), panel);
        QCOMPARE(empty->StatusText(1), QStringLiteral("選択:"));
    }

    // --- zoom ----------------------------------------------------------------

    // Each zoom key changes the step by one (to 1:1 for Ctrl+0) and keeps
    // the picture point in the view's centre where it is seen.
    void keyZoomKeepsCentre_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("to");
        const int ctrl = int(Qt::ControlModifier);
        const int keypad = int(Qt::KeypadModifier);
        const int shift = int(Qt::ShiftModifier);
        QTest::newRow("Ctrl++ from 1:1") << 0 << int(Qt::Key_Plus) << ctrl << 1;
        QTest::newRow("Ctrl+- from 1:1") << 0 << int(Qt::Key_Minus) << ctrl << -1;
        QTest::newRow("Ctrl+= from 1/4") << -2 << int(Qt::Key_Equal) << ctrl << -1;
        QTest::newRow("Ctrl+Shift+= from 2x") << 1 << int(Qt::Key_Equal) << (ctrl | shift) << 2;
        QTest::newRow("Ctrl+Shift++ from 4x") << 2 << int(Qt::Key_Plus) << (ctrl | shift) << 3;
        QTest::newRow("keypad + from 1/2") << -1 << int(Qt::Key_Plus) << (ctrl | keypad) << 0;
        QTest::newRow("keypad - from 2x") << 1 << int(Qt::Key_Minus) << (ctrl | keypad) << 0;
        QTest::newRow("Ctrl+- from 1/2") << -1 << int(Qt::Key_Minus) << ctrl << -2;
        QTest::newRow("Ctrl+0 from 1/4") << -2 << int(Qt::Key_0) << ctrl << 0;
        QTest::newRow("Ctrl+0 from 8x") << 3 << int(Qt::Key_0) << ctrl << 0;
        QTest::newRow("Ctrl++ at 8x stays") << 3 << int(Qt::Key_Plus) << ctrl << 3;
    }
    void keyZoomKeepsCentre() {
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, to);
        // The frame lies out of sight in the corner: only the centre counts.
        auto w = LoadedWindow(Flat(4000, 3000), TRect{0, 0, 240, 320}, 1048576, 0);
        Activate(*w);
        w->FNavigator->ZoomTo(from, QPointF());
        Settle();
        QCOMPARE(Step(*w), from);
        HBar(*w)->setValue(HBar(*w)->maximum() / 2 + 7);
        VBar(*w)->setValue(VBar(*w)->maximum() / 2 + 3);
        QVERIFY(!FrameInSight(*w));
        const QPointF centre = ViewCentre(*w);
        const QPointF before = PicturePointAt(*w, centre);
        const QPoint scrolled = Scrolled(*w);

        QTest::keyClick(w->scrScroll, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        Settle();
        QCOMPARE(Step(*w), to);
        QCOMPARE(w->pnlPanel->size(), w->pntPaint->ContentSize());
        QCOMPARE(w->pntPaint->size(), w->pntPaint->ContentSize());
        QCOMPARE(ViewCentre(*w), centre); // the view itself kept its size
        if (to == from) {
            QCOMPARE(Scrolled(*w), scrolled);
            return;
        }
        // Within the half widget pixel that the scroll value rounds to.
        const QPointF after = PicturePointAt(*w, centre);
        const double tolerance = 0.5 / w->pntPaint->Scale().Factor() + 1e-9;
        QVERIFY2(std::abs(after.x() - before.x()) <= tolerance &&
                     std::abs(after.y() - before.y()) <= tolerance,
                 qPrintable(QStringLiteral("(%1, %2) -> (%3, %4)")
                                .arg(before.x())
                                .arg(before.y())
                                .arg(after.x())
                                .arg(after.y())));
    }

    // Ctrl+wheel zooms one step a notch and keeps the picture point under
    // the pointer there; the plain wheel scrolls as before.
    void wheelZoomKeepsPointedPoint_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QPoint>("pointer"); // in the view
        QTest::addColumn<int>("to");
        QTest::newRow("down from 1:1") << 0 << QList<int>{-120} << QPoint(100, 80) << -1;
        QTest::newRow("up from 1:1") << 0 << QList<int>{120} << QPoint(300, 200) << 1;
        QTest::newRow("two notches down") << 0 << QList<int>{-240} << QPoint(20, 400) << -2;
        QTest::newRow("up from 1/4") << -2 << QList<int>{120} << QPoint(450, 30) << -1;
        QTest::newRow("down from 8x") << 3 << QList<int>{-120} << QPoint(10, 10) << 2;
        QTest::newRow("fine wheel, up") << 1 << QList<int>{60, 60} << QPoint(250, 250) << 2;
        QTest::newRow("fine wheel, not yet") << 1 << QList<int>{60} << QPoint(250, 250) << 1;
        QTest::newRow("up at 8x stays") << 3 << QList<int>{120} << QPoint(200, 200) << 3;
    }
    void wheelZoomKeepsPointedPoint() {
        QFETCH(int, from);
        QFETCH(QList<int>, deltas);
        QFETCH(QPoint, pointer);
        QFETCH(int, to);
        auto w = LoadedWindow(Flat(4000, 3000), TRect{0, 0, 240, 320}, 1048576, 0);
        w->FNavigator->ZoomTo(from, QPointF());
        Settle();
        HBar(*w)->setValue(HBar(*w)->maximum() / 2 + 11);
        VBar(*w)->setValue(VBar(*w)->maximum() / 2 - 5);
        QVERIFY(!FrameInSight(*w));
        const QPoint scrolled = Scrolled(*w);
        // The centre of the pixel under the pointer, in picture pixels.
        const QPointF pointed = PicturePointAt(*w, QPointF(pointer) + QPointF(0.5, 0.5));

        for (int delta : deltas)
            Wheel(*w, pointer, delta, Qt::ControlModifier);
        Settle();
        QCOMPARE(Step(*w), to);
        QCOMPARE(w->pnlPanel->size(), w->pntPaint->ContentSize());
        if (to == from) {
            QCOMPARE(Scrolled(*w), scrolled); // Ctrl+wheel never scrolls
            return;
        }
        // The widget pixel under the pointer now shows that point.
        const QPoint pixel = w->pntPaint->mapFrom(w->scrScroll->viewport(), pointer);
        const QPointF shown = pointed * w->pntPaint->Scale().Factor();
        QVERIFY2(pixel.x() <= shown.x() && shown.x() < pixel.x() + 1 && pixel.y() <= shown.y() &&
                     shown.y() < pixel.y() + 1,
                 qPrintable(QStringLiteral("pixel (%1, %2), point (%3, %4)")
                                .arg(pixel.x())
                                .arg(pixel.y())
                                .arg(shown.x())
                                .arg(shown.y())));
    }

    void plainWheelScrolls() {
        auto w = LoadedWindow(Flat(4000, 3000), TRect{0, 0, 240, 320}, 1048576, 0);
        Settle();
        Wheel(*w, QPoint(100, 100), -120, Qt::NoModifier);
        QCOMPARE(Step(*w), 0);
        QVERIFY(VBar(*w)->value() > 0);
    }

    // Ctrl+9 fits the whole picture into the view, with no scroll bars, at
    // the largest step that does; Ctrl+0 brings back the 1:1 view and the
    // panel it had.
    void fitAndBack_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("fit");
        // The view is about 520 x 470 without scroll bars.
        QTest::newRow("6000 x 4000") << QSize(6000, 4000) << -4;
        QTest::newRow("panorama 20000 x 600") << QSize(20000, 600) << -6;
        QTest::newRow("smaller than the view") << QSize(300, 400) << 0;
    }
    void fitAndBack() {
        QFETCH(QSize, picture);
        QFETCH(int, fit);
        auto w = LoadedWindow(Flat(picture.width(), picture.height()), TRect{0, 0, 240, 320},
                              1048576, 0);
        Activate(*w);
        Settle();
        const QSize room = w->scrScroll->maximumViewportSize();
        QTest::keyClick(w->scrScroll, Qt::Key_9, Qt::ControlModifier);
        Settle();
        QCOMPARE(Step(*w), fit);
        const QSize shown = w->pntPaint->ContentSize();
        QCOMPARE(w->pnlPanel->size(), shown);
        QVERIFY(shown.width() <= room.width() && shown.height() <= room.height());
        if (fit < 0) { // one step larger would not fit
            const QSize larger = TViewScale::Power(fit + 1).ToWidget(picture);
            QVERIFY(larger.width() > room.width() || larger.height() > room.height());
        }
        QTRY_COMPARE(HBar(*w)->maximum(), 0);
        QTRY_COMPARE(VBar(*w)->maximum(), 0);
        QVERIFY(FrameInSight(*w));

        QTest::keyClick(w->scrScroll, Qt::Key_0, Qt::ControlModifier);
        Settle();
        QCOMPARE(Step(*w), 0);
        QCOMPARE(w->pnlPanel->size(), picture);
        QCOMPARE(w->pntPaint->geometry(), w->pnlPanel->rect());
        // The frame was in sight and stays so.
        QVERIFY(FrameInSight(*w));
    }

    // A zoom that would take a frame in sight out of it scrolls just
    // enough to keep it.
    void zoomKeepsFrameInSight_data() {
        QTest::addColumn<TRect>("frame");
        QTest::addColumn<int>("key");
        // Frames that still fit the view at 2x.
        QTest::newRow("in the corner, zoomed in") << TRect{0, 0, 100, 100} << int(Qt::Key_Plus);
        QTest::newRow("at the right, zoomed in") << TRect{380, 100, 480, 200} << int(Qt::Key_Plus);
        QTest::newRow("at the bottom, zoomed in") << TRect{10, 330, 110, 430} << int(Qt::Key_Plus);
        QTest::newRow("far down, zoomed out") << TRect{0, 2600, 240, 2920} << int(Qt::Key_Minus);
    }
    void zoomKeepsFrameInSight() {
        QFETCH(TRect, frame);
        QFETCH(int, key);
        auto w = LoadedWindow(Flat(4000, 3000), frame, 1048576, 0);
        Activate(*w);
        Settle();
        w->FNavigator->ShowFrame(QPoint());
        QVERIFY(FrameInSight(*w));
        QTest::keyClick(w->scrScroll, Qt::Key(key), Qt::ControlModifier);
        Settle();
        QCOMPARE(Step(*w), key == Qt::Key_Plus ? 1 : -1);
        QVERIFY(FrameInSight(*w));
    }

    // Every new picture starts at 1:1, with the panel at its size.
    void newPictureAtActualSize_data() {
        QTest::addColumn<bool>("paste");
        QTest::newRow("opened") << false;
        QTest::newRow("pasted") << true;
    }
    void newPictureAtActualSize() {
        QFETCH(bool, paste);
        auto w = LoadedWindow(Flat(2000, 1500), TRect{0, 0, 240, 320}, 1048576, 0);
        w->FNavigator->ZoomTo(-2, QPointF());
        QCOMPARE(w->pnlPanel->size(), QSize(500, 375));
        if (paste) {
            QGuiApplication::clipboard()->setImage(Flat(700, 800));
            w->actEditPasteExecute(w->actEditPaste);
        } else {
            ModalHelper modal;
            Open(*w, modal, PictureFile(QStringLiteral("next.jpg"), 700, 800));
            QCOMPARE(modal.Pending(), 0);
        }
        QVERIFY(w->FLoaded);
        QCOMPARE(Step(*w), 0);
        QCOMPARE(w->pnlPanel->size(), QSize(700, 800));
        QCOMPARE(w->pntPaint->geometry(), w->pnlPanel->rect());
    }

    // --- the view following a dragged frame --------------------------------

    // Dragged with the pointer past the view's edge, the frame and the view
    // move on together, step by step, until the picture's edge; the steps
    // stop when the pointer comes back or the button is released.
    void autoScroll_data() {
        QTest::addColumn<QPoint>("outside"); // the pointer, relative to the view's far corner
        QTest::addColumn<QPoint>("scrollFrom");
        QTest::addColumn<QPoint>("end"); // the frame's top-left corner in the end
        // The picture is 2000 x 1500, the frame 240 x 320 at the view's
        // centre at first.
        QTest::newRow("right") << QPoint(40, -200) << QPoint(0, 0) << QPoint(1760, -1);
        QTest::newRow("down") << QPoint(-200, 40) << QPoint(0, 0) << QPoint(-1, 1180);
        QTest::newRow("left") << QPoint(-600, -200) << QPoint(1400, 0) << QPoint(0, -1);
        QTest::newRow("up") << QPoint(-200, -560) << QPoint(0, 900) << QPoint(-1, 0);
        QTest::newRow("down right") << QPoint(30, 90) << QPoint(0, 0) << QPoint(1760, 1180);
    }
    void autoScroll() {
        QFETCH(QPoint, outside);
        QFETCH(QPoint, scrollFrom);
        QFETCH(QPoint, end);
        auto w = LoadedWindow(Pattern(2000, 1500), TRect{0, 0, 240, 320}, 1048576, 0);
        Settle();
        HBar(*w)->setValue(scrollFrom.x());
        VBar(*w)->setValue(scrollFrom.y());
        QWidget* viewport = w->scrScroll->viewport();
        const QPoint centre = viewport->rect().center();
        const QPoint atCentre = w->pntPaint->mapFrom(viewport, centre);
        w->FRange->SetBounds(atCentre.x() - 120, atCentre.y() - 160, 240, 320);
        const TRect start = w->FRange->GetBoundsRect();

        QTest::mousePress(w->pntPaint, Qt::LeftButton, {}, atCentre);
        // A failed check must not leave the button down for the next test.
        bool pressed = true;
        const auto release = qScopeGuard([&] {
            if (pressed)
                QTest::mouseRelease(w->pntPaint, Qt::LeftButton, {},
                                    w->pntPaint->mapFrom(viewport, centre));
        });
        QVERIFY(w->FRange->Dragging());
        const QPoint pointer = QPoint(viewport->width(), viewport->height()) + outside;
        DragMove(*w, pointer);
        QVERIFY(w->FNavigator->AutoScrolling());
        const TRect dragged = w->FRange->GetBoundsRect();

        // The timer steps on its own.
        QTRY_VERIFY(Scrolled(*w) != scrollFrom);
        // Each step keeps the picture point under the pointer at the frame's
        // same place, until the frame reaches the picture's edge.
        const auto grip = [&] {
            return w->pntPaint->Scale().ToPicture(w->pntPaint->mapFrom(viewport, pointer)) -
                   QPoint(w->FRange->Left(), w->FRange->Top());
        };
        const QPoint held = grip();
        for (int i = 0; i < 500 && w->FNavigator->AutoScrolling(); ++i) {
            const QPoint before = Scrolled(*w);
            w->FNavigator->AutoScrollStep();
            if (Scrolled(*w) == before)
                break; // the view stands at the picture's edge
            const TRect now = w->FRange->GetBoundsRect();
            const bool atEdge =
                now.Left == 0 || now.Top == 0 || now.Right == 2000 || now.Bottom == 1500;
            if (!atEdge)
                QCOMPARE(grip(), held);
        }
        const TRect finished = w->FRange->GetBoundsRect();
        QCOMPARE(finished.Left, end.x() >= 0 ? end.x() : dragged.Left);
        QCOMPARE(finished.Top, end.y() >= 0 ? end.y() : dragged.Top);
        QCOMPARE(w->StatusText(1), Selection(finished));
        QVERIFY(finished != start);

        // Back inside: no more steps.
        DragMove(*w, centre);
        QVERIFY(!w->FNavigator->AutoScrolling());
        DragMove(*w, pointer);
        QVERIFY(w->FNavigator->AutoScrolling());
        // Released: none either.
        QTest::mouseRelease(w->pntPaint, Qt::LeftButton, {},
                            w->pntPaint->mapFrom(viewport, pointer));
        pressed = false;
        QVERIFY(!w->FNavigator->AutoScrolling());
        QVERIFY(!w->FRange->Dragging());
        const QPoint stopped = Scrolled(*w);
        w->FNavigator->AutoScrollStep();
        QCOMPARE(Scrolled(*w), stopped);
    }

    // --- zoom and the saved bytes ---------------------------------------------

    // A drag at 1/4 and at 4x moves the frame by whole picture pixels under
    // the pointer, and Save writes what it writes for the frame dragged to
    // the same place at 1:1.
    void dragWhenZoomedSavesTheSame_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<QPoint>("from"); // widget pixels
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QPoint>("moved"); // the frame's top-left corner afterwards
        QTest::newRow("1/4") << -2 << QPoint(30, 40) << QPoint(80, 70) << QPoint(200, 120);
        QTest::newRow("1/4, past the edge")
            << -2 << QPoint(30, 40) << QPoint(900, 900) << QPoint(560, 280);
        QTest::newRow("4x") << 2 << QPoint(100, 100) << QPoint(250, 193) << QPoint(37, 23);
        QTest::newRow("4x, within one pixel")
            << 2 << QPoint(100, 100) << QPoint(103, 102) << QPoint(0, 0);
    }
    void dragWhenZoomedSavesTheSame() {
        QFETCH(int, step);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QPoint, moved);
        const QImage picture = Pattern(800, 600);
        auto w = LoadedWindow(picture, TRect{0, 0, 240, 320}, 1048576, 0);
        w->FNavigator->ZoomTo(step, QPointF());
        Settle();
        HBar(*w)->setValue(0);
        VBar(*w)->setValue(0);
        Drag(*w, from, to);
        const TRect frame = TRect::FromBounds(moved.x(), moved.y(), 240, 320);
        QCOMPARE(w->FRange->GetBoundsRect(), frame);
        QCOMPARE(w->StatusText(1), Selection(frame));
        const QByteArray zoomed = Save(*w, QStringLiteral("zoomed.jpg"));
        QVERIFY(!zoomed.isEmpty());
        QCOMPARE(DecodedFile(Path(QStringLiteral("zoomed.jpg"))).size(), QSize(240, 320));

        auto plain = LoadedWindow(picture, TRect{0, 0, 240, 320}, 1048576, 0);
        Drag(*plain, QPoint(120, 160), QPoint(120, 160) + moved);
        QCOMPARE(plain->FRange->GetBoundsRect(), frame);
        const QByteArray actual = Save(*plain, QStringLiteral("plain.jpg"));
        QCOMPARE(zoomed.size(), actual.size());
        QVERIFY(zoomed == actual);
    }
};

QTEST_MAIN(tst_ViewNavigation)
#include "tst_ViewNavigation.moc"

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
#include "ZoomBox.h"
#include "uMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <memory>
#include <utility>

Q_DECLARE_METATYPE(TRect)

// How QCOMPARE shows a scale: "numerator/denominator".
char* toString(const TViewScale& scale) {
    return QTest::toString(QStringLiteral("%1/%2").arg(scale.Numerator()).arg(scale.Denominator()));
}

namespace {

// A flat picture: what these tests look at is geometry, and a flat picture
// is quick to make at 24 megapixels.
QImage Flat(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 150));
    return image;
}

QScrollBar* HBar(const TfMain& w) {
    return Scroll(w)->horizontalScrollBar();
}
QScrollBar* VBar(const TfMain& w) {
    return Scroll(w)->verticalScrollBar();
}
QPoint Scrolled(const TfMain& w) {
    return {HBar(w)->value(), VBar(w)->value()};
}
// The zoom step of the view's scale; a scale that is no power of two gives
// a value below every step, so that it fails any comparison with one.
int Step(const TfMain& w) {
    const TViewScale& scale = PaintBox(w)->Scale();
    const int step = scale.FloorLog2();
    return scale == TViewScale::Power(step) ? step : kMinZoomStep - 1;
}

// The view shows or hides its scroll bars a little later (a queued call),
// and the zoom's anchor follows once they have.
void Settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A scale from a table: "num/den", "n", or "fit" for the given fit.
TViewScale ScaleOf(const QString& text, const TViewScale& fit) {
    if (text == QLatin1String("fit"))
        return fit;
    const QStringList terms = text.split(QLatin1Char('/'));
    return TViewScale::Ratio(terms[0].toInt(), terms.size() > 1 ? terms[1].toInt() : 1);
}

// Shortcuts reach the window only while it is the application's active one.
void Activate(TfMain& w) {
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(QApplication::activeWindow(), &w);
    Scroll(w)->setFocus();
}

// A wheel turn with the pointer at `inView` (view coordinates), sent as the
// window system sends it: to the widget under the pointer, and on to its
// parents while none takes it (Qt passes only spontaneous wheel events on).
void Wheel(const TfMain& w, QPoint inView, int angleDelta, Qt::KeyboardModifiers modifiers) {
    QWidget* viewport = Scroll(w)->viewport();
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
    const QPointF global = Scroll(w)->viewport()->mapToGlobal(QPointF(inView));
    QMouseEvent move(QEvent::MouseMove, PaintBox(w)->mapFromGlobal(global), global, Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(PaintBox(w), &move);
}

// The continuous picture point seen at `inView` (view coordinates).
QPointF PicturePointAt(const TfMain& w, QPointF inView) {
    const QPointF content = PaintBox(w)->mapFrom(Scroll(w)->viewport(), inView);
    return content / PaintBox(w)->Scale().Factor();
}

QPointF ViewCentre(const TfMain& w) {
    const QWidget* viewport = Scroll(w)->viewport();
    return {viewport->width() / 2.0, viewport->height() / 2.0};
}

bool FrameInSight(const TfMain& w) {
    return Navigator(w)->VisibleRect().contains(Navigator(w)->FrameRectOnScreen());
}

// Empty when the frame lies in the view's middle within a pixel on each
// axis, or, where allowed, as near as the view can scroll (at its edge on
// the side the frame lies off the middle); else what is off.
QString FrameNotCentred(const TfMain& w, bool edgesAllowed = true) {
    const QPoint offset =
        Navigator(w)->FrameRectOnScreen().center() - Navigator(w)->VisibleRect().center();
    const auto fine = [edgesAllowed](int off, const QScrollBar* bar) {
        if (std::abs(off) <= 1)
            return true;
        return edgesAllowed && (off > 0 ? bar->value() == bar->maximum() : bar->value() == 0);
    };
    if (fine(offset.x(), HBar(w)) && fine(offset.y(), VBar(w)))
        return {};
    return QStringLiteral("frame off the middle by (%1, %2), scrolled (%3, %4)")
        .arg(offset.x())
        .arg(offset.y())
        .arg(HBar(w)->value())
        .arg(VBar(w)->value());
}

// A move of the pointer with `button` held, to `inView` (view coordinates),
// sent to the paint box, which has the mouse while a button is held on it.
void MoveHeld(const TfMain& w, QPoint inView, Qt::MouseButton button) {
    const QPointF global = Scroll(w)->viewport()->mapToGlobal(QPointF(inView));
    QMouseEvent move(QEvent::MouseMove, PaintBox(w)->mapFromGlobal(global), global, Qt::NoButton,
                     button, Qt::NoModifier);
    QApplication::sendEvent(PaintBox(w), &move);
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
        Part<TFileSaveAs>(w, "actFileSave")->trigger();
        if (modal.Pending() != 0)
            return {};
        return ReadFileBytes(Path(name));
    }

    // A new flat picture of width x height, pasted or opened from a file;
    // false when the open left a dialog unanswered.
    bool LoadNext(TfMain& w, bool paste, int width, int height) {
        if (paste) {
            QGuiApplication::clipboard()->setImage(Flat(width, height));
            Paste(w);
            return true;
        }
        ModalHelper modal;
        Open(w, modal, PictureFile(QStringLiteral("next.jpg"), width, height));
        return modal.Pending() == 0;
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
        // Nothing left over carries into the next turn: the same deltas give
        // the same steps again.
        for (qsizetype i = 0; i < deltas.size(); ++i)
            QCOMPARE(wheel.Add(deltas[i]), steps[i]);
    }

    void zoomPercentText_data() {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("text");
        QTest::newRow("1/2") << "1/2"
                             << "50%";
        QTest::newRow("2/3 rounds") << "2/3"
                                    << "67%";
        QTest::newRow("1/3") << "1/3"
                             << "33%";
        QTest::newRow("3/2") << "3/2"
                             << "150%";
        QTest::newRow("8x") << "8"
                            << "800%";
        QTest::newRow("a fit") << "127/400"
                               << "32%";
        QTest::newRow("1/8, whole from 10 %") << "1/8"
                                              << "13%";
        QTest::newRow("1/12") << "1/12"
                              << "8.3%";
        QTest::newRow("1/64") << "1/64"
                              << "1.6%";
        QTest::newRow("just under 10 %") << "199/2000"
                                         << "10%";
    }
    void zoomPercentText() {
        QFETCH(QString, scale);
        QFETCH(QString, text);
        QCOMPARE(ZoomPercentText(ScaleOf(scale, TViewScale())), text);
    }

    void zoomBoxRect_data() {
        QTest::addColumn<QRect>("frame"); // on a 500 x 400 view, the box 60 x 20
        QTest::addColumn<QRect>("expected");
        const QRect top(220, 6, 60, 20);
        const QRect bottom(220, 374, 60, 20);
        QTest::newRow("no frame") << QRect() << top;
        QTest::newRow("frame elsewhere") << QRect(0, 100, 200, 200) << top;
        QTest::newRow("frame under the top") << QRect(200, 0, 100, 100) << bottom;
        QTest::newRow("frame under both, less at the top") << QRect(250, 20, 100, 370) << top;
        QTest::newRow("frame under both, less at the bottom") << QRect(200, 0, 100, 380) << bottom;
    }
    void zoomBoxRect() {
        QFETCH(QRect, frame);
        QFETCH(QRect, expected);
        QCOMPARE(ZoomBoxRect(QSize(500, 400), QSize(60, 20), frame, 6), expected);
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
        QVERIFY(w->Loaded());
        Activate(*w);
        Settle();
        const bool inSight = FrameInSight(*w);
        const QPoint scrolled = Scrolled(*w);
        int changes = 0;
        // Counted on the way to the window's own handler.
        TGRectRange* frame = Frame(*w);
        frame->OnChange = [&changes, handler = frame->OnChange](TGObject* sender) {
            ++changes;
            handler(sender);
        };
        QTest::keyClick(Scroll(*w), Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
        const TRect moved = TRect::FromBounds(expected.x(), expected.y(), 240, 320);
        QCOMPARE(Frame(*w)->GetBoundsRect(), moved);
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
        Navigator(*w)->ZoomTo(TViewScale::Power(step), QPointF());
        Settle();
        HBar(*w)->setValue(scrollTo.x());
        VBar(*w)->setValue(scrollTo.y());
        const QRect view = Navigator(*w)->VisibleRect();
        const QRect frame = Navigator(*w)->FrameRectOnScreen();
        QVERIFY(view.intersects(frame));
        // Shift+arrow until the frame would have left the view it was in.
        do
            QTest::keyClick(Scroll(*w), Qt::Key(key), Qt::ShiftModifier);
        while (view.contains(Navigator(*w)->FrameRectOnScreen()));
        const QRect after = Navigator(*w)->VisibleRect();
        const QRect shown = Navigator(*w)->FrameRectOnScreen();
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
        Part<QMenuBar>(*w, "mmuMain")->setFocus(Qt::MenuBarFocusReason);
        QCOMPARE(QApplication::focusWidget(), Part<QMenuBar>(*w, "mmuMain"));
        QTest::keyClick(Part<QMenuBar>(*w, "mmuMain"), Qt::Key_Right);
        QTest::keyClick(Part<QMenuBar>(*w, "mmuMain"), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{50, 60, 290, 380}));
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // Back in the view, they move it.
        Scroll(*w)->setFocus();
        QTest::keyClick(Scroll(*w), Qt::Key_Right);
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{51, 60, 291, 380}));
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
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{50, 60, 290, 380}));
        QCOMPARE(Step(*w), 0);

        auto empty = MakeWindow();
        Activate(*empty);
        const QSize panel = Panel(*empty)->size();
        for (const auto& [key, modifiers] :
             {std::pair{Qt::Key_Right, Qt::NoModifier}, std::pair{Qt::Key_Up, Qt::ShiftModifier},
              std::pair{Qt::Key_Plus, Qt::ControlModifier},
              std::pair{Qt::Key_9, Qt::ControlModifier}, std::pair{Qt::Key_0, Qt::ControlModifier}})
            QTest::keyClick(Scroll(*empty), key, modifiers);
        Wheel(*empty, QPoint(20, 20), -120, Qt::ControlModifier);
        QVERIFY(!empty->Loaded());
        QCOMPARE(Step(*empty), 0);
        QCOMPARE(Panel(*empty)->size(), panel);
        QCOMPARE(empty->StatusText(1), QStringLiteral("選択:"));
    }

    // --- zoom ----------------------------------------------------------------

    // Each zoom key goes one stop along the ladder (with the fit a stop of
    // its own; to 1:1 for Ctrl+0) and keeps the picture point in the view's
    // centre where it is seen.
    void keyZoomKeepsCentre_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("to");
        const int ctrl = int(Qt::ControlModifier);
        const int keypad = int(Qt::KeypadModifier);
        const int shift = int(Qt::ShiftModifier);
        const int plus = int(Qt::Key_Plus);
        const int minus = int(Qt::Key_Minus);
        QTest::newRow("Ctrl++ from 1:1") << "1" << plus << ctrl << "3/2";
        QTest::newRow("Ctrl+- from 1:1") << "1" << minus << ctrl << "2/3";
        QTest::newRow("Ctrl+= from 1/4") << "1/4" << int(Qt::Key_Equal) << ctrl << "1/3";
        QTest::newRow("Ctrl+Shift+= from 2x") << "2" << int(Qt::Key_Equal) << (ctrl | shift) << "3";
        QTest::newRow("Ctrl+Shift++ from 4x") << "4" << plus << (ctrl | shift) << "6";
        QTest::newRow("keypad + from 1/2") << "1/2" << plus << (ctrl | keypad) << "2/3";
        QTest::newRow("keypad - from 2x") << "2" << minus << (ctrl | keypad) << "3/2";
        QTest::newRow("Ctrl+- from 1/2") << "1/2" << minus << ctrl << "1/3";
        QTest::newRow("Ctrl+- from 2/3") << "2/3" << minus << ctrl << "1/2";
        QTest::newRow("Ctrl++ from 6x") << "6" << plus << ctrl << "8";
        // The fit of 4000 x 3000 lies between 1/8 and 1/6 in this view.
        QTest::newRow("Ctrl+- from 1/6 to the fit") << "1/6" << minus << ctrl << "fit";
        QTest::newRow("Ctrl++ from 1/8 to the fit") << "1/8" << plus << ctrl << "fit";
        QTest::newRow("Ctrl+- from the fit") << "fit" << minus << ctrl << "1/8";
        QTest::newRow("Ctrl++ from the fit") << "fit" << plus << ctrl << "1/6";
        QTest::newRow("Ctrl+- from 5/16, off the ladder")
            << "5/16" << minus << ctrl << "1/4"; // 5/16 lies between 1/4 and 1/3
        QTest::newRow("Ctrl+0 from 1/4") << "1/4" << int(Qt::Key_0) << ctrl << "1";
        QTest::newRow("Ctrl+0 from 8x") << "8" << int(Qt::Key_0) << ctrl << "1";
        QTest::newRow("Ctrl++ at 8x stays") << "8" << plus << ctrl << "8";
        QTest::newRow("Ctrl+- at 1/64 stays") << "1/64" << minus << ctrl << "1/64";
    }
    void keyZoomKeepsCentre() {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, to);
        // The frame lies out of sight in the corner: only the centre counts.
        auto w = LoadedWindow(Flat(4000, 3000), TRect{0, 0, 240, 320}, 1048576, 0);
        Activate(*w);
        Settle();
        const TViewScale fit = Navigator(*w)->FitScale();
        QVERIFY(TViewScale::Ratio(1, 8) < fit && fit < TViewScale::Ratio(1, 6));
        Navigator(*w)->ZoomTo(ScaleOf(from, fit), QPointF());
        Settle();
        QCOMPARE(PaintBox(*w)->Scale(), ScaleOf(from, fit));
        HBar(*w)->setValue(HBar(*w)->maximum() / 2 + 7);
        VBar(*w)->setValue(VBar(*w)->maximum() / 2 + 3);
        const auto larger = [&w] {
            const QSize content = PaintBox(*w)->ContentSize();
            const QSize view = Scroll(*w)->viewport()->size();
            return content.width() > view.width() && content.height() > view.height();
        };
        if (larger())
            QVERIFY(!FrameInSight(*w));
        const bool scrollBars = larger();
        const QPointF centre = ViewCentre(*w);
        const QPointF before = PicturePointAt(*w, centre);
        const QPoint scrolled = Scrolled(*w);

        QTest::keyClick(Scroll(*w), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        Settle();
        QCOMPARE(PaintBox(*w)->Scale(), ScaleOf(to, fit));
        QCOMPARE(Panel(*w)->size(), PaintBox(*w)->ContentSize());
        QCOMPARE(PaintBox(*w)->size(), PaintBox(*w)->ContentSize());
        if (scrollBars && larger())
            QCOMPARE(ViewCentre(*w), centre); // the view itself kept its size
        if (to == from) {
            QCOMPARE(Scrolled(*w), scrolled);
            return;
        }
        // Where the picture is larger than the view, within the half widget
        // pixel that the scroll value rounds to.
        const QPointF after = PicturePointAt(*w, centre);
        const double tolerance = 0.5 / PaintBox(*w)->Scale().Factor() + 1e-9;
        const QSize content = PaintBox(*w)->ContentSize();
        const QSize view = Scroll(*w)->viewport()->size();
        if (content.width() > view.width())
            QVERIFY2(std::abs(after.x() - before.x()) <= tolerance,
                     qPrintable(QStringLiteral("x %1 -> %2").arg(before.x()).arg(after.x())));
        if (content.height() > view.height())
            QVERIFY2(std::abs(after.y() - before.y()) <= tolerance,
                     qPrintable(QStringLiteral("y %1 -> %2").arg(before.y()).arg(after.y())));
    }

    // Ctrl+wheel goes a stop a notch and keeps the picture point under the
    // pointer there; the plain wheel scrolls as before.
    void wheelZoomKeepsPointedPoint_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QPoint>("pointer"); // in the view
        QTest::addColumn<QString>("to");
        QTest::newRow("down from 1:1") << "1" << QList<int>{-120} << QPoint(100, 80) << "2/3";
        QTest::newRow("up from 1:1") << "1" << QList<int>{120} << QPoint(300, 200) << "3/2";
        QTest::newRow("two notches down") << "1" << QList<int>{-240} << QPoint(20, 400) << "1/2";
        QTest::newRow("up from 1/4") << "1/4" << QList<int>{120} << QPoint(450, 30) << "1/3";
        QTest::newRow("down from 8x") << "8" << QList<int>{-120} << QPoint(10, 10) << "6";
        QTest::newRow("fine wheel, up") << "2" << QList<int>{60, 60} << QPoint(250, 250) << "3";
        QTest::newRow("fine wheel, not yet") << "2" << QList<int>{60} << QPoint(250, 250) << "2";
        QTest::newRow("up at 8x stays") << "8" << QList<int>{120} << QPoint(200, 200) << "8";
        QTest::newRow("up from 2/3, off a power")
            << "2/3" << QList<int>{120} << QPoint(9, 9) << "1";
    }
    void wheelZoomKeepsPointedPoint() {
        QFETCH(QString, from);
        QFETCH(QList<int>, deltas);
        QFETCH(QPoint, pointer);
        QFETCH(QString, to);
        auto w = LoadedWindow(Flat(4000, 3000), TRect{0, 0, 240, 320}, 1048576, 0);
        const TViewScale fit = Navigator(*w)->FitScale();
        Navigator(*w)->ZoomTo(ScaleOf(from, fit), QPointF());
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
        QCOMPARE(PaintBox(*w)->Scale(), ScaleOf(to, fit));
        QCOMPARE(Panel(*w)->size(), PaintBox(*w)->ContentSize());
        if (to == from) {
            QCOMPARE(Scrolled(*w), scrolled); // Ctrl+wheel never scrolls
            return;
        }
        // The widget pixel under the pointer now shows that point.
        const QPoint pixel = PaintBox(*w)->mapFrom(Scroll(*w)->viewport(), pointer);
        const QPointF shown = pointed * PaintBox(*w)->Scale().Factor();
        QVERIFY2(pixel.x() <= shown.x() && shown.x() < pixel.x() + 1 && pixel.y() <= shown.y() &&
                     shown.y() < pixel.y() + 1,
                 qPrintable(QStringLiteral("pixel (%1, %2), point (%3, %4)")
                                .arg(pixel.x())
                                .arg(pixel.y())
                                .arg(shown.x())
                                .arg(shown.y())));
    }

    // Three stops out and three back in, by keys about the view's centre or
    // by the wheel with the pointer still, come back to the scroll position
    // they started from, within a pixel, whatever the frame does meanwhile.
    void zoomRoundTrip_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("wheel");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("frameInSight");
        const QPoint none(-1, -1);
        QTest::newRow("keys, 1:1") << QSize(6000, 4000) << "1" << false << none << false;
        QTest::newRow("keys, 1:1, frame in sight")
            << QSize(6000, 4000) << "1" << false << none << true;
        QTest::newRow("keys, 3/2") << QSize(3000, 2000) << "3/2" << false << none << false;
        QTest::newRow("keys, out to the fit")
            << QSize(2400, 1800) << "2/3" << false << none << false;
        QTest::newRow("wheel, 1:1") << QSize(6000, 4000) << "1" << true << QPoint(130, 70) << false;
        QTest::newRow("wheel, 1:1, frame in sight")
            << QSize(6000, 4000) << "1" << true << QPoint(400, 300) << true;
        QTest::newRow("wheel, 2x") << QSize(3000, 2000) << "2" << true << QPoint(33, 401) << false;
    }
    void zoomRoundTrip() {
        QFETCH(QSize, picture);
        QFETCH(QString, start);
        QFETCH(bool, wheel);
        QFETCH(QPoint, pointer);
        QFETCH(bool, frameInSight);
        auto w = LoadedWindow(Flat(picture.width(), picture.height()), TRect{0, 0, 240, 320},
                              1048576, 0);
        Activate(*w);
        Navigator(*w)->ZoomTo(ScaleOf(start, Navigator(*w)->FitScale()), QPointF());
        Settle();
        HBar(*w)->setValue(HBar(*w)->maximum() / 3 + 5);
        VBar(*w)->setValue(VBar(*w)->maximum() / 3 + 2);
        if (frameInSight) {
            const QPoint at = PaintBox(*w)->Scale().ToPicture(
                PaintBox(*w)->mapFrom(Scroll(*w)->viewport(), QPoint(20, 20)));
            Frame(*w)->SetBounds(at.x(), at.y(), 240, 320);
            QVERIFY(Navigator(*w)->VisibleRect().intersects(Navigator(*w)->FrameRectOnScreen()));
        }
        Settle();
        const QPoint scrolled = Scrolled(*w);
        const TViewScale scale = PaintBox(*w)->Scale();
        for (int direction : {-1, -1, -1, 1, 1, 1}) {
            if (wheel)
                Wheel(*w, pointer, 120 * direction, Qt::ControlModifier);
            else
                QTest::keyClick(Scroll(*w), direction > 0 ? Qt::Key_Plus : Qt::Key_Minus,
                                Qt::ControlModifier);
            Settle();
        }
        QCOMPARE(PaintBox(*w)->Scale(), scale);
        const QPoint back = Scrolled(*w);
        QVERIFY2(std::abs(back.x() - scrolled.x()) <= 1 && std::abs(back.y() - scrolled.y()) <= 1,
                 qPrintable(QStringLiteral("(%1, %2) -> (%3, %4)")
                                .arg(scrolled.x())
                                .arg(scrolled.y())
                                .arg(back.x())
                                .arg(back.y())));
    }

    void plainWheelScrolls() {
        auto w = LoadedWindow(Flat(4000, 3000), TRect{0, 0, 240, 320}, 1048576, 0);
        Settle();
        Wheel(*w, QPoint(100, 100), -120, Qt::NoModifier);
        QCOMPARE(PaintBox(*w)->Scale(), TViewScale());
        QVERIFY(VBar(*w)->value() > 0);
    }

    // Ctrl+9 fits the whole picture into the view at the largest scale that
    // does, touching two opposite edges, never enlarged; Ctrl+0 brings back
    // the 1:1 view and its panel, with the frame that was in sight centred.
    void fitAndBack_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("wide"); // limited by the view's width
        QTest::newRow("6000 x 4000") << QSize(6000, 4000) << QSize() << true;
        QTest::newRow("6000 x 4000, wide window") << QSize(6000, 4000) << QSize(1400, 600) << false;
        QTest::newRow("6000 x 4000, 1366 x 768") << QSize(6000, 4000) << QSize(1366, 768) << false;
        QTest::newRow("6000 x 4000, 1920 x 1080")
            << QSize(6000, 4000) << QSize(1920, 1080) << false;
        QTest::newRow("portrait 3000 x 4000") << QSize(3000, 4000) << QSize() << false;
        QTest::newRow("portrait, narrow window") << QSize(3000, 4000) << QSize(400, 900) << true;
        QTest::newRow("panorama 20000 x 600") << QSize(20000, 600) << QSize() << true;
        QTest::newRow("tall 700 x 5000") << QSize(700, 5000) << QSize() << false;
        QTest::newRow("just wider than the view") << QSize(1000, 400) << QSize(800, 600) << true;
        QTest::newRow("smaller than the view") << QSize(300, 400) << QSize() << true;
    }
    void fitAndBack() {
        QFETCH(QSize, picture);
        QFETCH(QSize, window);
        QFETCH(bool, wide);
        const TRect frame =
            TRect::FromBounds((picture.width() - 240) / 2, (picture.height() - 320) / 2, 240, 320);
        auto w = LoadedWindow(Flat(picture.width(), picture.height()), frame, 1048576, 0);
        if (window.isValid())
            w->resize(window);
        Activate(*w);
        Settle();
        const QSize room = Scroll(*w)->maximumViewportSize();
        QTest::keyClick(Scroll(*w), Qt::Key_9, Qt::ControlModifier);
        Settle();
        const QSize shown = PaintBox(*w)->ContentSize();
        QCOMPARE(Panel(*w)->size(), shown);
        QTRY_COMPARE(HBar(*w)->maximum(), 0);
        QTRY_COMPARE(VBar(*w)->maximum(), 0);
        QVERIFY(FrameInSight(*w));
        const bool smaller = picture.width() <= room.width() && picture.height() <= room.height();
        if (smaller) {
            QCOMPARE(PaintBox(*w)->Scale(), TViewScale());
            return;
        }
        const TViewScale fit = PaintBox(*w)->Scale();
        QVERIFY(fit.Reduces());
        // Two opposite edges touched, the other length within the view; a
        // scale a pixel larger along the touching axis would not fit.
        if (wide) {
            QCOMPARE(shown.width(), room.width());
            QVERIFY(shown.height() <= room.height());
            QVERIFY(TViewScale::Ratio(room.width() + 1, picture.width()) > fit);
        } else {
            QCOMPARE(shown.height(), room.height());
            QVERIFY(shown.width() <= room.width());
            QVERIFY(TViewScale::Ratio(room.height() + 1, picture.height()) > fit);
        }
        QCOMPARE(fit, ::FitScale(picture, room));
        // The picture sits in the middle of the view (an odd pixel left over
        // goes to either side).
        const QSize view = Scroll(*w)->viewport()->size();
        const QPoint gap = 2 * Panel(*w)->pos() -
                           QPoint(view.width() - shown.width(), view.height() - shown.height());
        QVERIFY2(std::abs(gap.x()) <= 1 && std::abs(gap.y()) <= 1,
                 qPrintable(QStringLiteral("(%1, %2)").arg(gap.x()).arg(gap.y())));

        QTest::keyClick(Scroll(*w), Qt::Key_0, Qt::ControlModifier);
        Settle();
        QCOMPARE(PaintBox(*w)->Scale(), TViewScale());
        QCOMPARE(Panel(*w)->size(), picture);
        QCOMPARE(PaintBox(*w)->geometry(), Panel(*w)->rect());
        // The frame was in sight: it now lies in the view's middle.
        QCOMPARE(FrameNotCentred(*w), QString());
    }

    // Ctrl+0 centres a frame that was in sight, partly too; one out of sight
    // stays so, and the view's centre keeps its point.
    void actualSizeCentresFrame_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QPoint>("frameInView"); // view coordinates of the frame's corner
        QTest::addColumn<bool>("centred");
        QTest::newRow("1/4, in sight") << "1/4" << QPoint(50, 40) << true;
        QTest::newRow("1/4, partly in sight") << "1/4" << QPoint(-40, 100) << true;
        QTest::newRow("3/2, in sight") << "3/2" << QPoint(60, 30) << true;
        QTest::newRow("1/4, out of sight") << "1/4" << QPoint(-300, -300) << false;
    }
    void actualSizeCentresFrame() {
        QFETCH(QString, from);
        QFETCH(QPoint, frameInView);
        QFETCH(bool, centred);
        auto w = LoadedWindow(Flat(4000, 3000), TRect{0, 0, 240, 320}, 1048576, 0);
        Activate(*w);
        Navigator(*w)->ZoomTo(ScaleOf(from, TViewScale()), QPointF());
        Settle();
        HBar(*w)->setValue(HBar(*w)->maximum() / 2);
        VBar(*w)->setValue(VBar(*w)->maximum() / 2);
        const QPoint corner = PaintBox(*w)->Scale().ToPicture(
            PaintBox(*w)->mapFrom(Scroll(*w)->viewport(), frameInView));
        Frame(*w)->SetBounds(corner.x(), corner.y(), 240, 320);
        QCOMPARE(Navigator(*w)->VisibleRect().intersects(Navigator(*w)->FrameRectOnScreen()),
                 centred);
        const QPointF before = PicturePointAt(*w, ViewCentre(*w));
        QTest::keyClick(Scroll(*w), Qt::Key_0, Qt::ControlModifier);
        Settle();
        QCOMPARE(PaintBox(*w)->Scale(), TViewScale());
        if (centred) {
            QCOMPARE(FrameNotCentred(*w), QString());
        } else {
            const QPointF after = PicturePointAt(*w, ViewCentre(*w));
            QVERIFY(std::abs(after.x() - before.x()) <= 0.5 &&
                    std::abs(after.y() - before.y()) <= 0.5);
            QVERIFY(!FrameInSight(*w));
        }
    }

    // Zoomed, a picture smaller than the view lies in its middle, on each
    // axis where it is smaller; at 1:1 in the top-left corner as ever.
    void smallPictureCentred_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<bool>("centredX");
        QTest::addColumn<bool>("centredY");
        QTest::newRow("1:1") << QSize(300, 200) << "1" << false << false;
        QTest::newRow("3/2") << QSize(300, 200) << "3/2" << true << true;
        QTest::newRow("1/2") << QSize(800, 600) << "1/2" << true << true;
        QTest::newRow("2/3, wide") << QSize(3000, 300) << "2/3" << false << true;
        QTest::newRow("1/3, tall") << QSize(600, 3000) << "1/3" << true << false;
    }
    void smallPictureCentred() {
        QFETCH(QSize, picture);
        QFETCH(QString, scale);
        QFETCH(bool, centredX);
        QFETCH(bool, centredY);
        auto w = LoadedWindow(Flat(picture.width(), picture.height()), TRect{0, 0, 100, 100},
                              1048576, 0);
        Navigator(*w)->ZoomTo(ScaleOf(scale, TViewScale()), QPointF());
        Settle();
        HBar(*w)->setValue(0);
        VBar(*w)->setValue(0);
        Settle();
        const QSize view = Scroll(*w)->viewport()->size();
        const QSize content = PaintBox(*w)->ContentSize();
        const QPoint at = Panel(*w)->pos();
        QCOMPARE(at.x(), centredX ? (view.width() - content.width()) / 2 : 0);
        QCOMPARE(at.y(), centredY ? (view.height() - content.height()) / 2 : 0);
        // The mouse and the paint agree with where it is: a press on the
        // picture's middle finds its middle pixel.
        const QPoint middle = PaintBox(*w)->Scale().ToPicture(PaintBox(*w)->mapFrom(
            Scroll(*w)->viewport(), at + QPoint(content.width() / 2, content.height() / 2)));
        QVERIFY(std::abs(middle.x() - picture.width() / 2) <= 2);
    }

    // The zoom level shows on the view while it is not 1:1, never in the
    // status bar, and keeps off the frame.
    void zoomBox() {
        auto w = LoadedWindow(Flat(4000, 3000), TRect{0, 0, 240, 320}, 1048576, 0);
        Activate(*w);
        Settle();
        auto* box = Scroll(*w)->viewport()->findChild<QLabel*>(QStringLiteral("lblZoom"));
        QVERIFY(box != nullptr);
        QVERIFY(box->isHidden());
        const QStringList panels = {w->StatusText(0), w->StatusText(1), w->StatusText(2),
                                    w->StatusText(3)};
        QTest::keyClick(Scroll(*w), Qt::Key_Minus, Qt::ControlModifier);
        Settle();
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("67%"));
        QTest::keyClick(Scroll(*w), Qt::Key_Minus, Qt::ControlModifier);
        Settle();
        QCOMPARE(box->text(), QStringLiteral("50%"));
        QCOMPARE(
            (QStringList{w->StatusText(0), w->StatusText(1), w->StatusText(2), w->StatusText(3)}),
            panels);
        // The frame brought under the box's place: the box goes elsewhere.
        const QRect place = box->geometry();
        const QPoint under = PaintBox(*w)->Scale().ToPicture(
            PaintBox(*w)->mapFrom(Scroll(*w)->viewport(), place.topLeft()));
        Frame(*w)->SetBounds(under.x(), under.y(), 240, 320);
        Settle();
        QTRY_VERIFY(!box->geometry().intersects(Navigator(*w)->FrameRectOnScreen().translated(
            -Navigator(*w)->VisibleRect().topLeft())));
        QTest::keyClick(Scroll(*w), Qt::Key_0, Qt::ControlModifier);
        Settle();
        QVERIFY(box->isHidden());
    }

    // When the picture goes, the view returns to 1:1 and the panel keeps
    // the last picture's size at 1:1.
    void clearedAtActualSize_data() {
        QTest::addColumn<QString>("scale");
        QTest::newRow("after a fit") << "fit";
        QTest::newRow("after 3x") << "3";
        QTest::newRow("at 1:1") << "1";
    }
    void clearedAtActualSize() {
        QFETCH(QString, scale);
        auto w = LoadedWindow(Flat(2560, 1600), TRect{0, 0, 240, 320}, 1048576, 0);
        Activate(*w);
        Settle();
        Navigator(*w)->ZoomTo(ScaleOf(scale, Navigator(*w)->FitScale()), QPointF());
        Settle();
        // A file that is no picture: the box, then the empty state.
        const QString bad = Path(QStringLiteral("bad.jpg"));
        WriteFile(bad, QByteArray("no picture"));
        ModalHelper modal;
        Open(*w, modal, bad, 1);
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(!w->Loaded());
        QCOMPARE(PaintBox(*w)->Scale(), TViewScale());
        QCOMPARE(Panel(*w)->size(), QSize(2560, 1600));
        QCOMPARE(Scroll(*w)->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QTRY_VERIFY(HBar(*w)->maximum() > 0);
        auto* box = Scroll(*w)->viewport()->findChild<QLabel*>(QStringLiteral("lblZoom"));
        QVERIFY(box != nullptr && box->isHidden());
    }

    // After Open or Paste the view shows the frame, centred where the
    // picture lets it be, wherever the last picture left it.
    void frameInViewAfterLoad_data() {
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("scale"); // of the last picture
        QTest::addColumn<QPoint>("frameAt");
        QTest::newRow("open, bottom right") << false << "1" << QPoint(2700, 1650);
        QTest::newRow("paste, bottom right") << true << "1" << QPoint(2700, 1650);
        QTest::newRow("open, middle") << false << "1" << QPoint(1400, 900);
        QTest::newRow("paste, middle, after a fit") << true << "fit" << QPoint(1400, 900);
        QTest::newRow("open, top left, zoomed in") << false << "3" << QPoint(0, 0);
    }
    void frameInViewAfterLoad() {
        QFETCH(bool, paste);
        QFETCH(QString, scale);
        QFETCH(QPoint, frameAt);
        auto w = LoadedWindow(Flat(3000, 2000), TRect{0, 0, 240, 320}, 1048576, 0);
        Activate(*w);
        Settle();
        Frame(*w)->SetBounds(frameAt.x(), frameAt.y(), 240, 320);
        Navigator(*w)->ZoomTo(ScaleOf(scale, Navigator(*w)->FitScale()), QPointF());
        Settle();
        HBar(*w)->setValue(0);
        VBar(*w)->setValue(0);
        QVERIFY(LoadNext(*w, paste, 3000, 2000));
        QVERIFY(w->Loaded());
        Settle();
        QCOMPARE(PaintBox(*w)->Scale(), TViewScale());
        QCOMPARE(Frame(*w)->GetBoundsRect(), TRect::FromBounds(frameAt.x(), frameAt.y(), 240, 320));
        QVERIFY(FrameInSight(*w));
        // Centred, unless the view stands at the picture's edge.
        QCOMPARE(FrameNotCentred(*w), QString());
        if (frameAt == QPoint(1400, 900))
            QCOMPARE(FrameNotCentred(*w, false), QString());
    }

    // --- panning and the double-click ----------------------------------------

    // A left-button drag beside the frame and a middle-button drag anywhere
    // move the view by the pointer's way, with a closed hand meanwhile; a
    // left-button drag on the frame still moves the frame.
    void pan_data() {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("press"); // view coordinates
        QTest::addColumn<bool>("pans");
        const int left = int(Qt::LeftButton);
        const int middle = int(Qt::MiddleButton);
        // The frame lies at the view's top-left corner, 240 x 320 picture pixels.
        QTest::newRow("1:1, left beside the frame") << "1" << left << QPoint(400, 200) << true;
        QTest::newRow("1:1, middle on the frame") << "1" << middle << QPoint(100, 100) << true;
        QTest::newRow("1:1, left on the frame") << "1" << left << QPoint(100, 100) << false;
        QTest::newRow("2/3, left beside the frame") << "2/3" << left << QPoint(300, 350) << true;
        QTest::newRow("3/2, middle beside the frame")
            << "3/2" << middle << QPoint(450, 400) << true;
    }
    void pan() {
        QFETCH(QString, scale);
        QFETCH(int, button);
        QFETCH(QPoint, press);
        QFETCH(bool, pans);
        auto w = LoadedWindow(Flat(3000, 2000), TRect{0, 0, 240, 320}, 1048576, 0);
        Activate(*w);
        Navigator(*w)->ZoomTo(ScaleOf(scale, TViewScale()), QPointF());
        Settle();
        HBar(*w)->setValue(600);
        VBar(*w)->setValue(500);
        QWidget* viewport = Scroll(*w)->viewport();
        const QPoint corner =
            PaintBox(*w)->Scale().ToPicture(PaintBox(*w)->mapFrom(viewport, QPoint()));
        Frame(*w)->SetBounds(corner.x() + 1, corner.y() + 1, 240, 320);
        const TRect frame = Frame(*w)->GetBoundsRect();
        const QPoint scrolled = Scrolled(*w);
        const auto b = Qt::MouseButton(button);
        const QPoint at = PaintBox(*w)->mapFrom(viewport, press);
        QTest::mousePress(PaintBox(*w), b, {}, at);
        bool pressed = true;
        const auto release = qScopeGuard([&] {
            if (pressed)
                QTest::mouseRelease(PaintBox(*w), b, {}, at);
        });
        QCOMPARE(Navigator(*w)->Panning(), pans);
        const QPoint way(-37, 23);
        MoveHeld(*w, press + way / 2, b);
        MoveHeld(*w, press + way, b);
        if (pans) {
            QCOMPARE(PaintBox(*w)->cursor().shape(), Qt::ClosedHandCursor);
            QCOMPARE(Scrolled(*w), scrolled - way);
            QCOMPARE(Frame(*w)->GetBoundsRect(), frame);
        } else {
            QCOMPARE(Scrolled(*w), scrolled);
            QVERIFY(Frame(*w)->GetBoundsRect() != frame);
        }
        QTest::mouseRelease(PaintBox(*w), b, {}, PaintBox(*w)->mapFrom(viewport, press + way));
        pressed = false;
        QVERIFY(!Navigator(*w)->Panning());
        QVERIFY(PaintBox(*w)->cursor().shape() != Qt::ClosedHandCursor);
    }

    // A middle-button drag on the view beside a picture smaller than it
    // pans too, where there is room to.
    void panFromBackground() {
        auto w = LoadedWindow(Flat(3000, 300), TRect{0, 0, 240, 240}, 1048576, 0);
        Navigator(*w)->ZoomTo(TViewScale::Ratio(2, 3), QPointF());
        Settle();
        HBar(*w)->setValue(500);
        QWidget* viewport = Scroll(*w)->viewport();
        const QPoint below(40, viewport->height() - 5);
        QVERIFY(viewport->childAt(below) == nullptr);
        QTest::mousePress(viewport, Qt::MiddleButton, {}, below);
        QVERIFY(Navigator(*w)->Panning());
        QMouseEvent move(QEvent::MouseMove, QPointF(below + QPoint(50, 0)),
                         viewport->mapToGlobal(QPointF(below + QPoint(50, 0))), Qt::NoButton,
                         Qt::MiddleButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::MiddleButton, {}, below + QPoint(50, 0));
        QCOMPARE(HBar(*w)->value(), 450);
        QVERIFY(!Navigator(*w)->Panning());
    }

    // A double-click centres the frame on the picture pixel under it,
    // clamped into the picture, through the frame's own move.
    void doubleClickCentresFrame_data() {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QPoint>("click");  // paint-box pixels
        QTest::addColumn<QPoint>("corner"); // the frame's corner afterwards
        // The picture is 1600 x 1200, the frame 240 x 320.
        QTest::newRow("1:1") << "1" << QPoint(300, 250) << QPoint(180, 90);
        QTest::newRow("1:1, near the corner: clamped") << "1" << QPoint(20, 30) << QPoint(0, 0);
        QTest::newRow("1:1, on the frame") << "1" << QPoint(200, 200) << QPoint(80, 40);
        QTest::newRow("1/2") << "1/2" << QPoint(301, 250) << QPoint(482, 340);
        QTest::newRow("1/4, far corner: clamped") << "1/4" << QPoint(399, 299) << QPoint(1360, 880);
        QTest::newRow("3/2") << "3/2" << QPoint(301, 250) << QPoint(80, 6);
    }
    void doubleClickCentresFrame() {
        QFETCH(QString, scale);
        QFETCH(QPoint, click);
        QFETCH(QPoint, corner);
        auto w = LoadedWindow(Pattern(1600, 1200), TRect{0, 0, 240, 320}, 1048576, 0);
        Activate(*w);
        Navigator(*w)->ZoomTo(ScaleOf(scale, TViewScale()), QPointF());
        Settle();
        HBar(*w)->setValue(0);
        VBar(*w)->setValue(0);
        Settle();
        Frame(*w)->SetBounds(0, 0, 240, 320);
        int changes = 0;
        // Counted on the way to the window's own handler.
        TGRectRange* frame = Frame(*w);
        frame->OnChange = [&changes, handler = frame->OnChange](TGObject* sender) {
            ++changes;
            handler(sender);
        };
        QTest::mouseDClick(PaintBox(*w), Qt::LeftButton, {}, click);
        const TRect moved = TRect::FromBounds(corner.x(), corner.y(), 240, 320);
        QCOMPARE(Frame(*w)->GetBoundsRect(), moved);
        QCOMPARE(w->StatusText(1), Selection(moved));
        QCOMPARE(changes, corner == QPoint(0, 0) ? 0 : 1);
        QVERIFY(!Frame(*w)->Dragging());
        QVERIFY(!Navigator(*w)->Panning());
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
        Navigator(*w)->ZoomTo(TViewScale::Power(-2), QPointF());
        QCOMPARE(Panel(*w)->size(), QSize(500, 375));
        QVERIFY(LoadNext(*w, paste, 700, 800));
        QVERIFY(w->Loaded());
        QCOMPARE(Step(*w), 0);
        QCOMPARE(Panel(*w)->size(), QSize(700, 800));
        QCOMPARE(PaintBox(*w)->geometry(), Panel(*w)->rect());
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
        QWidget* viewport = Scroll(*w)->viewport();
        const QPoint centre = viewport->rect().center();
        const QPoint atCentre = PaintBox(*w)->mapFrom(viewport, centre);
        Frame(*w)->SetBounds(atCentre.x() - 120, atCentre.y() - 160, 240, 320);
        const TRect start = Frame(*w)->GetBoundsRect();

        QTest::mousePress(PaintBox(*w), Qt::LeftButton, {}, atCentre);
        // A failed check must not leave the button down for the next test.
        bool pressed = true;
        const auto release = qScopeGuard([&] {
            if (pressed)
                QTest::mouseRelease(PaintBox(*w), Qt::LeftButton, {},
                                    PaintBox(*w)->mapFrom(viewport, centre));
        });
        QVERIFY(Frame(*w)->Dragging());
        const QPoint pointer = QPoint(viewport->width(), viewport->height()) + outside;
        DragMove(*w, pointer);
        QVERIFY(Navigator(*w)->AutoScrolling());
        const TRect dragged = Frame(*w)->GetBoundsRect();

        // The timer steps on its own.
        QTRY_VERIFY(Scrolled(*w) != scrollFrom);
        // Each step keeps the picture point under the pointer at the frame's
        // same place, until the frame reaches the picture's edge.
        const auto grip = [&] {
            return PaintBox(*w)->Scale().ToPicture(PaintBox(*w)->mapFrom(viewport, pointer)) -
                   QPoint(Frame(*w)->Left(), Frame(*w)->Top());
        };
        const QPoint held = grip();
        for (int i = 0; i < 500 && Navigator(*w)->AutoScrolling(); ++i) {
            const QPoint before = Scrolled(*w);
            Navigator(*w)->AutoScrollStep();
            if (Scrolled(*w) == before)
                break; // the view stands at the picture's edge
            const TRect now = Frame(*w)->GetBoundsRect();
            const bool atEdge =
                now.Left == 0 || now.Top == 0 || now.Right == 2000 || now.Bottom == 1500;
            if (!atEdge)
                QCOMPARE(grip(), held);
        }
        const TRect finished = Frame(*w)->GetBoundsRect();
        QCOMPARE(finished.Left, end.x() >= 0 ? end.x() : dragged.Left);
        QCOMPARE(finished.Top, end.y() >= 0 ? end.y() : dragged.Top);
        QCOMPARE(w->StatusText(1), Selection(finished));
        QVERIFY(finished != start);

        // Back inside: no more steps.
        DragMove(*w, centre);
        QVERIFY(!Navigator(*w)->AutoScrolling());
        DragMove(*w, pointer);
        QVERIFY(Navigator(*w)->AutoScrolling());
        // Released: none either.
        QTest::mouseRelease(PaintBox(*w), Qt::LeftButton, {},
                            PaintBox(*w)->mapFrom(viewport, pointer));
        pressed = false;
        QVERIFY(!Navigator(*w)->AutoScrolling());
        QVERIFY(!Frame(*w)->Dragging());
        const QPoint stopped = Scrolled(*w);
        Navigator(*w)->AutoScrollStep();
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
        Navigator(*w)->ZoomTo(TViewScale::Power(step), QPointF());
        Settle();
        HBar(*w)->setValue(0);
        VBar(*w)->setValue(0);
        Drag(*w, from, to);
        const TRect frame = TRect::FromBounds(moved.x(), moved.y(), 240, 320);
        QCOMPARE(Frame(*w)->GetBoundsRect(), frame);
        QCOMPARE(w->StatusText(1), Selection(frame));
        const QByteArray zoomed = Save(*w, QStringLiteral("zoomed.jpg"));
        QVERIFY(!zoomed.isEmpty());
        QCOMPARE(DecodedFile(Path(QStringLiteral("zoomed.jpg"))).size(), QSize(240, 320));

        auto plain = LoadedWindow(picture, TRect{0, 0, 240, 320}, 1048576, 0);
        Drag(*plain, QPoint(120, 160), QPoint(120, 160) + moved);
        QCOMPARE(Frame(*plain)->GetBoundsRect(), frame);
        const QByteArray actual = Save(*plain, QStringLiteral("plain.jpg"));
        QCOMPARE(zoomed.size(), actual.size());
        QVERIFY(zoomed == actual);
    }
};

QTEST_MAIN(tst_ViewNavigation)
#include "tst_ViewNavigation.moc"

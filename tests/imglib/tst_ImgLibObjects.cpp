// The object base and the paint box: bounds changes and what they raise and
// repaint, visibility, areas, and mouse dispatch through real mouse events.

#include "ImgLibFixture.h"
#include "ModalHelper.h"

#include "AppError.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>

#include <limits>
#include <stdexcept>

namespace {

// An object that logs its virtual steps and its events.
class TProbe : public TGObject {
public:
    // Hands the box to the base, which registers the object there. The logging handlers are plain
    // assignments, so a test that installs its own OnChange loses the probe's entry for it, while
    // the overridden virtual steps go on logging. The log may be null; then nothing is recorded.
    TProbe(TExPaintBox* box, QStringList* log, QString name = QStringLiteral("probe"))
        : TGObject(box), FLog(log), FName(std::move(name)) {
        OnChange = [this](TGObject* sender) { Log(QStringLiteral("OnChange") + Wrong(sender)); };
        // Builds the down and the up handler from one body. The returned lambda keeps the pointer
        // what, not a copy of the text, so pass string literals, which live as long as the
        // program.
        const auto logButton = [this](const char* what) {
            return
                [this, what](TGObject* sender, Qt::MouseButton button, TShiftState, int x, int y) {
                    // The first arg call fills %1 and %2 together; the later ones then fill %3 and
                    // %4, the lowest numbers left. A left press at (5, 8) gives "down left 5,8".
                    Log(QStringLiteral("%1 %2 %3,%4")
                            .arg(QLatin1String(what), ButtonName(button))
                            .arg(x)
                            .arg(y) +
                        Wrong(sender));
                };
        };
        OnMouseDown = logButton("down");
        OnMouseMove = [this](TGObject* sender, TShiftState, int x, int y) {
            Log(QStringLiteral("move %1,%2").arg(x).arg(y) + Wrong(sender));
        };
        OnMouseUp = logButton("up");
    }
    // Runs before the base destructor, so a handler still finds the object registered with its
    // box. Do not log from here: tests with a THost declare their log after the host, so the log
    // is already gone when the host takes down its box and the probes on it.
    ~TProbe() override {
        if (OnDestroy)
            OnDestroy(this);
    }

    std::function<void(TProbe*)> OnDestroy;
    // Stays -1 until VisibleChanging runs, then holds the value of Visible() at that moment as 0
    // or 1. This lets a test tell "not called" from "called with false".
    int VisibleWhenChanging = -1;

    static QString ButtonName(Qt::MouseButton b) {
        switch (b) {
        case Qt::LeftButton:
            return QStringLiteral("left");
        case Qt::RightButton:
            return QStringLiteral("right");
        case Qt::MiddleButton:
            return QStringLiteral("middle");
        default:
            return QStringLiteral("other");
        }
    }

protected:
    // Logs before calling the base, so that "Changed" comes ahead of the "OnChange" raised by the
    // base step. The expected lists in the tests depend on this order.
    void Changed() override {
        Log(QStringLiteral("Changed"));
        TGObject::Changed();
    }
    // Logged before the base call, so the text shows the rectangle as it came in, whatever is done
    // to it afterwards through the reference.
    void BoundsChanging(TRect& rect) override {
        Log(QStringLiteral("BoundsChanging %1").arg(RectText(rect)));
        TGObject::BoundsChanging(rect);
    }
    // Samples Visible() before the base call, so setVisible can check that this step runs while
    // the old value still holds.
    void VisibleChanging() override {
        VisibleWhenChanging = Visible();
        Log(QStringLiteral("VisibleChanging"));
        TGObject::VisibleChanging();
    }

private:
    // Adds nothing for the right sender. A wrong one puts a suffix on the entry, so the exact list
    // comparisons fail without a sender check in each test.
    QString Wrong(const TGObject* sender) const {
        return sender == this ? QString() : QStringLiteral(" wrong sender");
    }
    // Puts the probe's name in front, which tells entries apart when several probes share one log,
    // as in "lower down left 10,10".
    void Log(const QString& s) {
        if (FLog)
            FLog->append(FName + QLatin1Char(' ') + s);
    }
    QStringList* FLog;
    QString FName;
};

// Names the setter that a data row exercises, so that one test body can serve all five.
enum class TSetter { Bounds, Left, Top, Width, Height };

// Passes the object's own current value back to it. This is not bound to be a no-op: the setters
// clamp to the area, so an object lying outside its area moves.
void CallSetter(TGObject& o, TSetter setter) {
    switch (setter) {
    case TSetter::Bounds:
        o.SetBounds(o.Left(), o.Top(), o.Width(), o.Height());
        break;
    case TSetter::Left:
        o.SetLeft(o.Left());
        break;
    case TSetter::Top:
        o.SetTop(o.Top());
        break;
    case TSetter::Width:
        o.SetWidth(o.Width());
        break;
    case TSetter::Height:
        o.SetHeight(o.Height());
        break;
    }
}

// A paint box with one logging probe on it. Forget drops what setting the
// scene up has logged and invalidated.
struct TProbeScene {
    // The member order matters twice. Probe is built last and destroyed first, so it leaves the
    // box before the box would free what is still registered. The tests also unpack the scene by
    // position as box, log and o, so reordering the members changes what those names refer to.
    TRecordingPaintBox Box;
    QStringList Log;
    TProbe Probe{&Box, &Log};
    void Forget() {
        Log.clear();
        Box.Reset();
    }
};

} // namespace

// Lets addColumn and QFETCH carry a TSetter. The macro specialises a Qt template, so it has to
// stand at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(TSetter)

class tst_ImgLibObjects : public QObject {
    Q_OBJECT
private slots:
    // Qt Test reserves this name and calls the slot after each test function and each data row.
    // The other slots run in the order declared here, and a slot ending in _data supplies the rows
    // for the one it is named after.
    void cleanup();

    void initialState();
    void registration();
    void currentValueChangesNothing_data();
    void currentValueChangesNothing();
    void setBoundsClampsAndRepaints_data();
    void setBoundsClampsAndRepaints();
    void proposalAdjustment();
    void invisibleObject();
    void setVisible();
    void setAreaOnlyStores();

    void leftDrag();
    void dragPastTheEdgeAndBack();
    void pressWithoutDrag_data();
    void pressWithoutDrag();
    void rightReleaseDuringDrag();
    void fixedDuringDrag();
    void dragObjectLargerThanArea();
    void lostReleaseEndsDrag_data();
    void lostReleaseEndsDrag();
    void doubleClickIsOnePressEach();
    void shiftStatePassedOn();

    void hitTestEdges_data();
    void hitTestEdges();
    void overlapLaterWins();
    void invisibleNotHitButDragContinues();
    void dragTargetWherever_data();
    void dragTargetWherever();
    void pressDuringDragGoesUnderPointer();
    void cursorRefresh();
    void noObjectsPlainView();

    void paintOrder();
    void bitmapAssignAndInPlace();
    void destructionFreesRegistered();
    void handlerErrorReachesErrorDisplay();
};

// A window left behind by one test could receive or block the mouse events of the next, so a
// leftover top-level widget fails the test that leaked it.
void tst_ImgLibObjects::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_ImgLibObjects::initialState() {
    TRecordingPaintBox box;
    QCOMPARE(box.size(), QSize(105, 105));
    QVERIFY(box.Bitmap().isNull());
    QVERIFY(box.Objects().empty());
    QCOMPARE(box.Cursor(), crDefault);

    // Declared after the box and therefore destroyed first. It unregisters itself in time, so the
    // box does not try to delete an object on the stack.
    TGObject o(&box);
    QCOMPARE(o.Left(), 0);
    QCOMPARE(o.Top(), 0);
    QCOMPARE(o.Width(), 10);
    QCOMPARE(o.Height(), 10);
    QVERIFY(o.GetBoundsRect() == (TRect{0, 0, 10, 10}));
    QVERIFY(o.Visible());
    // The default area runs from -2^30 to 2^30 - 1. Its width is 1073741823 + 1073741824 =
    // 2147483647, the largest int, so the width can still be computed without overflow.
    QVERIFY(o.Area() == (TRect{-1073741824, -1073741824, 1073741823, 1073741823}));
    QCOMPARE(o.Cursor(), crDefault);
    QVERIFY(!o.Fixed());
    QVERIFY(!o.Dragging());
    QCOMPARE(o.DragOrigin(), QPoint(0, 0));
    QCOMPARE(o.PaintBox(), static_cast<TExPaintBox*>(&box));
    QVERIFY(!o.OnChange && !o.OnBoundsChanging && !o.OnMouseDown && !o.OnMouseMove &&
            !o.OnMouseUp && !o.OnPaint);
    QCOMPARE(box.Objects().size(), std::size_t(1));
    QCOMPARE(box.Objects().back(), &o);
    // Creating and registering an object does not ask for a repaint.
    QVERIFY(box.Invalidated.empty());
    // An object cannot exist without a paint box: a null one is refused by an exception in the
    // constructor.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TGObject(nullptr));

    // Cursor and Fixed are stored directly: nothing repaints.
    o.SetCursor(crSizeAll);
    o.SetFixed(true);
    QCOMPARE(o.Cursor(), crSizeAll);
    QVERIFY(o.Fixed());
    QVERIFY(box.Invalidated.empty());
}

// The list order is the order of registration, and it decides both painting and which object is
// hit first. The objects are on the heap because the box deletes those still registered when it
// goes.
void tst_ImgLibObjects::registration() {
    TRecordingPaintBox box;
    auto* a = new TGObject(&box);
    auto* b = new TGObject(&box);
    auto* c = new TGObject(&box);
    QCOMPARE(box.Objects(), (std::vector<TGObject*>{a, b, c}));
    // Adding an object that is already listed neither duplicates it nor moves it to the top. A
    // duplicate would make the box delete the same object twice.
    box.AddObject(b);
    QCOMPARE(box.Objects(), (std::vector<TGObject*>{a, b, c}));
    delete b;
    QCOMPARE(box.Objects(), (std::vector<TGObject*>{a, c}));
    box.RemoveObject(a);
    // The second call finds nothing to remove and leaves the list alone. From here until it is
    // added again, the box does not own the object.
    box.RemoveObject(a);
    QCOMPARE(box.Objects(), (std::vector<TGObject*>{c}));
    box.AddObject(a); // back on top, so that the box frees it
    QCOMPARE(box.Objects(), (std::vector<TGObject*>{c, a}));
    QVERIFY(box.Invalidated.empty());
}

void tst_ImgLibObjects::currentValueChangesNothing_data() {
    QTest::addColumn<TSetter>("setter");
    QTest::addColumn<TRect>("area");
    QTest::addColumn<bool>("moves");
    const TRect around{0, 0, 100, 100};
    // Lies to the right of the test object, which spans 20 to 60 across. Only the horizontal
    // position is wrong: 30 to 80 down fits in 0 to 100, so the expected move changes Left to 200
    // and keeps Top at 30.
    const TRect away{200, 0, 300, 100};
    const std::pair<const char*, TSetter> setters[] = {{"SetBounds", TSetter::Bounds},
                                                       {"SetLeft", TSetter::Left},
                                                       {"SetTop", TSetter::Top},
                                                       {"SetWidth", TSetter::Width},
                                                       {"SetHeight", TSetter::Height}};
    for (const auto& [name, setter] : setters) {
        QTest::addRow("%s, inside its area", name) << setter << around << false;
        QTest::addRow("%s, outside its area", name) << setter << away << true;
    }
}

// Each setter given the current value does nothing inside the area, and moves
// an object that lies outside its area inside.
void tst_ImgLibObjects::currentValueChangesNothing() {
    QFETCH(TSetter, setter);
    QFETCH(TRect, area);
    QFETCH(bool, moves);
    TProbeScene scene;
    auto& [box, log, o] = scene;
    // The bounds come first, while the wide default area still accepts them. SetArea stores the
    // new area without moving the object, which is how the object gets to lie outside it. With the
    // two calls swapped, the object would be clamped before the setter under test runs.
    o.SetBounds(20, 30, 40, 50);
    o.SetArea(area);
    scene.Forget();
    CallSetter(o, setter);
    if (!moves) {
        QVERIFY(o.GetBoundsRect() == (TRect{20, 30, 60, 80}));
        // Rules out just the change report. BoundsChanging may still be logged, because a proposal
        // can be put forward and then turn out equal to the current bounds.
        QVERIFY(!log.contains(QStringLiteral("probe OnChange")));
        QVERIFY2(box.Invalidated.empty(), qPrintable(RectsText(box.Invalidated)));
    } else {
        QVERIFY2(o.GetBoundsRect() == (TRect{200, 30, 240, 80}),
                 qPrintable(RectText(o.GetBoundsRect())));
        QCOMPARE(log.count(QStringLiteral("probe OnChange")), 1);
        // The old rectangle comes first, then the new one. Both are needed: one erases the object,
        // the other draws it.
        QCOMPARE(RectsText(box.Invalidated), QStringLiteral("(20, 30, 60, 80) (200, 30, 240, 80)"));
    }
}

void tst_ImgLibObjects::setBoundsClampsAndRepaints_data() {
    QTest::addColumn<TRect>("start");
    QTest::addColumn<TRect>("area");
    QTest::addColumn<TRect>("proposal"); // as left, top, left + width, top + height
    QTest::addColumn<TRect>("expected");
    const TRect a100{0, 0, 100, 100};
    // The right edge would be 95 + 10 = 105, 5 too far, so Left becomes 90. The top of -5 is
    // raised to 0. The size stays as proposed.
    QTest::newRow("past the right and the top")
        << TRect{0, 0, 10, 10} << a100 << TRect::FromBounds(95, -5, 10, 10)
        << TRect{90, 0, 100, 10};
    // An object that cannot fit lines up with the right edge, not the left: 120 is 20 past 100, so
    // Left becomes -20. It is neither shrunk nor pushed back to 0.
    QTest::newRow("wider than the area")
        << TRect{0, 0, 10, 10} << a100 << TRect::FromBounds(0, 0, 120, 10)
        << TRect{-20, 0, 100, 10};
    // The same rule downwards: 40 + 150 = 190 is 90 past the bottom, so Top goes from 40 to -50.
    QTest::newRow("taller than the area")
        << TRect{0, 0, 10, 10} << a100 << TRect::FromBounds(30, 40, 10, 150)
        << TRect{30, -50, 40, 100};
    QTest::newRow("plain move") << TRect{0, 0, 10, 10} << a100 << TRect::FromBounds(5, 6, 7, 8)
                                << TRect{5, 6, 12, 14};
    // A width of -4 and a height of 0 come through unchanged; they are not raised to a minimum and
    // do not raise an error.
    QTest::newRow("sizes are not validated")
        << TRect{0, 0, 10, 10} << TRect{} << TRect::FromBounds(0, 0, -4, 0) << TRect{0, 0, -4, 0};
}

void tst_ImgLibObjects::setBoundsClampsAndRepaints() {
    QFETCH(TRect, start);
    QFETCH(TRect, area);
    QFETCH(TRect, proposal);
    QFETCH(TRect, expected);
    TProbeScene scene;
    auto& [box, log, o] = scene;
    // The start is set before the area, so that it is not clamped itself. In the last row it would
    // not fit the area.
    o.SetBounds(start.Left, start.Top, start.Width(), start.Height());
    o.SetArea(area);
    scene.Forget();
    o.SetBounds(proposal.Left, proposal.Top, proposal.Width(), proposal.Height());
    QVERIFY2(o.GetBoundsRect() == expected, qPrintable(RectText(o.GetBoundsRect())));
    QCOMPARE(o.Width(), expected.Width());
    QCOMPARE(o.Height(), expected.Height());
    // The clamped proposal reaches BoundsChanging; then one change is
    // reported and exactly the old and the new rectangle are repainted.
    QCOMPARE(log, (QStringList{QStringLiteral("probe BoundsChanging ") + RectText(expected),
                               QStringLiteral("probe Changed"), QStringLiteral("probe OnChange")}));
    QCOMPARE(RectsText(box.Invalidated), RectText(start) + QLatin1Char(' ') + RectText(expected));
}

void tst_ImgLibObjects::proposalAdjustment() {
    TProbeScene scene;
    auto& [box, log, o] = scene;
    o.SetArea(TRect{0, 0, 100, 100});
    // A count that cannot occur here, so the later check for 0 also proves that OnChange ran.
    std::size_t invalidatedAtChange = 99;
    o.OnChange = [&](TGObject*) { invalidatedAtChange = box.Invalidated.size(); };
    TRect seen;
    o.OnBoundsChanging = [&](TGObject* sender, TRect& r) {
        // By default a failed check inside a lambda leaves just the lambda. The test body goes on,
        // but the test is still marked as failed.
        QCOMPARE(sender, &o);
        seen = r;
        // The handler may change everything, size included; the result is
        // clamped once more.
        r = TRect::FromBounds(r.Left + 50, r.Top, 30, 20);
    };
    box.Reset();
    // The proposal (80, 10, 90, 20) already fits. The handler makes it (130, 10, 160, 30), which
    // is 60 past the right edge of 100, so the second clamping gives (70, 10, 100, 30). Without
    // that second pass a handler could put the object outside its area.
    o.SetBounds(80, 10, 10, 10);
    QVERIFY(seen == (TRect{80, 10, 90, 20}));
    QVERIFY2(o.GetBoundsRect() == (TRect{70, 10, 100, 30}),
             qPrintable(RectText(o.GetBoundsRect())));
    QCOMPARE(invalidatedAtChange, std::size_t(0)); // reported before repainting
    QCOMPARE(RectsText(box.Invalidated), QStringLiteral("(0, 0, 10, 10) (70, 10, 100, 30)"));

    // A handler that turns every proposal back into the current bounds
    // leaves nothing to report.
    o.OnBoundsChanging = [&](TGObject*, TRect& r) { r = o.GetBoundsRect(); };
    o.OnChange = [&](TGObject*) { QFAIL("no change expected"); };
    box.Reset();
    // The proposal differs from the current bounds, but the handler undoes it. Whether there is a
    // change is thus decided after the handler, not from the arguments.
    o.SetBounds(0, 0, 5, 5);
    QVERIFY(o.GetBoundsRect() == (TRect{70, 10, 100, 30}));
    QVERIFY(box.Invalidated.empty());
}

// Hiding suppresses the repaint and nothing else: the bounds still change and OnChange is still
// raised once.
void tst_ImgLibObjects::invisibleObject() {
    TProbeScene scene;
    auto& [box, log, o] = scene;
    o.SetVisible(false);
    scene.Forget();
    o.SetBounds(30, 40, 10, 10);
    QVERIFY(o.GetBoundsRect() == (TRect{30, 40, 40, 50}));
    QCOMPARE(log.count(QStringLiteral("probe OnChange")), 1);
    QVERIFY(box.Invalidated.empty());
}

void tst_ImgLibObjects::setVisible() {
    TProbeScene scene;
    auto& [box, log, o] = scene;
    o.SetBounds(5, 6, 20, 30);
    // Starts with false because a new object is visible; in this order each first call is a real
    // change.
    for (const bool value : {false, true}) {
        scene.Forget();
        o.SetVisible(value);
        QCOMPARE(o.Visible(), value);
        QCOMPARE(o.VisibleWhenChanging, int(!value)); // called while the old value holds
        QCOMPARE(log, QStringList{QStringLiteral("probe VisibleChanging")});
        // Hiding and showing both repaint the object's rectangle: the first to uncover what is
        // beneath, the second to draw the object.
        QCOMPARE(RectsText(box.Invalidated), QStringLiteral("(5, 6, 25, 36)"));

        // The same value again does nothing.
        scene.Forget();
        o.SetVisible(value);
        QVERIFY(log.isEmpty());
        QVERIFY(box.Invalidated.empty());
    }
}

void tst_ImgLibObjects::setAreaOnlyStores() {
    TProbeScene scene;
    auto& [box, log, o] = scene;
    o.SetBounds(50, 50, 10, 10);
    scene.Forget();
    const TRect area{0, 0, 40, 40};
    // The object now lies outside its area and stays there. Code that narrows an area has to set
    // the bounds afterwards if the object must be inside at once.
    o.SetArea(area);
    QVERIFY(o.Area() == area);
    QVERIFY(o.GetBoundsRect() == (TRect{50, 50, 60, 60}));
    QVERIFY(log.isEmpty());
    QVERIFY(box.Invalidated.empty());
    o.SetArea(area);
    QVERIFY(log.isEmpty());

    o.SetHeight(10); // any SetBounds brings it inside
    // Just the height was passed, and with its old value, yet both axes are clamped: the right and
    // bottom edges at 60 are 20 past 40, so Left and Top go from 50 to 30.
    QVERIFY(o.GetBoundsRect() == (TRect{30, 30, 40, 40}));
    QCOMPARE(log.count(QStringLiteral("probe OnChange")), 1);
}

void tst_ImgLibObjects::leftDrag() {
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    // Made with new and not deleted here: the paint box owns the objects registered with it.
    auto* o = new TProbe(host.Box, &log);
    o->SetBounds(20, 20, 30, 30);
    // Brings the pointer to the press point beforehand. Otherwise the press would first cause a
    // move of its own, and the log would start with an entry that is not part of the drag.
    QTest::mouseMove(host.Box, QPoint(25, 28));
    log.clear();
    host.Box->Reset();

    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(25, 28));
    QVERIFY(o->Dragging());
    // The drag origin is the grabbed point inside the object: 25 - 20 = 5 and 28 - 20 = 8. During
    // the drag the new position is the pointer minus this origin.
    QCOMPARE(o->DragOrigin(), QPoint(5, 8));
    QCOMPARE(log, QStringList{QStringLiteral("probe down left 5,8")});
    log.clear();

    // No threshold: the first move moves; coordinates are relative to the
    // position before the move.
    QTest::mouseMove(host.Box, QPoint(26, 28));
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(21, 20, 30, 30));
    QTest::mouseMove(host.Box, QPoint(60, 70));
    // The position follows from the pointer and the grab point: 60 - 5 = 55 and 70 - 8 = 62.
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(55, 62, 30, 30));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(60, 70));
    QVERIFY(!o->Dragging());
    // Each drag step changes the bounds first and raises the move event last, yet with coordinates
    // from before the step. The second move reports 60 - 21 = 39 and 70 - 20 = 50. The release is
    // relative to the final position, 60 - 55 = 5 and 70 - 62 = 8, which is the grab point again.
    const QString changing1 = QStringLiteral("probe BoundsChanging (21, 20, 51, 50)");
    const QString changing2 = QStringLiteral("probe BoundsChanging (55, 62, 85, 92)");
    QCOMPARE(log, (QStringList{changing1, "probe Changed", "probe OnChange", "probe move 6,8",
                               changing2, "probe Changed", "probe OnChange", "probe move 39,50",
                               "probe up left 5,8"}));
    // Two rectangles for each step, old then new. The middle position shows up twice, as the new
    // one of the first step and the old one of the second.
    QCOMPARE(RectsText(host.Box->Invalidated),
             QStringLiteral("(20, 20, 50, 50) (21, 20, 51, 50) (21, 20, 51, 50) (55, 62, 85, 92)"));
}

void tst_ImgLibObjects::dragPastTheEdgeAndBack() {
    THost host;
    QVERIFY(host.Ready);
    auto* o = new TGObject(host.Box);
    o->SetArea(TRect{0, 0, 100, 100});
    o->SetBounds(40, 40, 20, 20);
    int changes = 0;
    o->OnChange = [&](TGObject*) { ++changes; };

    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(45, 50)); // grab at (5, 10)
    QTest::mouseMove(host.Box, QPoint(150, 50));
    // Unclamped, Left would be 150 - 5 = 145. The area ends at 100 and the object is 20 wide, so
    // it stops at 80.
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(80, 40, 20, 20));
    QCOMPARE(changes, 1);
    // Further out: clamped to the same place, nothing reported.
    QTest::mouseMove(host.Box, QPoint(170, 50));
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(80, 40, 20, 20));
    QCOMPARE(changes, 1);
    // Clamping leaves the grab point alone. If it were adjusted to the clamped position, the
    // object would start back as soon as the pointer turned, before the pointer had reached it
    // again.
    QCOMPARE(o->DragOrigin(), QPoint(5, 10));
    // Back inside: the grabbed point is under the pointer again.
    QTest::mouseMove(host.Box, QPoint(30, 30));
    // 30 - 5 = 25 and 30 - 10 = 20: computed from the pointer and not from the distance moved, so
    // nothing that was lost beyond the edge adds up.
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(25, 20, 20, 20));
    QTest::mouseMove(host.Box, QPoint(2, 50));
    // The left edge works alike: 2 - 5 = -3 is clamped to 0, while Top follows freely to 50 - 10 =
    // 40.
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(0, 40, 20, 20));
    QTest::mouseMove(host.Box, QPoint(15, 25));
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(10, 15, 20, 20));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(15, 25));
    QVERIFY(!o->Dragging());
}

void tst_ImgLibObjects::pressWithoutDrag_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("fixed");
    QTest::newRow("right") << Qt::RightButton << false;
    QTest::newRow("middle") << Qt::MiddleButton << false;
    QTest::newRow("left on a fixed object") << Qt::LeftButton << true;
}

// Only the left button drags, and only an object that is not fixed; the
// events reach the object all the same.
void tst_ImgLibObjects::pressWithoutDrag() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, fixed);
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* o = new TProbe(host.Box, &log);
    o->SetBounds(20, 20, 30, 30);
    o->SetFixed(fixed);
    QTest::mouseMove(host.Box, QPoint(25, 25));
    log.clear();
    QTest::mousePress(host.Box, button, {}, QPoint(25, 25));
    QVERIFY(!o->Dragging());
    QTest::mouseMove(host.Box, QPoint(30, 35));
    QTest::mouseRelease(host.Box, button, {}, QPoint(30, 35));
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(20, 20, 30, 30));
    const QString b = TProbe::ButtonName(button);
    // The object stays at (20, 20), so the move and the release both report 30 - 20 = 10 and 35 -
    // 20 = 15. In a drag the release would have reported the grab point 5,5 instead.
    QCOMPARE(log, (QStringList{"probe down " + b + " 5,5", "probe move 10,15",
                               "probe up " + b + " 10,15"}));
}

void tst_ImgLibObjects::rightReleaseDuringDrag() {
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* o = new TProbe(host.Box, &log);
    o->SetBounds(20, 20, 30, 30);
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(25, 25));
    // A second button pressed during the drag neither ends it nor changes the grab point.
    QTest::mousePress(host.Box, Qt::RightButton, {}, QPoint(25, 25));
    log.clear();
    QTest::mouseRelease(host.Box, Qt::RightButton, {}, QPoint(25, 25));
    QCOMPARE(log, QStringList{"probe up right 5,5"});
    QVERIFY(o->Dragging());
    QTest::mouseMove(host.Box, QPoint(35, 45));
    // Still dragged by the point grabbed with the left button: 35 - 5 = 30 and 45 - 5 = 40. Only
    // the release of the left button ends the drag.
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(30, 40, 30, 30));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(35, 45));
    QVERIFY(!o->Dragging());
}

void tst_ImgLibObjects::fixedDuringDrag() {
    THost host;
    QVERIFY(host.Ready);
    auto* o = new TGObject(host.Box);
    o->SetBounds(20, 20, 30, 30);
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(25, 25));
    // Fixed is consulted when the button goes down, not at each move, so setting it now does not
    // stop the drag under way.
    o->SetFixed(true);
    QTest::mouseMove(host.Box, QPoint(35, 45));
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(30, 40, 30, 30));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(35, 45));
    QVERIFY(!o->Dragging());
    // The next press is refused.
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(35, 45));
    QVERIFY(!o->Dragging());
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(35, 45));
}

// An object as large as an int allows sticks out of its area by nearly
// 2^31: dragged anywhere, it stays flush with the area's right and bottom
// edges, and the pointer's offsets from its edges saturate.
void tst_ImgLibObjects::dragObjectLargerThanArea() {
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* o = new TProbe(host.Box, &log);
    o->SetArea(TRect{0, 0, 300, 200});
    o->SetBounds(100, 50, 10, 10);
    const int max = std::numeric_limits<int>::max();
    // With Left at 100, Left + Width is beyond the range of an int. The result must come out exact
    // all the same, so the clamping cannot rely on a plain int sum.
    o->SetWidth(max);
    o->SetHeight(max);
    // 300 - 2147483647 = -2147483347 and 200 - 2147483647 = -2147483447; both still fit in an int.
    const TRect flush{300 - max, 200 - max, 300, 200};
    QVERIFY2(o->GetBoundsRect() == flush, qPrintable(RectText(o->GetBoundsRect())));
    log.clear();
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(150, 100));
    // The state is copied now and checked after the release. A failed check returns from the test
    // at once and would leave the left button down for the next one.
    const bool dragging = o->Dragging();
    const QPoint origin = o->DragOrigin();
    for (const QPoint to : {QPoint(390, 290), QPoint(-40, -30), QPoint(10, 10)})
        QTest::mouseMove(host.Box, to);
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(390, 290));
    QVERIFY(dragging);
    QCOMPARE(origin, QPoint(150 - flush.Left, 100 - flush.Top));
    QVERIFY(!o->Dragging());
    QVERIFY(o->GetBoundsRect() == flush);
    QVERIFY(!log.contains(QStringLiteral("probe OnChange")));
    // Qt moves the pointer to where each press and release happens first.
    const QString grab = QStringLiteral("%1,%2").arg(150 - flush.Left).arg(100 - flush.Top);
    // The pointer at 390 is 390 + 2147483347 = 2147483737 from the left edge, 90 more than an int
    // holds. The distance from the top at 290 is the same number, so both coordinates saturate to
    // the maximum and one placeholder serves twice.
    const QString far = QStringLiteral("%1,%1").arg(max);
    // Compares the mouse entries alone. The filter drops the BoundsChanging entries, which the log
    // may hold even though the bounds do not change.
    QCOMPARE(
        log.filter(QRegularExpression(QStringLiteral("^probe (down|move|up) "))),
        (QStringList{"probe move " + grab, "probe down left " + grab, "probe move " + far,
                     QStringLiteral("probe move %1,%2").arg(-40 - flush.Left).arg(-30 - flush.Top),
                     QStringLiteral("probe move %1,%2").arg(10 - flush.Left).arg(10 - flush.Top),
                     "probe move " + far, "probe up left " + far}));
}

void tst_ImgLibObjects::lostReleaseEndsDrag_data() {
    QTest::addColumn<bool>("modal");
    QTest::newRow("a move without the left button") << false;
    QTest::newRow("a modal window during the drag") << true;
}

// A drag whose release never reaches the paint box ends at the first move
// without the left button, or as soon as a modal window blocks the window:
// the object gets the release it missed and follows the pointer no further.
void tst_ImgLibObjects::lostReleaseEndsDrag() {
    QFETCH(bool, modal);
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* o = new TProbe(host.Box, &log);
    o->SetBounds(20, 20, 30, 30);
    QStringList boxUps;
    // Records the paint box's own release event with the buttons still held, to show that the
    // made-up release looks like a real one from outside too.
    host.Box->OnMouseUp = [&](TExPaintBox*, Qt::MouseButton b, TShiftState s, int, int) {
        boxUps << TProbe::ButtonName(b) + QStringLiteral(" held %1").arg(int(s.Buttons));
    };
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(25, 25));
    // A failed check must not leave the button down for the next test.
    bool pressed = true;
    // Declared after the host and the flag it captures, so it runs while both still exist, also
    // when a failed check returns early.
    const auto release = qScopeGuard([&] {
        if (pressed)
            QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(50, 50));
    });
    QTest::mouseMove(host.Box, QPoint(35, 30));
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(30, 25, 30, 30));
    log.clear();
    if (modal) {
        ModalHelper helper;
        bool draggingDuringBox = true;
        // Registered before exec, which does not return until the message box closes. The callback
        // runs while the box is up, so it can see that the drag has ended by then, and it closes
        // the box so that the test can go on.
        helper.ExpectModal([&](QWidget* window) {
            draggingDuringBox = o->Dragging();
            qobject_cast<QMessageBox*>(window)->accept();
        });
        QMessageBox box(QMessageBox::Information, QStringLiteral("box"), QStringLiteral("text"),
                        QMessageBox::Ok, host.Window.get());
        box.exec();
        QCOMPARE(helper.Pending(), 0);
        QVERIFY(!draggingDuringBox);
        QCOMPARE(log.filter(QStringLiteral("probe up left")).size(), 1);
        // The button is still down once the box has gone; moving no longer drags.
        QTest::mouseMove(host.Box, QPoint(50, 50));
    } else {
        // Built by hand because QTest::mouseMove would report the left button as held, after the
        // press above. This event says that no button is down, as when the release went elsewhere.
        QMouseEvent move(QEvent::MouseMove, QPointF(50, 50), host.Box->mapToGlobal(QPointF(50, 50)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(host.Box, &move);
        // The release comes first, then the same event goes on as an ordinary move. The object did
        // not follow to (50, 50): both entries are relative to its last position, 50 - 30 = 20 and
        // 50 - 25 = 25.
        QCOMPARE(log, (QStringList{"probe up left 20,25", "probe move 20,25"}));
    }
    QVERIFY(!o->Dragging());
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(30, 25, 30, 30));
    // One release, with the left button already counted as up. It is checked before the real
    // release below, which would reach this handler as well.
    QCOMPARE(boxUps, QStringList{QStringLiteral("left held 0")});
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(50, 50));
    pressed = false;
    QTest::mouseMove(host.Box, QPoint(80, 80));
    QVERIFY(o->GetBoundsRect() == TRect::FromBounds(30, 25, 30, 30));
}

void tst_ImgLibObjects::doubleClickIsOnePressEach() {
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    new TProbe(host.Box, &log);
    int boxDowns = 0;
    host.Box->OnMouseDown = [&](TExPaintBox*, Qt::MouseButton, TShiftState, int, int) {
        ++boxDowns;
    };
    // Qt delivers the second press of a double click as a separate event type. The counts of 2
    // show that the object and the paint box see it as a normal press; if it were ignored, a
    // second release would arrive without its press.
    QTest::mouseDClick(host.Box, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(log.count(QStringLiteral("probe down left 3,3")), 2);
    QCOMPARE(log.count(QStringLiteral("probe up left 3,3")), 2);
    QCOMPARE(boxDowns, 2);
}

void tst_ImgLibObjects::shiftStatePassedOn() {
    THost host;
    QVERIFY(host.Ready);
    auto* o = new TGObject(host.Box);
    std::vector<TShiftState> objectSeen;
    std::vector<TShiftState> boxSeen;
    o->OnMouseDown = [&](TGObject*, Qt::MouseButton, TShiftState s, int, int) {
        objectSeen.push_back(s);
    };
    o->OnMouseUp = [&](TGObject*, Qt::MouseButton, TShiftState s, int, int) {
        objectSeen.push_back(s);
    };
    host.Box->OnMouseDown = [&](TExPaintBox*, Qt::MouseButton, TShiftState s, int, int) {
        boxSeen.push_back(s);
    };
    host.Box->OnMouseUp = [&](TExPaintBox*, Qt::MouseButton, TShiftState s, int, int) {
        boxSeen.push_back(s);
    };
    QTest::mouseMove(host.Box, QPoint(4, 4));
    QTest::mousePress(host.Box, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier,
                      QPoint(4, 4));
    QTest::mouseRelease(host.Box, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier,
                        QPoint(4, 4));
    // The held buttons describe the state after the event: the press already includes the left
    // button, the release no longer does. The keyboard modifiers are passed on in both.
    const TShiftState down{Qt::ControlModifier | Qt::ShiftModifier, Qt::LeftButton};
    const TShiftState up{Qt::ControlModifier | Qt::ShiftModifier, Qt::NoButton};
    QVERIFY(objectSeen == (std::vector<TShiftState>{down, up}));
    QVERIFY(boxSeen == objectSeen);
}

void tst_ImgLibObjects::hitTestEdges_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("hit");
    // The object covers (20, 30) to (49, 69): right and bottom are outside.
    QTest::newRow("top-left pixel") << QPoint(20, 30) << true;
    QTest::newRow("bottom-right pixel") << QPoint(49, 69) << true;
    QTest::newRow("x = Left + Width") << QPoint(50, 40) << false;
    QTest::newRow("y = Top + Height") << QPoint(30, 70) << false;
    QTest::newRow("left of Left") << QPoint(19, 40) << false;
    QTest::newRow("above Top") << QPoint(30, 29) << false;
}

void tst_ImgLibObjects::hitTestEdges() {
    QFETCH(QPoint, point);
    QFETCH(bool, hit);
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* o = new TProbe(host.Box, &log);
    o->SetBounds(20, 30, 30, 40);
    QTest::mouseMove(host.Box, QPoint(point.x(), point.y()));
    log.clear();
    // Outside the paint box, so the later comparison also fails if the handler does not run at
    // all.
    QPoint boxPoint(-1, -1);
    host.Box->OnMouseDown = [&](TExPaintBox* sender, Qt::MouseButton, TShiftState, int x, int y) {
        QCOMPARE(sender, static_cast<TExPaintBox*>(host.Box));
        boxPoint = QPoint(x, y);
    };
    QTest::mousePress(host.Box, Qt::LeftButton, {}, point);
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, point);
    QCOMPARE(boxPoint, point); // the paint box's own event, unchanged coordinates
    const QString rel = QStringLiteral("%1,%2").arg(point.x() - 20).arg(point.y() - 30);
    if (hit)
        QCOMPARE(log, (QStringList{"probe down left " + rel, "probe up left " + rel}));
    else
        QVERIFY2(log.isEmpty(), qPrintable(log.join("; ")));
    // ObjectAt follows the same edges as the mouse dispatch and returns null where there is no
    // object.
    QCOMPARE(host.Box->ObjectAt(point.x(), point.y()), hit ? o : nullptr);
}

void tst_ImgLibObjects::overlapLaterWins() {
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* lower = new TProbe(host.Box, &log, "lower");
    auto* upper = new TProbe(host.Box, &log, "upper");
    lower->SetBounds(10, 10, 50, 50);
    lower->SetCursor(crSizeAll);
    upper->SetBounds(40, 40, 50, 50);
    upper->SetCursor(crNo);
    log.clear();
    // The point lies in both objects: lower covers 10 to 59, upper 40 to 89. The one registered
    // later is on top and decides the cursor; at (20, 20) there is just lower.
    QTest::mouseMove(host.Box, QPoint(45, 45));
    QCOMPARE(host.Box->Cursor(), crNo);
    QCOMPARE(host.Box->cursor().shape(), Qt::ForbiddenCursor);
    QTest::mouseMove(host.Box, QPoint(20, 20));
    QCOMPARE(host.Box->Cursor(), crSizeAll);
    QCOMPARE(host.Box->cursor().shape(), Qt::SizeAllCursor);
    // Returns to the press point before the log is cleared, so the press brings no move entry with
    // it.
    QTest::mouseMove(host.Box, QPoint(45, 45));
    log.clear();
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(45, 45));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(45, 45));
    QCOMPARE(log, (QStringList{"upper down left 5,5", "upper up left 5,5"}));
}

void tst_ImgLibObjects::invisibleNotHitButDragContinues() {
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* lower = new TProbe(host.Box, &log, "lower");
    auto* upper = new TProbe(host.Box, &log, "upper");
    lower->SetBounds(10, 10, 50, 50);
    upper->SetBounds(10, 10, 50, 50);
    upper->SetVisible(false);
    QTest::mouseMove(host.Box, QPoint(20, 20));
    log.clear();
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(log, (QStringList{"lower down left 10,10", "lower up left 10,10"}));

    // An object hidden while it is dragged still gets the moves and the release.
    upper->SetVisible(true);
    log.clear();
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(20, 20));
    // From the press on, events go to the dragged object without a new hit test. With one, lower
    // would get the move, since it lies at the same place and is still visible.
    upper->SetVisible(false);
    QTest::mouseMove(host.Box, QPoint(25, 30));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(25, 30));
    // Grabbed at (10, 10), so the pointer at (25, 30) puts it at (15, 20).
    QVERIFY(upper->GetBoundsRect() == TRect::FromBounds(15, 20, 50, 50));
    QVERIFY(!upper->Dragging());
    QVERIFY2(log.filter("lower").isEmpty(), qPrintable(log.join("; ")));
    QCOMPARE(log.filter("upper move").size(), 1);
    QCOMPARE(log.filter("upper up left").size(), 1);
}

void tst_ImgLibObjects::dragTargetWherever_data() {
    QTest::addColumn<QPoint>("to");
    QTest::newRow("over another object") << QPoint(150, 110);
    QTest::newRow("outside the paint box, in the window") << QPoint(350, 250);
    QTest::newRow("outside the window") << QPoint(-40, -30);
}

void tst_ImgLibObjects::dragTargetWherever() {
    QFETCH(QPoint, to);
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* dragged = new TProbe(host.Box, &log, "dragged");
    auto* other = new TProbe(host.Box, &log, "other");
    dragged->SetBounds(10, 10, 20, 20);
    other->SetBounds(100, 100, 100, 50);
    log.clear();
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(15, 15));
    QTest::mouseMove(host.Box, to);
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, to);
    // The grab point is (5, 5). The default area is so wide that nothing is clamped: the pointer
    // at (-40, -30) puts the object at (-45, -35), out of sight but still dragged.
    QVERIFY(dragged->GetBoundsRect() == TRect::FromBounds(to.x() - 5, to.y() - 5, 20, 20));
    QVERIFY(!dragged->Dragging());
    QVERIFY2(log.filter("other").isEmpty(), qPrintable(log.join("; ")));
    QCOMPARE(log.filter("dragged up left 5,5").size(), 1);
}

void tst_ImgLibObjects::pressDuringDragGoesUnderPointer() {
    THost host;
    QVERIFY(host.Ready);
    QStringList log;
    auto* dragged = new TProbe(host.Box, &log, "dragged");
    auto* other = new TProbe(host.Box, &log, "other");
    dragged->SetBounds(10, 10, 20, 20);
    other->SetBounds(100, 100, 100, 50);
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(15, 15));
    // Takes the dragged object to (115, 115), on top of the area of other. Both contain the
    // pointer, but other was registered later and is hit: its offset is 120 - 100 = 20, that of
    // the dragged object 120 - 115 = 5.
    QTest::mouseMove(host.Box, QPoint(120, 120));
    log.clear();
    QTest::mousePress(host.Box, Qt::RightButton, {}, QPoint(120, 120));
    QTest::mouseRelease(host.Box, Qt::RightButton, {}, QPoint(120, 120));
    // The press goes to the object under the pointer, the release to the
    // dragging object.
    QCOMPARE(log, (QStringList{"other down right 20,20", "dragged up right 5,5"}));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(120, 120));
    QVERIFY(!dragged->Dragging());
}

void tst_ImgLibObjects::cursorRefresh() {
    THost host;
    QVERIFY(host.Ready);
    auto* o = new TGObject(host.Box);
    o->SetBounds(20, 20, 30, 30);
    o->SetCursor(crSizeAll);
    host.Box->Reset();

    QTest::mouseMove(host.Box, QPoint(100, 100));
    // With no object under the pointer and the default cursor already set, there is nothing to
    // refresh.
    QCOMPARE(host.Box->CursorRefreshes, 0);
    QTest::mouseMove(host.Box, QPoint(25, 25));
    QCOMPARE(host.Box->CursorRefreshes, 1);
    QCOMPARE(host.Box->Cursor(), crSizeAll);
    QCOMPARE(host.Box->cursor().shape(), Qt::SizeAllCursor);
    // Every move with a target refreshes, even when the cursor is the same.
    QTest::mouseMove(host.Box, QPoint(26, 25));
    QTest::mouseMove(host.Box, QPoint(27, 25));
    // One refresh from entering the object and one from each of the two moves inside it.
    QCOMPARE(host.Box->CursorRefreshes, 3);
    // Leaving all objects: back to the default with one refresh.
    QTest::mouseMove(host.Box, QPoint(100, 100));
    QCOMPARE(host.Box->CursorRefreshes, 4);
    QCOMPARE(host.Box->Cursor(), crDefault);
    QCOMPARE(host.Box->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(host.Box, QPoint(110, 100));
    QTest::mouseMove(host.Box, QPoint(120, 100));
    // Only the move that left the object counted; further moves over empty ground add nothing.
    QCOMPARE(host.Box->CursorRefreshes, 4);

    // The cursor is read after the object's move: a handler may change it.
    o->OnMouseMove = [](TGObject* sender, TShiftState, int, int) { sender->SetCursor(crNo); };
    QTest::mouseMove(host.Box, QPoint(25, 25));
    // Had the cursor been taken before the handler ran, this first move would still show
    // crSizeAll.
    QCOMPARE(host.Box->Cursor(), crNo);
    // Presses and releases leave the cursor alone.
    const int before = host.Box->CursorRefreshes;
    // At the place of the last move, so the press and the release do not bring a move that would
    // refresh the cursor.
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(25, 25));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(25, 25));
    QCOMPARE(host.Box->CursorRefreshes, before);
}

void tst_ImgLibObjects::noObjectsPlainView() {
    THost host;
    QVERIFY(host.Ready);
    QStringList events;
    // Button and held buttons are logged as numbers. Left is 1, so a left press reads "down 1
    // 10,12 1" and its release ends in 0, with no button held any more.
    host.Box->OnMouseDown = [&](TExPaintBox*, Qt::MouseButton b, TShiftState s, int x, int y) {
        events << QStringLiteral("down %1 %2,%3 %4").arg(int(b)).arg(x).arg(y).arg(int(s.Buttons));
    };
    host.Box->OnMouseMove = [&](TExPaintBox*, TShiftState, int x, int y) {
        events << QStringLiteral("move %1,%2").arg(x).arg(y);
    };
    host.Box->OnMouseUp = [&](TExPaintBox*, Qt::MouseButton b, TShiftState s, int x, int y) {
        events << QStringLiteral("up %1 %2,%3 %4").arg(int(b)).arg(x).arg(y).arg(int(s.Buttons));
    };
    QTest::mouseMove(host.Box, QPoint(10, 12));
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(10, 12));
    QTest::mouseMove(host.Box, QPoint(11, 13));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(11, 13));
    QCOMPARE(events, (QStringList{"move 10,12", "down 1 10,12 1", "move 11,13", "up 1 11,13 0"}));
    QCOMPARE(host.Box->CursorRefreshes, 0);
}

void tst_ImgLibObjects::paintOrder() {
    TRecordingPaintBox box;
    // Larger than the 20 by 10 bitmap, so that the pixels beside and below it can show that it is
    // drawn unscaled from the top-left corner.
    box.resize(40, 30);
    QImage bitmap(20, 10, QImage::Format_RGB32);
    bitmap.fill(QColor(10, 200, 30));
    box.SetBitmap(bitmap);
    QVERIFY(box.Canvas() == nullptr);

    QStringList order;
    auto* a = new TGObject(&box);
    auto* b = new TGObject(&box);
    auto* c = new TGObject(&box);
    // The returned handler outlives this call, so it takes name by value; order and box belong to
    // the test body and are captured by reference.
    const auto recorder = [&](const char* name) {
        return [&order, &box, name](TGObject*, QPainter& canvas) {
            QCOMPARE(&canvas, box.Canvas());
            order << QString::fromLatin1(name);
            // Objects draw over the bitmap.
            if (order.size() == 1)
                canvas.fillRect(QRect(0, 0, 1, 1), Qt::red);
        };
    };
    a->OnPaint = recorder("a");
    b->OnPaint = recorder("b");
    c->OnPaint = recorder("c");
    b->SetVisible(false);
    box.OnPaint = [&](TExPaintBox* sender) {
        QCOMPARE(sender, static_cast<TExPaintBox*>(&box));
        QVERIFY(box.Canvas() != nullptr);
        order << QStringLiteral("box");
    };

    const QImage shot = Rendered(box);
    // The objects paint in registration order, the hidden b is skipped, and the box's own OnPaint
    // comes last, so it can draw over everything else.
    QCOMPARE(order, (QStringList{"a", "c", "box"}));
    QVERIFY(box.Canvas() == nullptr);
    QCOMPARE(shot.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(shot.pixel(1, 0), qRgb(10, 200, 30));
    QCOMPARE(shot.pixel(19, 9), qRgb(10, 200, 30));
    QCOMPARE(shot.pixel(20, 9), qRgb(255, 255, 255)); // beyond the bitmap: untouched
    QCOMPARE(shot.pixel(5, 10), qRgb(255, 255, 255));

    // Outside a paint there is no canvas, and an object's paint draws nothing.
    order.clear();
    a->Paint();
    QVERIFY(order.isEmpty());
}

void tst_ImgLibObjects::bitmapAssignAndInPlace() {
    TRecordingPaintBox box;
    box.resize(64, 48);
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(QColor(1, 2, 3));
    box.SetBitmap(picture);
    // The whole box is repainted, 64 by 48, not just the 30 by 20 that the picture covers; a
    // smaller picture may uncover parts of the one before.
    QCOMPARE(RectsText(box.Invalidated), QStringLiteral("(0, 0, 64, 48)"));
    QCOMPARE(box.Bitmap().size(), QSize(30, 20));
    QCOMPARE(box.Bitmap().format(), QImage::Format_RGB32);
    QCOMPARE(box.Bitmap().pixel(29, 19), qRgb(1, 2, 3));

    // A copy: changing the source afterwards leaves the paint box's bitmap.
    picture.fill(QColor(9, 9, 9));
    QCOMPARE(box.Bitmap().pixel(0, 0), qRgb(1, 2, 3));

    // In place: nothing is invalidated until the caller says so.
    box.Reset();
    QImage& own = box.MutableBitmap();
    // Replaces the whole image through the reference, size included. The paint box is not told, so
    // a caller that works this way has to call Invalidate itself.
    own = QImage(8, 4, QImage::Format_RGB32);
    own.fill(QColor(200, 100, 50));
    reinterpret_cast<QRgb*>(own.scanLine(2))[3] = qRgb(7, 8, 9);
    QVERIFY(box.Invalidated.empty());
    QCOMPARE(box.Bitmap().size(), QSize(8, 4));
    QCOMPARE(box.Bitmap().pixel(3, 2), qRgb(7, 8, 9));
    box.Invalidate();
    QCOMPARE(RectsText(box.Invalidated), QStringLiteral("(0, 0, 64, 48)"));
}

void tst_ImgLibObjects::destructionFreesRegistered() {
    QStringList freed;
    auto* box = new TRecordingPaintBox;
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::black);
    box->SetBitmap(picture);
    std::vector<TProbe*> probes;
    for (const char* name : {"p0", "p1", "p2"}) {
        // No log is passed: what counts here is recorded in freed, by a handler that runs while
        // the box is being destroyed.
        auto* p = new TProbe(box, nullptr, QString::fromLatin1(name));
        p->OnDestroy = [&freed, box, name](TProbe* self) {
            // The bitmap goes first; the object is still listed, at index 0.
            QVERIFY(box->Bitmap().isNull());
            // Each object in turn is at the front, so the ones freed before it have already left
            // the list, and deletion goes from the first registered to the last.
            QCOMPARE(box->Objects().front(), static_cast<TGObject*>(self));
            freed << QString::fromLatin1(name);
        };
        probes.push_back(p);
    }
    box->Reset();
    delete box;
    QCOMPARE(freed, (QStringList{"p0", "p1", "p2"}));
}

void tst_ImgLibObjects::handlerErrorReachesErrorDisplay() {
    THost host;
    QVERIFY(host.Ready);
    auto* o = new TGObject(host.Box);
    o->OnMouseDown = [](TGObject*, Qt::MouseButton, TShiftState, int, int) {
        throw AppError(QStringLiteral("handler failed"));
    };
    ModalHelper modal;
    // Has to be set up before the press: the error box is modal and holds up the event handling
    // inside mousePress until someone answers it.
    modal.ExpectBox(QStringLiteral("OK"));
    // The handler throws during this call. The exception does not come out here; it is turned into
    // a message box, since it must not pass through Qt's event handling.
    QTest::mousePress(host.Box, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(host.Box, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(modal.Pending(), 0);
    QCOMPARE(modal.Boxes().size(), 1);
    // The thrown text has no full stop; the error display adds it.
    QCOMPARE(modal.Boxes().front().Text, QStringLiteral("handler failed."));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Supplies a main that creates the QApplication the widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(tst_ImgLibObjects)
#include "tst_ImgLibObjects.moc"

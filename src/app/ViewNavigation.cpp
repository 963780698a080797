#include "ViewNavigation.h"

#include "ErrorGuard.h"
#include "TRect.h"
#include "TaviImgLib.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

// ---------------------------------------------------------------------------
// Geometry

int ShowSpan(int spanStart, int spanLength, int viewStart, int viewLength, int direction) {
    const qint64 spanEnd = qint64(spanStart) + spanLength;
    const qint64 viewEnd = qint64(viewStart) + viewLength;
    if (spanLength <= viewLength) {
        if (spanStart < viewStart)
            return spanStart;
        if (spanEnd > viewEnd)
            return SaturatedInt(spanEnd - viewLength);
        return viewStart;
    }
    if (direction > 0)
        return SaturatedInt(spanEnd - viewLength);
    if (direction < 0)
        return spanStart;
    return SaturatedInt(std::clamp<qint64>(viewStart, spanStart, spanEnd - viewLength));
}

QPoint ScrollToShow(const QRect& frame, const QRect& view, QPoint direction) {
    return {ShowSpan(frame.left(), frame.width(), view.left(), view.width(), direction.x()),
            ShowSpan(frame.top(), frame.height(), view.top(), view.height(), direction.y())};
}

int AutoScrollSpeed(int position, int viewLength) {
    if (viewLength <= 0)
        return 0;
    const auto speed = [](qint64 distance) {
        return int(std::clamp<qint64>(distance / 2, 1, kAutoScrollMaxStep));
    };
    if (position < 0)
        return -speed(-qint64(position));
    if (position >= viewLength)
        return speed(qint64(position) - viewLength + 1);
    return 0;
}

QPoint AutoScrollDelta(QPoint pointer, QSize view) {
    return {AutoScrollSpeed(pointer.x(), view.width()),
            AutoScrollSpeed(pointer.y(), view.height())};
}

int ScrollKeepingPoint(double anchorInContent, double anchorInView, double oldFactor,
                       double newFactor) {
    const double value = anchorInContent / oldFactor * newFactor - anchorInView;
    return SaturatedInt(std::llround(std::clamp(value, -4e18, 4e18)));
}

int TWheelSteps::Add(int angleDelta) {
    constexpr int kStep = 120; // eighths of a degree in one notch of a plain wheel
    if ((FRemainder > 0 && angleDelta < 0) || (FRemainder < 0 && angleDelta > 0))
        FRemainder = 0;
    const qint64 sum = qint64(FRemainder) + angleDelta;
    const qint64 steps = sum / kStep;
    FRemainder = int(sum - steps * kStep);
    return SaturatedInt(steps);
}

// ---------------------------------------------------------------------------
// TViewNavigator

namespace {

[[nodiscard]] QPoint PixelAt(QPointF p) {
    return {int(std::floor(p.x())), int(std::floor(p.y()))};
}

[[nodiscard]] int Sign(int v) {
    return (v > 0) - (v < 0);
}

} // namespace

TViewNavigator::TViewNavigator(TViewParts parts) : QObject(parts.Window), FParts(std::move(parts)) {
    setObjectName(QStringLiteral("navView"));

    FAutoScroll = new QTimer(this);
    FAutoScroll->setObjectName(QStringLiteral("tmrAutoScroll"));
    FAutoScroll->setInterval(1000 / kAutoScrollRate);
    connect(FAutoScroll, &QTimer::timeout, this, [this] { Guard([this] { AutoScrollStep(); }); });

    // Taken once: the filter sees the viewport's events while the scroll
    // area is destroyed, when it can no longer be asked for it.
    FViewport = FParts.Scroll->viewport();
    FViewport->installEventFilter(this);
    FParts.Paint->installEventFilter(this);
    // The menu bar walks its menus with the arrows while it has the focus
    // (after Alt or F10); those keys stay its own.
    for (QMenuBar* bar : FParts.Window->findChildren<QMenuBar*>())
        bar->installEventFilter(this);

    // Keys no menu entry holds. Ctrl++ comes as Plus or, on keyboards where
    // "+" is Shift+"=", as Equal with or without Shift; the keypad's keys carry
    // their own modifier.
    const auto ctrl = [](Qt::Key key, Qt::KeyboardModifiers more = {}) {
        return QKeySequence(QKeyCombination(Qt::ControlModifier | more, key));
    };
    AddShortcut({ctrl(Qt::Key_Plus), ctrl(Qt::Key_Plus, Qt::ShiftModifier), ctrl(Qt::Key_Equal),
                 ctrl(Qt::Key_Equal, Qt::ShiftModifier), ctrl(Qt::Key_Plus, Qt::KeypadModifier)},
                [this] { ZoomByKeys(1); })
        ->setObjectName(QStringLiteral("sctZoomIn"));
    AddShortcut({ctrl(Qt::Key_Minus), ctrl(Qt::Key_Minus, Qt::KeypadModifier)}, [this] {
        ZoomByKeys(-1);
    })->setObjectName(QStringLiteral("sctZoomOut"));
    AddShortcut({ctrl(Qt::Key_0)}, [this] {
        ZoomToActualSize();
    })->setObjectName(QStringLiteral("sctZoomActual"));
    AddShortcut({ctrl(Qt::Key_9)}, [this] {
        ZoomToFit();
    })->setObjectName(QStringLiteral("sctZoomFit"));

    // The arrows move the frame; taken here at the window, so the view does
    // not scroll on the same key.
    struct Move {
        Qt::Key Key;
        int Dx;
        int Dy;
    };
    for (const Move m : {Move{Qt::Key_Left, -1, 0}, Move{Qt::Key_Right, 1, 0},
                         Move{Qt::Key_Up, 0, -1}, Move{Qt::Key_Down, 0, 1}}) {
        AddShortcut({QKeySequence(m.Key)}, [this, m] { MoveFrame(m.Dx, m.Dy); });
        AddShortcut({QKeySequence(QKeyCombination(Qt::ShiftModifier, m.Key))},
                    [this, m] { MoveFrame(10 * m.Dx, 10 * m.Dy); });
    }
}

TViewNavigator::~TViewNavigator() = default;

QShortcut* TViewNavigator::AddShortcut(const QList<QKeySequence>& keys, std::function<void()> run) {
    auto* shortcut = new QShortcut(FParts.Window);
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    const auto body = [run = std::move(run)] { Guard(run); };
    connect(shortcut, &QShortcut::activated, this, body);
    // One key press can match two of the sequences (Ctrl+Shift+Plus and
    // Ctrl+Plus); Qt calls that ambiguous, but both mean the same here.
    connect(shortcut, &QShortcut::activatedAmbiguously, this, body);
    return shortcut;
}

bool TViewNavigator::Loaded() const {
    return FParts.Loaded && FParts.Loaded();
}

QWidget* TViewNavigator::Viewport() const {
    return FViewport;
}

void TViewNavigator::Reset() {
    FAutoScroll->stop();
    FWheel.Reset();
    FParts.Paint->SetScale(TViewScale());
}

// ---------------------------------------------------------------------------
// Zoom

void TViewNavigator::ZoomTo(int step, QPointF anchorInView) {
    if (!Loaded())
        return;
    TExPaintBox* paint = FParts.Paint;
    const TViewScale before = paint->Scale();
    const TViewScale after = TViewScale::Power(std::clamp(step, kMinZoomStep, kMaxZoomStep));
    if (after == before)
        return;
    const bool keepFrame = FrameWhollyInSight();
    // The paint box lies at the content's origin, so paint-box pixels are
    // content pixels.
    const QPointF anchor = paint->mapFrom(Viewport(), anchorInView);
    paint->SetScale(after);
    FParts.SizeContent(paint->ContentSize());
    const double oldFactor = before.Factor();
    const double newFactor = paint->Scale().Factor();
    FParts.Scroll->horizontalScrollBar()->setValue(
        ScrollKeepingPoint(anchor.x(), anchorInView.x(), oldFactor, newFactor));
    FParts.Scroll->verticalScrollBar()->setValue(
        ScrollKeepingPoint(anchor.y(), anchorInView.y(), oldFactor, newFactor));
    if (keepFrame)
        ShowFrame(QPoint());
}

void TViewNavigator::ZoomBy(int steps, QPointF anchorInView) {
    // From the step at or below the scale: the scale's own at a power of two.
    const qint64 step = qint64(FParts.Paint->Scale().FloorLog2()) + steps;
    ZoomTo(int(std::clamp<qint64>(step, kMinZoomStep, kMaxZoomStep)), anchorInView);
}

void TViewNavigator::ZoomByKeys(int steps) {
    const QWidget* viewport = Viewport();
    ZoomBy(steps, QPointF(viewport->width() / 2.0, viewport->height() / 2.0));
}

void TViewNavigator::ZoomToFit() {
    if (!Loaded())
        return;
    const QWidget* viewport = Viewport();
    // The room the view has once the whole picture fits: no scroll bars.
    const int step =
        FitZoomStep(FParts.Paint->Bitmap().size(), FParts.Scroll->maximumViewportSize(), 0);
    ZoomTo(step, QPointF(viewport->width() / 2.0, viewport->height() / 2.0));
}

void TViewNavigator::ZoomToActualSize() {
    const QWidget* viewport = Viewport();
    ZoomTo(0, QPointF(viewport->width() / 2.0, viewport->height() / 2.0));
}

bool TViewNavigator::ViewportWheel(QEvent* event) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!wheel->modifiers().testFlag(Qt::ControlModifier))
        return false; // the plain wheel scrolls
    // With Ctrl the wheel zooms, and the view does not scroll with it.
    wheel->accept();
    Guard([&] {
        if (!Loaded()) {
            FWheel.Reset();
            return;
        }
        const int steps = FWheel.Add(wheel->angleDelta().y());
        if (steps == 0)
            return;
        // The centre of the pixel under the pointer.
        const QPoint pixel = PixelAt(Viewport()->mapFromGlobal(wheel->globalPosition()));
        ZoomBy(steps, QPointF(pixel) + QPointF(0.5, 0.5));
    });
    return true;
}

// ---------------------------------------------------------------------------
// Keeping the frame in sight

QRect TViewNavigator::VisibleRect() const {
    const QWidget* viewport = Viewport();
    return QRect(FParts.Paint->mapFrom(viewport, QPoint(0, 0)), viewport->size());
}

QRect TViewNavigator::FrameRectOnScreen() const {
    return ::FrameRectOnScreen(*FParts.Range).ToQRect();
}

bool TViewNavigator::FrameWhollyInSight() const {
    return FParts.Range->Visible() && VisibleRect().contains(FrameRectOnScreen());
}

void TViewNavigator::ShowFrame(QPoint direction) {
    if (!Loaded() || !FParts.Range->Visible())
        return;
    const QRect view = VisibleRect();
    const QPoint to = ScrollToShow(FrameRectOnScreen(), view, direction);
    QScrollBar* h = FParts.Scroll->horizontalScrollBar();
    QScrollBar* v = FParts.Scroll->verticalScrollBar();
    h->setValue(SaturatedInt(qint64(h->value()) + to.x() - view.x()));
    v->setValue(SaturatedInt(qint64(v->value()) + to.y() - view.y()));
}

void TViewNavigator::MoveFrame(int dx, int dy) {
    if (!Loaded() || !FParts.Range->Visible())
        return;
    TGRectRange* range = FParts.Range;
    // The frame's own move: it clamps into the picture, repaints and raises
    // OnChange as a drag does.
    range->SetBounds(SaturatedInt(qint64(range->Left()) + dx),
                     SaturatedInt(qint64(range->Top()) + dy), range->Width(), range->Height());
    ShowFrame(QPoint(Sign(dx), Sign(dy)));
}

// ---------------------------------------------------------------------------
// The view following a dragged frame

bool TViewNavigator::AutoScrolling() const {
    return FAutoScroll->isActive();
}

void TViewNavigator::PaintBoxMouse(QEvent* event) {
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    FPointerGlobal = mouse->globalPosition();
    FButtons = mouse->buttons();
    FModifiers = mouse->modifiers();
    UpdateAutoScroll();
}

void TViewNavigator::UpdateAutoScroll() {
    const bool dragging = Loaded() && FParts.Range->Dragging() && FButtons.testFlag(Qt::LeftButton);
    const bool outside =
        !Viewport()->rect().contains(PixelAt(Viewport()->mapFromGlobal(FPointerGlobal)));
    if (dragging && outside) {
        if (!FAutoScroll->isActive())
            FAutoScroll->start();
    } else {
        FAutoScroll->stop();
    }
}

void TViewNavigator::AutoScrollStep() {
    if (!Loaded() || !FParts.Range->Dragging() || !FButtons.testFlag(Qt::LeftButton)) {
        FAutoScroll->stop();
        return;
    }
    QWidget* viewport = Viewport();
    const QPoint delta =
        AutoScrollDelta(PixelAt(viewport->mapFromGlobal(FPointerGlobal)), viewport->size());
    if (delta.isNull()) {
        FAutoScroll->stop();
        return;
    }
    QScrollBar* h = FParts.Scroll->horizontalScrollBar();
    QScrollBar* v = FParts.Scroll->verticalScrollBar();
    const QPoint before(h->value(), v->value());
    h->setValue(SaturatedInt(qint64(before.x()) + delta.x()));
    v->setValue(SaturatedInt(qint64(before.y()) + delta.y()));
    if (QPoint(h->value(), v->value()) == before)
        return; // the view stands at the picture's edge
    // The pointer has not moved, the picture under it has: the drag goes on
    // to where the pointer now lies over the paint box.
    TExPaintBox* paint = FParts.Paint;
    QMouseEvent move(QEvent::MouseMove, paint->mapFromGlobal(FPointerGlobal), FPointerGlobal,
                     Qt::NoButton, FButtons, FModifiers);
    QCoreApplication::sendEvent(paint, &move);
}

bool TViewNavigator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FViewport && event->type() == QEvent::Wheel)
        return ViewportWheel(event);
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QMenuBar*>(watched) != nullptr) {
        // Accepted, the key goes to the menu bar instead of a shortcut.
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            event->accept();
            return true;
        default:
            break;
        }
    }
    if (watched == FParts.Paint) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            PaintBoxMouse(event);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

#include "ViewNavigation.h"

#include "ErrorGuard.h"
#include "TRect.h"
#include "TaviImgLib.h"
#include "ZoomBox.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScopedValueRollback>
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

[[nodiscard]] QPointF CentreOf(const QWidget* widget) {
    return {widget->width() / 2.0, widget->height() / 2.0};
}

[[nodiscard]] QPoint ScrollValues(const QScrollArea* scroll) {
    return {scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value()};
}

} // namespace

TViewNavigator::TViewNavigator(TViewParts parts) : QObject(parts.Window), FParts(std::move(parts)) {
    setObjectName(QStringLiteral("navView"));

    FAutoScroll = new QTimer(this);
    FAutoScroll->setObjectName(QStringLiteral("tmrAutoScroll"));
    FAutoScroll->setInterval(1000 / kAutoScrollRate);
    connect(FAutoScroll, &QTimer::timeout, this, [this] { Guard([this] { AutoScrollStep(); }); });

    // The scroll bars come and go a little after a zoom (the scroll area
    // lays itself out later), and the view's size with them: the anchor is
    // applied again then.
    FReanchor = new QTimer(this);
    FReanchor->setSingleShot(true);
    FReanchor->setInterval(0);
    connect(FReanchor, &QTimer::timeout, this, [this] { Guard([this] { ApplyAnchor(); }); });
    for (QScrollBar* bar :
         {FParts.Scroll->horizontalScrollBar(), FParts.Scroll->verticalScrollBar()}) {
        connect(bar, &QScrollBar::rangeChanged, this, [this] {
            if (FAnchor)
                FReanchor->start();
        });
        // The user scrolled (wheel, keys, the bar itself): the view is theirs.
        connect(bar, &QScrollBar::actionTriggered, this, [this] {
            if (!FApplyingAnchor)
                FAnchor.reset();
        });
    }

    // Taken once: the filter sees the viewport's events while the scroll
    // area is destroyed, when it can no longer be asked for it.
    FViewport = FParts.Scroll->viewport();
    FViewport->installEventFilter(this);
    FParts.Paint->installEventFilter(this);
    // The menu bar walks its menus with the arrows while it has the focus
    // (after Alt or F10); those keys stay its own.
    for (QMenuBar* bar : FParts.Window->findChildren<QMenuBar*>())
        bar->installEventFilter(this);

    FZoomBox = new TZoomBox(FViewport);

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

    // The saved result over the frame, with a picture to save.
    for (const bool quarters : {false, true})
        AddShortcut({QKeySequence(
                        QKeyCombination(quarters ? Qt::ShiftModifier : Qt::NoModifier, Qt::Key_P))},
                    [this, quarters] {
                        if (Loaded() && FParts.TogglePreview)
                            FParts.TogglePreview(quarters);
                    })
            ->setObjectName(quarters ? QStringLiteral("sctPreviewQuarters")
                                     : QStringLiteral("sctPreview"));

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
    FAnchor.reset();
    EndPan();
    if (FParts.Paint->Scale() == TViewScale())
        return;
    ApplyScale(TViewScale());
}

void TViewNavigator::ApplyScale(const TViewScale& scale) {
    TExPaintBox* paint = FParts.Paint;
    paint->SetScale(scale);
    // Reduced or enlarged, a picture smaller than the view sits in its
    // middle; at 1:1 in the top-left corner, as it always has.
    const bool actual = paint->Scale() == TViewScale();
    FParts.Scroll->setAlignment(actual ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignCenter);
    FParts.SizeContent(paint->ContentSize());
    FZoomBox->ShowScale(paint->Scale());
    PlaceZoomBox();
}

// ---------------------------------------------------------------------------
// Zoom

QPointF TViewNavigator::AnchorInView(const TAnchor& anchor) const {
    return anchor.AtCentre ? CentreOf(Viewport()) : anchor.InView;
}

QPointF TViewNavigator::PicturePointAt(QPointF inView) const {
    const TExPaintBox* paint = FParts.Paint;
    const double factor = paint->Scale().Factor();
    const QPointF shown = paint->mapFrom(Viewport(), inView) / factor;
    if (!FAnchor || !FAnchor->Zoom)
        return shown;
    const QPointF held = FAnchor->Picture + (inView - AnchorInView(*FAnchor)) / factor;
    // The view rounds the held place to whole pixels; where it shows more
    // than that apart, it could not scroll there or was scrolled since.
    const QPointF apart = (held - shown) * factor;
    if (std::abs(apart.x()) < 1.0 && std::abs(apart.y()) < 1.0)
        return held;
    return shown;
}

void TViewNavigator::HoldAnchor(const TAnchor& anchor) {
    FAnchor = anchor;
    ApplyAnchor();
}

void TViewNavigator::ApplyAnchor() {
    if (!FAnchor || !Loaded())
        return;
    const double factor = FParts.Paint->Scale().Factor();
    const QPointF inView = AnchorInView(*FAnchor);
    const QScopedValueRollback<bool> applying(FApplyingAnchor, true);
    // The paint box lies at the content's origin, so paint-box pixels are
    // content pixels.
    FParts.Scroll->horizontalScrollBar()->setValue(
        ScrollKeepingPoint(FAnchor->Picture.x(), inView.x(), 1.0, factor));
    FParts.Scroll->verticalScrollBar()->setValue(
        ScrollKeepingPoint(FAnchor->Picture.y(), inView.y(), 1.0, factor));
    PlaceZoomBox();
}

void TViewNavigator::ScrollTo(QPoint values) {
    QScrollBar* h = FParts.Scroll->horizontalScrollBar();
    QScrollBar* v = FParts.Scroll->verticalScrollBar();
    if (values == QPoint(h->value(), v->value()))
        return;
    FAnchor.reset();
    h->setValue(values.x());
    v->setValue(values.y());
}

void TViewNavigator::ZoomTo(const TViewScale& scale, QPointF anchorInView) {
    if (!Loaded())
        return;
    TExPaintBox* paint = FParts.Paint;
    const TViewScale after =
        std::clamp(scale, TViewScale::Power(kMinZoomStep), TViewScale::Power(kMaxZoomStep));
    if (after == paint->Scale())
        return;
    // A layout still due from the last zoom comes first, so the point is
    // taken where the view will show it.
    if (FReanchor->isActive()) {
        FReanchor->stop();
        ApplyAnchor();
    }
    // The keys zoom about the view's centre, and after a zoom by keys the
    // next one takes its point from the anchor, not from the view: a view
    // at the picture's edge, or showing all of it along one axis, keeps no
    // record of where the centre was, and the way back would miss it.
    const bool atCentre = anchorInView == CentreOf(Viewport());
    const bool keepCentre = atCentre && FAnchor && FAnchor->Zoom && FAnchor->AtCentre;
    const TAnchor anchor{keepCentre ? FAnchor->Picture : PicturePointAt(anchorInView), atCentre,
                         anchorInView, true};
    ApplyScale(after);
    HoldAnchor(anchor);
}

TViewScale TViewNavigator::FitScale() const {
    // The room the view has once the whole picture fits: no scroll bars.
    return ::FitScale(FParts.Paint->Bitmap().size(), FParts.Scroll->maximumViewportSize());
}

void TViewNavigator::ZoomBy(int steps, QPointF anchorInView) {
    if (!Loaded())
        return;
    const TViewScale fit = FitScale();
    TViewScale scale = FParts.Paint->Scale();
    for (int i = 0; i < std::abs(steps); ++i)
        scale = NextZoomStop(scale, Sign(steps), fit);
    ZoomTo(scale, anchorInView);
}

void TViewNavigator::ZoomByKeys(int steps) {
    ZoomBy(steps, CentreOf(Viewport()));
}

void TViewNavigator::ZoomToFit() {
    if (!Loaded())
        return;
    ZoomTo(FitScale(), CentreOf(Viewport()));
}

void TViewNavigator::ZoomToActualSize() {
    if (!Loaded() || FParts.Paint->Scale() == TViewScale())
        return;
    const bool frameShown =
        FParts.Range->Visible() && VisibleRect().intersects(FrameRectOnScreen());
    ZoomTo(TViewScale(), CentreOf(Viewport()));
    // The frame the user was looking at is what the 1:1 view is for.
    if (frameShown)
        CentreFrame();
}

void TViewNavigator::CentreFrame() {
    if (!Loaded() || !FParts.Range->Visible())
        return;
    const TRect frame = FParts.Range->GetBoundsRect();
    const QPointF centre((double(frame.Left) + frame.Right) / 2.0,
                         (double(frame.Top) + frame.Bottom) / 2.0);
    HoldAnchor({centre, true, QPointF()});
}

void TViewNavigator::CentreFrameAt(QPoint onPaintBox) {
    if (!Loaded() || !FParts.Range->Visible())
        return;
    TGRectRange* range = FParts.Range;
    const QSize size = FParts.Paint->Bitmap().size();
    const QPoint p = FParts.Paint->Scale().ToPicture(onPaintBox);
    const int x = std::clamp(p.x(), 0, std::max(0, size.width() - 1));
    const int y = std::clamp(p.y(), 0, std::max(0, size.height() - 1));
    // The pixel becomes the frame's middle one, the first of the second
    // half where the frame's length is even.
    range->SetBounds(SaturatedInt(qint64(x) - range->Width() / 2),
                     SaturatedInt(qint64(y) - range->Height() / 2), range->Width(),
                     range->Height());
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
    const QPoint values = ScrollValues(FParts.Scroll);
    ScrollTo({SaturatedInt(qint64(values.x()) + to.x() - view.x()),
              SaturatedInt(qint64(values.y()) + to.y() - view.y())});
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

void TViewNavigator::PlaceZoomBox() {
    if (FZoomBox->isHidden())
        return;
    const QRect frame = FParts.Range->Visible() ? FrameRectOnScreen() : QRect();
    FZoomBox->Place(frame.translated(-VisibleRect().topLeft()));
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
    const QPoint before = ScrollValues(FParts.Scroll);
    ScrollTo({SaturatedInt(qint64(before.x()) + delta.x()),
              SaturatedInt(qint64(before.y()) + delta.y())});
    if (ScrollValues(FParts.Scroll) == before)
        return; // the view stands at the picture's edge
    // The pointer has not moved, the picture under it has: the drag goes on
    // to where the pointer now lies over the paint box.
    TExPaintBox* paint = FParts.Paint;
    QMouseEvent move(QEvent::MouseMove, paint->mapFromGlobal(FPointerGlobal), FPointerGlobal,
                     Qt::NoButton, FButtons, FModifiers);
    QCoreApplication::sendEvent(paint, &move);
}

// ---------------------------------------------------------------------------
// Panning and the double-click

bool TViewNavigator::PanMouse(QObject* watched, QEvent* event) {
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    const bool onPaint = watched == FParts.Paint;
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (!onPaint || mouse->button() != Qt::LeftButton || !Loaded())
            return false;
        EndPan();
        Guard([&] {
            // The double-click's first press may have begun a drag of the
            // frame; the frame now jumps, and that drag is over.
            const QPoint p = mouse->position().toPoint();
            FParts.Paint->EndDrags({mouse->modifiers(), Qt::NoButton}, p.x(), p.y());
            CentreFrameAt(p);
        });
        return true;
    case QEvent::MouseButtonPress: {
        if (FPan || !Loaded())
            return FPan.has_value();
        const QPoint p = mouse->position().toPoint();
        const bool middle = mouse->button() == Qt::MiddleButton;
        const bool besideFrame = onPaint && mouse->button() == Qt::LeftButton &&
                                 FParts.Paint->ObjectAt(p.x(), p.y()) == nullptr;
        if (!middle && !besideFrame)
            return false;
        FPan = TPan{mouse->button(), mouse->globalPosition(), ScrollValues(FParts.Scroll)};
        FParts.Paint->setCursor(Qt::ClosedHandCursor);
        Viewport()->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        if (!FPan)
            return false;
        if (!mouse->buttons().testFlag(FPan->Button)) {
            // The release went elsewhere (another window took the mouse).
            EndPan();
            return false;
        }
        const QPointF moved = mouse->globalPosition() - FPan->StartGlobal;
        ScrollTo({SaturatedInt(qint64(FPan->StartScroll.x()) - std::llround(moved.x())),
                  SaturatedInt(qint64(FPan->StartScroll.y()) - std::llround(moved.y()))});
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!FPan || mouse->button() != FPan->Button)
            return FPan.has_value();
        EndPan();
        return true;
    default:
        return false;
    }
}

void TViewNavigator::EndPan() {
    if (!FPan)
        return;
    FPan.reset();
    Viewport()->unsetCursor();
    // The paint box's own cursor again, for what lies under the pointer.
    FParts.Paint->ChangeCursor(FParts.Paint->Cursor());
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
    if (watched == FViewport && event->type() == QEvent::Resize) {
        if (FAnchor)
            FReanchor->start();
        PlaceZoomBox();
    }
    if (watched != FParts.Paint && watched != FViewport)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        if (PanMouse(watched, event))
            return true;
        if (watched == FParts.Paint)
            PaintBoxMouse(event);
        break;
    case QEvent::Paint:
        // A moved frame or a scroll repaints the paint box; the zoom box
        // then moves off the frame, once the paint is over.
        if (watched == FParts.Paint && !FZoomBox->isHidden() && !FPlacePending) {
            FPlacePending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    FPlacePending = false;
                    PlaceZoomBox();
                },
                Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

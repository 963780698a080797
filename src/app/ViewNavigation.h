// Getting about a large picture: zoom from the wheel and the keyboard, the
// view scrolling along while the frame is dragged against its edge, panning
// with the mouse, the frame moved pixel by pixel with the arrow keys or
// centred where the picture is double-clicked.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <functional>
#include <optional>

class QEvent;
class QScrollArea;
class QShortcut;
class QTimer;
class QWidget;
class TExPaintBox;
class TGRectRange;
class TViewScale;
class TZoomBox;

// ---------------------------------------------------------------------------
// Geometry, as free functions so that it can be checked from tables

// The new start of a view of viewLength on one axis so that a span of the
// frame shows: a span that fits and already shows stays where it is, one that
// fits but lies (partly) outside comes just inside at the near edge. A span
// longer than the view shows as much as fits from the side it moved towards
// (direction > 0: its end, < 0: its start); not moving on this axis, the view
// stays where it already lies wholly on the span, else comes just onto it.
[[nodiscard]] int ShowSpan(int spanStart, int spanLength, int viewStart, int viewLength,
                           int direction);
// ShowSpan on both axes: the view's new top-left corner.
[[nodiscard]] QPoint ScrollToShow(const QRect& frame, const QRect& view, QPoint direction);

// The largest scroll step of the view following a dragged frame, in widget
// pixels per step.
inline constexpr int kAutoScrollMaxStep = 60;
// The steps per second.
inline constexpr int kAutoScrollRate = 60;

// One step of the view following the pointer on one axis: 0 while the
// pointer lies inside [0, viewLength), else towards it, half its distance
// outside (1 at least, kAutoScrollMaxStep at most).
[[nodiscard]] int AutoScrollSpeed(int position, int viewLength);
// Both axes; pointer in the view's coordinates.
[[nodiscard]] QPoint AutoScrollDelta(QPoint pointer, QSize view);

// The scroll value that brings a point back under the same place of the
// view after a change of scale: anchorInContent is where the point lies in
// the content at oldFactor, anchorInView where it is seen in the view.
[[nodiscard]] int ScrollKeepingPoint(double anchorInContent, double anchorInView, double oldFactor,
                                     double newFactor);

// The zoom steps that wheel turns add up to: one per 120 eighths of a degree,
// finer wheels adding up until a whole step is reached. A turn the other way
// drops what was left over.
class TWheelSteps {
public:
    // Adds a wheel's angle delta; the whole steps now due (positive: up).
    [[nodiscard]] int Add(int angleDelta);
    void Reset() { FRemainder = 0; }
    [[nodiscard]] int Remainder() const { return FRemainder; }

private:
    int FRemainder = 0;
};

// ---------------------------------------------------------------------------
// TViewNavigator

// What the navigator works on: the main window's view and its frame.
struct TViewParts {
    QWidget* Window = nullptr;     // its shortcuts live here
    QScrollArea* Scroll = nullptr; // the view
    TExPaintBox* Paint = nullptr;  // inside the view's panel, at its origin
    TGRectRange* Range = nullptr;  // the selection frame on Paint
    std::function<bool()> Loaded;  // a picture is loaded
    // Sizes the panel (and with it the paint box) for the content.
    std::function<void(QSize)> SizeContent;
    // P and Shift+P: the saved result's preview, of the frame or its quarters.
    std::function<void(bool quarters)> TogglePreview;
};

class TViewNavigator : public QObject {
    Q_OBJECT
public:
    // Installs the shortcuts on the window and watches the view and the
    // paint box. Parented to the window.
    explicit TViewNavigator(TViewParts parts);
    ~TViewNavigator() override;

    // Back to 1:1, the picture's own size; when the scale was another one,
    // the panel gets the bitmap's size at 1:1 (the last picture's, when it
    // goes). Nothing is scrolled.
    void Reset();

    // The zoom commands; nothing while no picture is loaded. A zoom keeps
    // the picture point at anchorInView (view coordinates) exactly where it
    // is seen, wherever the view can scroll that far; zooming back and forth
    // with the anchor held returns to the same scroll position.
    void ZoomTo(const TViewScale& scale, QPointF anchorInView);
    // Steps through the zoom ladder, with the fit scale a stop of its own.
    void ZoomBy(int steps, QPointF anchorInView);
    void ZoomByKeys(int steps); // about the view's centre
    // The whole picture in the view, as large as it fits but never enlarged.
    void ZoomToFit();
    // 1:1; a frame in sight comes to the view's centre, else the centre
    // keeps its point.
    void ZoomToActualSize();
    // The scale at which the whole picture fills the view (no scroll bars).
    [[nodiscard]] TViewScale FitScale() const;

    // Scrolls so that the frame lies in the view's centre, as near as the
    // view can scroll; also once the scroll bars have settled. For a newly
    // loaded picture.
    void CentreFrame();
    // Centres the frame on the picture pixel under a paint-box pixel,
    // clamped into the picture as every move is, through its SetBounds.
    void CentreFrameAt(QPoint onPaintBox);

    // A drag that moves the view: with the left button on the picture
    // outside the frame, or with the middle button anywhere on the view.
    [[nodiscard]] bool Panning() const { return FPan.has_value(); }

    // Moves the frame by (dx, dy) picture pixels through its own SetBounds,
    // then scrolls just enough to show it.
    void MoveFrame(int dx, int dy);
    // Scrolls just enough to show the frame and its handles; direction is
    // the way the frame last moved (0: not on that axis).
    void ShowFrame(QPoint direction);

    // The view following a dragged frame: running while the frame is dragged
    // with the pointer outside the view; each step scrolls towards the
    // pointer and moves the drag on to where the pointer now lies.
    [[nodiscard]] bool AutoScrolling() const;
    void AutoScrollStep();

    // The part of the paint box the view shows, in paint-box pixels.
    [[nodiscard]] QRect VisibleRect() const;
    // The frame and its handles on the paint box, within the paint box.
    [[nodiscard]] QRect FrameRectOnScreen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool Loaded() const;
    [[nodiscard]] QWidget* Viewport() const;
    [[nodiscard]] bool FrameWhollyInSight() const;
    QShortcut* AddShortcut(const QList<QKeySequence>& keys, std::function<void()> run);
    bool ViewportWheel(QEvent* event);
    void PaintBoxMouse(QEvent* event);
    void UpdateAutoScroll();
    // Starts, moves and ends a pan; true when the event was the pan's.
    bool PanMouse(QObject* watched, QEvent* event);
    void EndPan();

    // What a zoom keeps in place: a picture point, continuous, and where in
    // the view it is held (the view's centre, or a point of the view).
    struct TAnchor {
        QPointF Picture;
        bool AtCentre = true;
        QPointF InView;
        // Held by a zoom, and so the point the next zoom starts from; else
        // a scroll that only waits for the view's layout (the frame centred).
        bool Zoom = false;
    };
    [[nodiscard]] QPointF AnchorInView(const TAnchor& anchor) const;
    // The picture point seen at inView: as the held anchor has it while the
    // view shows what it says (it keeps the fraction of a pixel that the
    // scroll bars round away), else as the view shows it.
    [[nodiscard]] QPointF PicturePointAt(QPointF inView) const;
    // Scrolls to the held anchor; again whenever the view's size or the
    // scroll bars' ranges change, until something else scrolls the view.
    void ApplyAnchor();
    void HoldAnchor(const TAnchor& anchor);
    // A scroll of our own other than the anchor's: the anchor is let go.
    void ScrollTo(QPoint values);
    void ApplyScale(const TViewScale& scale);
    void PlaceZoomBox();

    TViewParts FParts;
    QWidget* FViewport = nullptr; // the view's, which the scroll area keeps
    TWheelSteps FWheel;
    QTimer* FAutoScroll = nullptr;
    // The pointer and the held buttons and keys, as the last mouse event on
    // the paint box gave them.
    QPointF FPointerGlobal;
    Qt::MouseButtons FButtons;
    Qt::KeyboardModifiers FModifiers;

    std::optional<TAnchor> FAnchor;
    QTimer* FReanchor = nullptr; // after the view's layout has changed
    bool FApplyingAnchor = false;

    struct TPan {
        Qt::MouseButton Button = Qt::NoButton;
        QPointF StartGlobal;
        QPoint StartScroll;
    };
    std::optional<TPan> FPan;

    TZoomBox* FZoomBox = nullptr;
    bool FPlacePending = false;
};

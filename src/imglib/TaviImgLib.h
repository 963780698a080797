#pragma once

// Graphic object library: a paint box that shows one bitmap and hosts a stack
// of movable rectangular objects, the object base class, and the selection
// frame with its four corner handles.

#include "TRect.h"
#include "TViewScale.h"
#include "TaviGeometry.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QPainter;
class TExPaintBox;
class TGObject;
class TGHandle;
class TGRectRange;

// ---------------------------------------------------------------------------
// Cursors

// The platform's 16-bit signed cursor numbers, as stored in the objects.
using TCursor = std::int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crSizeAll = -22;

// The Qt shape shown for a cursor number; unknown numbers show the arrow.
[[nodiscard]] Qt::CursorShape CursorShapeOf(TCursor cursor);
// The cursor of corner handle index while resizing is allowed.
[[nodiscard]] TCursor HandleCursor(int index);

// ---------------------------------------------------------------------------
// Events

// Held modifier keys and mouse buttons at the time of a mouse event, passed on
// unchanged from the paint box to the objects and their handlers.
struct TShiftState {
    Qt::KeyboardModifiers Keys;
    Qt::MouseButtons Buttons;
    friend bool operator==(const TShiftState&, const TShiftState&) = default;
};

using TNotifyEvent = std::function<void(TGObject* Sender)>;
// The proposed bounds, changeable by the handler (size included).
using TGBoundsChangingEvent = std::function<void(TGObject* Sender, TRect& rect)>;
// X and Y are relative to the object's top-left corner.
using TGMouseEvent =
    std::function<void(TGObject* Sender, Qt::MouseButton Button, TShiftState Shift, int X, int Y)>;
using TGMouseMoveEvent = std::function<void(TGObject* Sender, TShiftState Shift, int X, int Y)>;
// canvas is the paint box's painter, active only during the paint box's paint.
using TGPaintEvent = std::function<void(TGObject* Sender, QPainter& canvas)>;

// The paint box's own events; X and Y are paint-box pixels.
using TPaintBoxNotifyEvent = std::function<void(TExPaintBox* Sender)>;
using TPaintBoxMouseEvent = std::function<void(TExPaintBox* Sender, Qt::MouseButton Button,
                                               TShiftState Shift, int X, int Y)>;
using TPaintBoxMouseMoveEvent =
    std::function<void(TExPaintBox* Sender, TShiftState Shift, int X, int Y)>;

// ---------------------------------------------------------------------------
// TExPaintBox

// A picture shown in place of the bitmap's pixels from `At` (picture
// coordinates) on, as if the bitmap held it there.
struct TPictureOverlay {
    QImage Image;
    QPoint At;
};

// Shows Bitmap at its top-left corner through the view's scale (natural size
// at 1:1) and, above it, the registered objects in stacking order; hands
// mouse events to the right object in object-relative picture coordinates and
// shows that object's cursor. Objects keep picture coordinates; mouse
// positions, invalidated rectangles and the paint are widget pixels, and all
// of them pass through Scale().
class TExPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TExPaintBox(QWidget* parent = nullptr);
    // Frees the bitmap, then every object still registered.
    ~TExPaintBox() override;

    // The owned bitmap (never null; starts 0 x 0).
    [[nodiscard]] const QImage& Bitmap() const { return FBitmap; }
    // Copies picture, size and format, then invalidates the whole paint box.
    void SetBitmap(const QImage& bitmap);
    // In-place access for callers that build the picture here (size, format,
    // rows). Nothing is repainted: the caller invalidates afterwards. Changes
    // through QImage's own operations change its cache key, by which the
    // zoomed-out view notices that its reduced pictures are stale.
    [[nodiscard]] QImage& MutableBitmap() { return FBitmap; }

    // The one invalidation path: marks r (paint-box pixels, half-open) for
    // repainting without erasing. Every repaint request of the library passes
    // through here. It marks the paint box itself, so objects may change while
    // the box has no parent yet.
    virtual void InvalidateRect(const TRect& r);
    // Invalidates the whole paint box (through InvalidateRect).
    void Invalidate();

    // Pictures drawn over the bitmap, below the objects, through the same
    // scale: at 1:1 each of their pixels is drawn as it is. Setting them
    // repaints where the old and the new ones lie.
    void SetOverlays(std::vector<TPictureOverlay> overlays);
    [[nodiscard]] const std::vector<TPictureOverlay>& Overlays() const { return FOverlays; }

    // The painter of the paint in progress; null outside a paint. It draws
    // in widget pixels.
    [[nodiscard]] QPainter* Canvas() const { return FCanvas; }

    // The view's scale; 1:1 until SetScale changes it.
    [[nodiscard]] const TViewScale& Scale() const { return FScale; }
    // Clamps between the smallest and the largest zoom step's scale and
    // repaints; does not resize the box (its owner sizes it to ContentSize()).
    void SetScale(const TViewScale& scale);
    // Scale().ToWidget(Bitmap().size())
    [[nodiscard]] QSize ContentSize() const;
    // An object's rectangle on screen: its bounds through the scale; a handle
    // keeps 5 x 5 on screen.
    [[nodiscard]] TRect WidgetRectOf(const TGObject* object) const;

    // The paint box's cursor number, and the one step that changes it and
    // shows it at once.
    [[nodiscard]] TCursor Cursor() const { return FCursor; }
    virtual void ChangeCursor(TCursor cursor);

    // Registration, called by TGObject's constructor and destructor only.
    void AddObject(TGObject* object);
    void RemoveObject(TGObject* object);
    // The registered objects; index order is stacking order (last on top).
    [[nodiscard]] const std::vector<TGObject*>& Objects() const { return FObjects; }

    // Topmost visible object whose widget rectangle contains the widget
    // pixel (x, y), or null.
    [[nodiscard]] TGObject* ObjectAt(int x, int y) const;
    // Target of a move or release: the topmost dragging object wherever the
    // pointer is, else ObjectAt(x, y).
    [[nodiscard]] TGObject* TargetAt(int x, int y) const;

    // Dispatch, called from Qt's mouse events; paint-box (widget) pixels. The
    // objects receive the picture pixel under (X, Y) relative to their
    // top-left corner; the paint box's own events receive (X, Y) unchanged.
    virtual void MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y);

    // Hands every dragging object the left-button release that never reached
    // the paint box, then raises OnMouseUp once; nothing when no object
    // drags. Called when a move arrives without the left button held and
    // when a modal window blocks the paint box's window.
    void EndDrags(TShiftState shift, int x, int y);

    TPaintBoxNotifyEvent OnPaint;
    TPaintBoxMouseEvent OnMouseDown;
    TPaintBoxMouseMoveEvent OnMouseMove;
    TPaintBoxMouseEvent OnMouseUp;

protected:
    // Draws the bitmap and the visible objects, then raises OnPaint.
    virtual void Paint();

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The second press of a double click arrives only as a double click.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] bool IsRegistered(const TGObject* object) const;
    // The picture pixel under a widget pixel, relative to an object's corner.
    [[nodiscard]] QPoint RelativeTo(const TGObject* object, int x, int y) const;
    // The bitmap drawn into the exposed widget rectangle at the current scale.
    void PaintBitmap(QPainter& canvas, const QRect& exposed);
    // The bitmap halved level times (1 .. -kMinZoomStep), built on first use.
    [[nodiscard]] const QImage& ReducedLevel(int level);
    // Forgets the reduced pictures once the bitmap is no longer theirs.
    void DropStaleLevels();
    // Overlay `index` drawn into the exposed widget rectangle.
    void PaintOverlay(QPainter& canvas, const QRect& exposed, std::size_t index);
    void InvalidateOverlays();

    QImage FBitmap;
    std::vector<TGObject*> FObjects;
    QPainter* FCanvas = nullptr;
    TCursor FCursor = crDefault;
    TViewScale FScale;
    QRect FExposed;
    // The reduced pictures, index 0 for level 1, valid while the bitmap's
    // cache key is FLevelsKey (any change of the bitmap's pixels changes it).
    std::vector<QImage> FLevels;
    qint64 FLevelsKey = 0;
    std::vector<TPictureOverlay> FOverlays;
    // Each overlay's reduced pictures, built on first use, as the bitmap's.
    std::vector<std::vector<QImage>> FOverlayLevels;
};

// ---------------------------------------------------------------------------
// TGObject

// A movable rectangle on a paint box, registered there from construction to
// destruction. Draws nothing itself.
class TGObject {
public:
    // paintBox must not be null and must outlive the object (it frees the
    // objects still registered when it is destroyed).
    explicit TGObject(TExPaintBox* paintBox);
    virtual ~TGObject();
    TGObject(const TGObject&) = delete;
    TGObject& operator=(const TGObject&) = delete;

    [[nodiscard]] int Left() const { return FLeft; }
    [[nodiscard]] int Top() const { return FTop; }
    [[nodiscard]] int Width() const { return FWidth; }
    [[nodiscard]] int Height() const { return FHeight; }
    [[nodiscard]] bool Visible() const { return FVisible; }
    [[nodiscard]] const TRect& Area() const { return FArea; }
    [[nodiscard]] TCursor Cursor() const { return FCursor; }
    [[nodiscard]] bool Fixed() const { return FFixed; }
    [[nodiscard]] bool Dragging() const { return FDragging; }
    [[nodiscard]] QPoint DragOrigin() const { return FDragOrigin; }
    [[nodiscard]] TExPaintBox* PaintBox() const { return FPaintBox; }

    // (Left, Top, Left + Width, Top + Height)
    [[nodiscard]] TRect GetBoundsRect() const;
    // Where bounds of this object lie on the paint box, in widget pixels: the
    // bounds through the paint box's scale.
    [[nodiscard]] virtual TRect WidgetRectFor(const TRect& bounds) const;

    // Clamps into Area, lets the proposal be adjusted, clamps again; when the
    // result differs from the current bounds, stores it, calls Changed and,
    // if visible, invalidates the old and the new rectangle.
    virtual void SetBounds(int left, int top, int width, int height);
    void SetLeft(int value);
    void SetTop(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    void SetVisible(bool value);
    // Stores the area only; the bounds are clamped at the next SetBounds.
    virtual void SetArea(const TRect& area);
    // Stored directly: nothing is repainted or raised.
    void SetCursor(TCursor value) { FCursor = value; }
    void SetFixed(bool value) { FFixed = value; }

    // Called by the paint box with object-relative coordinates.
    virtual void MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y);
    // Called by the paint box during its paint, only while Visible.
    virtual void Paint();

    TNotifyEvent OnChange;
    TGBoundsChangingEvent OnBoundsChanging;
    TGMouseEvent OnMouseDown;
    TGMouseMoveEvent OnMouseMove;
    TGMouseEvent OnMouseUp;
    TGPaintEvent OnPaint;

protected:
    // After every real change of the bounds; raises OnChange.
    virtual void Changed();
    // With the clamped proposal; raises OnBoundsChanging.
    virtual void BoundsChanging(TRect& rect);
    // Before Visible changes; the coming value is !Visible().
    virtual void VisibleChanging();

private:
    void InvalidateBounds(const TRect& r);

    TCursor FCursor = crDefault;
    bool FDragging = false;
    QPoint FDragOrigin;
    int FHeight = 10;
    int FLeft = 0;
    bool FFixed = false;
    TRect FArea{kUnboundedAreaMin, kUnboundedAreaMin, kUnboundedAreaMax, kUnboundedAreaMax};
    TExPaintBox* FPaintBox;
    int FTop = 0;
    bool FVisible = true;
    int FWidth = 10;
};

// ---------------------------------------------------------------------------
// TGHandle

// A corner handle: always 5 x 5 picture pixels, drawn as a filled black
// square of 5 x 5 widget pixels at every zoom where HandleRectOnScreen puts
// it.
class TGHandle : public TGObject {
public:
    explicit TGHandle(TExPaintBox* paintBox);
    void Paint() override;
    [[nodiscard]] TRect WidgetRectFor(const TRect& bounds) const override;

    // Corner index 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
    // (0 until set); only where it shows on screen depends on it.
    [[nodiscard]] int Corner() const { return FCorner; }
    void SetCorner(int corner) { FCorner = corner; }

protected:
    void BoundsChanging(TRect& rect) override;

private:
    int FCorner = 0;
};

// ---------------------------------------------------------------------------
// TGRectRange

// The selection frame: a dotted focus outline with four owned corner handles
// that follow it and, while resizable, resize it from their corner.
class TGRectRange : public TGObject {
public:
    explicit TGRectRange(TExPaintBox* paintBox);
    // Frees handles 0..3, then unregisters the frame.
    ~TGRectRange() override;

    void SetArea(const TRect& area) override;
    void Paint() override;

    [[nodiscard]] bool Resizable() const { return FResizable; }
    // Switches the handles between resizing (diagonal cursors, not fixed) and
    // locked (crNo, fixed). Nothing is repainted.
    void SetResizable(bool value);

    [[nodiscard]] bool KeepAspect() const { return FKeepAspect; }
    [[nodiscard]] int AspectX() const { return FAspectX; }
    [[nodiscard]] int AspectY() const { return FAspectY; }
    // Locks corner resizing to height = Trunc(aspectY / aspectX * width).
    // Applies from the next handle drag step; the bounds are not touched.
    void SetAspect(bool keepAspect, int aspectX, int aspectY);

    // Handle index 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    [[nodiscard]] TGHandle* Handle(int index) const { return FHandles.at(index); }

    // The OnBoundsChanging handler of the four handles: the corner resize.
    void HandleBoundsChanging(TGObject* Sender, TRect& rect);

protected:
    // Raises OnChange, then moves the handles onto the new corners.
    void Changed() override;
    // Shows or hides the handles before the frame.
    void VisibleChanging() override;

private:
    std::array<TGHandle*, 4> FHandles{};
    bool FResizable = true;
    bool FKeepAspect = false;
    int FAspectX = 1;
    int FAspectY = 1;
    bool FTrackHandles = true;
};

// The frame and its visible handles on screen: their rectangles on the paint
// box united, within the paint box (a handle on the picture's edge reaches
// past it, where nothing is drawn). What the view keeps in sight and what the
// readout keeps clear of.
[[nodiscard]] TRect FrameRectOnScreen(const TGRectRange& frame);

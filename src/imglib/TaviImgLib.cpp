#include "TaviImgLib.h"

#include "ErrorGuard.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

// ---------------------------------------------------------------------------
// Cursors

Qt::CursorShape CursorShapeOf(TCursor cursor) {
    switch (cursor) {
    case crSizeNESW:
        return Qt::SizeBDiagCursor;
    case crSizeNWSE:
        return Qt::SizeFDiagCursor;
    case crNo:
        return Qt::ForbiddenCursor;
    case crSizeAll:
        return Qt::SizeAllCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// ---------------------------------------------------------------------------
// Geometry

TRect ClampIntoArea(const TRect64& proposal, const TRect& area) {
    // In 64 bits: a proposal's edges reach past int (a left edge plus a
    // width of up to 2^31 - 1), and so does every shift between them and
    // the area's edges.
    TRect64 r = proposal;
    auto shift = [](qint64& a, qint64& b, qint64 by) {
        a += by;
        b += by;
    };
    if (r.Top < area.Top)
        shift(r.Top, r.Bottom, area.Top - r.Top);
    if (r.Bottom > area.Bottom)
        shift(r.Top, r.Bottom, area.Bottom - r.Bottom);
    if (r.Left < area.Left)
        shift(r.Left, r.Right, area.Left - r.Left);
    if (r.Right > area.Right)
        shift(r.Left, r.Right, area.Right - r.Right);
    return r.ToIntRect();
}

TRect ClampIntoArea(const TRect& proposal, const TRect& area) {
    return ClampIntoArea(TRect64::From(proposal), area);
}

QPoint HandlePosition(int index, const TRect& frame) {
    const qint64 left =
        (index == 1 || index == 3) ? qint64(frame.Right) - 3 : qint64(frame.Left) - 2;
    const qint64 top =
        (index == 2 || index == 3) ? qint64(frame.Bottom) - 3 : qint64(frame.Top) - 2;
    return {SaturatedInt(left), SaturatedInt(top)};
}

TRect HandleAreaFor(const TRect& frameArea) {
    return frameArea.Inflated(2);
}

TCursor HandleCursor(int index) {
    return (index == 0 || index == 3) ? crSizeNWSE : crSizeNESW;
}

std::optional<int> AspectHeight(int width, int aspectX, int aspectY) {
    if (aspectX == 0)
        return std::nullopt;
    const long double ratio = static_cast<long double>(aspectY) / static_cast<long double>(aspectX);
    const long double height = std::trunc(ratio * static_cast<long double>(width));
    if (!(height >= static_cast<long double>(std::numeric_limits<int>::min()) &&
          height <= static_cast<long double>(std::numeric_limits<int>::max())))
        return std::nullopt;
    return static_cast<int>(height);
}

namespace {

[[nodiscard]] bool FitsInt(long long v) {
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// The locked height for a width that may lie beyond int; empty when there is none.
[[nodiscard]] std::optional<int> LockedHeight(const TAspectLock& aspect, long long width) {
    return FitsInt(width) ? AspectHeight(static_cast<int>(width), aspect.X, aspect.Y)
                          : std::nullopt;
}

// The frame's part of a corner step: keeps the opposite edges, or with the
// aspect lock fits the height to the width and refuses what leaves the area.
[[nodiscard]] TRect ApplyCorner(const TCornerResizeInput& in, long long left, long long top,
                                long long width, long long height) {
    const TRect keep = in.Frame;
    if (in.Aspect.Keep) {
        const std::optional<int> f = LockedHeight(in.Aspect, width);
        if (!f)
            return keep;
        // The bottom edge stays for the top corners, the top edge for the bottom ones.
        const long long newTop = in.Corner < 2 ? top + height - *f : top;
        if (newTop < in.FrameArea.Top || newTop + *f - 1 > in.FrameArea.Bottom)
            return keep;
        top = newTop;
        height = *f;
    }
    if (!FitsInt(left) || !FitsInt(top) || !FitsInt(left + width) || !FitsInt(top + height))
        return keep;
    return TRect::FromBounds(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                             static_cast<int>(height));
}

// The dragged handle's position, in 64 bits since the steps add to it.
struct THandlePoint {
    long long X = 0;
    long long Y = 0;
};

[[nodiscard]] bool IsLeftCorner(int corner) {
    return corner == 0 || corner == 2;
}
[[nodiscard]] bool IsTopCorner(int corner) {
    return corner < 2;
}

// The handle whose left edge holds the frame's fixed side, and the one whose
// top holds its fixed top or bottom, for the dragged corner. The diagonal
// handle, except that the top-right corner takes its left side from the
// top-left handle.
struct TCornerAnchors {
    int X;
    int Y;
};
constexpr TCornerAnchors kCornerAnchors[4] = {{3, 3}, {0, 2}, {1, 1}, {0, 0}};

// The dragged handle does not cross the fixed sides: a proposal more than a
// pixel beyond one stops on it.
[[nodiscard]] THandlePoint KeptOnItsSide(int corner, THandlePoint p, long long fixedX,
                                         long long fixedY) {
    if (IsLeftCorner(corner) ? p.X > fixedX + 1 : p.X < fixedX - 1)
        p.X = fixedX;
    if (IsTopCorner(corner) ? p.Y > fixedY + 1 : p.Y < fixedY - 1)
        p.Y = fixedY;
    return p;
}

// The frame's width and height for the dragged handle at p.
[[nodiscard]] long long SpanX(int corner, long long x, long long fixedX) {
    return IsLeftCorner(corner) ? fixedX - x + 1 : x - fixedX + 1;
}
[[nodiscard]] long long SpanY(int corner, long long y, long long fixedY) {
    return IsTopCorner(corner) ? fixedY - y + 1 : y - fixedY + 1;
}

// With the aspect lock the handle's top follows the height the width gives,
// measured from the bottom handles for a top corner and from the top ones for
// a bottom corner; a height that leaves the handle's area puts the handle
// back on the frame's current corner.
[[nodiscard]] THandlePoint WithLockedAspect(const TCornerResizeInput& in, THandlePoint p,
                                            long long width) {
    if (!in.Aspect.Keep)
        return p;
    const std::optional<int> f = LockedHeight(in.Aspect, width);
    const long long topRow = in.Handles[1].y();
    const long long bottomRow = in.Handles[3].y();
    if (IsTopCorner(in.Corner)) {
        if (f && bottomRow - *f + 1 >= in.HandleAreaTop) {
            p.Y = bottomRow - *f + 1;
            return p;
        }
    } else if (f && topRow + *f + 4 <= in.HandleAreaBottom) {
        p.Y = topRow + *f - 1;
        return p;
    }
    const QPoint back = HandlePosition(in.Corner, in.Frame);
    return {back.x(), back.y()};
}

} // namespace

TCornerResizeResult CornerResize(const TCornerResizeInput& in) {
    if (in.Corner < 0 || in.Corner > 3)
        return {in.Proposal, in.Frame};
    const int corner = in.Corner;
    const long long fixedX = in.Handles[kCornerAnchors[corner].X].x();
    const long long fixedY = in.Handles[kCornerAnchors[corner].Y].y();

    THandlePoint p{in.Proposal.x(), in.Proposal.y()};
    p = KeptOnItsSide(corner, p, fixedX, fixedY);
    p = WithLockedAspect(in, p, SpanX(corner, p.X, fixedX));

    // The frame's moving edges lie 2 pixels inside the handle's corner.
    const long long left = IsLeftCorner(corner) ? p.X + 2 : fixedX + 2;
    const long long top = IsTopCorner(corner) ? p.Y + 2 : fixedY + 2;
    const TRect frame =
        ApplyCorner(in, left, top, SpanX(corner, p.X, fixedX), SpanY(corner, p.Y, fixedY));
    // The point only ever takes values of handles, the proposal or the handle
    // area's range, all of which are ints.
    return {QPoint(static_cast<int>(p.X), static_cast<int>(p.Y)), frame};
}

std::vector<QPoint> FocusRectPoints(const TRect& r) {
    std::vector<QPoint> points;
    if (r.IsEmpty())
        return points;
    auto add = [&points](int x, int y) {
        if (((x + y) & 1) == 0)
            points.emplace_back(x, y);
    };
    // Top and bottom rows whole, the columns between them, so that no pixel
    // is inverted twice.
    for (int x = r.Left; x < r.Right; ++x)
        add(x, r.Top);
    if (r.Height() > 1)
        for (int x = r.Left; x < r.Right; ++x)
            add(x, r.Bottom - 1);
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        add(r.Left, y);
        if (r.Width() > 1)
            add(r.Right - 1, y);
    }
    return points;
}

// ---------------------------------------------------------------------------
// Zoom

namespace {

// Floor and ceiling of v / 2^k for k >= 0; the shift floors negatives too.
[[nodiscard]] qint64 FloorShift(qint64 v, int k) {
    return v >> k;
}
[[nodiscard]] qint64 CeilShift(qint64 v, int k) {
    return -((-v) >> k);
}
// v * 2^k for k >= 0, saturated to int. Coordinates are ints and k is at
// most 6, so the product fits 64 bits.
[[nodiscard]] int ScaledUp(qint64 v, int k) {
    return SaturatedInt(v * (qint64(1) << k));
}

// A rectangle through a shrinking mapping (dividing by 2^k): a non-empty one
// grows to whole target pixels, an empty one stays empty.
[[nodiscard]] TRect ShrunkRect(const TRect& r, int k) {
    const int left = SaturatedInt(FloorShift(r.Left, k));
    const int top = SaturatedInt(FloorShift(r.Top, k));
    if (r.IsEmpty())
        return {left, top, SaturatedInt(FloorShift(r.Right, k)),
                SaturatedInt(FloorShift(r.Bottom, k))};
    return {left, top, SaturatedInt(CeilShift(r.Right, k)), SaturatedInt(CeilShift(r.Bottom, k))};
}

[[nodiscard]] TRect GrownRect(const TRect& r, int k) {
    return {ScaledUp(r.Left, k), ScaledUp(r.Top, k), ScaledUp(r.Right, k), ScaledUp(r.Bottom, k)};
}

} // namespace

double TViewScale::Factor() const {
    return std::ldexp(1.0, Step);
}

QPoint TViewScale::ToPicture(QPoint widget) const {
    if (Step >= 0)
        return {SaturatedInt(FloorShift(widget.x(), Step)),
                SaturatedInt(FloorShift(widget.y(), Step))};
    return {ScaledUp(widget.x(), -Step), ScaledUp(widget.y(), -Step)};
}

TRect TViewScale::ToWidget(const TRect& picture) const {
    if (Step == 0)
        return picture;
    return Step > 0 ? GrownRect(picture, Step) : ShrunkRect(picture, -Step);
}

TRect TViewScale::ToPicture(const TRect& widget) const {
    if (Step == 0)
        return widget;
    return Step > 0 ? ShrunkRect(widget, Step) : GrownRect(widget, -Step);
}

QSize TViewScale::ToWidget(QSize pictureSize) const {
    const int w = std::max(0, pictureSize.width());
    const int h = std::max(0, pictureSize.height());
    if (Step >= 0)
        return {ScaledUp(w, Step), ScaledUp(h, Step)};
    return {SaturatedInt(CeilShift(w, -Step)), SaturatedInt(CeilShift(h, -Step))};
}

int FitZoomStep(QSize pictureSize, QSize viewSize, int maxStep) {
    for (int step = std::clamp(maxStep, kMinZoomStep, kMaxZoomStep); step > kMinZoomStep; --step) {
        const QSize shown = TViewScale{step}.ToWidget(pictureSize);
        if (shown.width() <= viewSize.width() && shown.height() <= viewSize.height())
            return step;
    }
    return kMinZoomStep;
}

namespace {

// Rounded means of 32-bit pixels, every byte on its own: two bytes at a time
// in 16-bit lanes, which four bytes and the rounding cannot overflow. Every
// channel is averaged alike, so the byte order does not matter.
constexpr quint32 kEvenBytes = 0x00ff00ffu;

[[nodiscard]] inline quint32 Mean4(quint32 a, quint32 b, quint32 c, quint32 d) {
    const quint32 lo =
        (a & kEvenBytes) + (b & kEvenBytes) + (c & kEvenBytes) + (d & kEvenBytes) + 0x00020002u;
    const quint32 hi = ((a >> 8) & kEvenBytes) + ((b >> 8) & kEvenBytes) + ((c >> 8) & kEvenBytes) +
                       ((d >> 8) & kEvenBytes) + 0x00020002u;
    return ((lo >> 2) & kEvenBytes) | (((hi >> 2) & kEvenBytes) << 8);
}

[[nodiscard]] inline quint32 Mean2(quint32 a, quint32 b) {
    const quint32 lo = (a & kEvenBytes) + (b & kEvenBytes) + 0x00010001u;
    const quint32 hi = ((a >> 8) & kEvenBytes) + ((b >> 8) & kEvenBytes) + 0x00010001u;
    return ((lo >> 1) & kEvenBytes) | (((hi >> 1) & kEvenBytes) << 8);
}

} // namespace

QImage HalvedImage(const QImage& image) {
    if (image.depth() != 32 || image.isNull())
        return {};
    const int w = image.width();
    const int h = image.height();
    QImage half((w + 1) / 2, (h + 1) / 2, image.format());
    if (half.isNull())
        return {};
    const int pairs = w / 2; // output pixels with two source columns
    for (int y = 0; y < half.height(); ++y) {
        const auto* row0 = reinterpret_cast<const quint32*>(image.constScanLine(2 * y));
        const auto* row1 = 2 * y + 1 < h
                               ? reinterpret_cast<const quint32*>(image.constScanLine(2 * y + 1))
                               : nullptr;
        auto* out = reinterpret_cast<quint32*>(half.scanLine(y));
        if (row1 != nullptr) {
            for (int x = 0; x < pairs; ++x)
                out[x] = Mean4(row0[2 * x], row0[2 * x + 1], row1[2 * x], row1[2 * x + 1]);
            if (w % 2 != 0)
                out[pairs] = Mean2(row0[w - 1], row1[w - 1]);
        } else {
            for (int x = 0; x < pairs; ++x)
                out[x] = Mean2(row0[2 * x], row0[2 * x + 1]);
            if (w % 2 != 0)
                out[pairs] = row0[w - 1];
        }
    }
    return half;
}

// ---------------------------------------------------------------------------
// TExPaintBox

TExPaintBox::TExPaintBox(QWidget* parent) : QWidget(parent) {
    resize(105, 105);
    // Moves without a button held must arrive too: they set the hover cursor.
    setMouseTracking(true);
}

TExPaintBox::~TExPaintBox() {
    FLevels.clear();
    FBitmap = QImage();
    // Each destruction unregisters itself; a frame takes its handles along.
    while (!FObjects.empty())
        delete FObjects.front();
}

void TExPaintBox::SetBitmap(const QImage& bitmap) {
    FBitmap = bitmap;
    FLevels.clear();
    Invalidate();
}

void TExPaintBox::SetZoomStep(int step) {
    step = std::clamp(step, kMinZoomStep, kMaxZoomStep);
    if (step == FScale.Step)
        return;
    FScale.Step = step;
    Invalidate();
}

QSize TExPaintBox::ContentSize() const {
    return FScale.ToWidget(FBitmap.size());
}

TRect TExPaintBox::WidgetRectOf(const TGObject* object) const {
    return object->WidgetRectFor(object->GetBoundsRect());
}

void TExPaintBox::InvalidateRect(const TRect& r) {
    if (!r.IsEmpty())
        update(r.ToQRect());
}

void TExPaintBox::Invalidate() {
    // Callers that changed the bitmap in place come here: the reduced
    // pictures of the old one (a third of its memory) go at once.
    DropStaleLevels();
    InvalidateRect(TRect{0, 0, width(), height()});
}

void TExPaintBox::ChangeCursor(TCursor cursor) {
    FCursor = cursor;
    if (cursor == crDefault)
        unsetCursor();
    else
        setCursor(QCursor(CursorShapeOf(cursor)));
}

void TExPaintBox::AddObject(TGObject* object) {
    if (object != nullptr && !IsRegistered(object))
        FObjects.push_back(object);
}

void TExPaintBox::RemoveObject(TGObject* object) {
    const auto it = std::find(FObjects.begin(), FObjects.end(), object);
    if (it != FObjects.end())
        FObjects.erase(it);
}

bool TExPaintBox::IsRegistered(const TGObject* object) const {
    return std::find(FObjects.begin(), FObjects.end(), object) != FObjects.end();
}

TGObject* TExPaintBox::ObjectAt(int x, int y) const {
    // Reduced, a frame shrinks on screen while its handles keep their size,
    // and locked handles would cover all of it: a fixed object then gives
    // way to a movable one below it.
    TGObject* fixedHit = nullptr;
    for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it) {
        if (!WidgetRectOf(*it).Contains(x, y) || !(*it)->Visible())
            continue;
        if (FScale.Step >= 0 || !(*it)->Fixed())
            return *it;
        if (fixedHit == nullptr)
            fixedHit = *it;
    }
    return fixedHit;
}

TGObject* TExPaintBox::TargetAt(int x, int y) const {
    for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it)
        if ((*it)->Dragging())
            return *it;
    return ObjectAt(x, y);
}

namespace {

// A paint-box coordinate relative to an object's edge. A dragging object can
// lie far away (a frame larger than its area sticks out by up to 2^31), so
// the difference saturates.
[[nodiscard]] int Relative(int p, int edge) {
    return SaturatedInt(qint64(p) - edge);
}

} // namespace

QPoint TExPaintBox::RelativeTo(const TGObject* object, int x, int y) const {
    const QPoint p = FScale.ToPicture(QPoint(x, y));
    return {Relative(p.x(), object->Left()), Relative(p.y(), object->Top())};
}

void TExPaintBox::MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y) {
    if (TGObject* target = ObjectAt(X, Y)) {
        const QPoint p = RelativeTo(target, X, Y);
        target->MouseDown(Button, Shift, p.x(), p.y());
    }
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TExPaintBox::MouseMove(TShiftState Shift, int X, int Y) {
    if (TGObject* target = TargetAt(X, Y)) {
        const QPoint p = RelativeTo(target, X, Y);
        target->MouseMove(Shift, p.x(), p.y());
        // A handler may have freed the target; its cursor is then gone too.
        if (IsRegistered(target))
            ChangeCursor(target->Cursor());
    } else if (FCursor != crDefault) {
        ChangeCursor(crDefault);
    }
    if (OnMouseMove)
        OnMouseMove(this, Shift, X, Y);
}

void TExPaintBox::MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y) {
    if (TGObject* target = TargetAt(X, Y)) {
        const QPoint p = RelativeTo(target, X, Y);
        target->MouseUp(Button, Shift, p.x(), p.y());
    }
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void TExPaintBox::EndDrags(TShiftState shift, int x, int y) {
    std::vector<TGObject*> dragging;
    for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it)
        if ((*it)->Dragging())
            dragging.push_back(*it);
    if (dragging.empty())
        return;
    // Topmost first, as a release reaches them; a handler may free the others.
    for (TGObject* object : dragging)
        if (IsRegistered(object) && object->Dragging()) {
            const QPoint p = RelativeTo(object, x, y);
            object->MouseUp(Qt::LeftButton, shift, p.x(), p.y());
        }
    if (OnMouseUp)
        OnMouseUp(this, Qt::LeftButton, shift, x, y);
}

namespace {

// The bitmap as the reduced levels keep it: a 32-bit format whose channels
// average alike (premultiplied where there is alpha).
[[nodiscard]] QImage LevelBase(const QImage& bitmap) {
    const QImage::Format f = bitmap.format();
    if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied)
        return bitmap;
    return bitmap.convertToFormat(bitmap.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_RGB32);
}

} // namespace

void TExPaintBox::DropStaleLevels() {
    // Anything that changes the bitmap's pixels, size or format detaches it
    // and so changes its cache key.
    if (FBitmap.cacheKey() != FLevelsKey) {
        FLevels.clear();
        FLevelsKey = FBitmap.cacheKey();
    }
}

const QImage& TExPaintBox::ReducedLevel(int level) {
    DropStaleLevels();
    while (static_cast<int>(FLevels.size()) < level)
        FLevels.push_back(HalvedImage(FLevels.empty() ? LevelBase(FBitmap) : FLevels.back()));
    return FLevels[static_cast<std::size_t>(level) - 1];
}

void TExPaintBox::PaintBitmap(QPainter& canvas, const QRect& exposed) {
    DropStaleLevels();
    if (FBitmap.isNull())
        return;
    const int step = FScale.Step;
    if (step == 0) {
        // Only the exposed part: a picture of 100 megapixels is not walked
        // through on every drag step.
        const QRect r = exposed & FBitmap.rect();
        if (!r.isEmpty())
            canvas.drawImage(r.topLeft(), FBitmap, r);
        return;
    }
    if (step > 0) {
        // Sharp pixels: each picture pixel becomes a block, sampled nearest.
        const QRect part =
            FScale
                .ToPicture(TRect{exposed.left(), exposed.top(), exposed.left() + exposed.width(),
                                 exposed.top() + exposed.height()})
                .ToQRect() &
            FBitmap.rect();
        if (part.isEmpty())
            return;
        const TRect target = FScale.ToWidget(
            TRect{part.left(), part.top(), part.left() + part.width(), part.top() + part.height()});
        canvas.save();
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
        canvas.drawImage(target.ToQRect(), LevelBase(FBitmap.copy(part)));
        canvas.restore();
        return;
    }
    // Smooth: the exposed part of the picture reduced by 2 x 2 averaging,
    // level by level, kept until the bitmap changes.
    const QImage& level = ReducedLevel(-step);
    const QRect r = exposed & level.rect();
    if (!r.isEmpty())
        canvas.drawImage(r.topLeft(), level, r);
}

void TExPaintBox::Paint() {
    QPainter& canvas = *FCanvas;
    PaintBitmap(canvas, FExposed);
    // The count is taken once; the bound check only guards against a paint
    // handler that frees objects.
    const std::size_t count = FObjects.size();
    for (std::size_t i = 0; i < count && i < FObjects.size(); ++i) {
        TGObject* object = FObjects[i];
        if (!object->Visible())
            continue;
        canvas.save();
        object->Paint();
        canvas.restore();
    }
    canvas.setFont(font());
    canvas.setBrush(palette().window());
    if (OnPaint)
        OnPaint(this);
}

void TExPaintBox::paintEvent(QPaintEvent* event) {
    Guard([&] {
        QPainter painter(this);
        const QScopedValueRollback<QPainter*> canvas(FCanvas, &painter);
        const QScopedValueRollback<QRect> exposed(FExposed, event->rect());
        Paint();
    });
}

namespace {

[[nodiscard]] TShiftState ShiftOf(const QMouseEvent* event) {
    return {event->modifiers(), event->buttons()};
}

} // namespace

bool TExPaintBox::event(QEvent* event) {
    if (event->type() == QEvent::WindowBlocked) {
        // The modal window takes the mouse, and the release of a drag begun
        // here would go to it or nowhere: the drag ends now, where it stands.
        const QPoint p = mapFromGlobal(QCursor::pos());
        Guard([&] {
            EndDrags({QGuiApplication::keyboardModifiers(), Qt::NoButton}, p.x(), p.y());
        });
    }
    return QWidget::event(event);
}

void TExPaintBox::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    Guard([&] { MouseDown(event->button(), ShiftOf(event), p.x(), p.y()); });
}

void TExPaintBox::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    Guard([&] {
        // A drag's release can be lost (another window took the mouse while
        // the button was down); a move without the left button shows it.
        if (!event->buttons().testFlag(Qt::LeftButton))
            EndDrags(ShiftOf(event), p.x(), p.y());
        MouseMove(ShiftOf(event), p.x(), p.y());
    });
}

void TExPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    Guard([&] { MouseUp(event->button(), ShiftOf(event), p.x(), p.y()); });
}

void TExPaintBox::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

// ---------------------------------------------------------------------------
// TGObject

TGObject::TGObject(TExPaintBox* paintBox) : FPaintBox(paintBox) {
    if (paintBox == nullptr)
        throw std::invalid_argument("TGObject needs a paint box");
    FPaintBox->AddObject(this);
}

TGObject::~TGObject() {
    FPaintBox->RemoveObject(this);
}

TRect TGObject::GetBoundsRect() const {
    return TRect::FromBounds(FLeft, FTop, FWidth, FHeight);
}

TRect TGObject::WidgetRectFor(const TRect& bounds) const {
    return FPaintBox->Scale().ToWidget(bounds);
}

void TGObject::SetBounds(int left, int top, int width, int height) {
    const TRect old = GetBoundsRect();
    TRect r = ClampIntoArea(TRect64::FromBounds(left, top, width, height), FArea);
    BoundsChanging(r);
    r = ClampIntoArea(r, FArea);
    if (r == old)
        return;
    FLeft = r.Left;
    FTop = r.Top;
    FWidth = r.Width();
    FHeight = r.Height();
    Changed();
    if (FVisible) {
        InvalidateBounds(old);
        InvalidateBounds(r);
    }
}

void TGObject::SetLeft(int value) {
    SetBounds(value, FTop, FWidth, FHeight);
}
void TGObject::SetTop(int value) {
    SetBounds(FLeft, value, FWidth, FHeight);
}
void TGObject::SetWidth(int value) {
    SetBounds(FLeft, FTop, value, FHeight);
}
void TGObject::SetHeight(int value) {
    SetBounds(FLeft, FTop, FWidth, value);
}

void TGObject::SetVisible(bool value) {
    if (value == FVisible)
        return;
    VisibleChanging();
    FVisible = value;
    InvalidateBounds(GetBoundsRect());
}

void TGObject::SetArea(const TRect& area) {
    FArea = area;
}

void TGObject::MouseDown(Qt::MouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == Qt::LeftButton && !FFixed) {
        FDragging = true;
        FDragOrigin = QPoint(X, Y);
    }
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TGObject::MouseMove(TShiftState Shift, int X, int Y) {
    // X and Y come from far off when the object is larger than its area.
    if (FDragging)
        SetBounds(SaturatedInt(qint64(FLeft) + X - FDragOrigin.x()),
                  SaturatedInt(qint64(FTop) + Y - FDragOrigin.y()), FWidth, FHeight);
    if (OnMouseMove)
        OnMouseMove(this, Shift, X, Y);
}

void TGObject::MouseUp(Qt::MouseButton Button, TShiftState Shift, int X, int Y) {
    if (FDragging && Button == Qt::LeftButton)
        FDragging = false;
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void TGObject::Paint() {
    // Drawing is possible only inside the paint box's paint.
    if (OnPaint && FPaintBox->Canvas() != nullptr)
        OnPaint(this, *FPaintBox->Canvas());
}

void TGObject::Changed() {
    if (OnChange)
        OnChange(this);
}

void TGObject::BoundsChanging(TRect& rect) {
    if (OnBoundsChanging)
        OnBoundsChanging(this, rect);
}

void TGObject::VisibleChanging() {}

void TGObject::InvalidateBounds(const TRect& r) {
    FPaintBox->InvalidateRect(WidgetRectFor(r));
}

// ---------------------------------------------------------------------------
// TGHandle

TGHandle::TGHandle(TExPaintBox* paintBox) : TGObject(paintBox) {
    // The size override below turns this into 5 x 5.
    SetWidth(6);
    SetHeight(6);
}

void TGHandle::BoundsChanging(TRect& rect) {
    TGObject::BoundsChanging(rect);
    // 5 x 5 even at the far end of int.
    rect.Left = std::min(rect.Left, std::numeric_limits<int>::max() - kHandleSize);
    rect.Top = std::min(rect.Top, std::numeric_limits<int>::max() - kHandleSize);
    rect.Right = rect.Left + kHandleSize;
    rect.Bottom = rect.Top + kHandleSize;
}

void TGHandle::Paint() {
    if (QPainter* canvas = PaintBox()->Canvas()) {
        canvas->setCompositionMode(QPainter::CompositionMode_SourceOver);
        canvas->setPen(QPen(Qt::black, 1, Qt::SolidLine));
        canvas->setBrush(QBrush(Qt::black, Qt::SolidPattern));
        canvas->fillRect(PaintBox()->WidgetRectOf(this).ToQRect(), Qt::black);
    }
    TGObject::Paint();
}

TRect TGHandle::WidgetRectFor(const TRect& bounds) const {
    const TViewScale& scale = PaintBox()->Scale();
    if (scale.Step == 0)
        return bounds;
    // The centre pixel's block on screen; a right (bottom) corner takes its
    // last column (row), where the frame's outline runs.
    const int cx = SaturatedInt(qint64(bounds.Left) + kHandleSize / 2);
    const int cy = SaturatedInt(qint64(bounds.Top) + kHandleSize / 2);
    const TRect block =
        scale.ToWidget(TRect{cx, cy, SaturatedInt(qint64(cx) + 1), SaturatedInt(qint64(cy) + 1)});
    const bool right = FCorner == 1 || FCorner == 3;
    const bool bottom = FCorner == 2 || FCorner == 3;
    const int x = right ? SaturatedInt(qint64(block.Right) - 1) : block.Left;
    const int y = bottom ? SaturatedInt(qint64(block.Bottom) - 1) : block.Top;
    return TRect::FromBounds(SaturatedInt(qint64(x) - kHandleSize / 2),
                             SaturatedInt(qint64(y) - kHandleSize / 2), kHandleSize, kHandleSize);
}

// ---------------------------------------------------------------------------
// TGRectRange

TGRectRange::TGRectRange(TExPaintBox* paintBox) : TGObject(paintBox) {
    for (auto& handle : FHandles)
        handle = new TGHandle(paintBox);
    for (int i = 0; i < 4; ++i) {
        TGHandle* handle = FHandles[i];
        const QPoint p = HandlePosition(i, GetBoundsRect());
        handle->SetLeft(p.x());
        handle->SetTop(p.y());
        handle->SetCursor(HandleCursor(i));
        handle->SetCorner(i);
        handle->OnBoundsChanging = [this](TGObject* sender, TRect& rect) {
            HandleBoundsChanging(sender, rect);
        };
    }
    SetCursor(crSizeAll);
}

TGRectRange::~TGRectRange() {
    for (auto& handle : FHandles) {
        delete handle;
        handle = nullptr;
    }
}

void TGRectRange::Changed() {
    TGObject::Changed();
    // The handles follow the frame here; their moves are no resize.
    const QScopedValueRollback<bool> following(FTrackHandles, false);
    for (int i = 0; i < 4; ++i) {
        // Read per handle: a handle's move cannot change the frame now, but
        // OnChange above may have.
        const QPoint p = HandlePosition(i, GetBoundsRect());
        FHandles[i]->SetLeft(p.x());
        FHandles[i]->SetTop(p.y());
    }
}

void TGRectRange::SetArea(const TRect& area) {
    TGObject::SetArea(area);
    for (TGHandle* handle : FHandles)
        handle->SetArea(HandleAreaFor(area));
}

void TGRectRange::VisibleChanging() {
    const bool coming = !Visible();
    for (TGHandle* handle : FHandles)
        handle->SetVisible(coming);
    TGObject::VisibleChanging();
}

void TGRectRange::Paint() {
    if (QPainter* canvas = PaintBox()->Canvas()) {
        const std::vector<QPoint> points = FocusRectPoints(PaintBox()->WidgetRectOf(this));
        if (!points.empty()) {
            // Inverting keeps the outline visible on any picture, and a second
            // pass would restore the pixels. The mode is the outline's own:
            // OnPaint gets the canvas as it was.
            canvas->save();
            canvas->setRenderHint(QPainter::Antialiasing, false);
            canvas->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            canvas->setPen(QPen(Qt::white, 0));
            canvas->drawPoints(points.data(), static_cast<int>(points.size()));
            canvas->restore();
        }
    }
    TGObject::Paint();
}

void TGRectRange::SetResizable(bool value) {
    if (value == FResizable)
        return;
    for (int i = 0; i < 4; ++i) {
        FHandles[i]->SetCursor(value ? HandleCursor(i) : crNo);
        FHandles[i]->SetFixed(!value);
    }
    FResizable = value;
}

void TGRectRange::SetAspect(bool keepAspect, int aspectX, int aspectY) {
    FKeepAspect = keepAspect;
    FAspectX = aspectX;
    FAspectY = aspectY;
}

void TGRectRange::HandleBoundsChanging(TGObject* Sender, TRect& rect) {
    if (!FTrackHandles)
        return;
    const auto it = std::find(FHandles.begin(), FHandles.end(), Sender);
    if (it == FHandles.end())
        return;
    TCornerResizeInput in;
    in.Corner = static_cast<int>(it - FHandles.begin());
    in.Proposal = QPoint(rect.Left, rect.Top);
    for (int i = 0; i < 4; ++i)
        in.Handles[i] = QPoint(FHandles[i]->Left(), FHandles[i]->Top());
    in.Frame = GetBoundsRect();
    in.FrameArea = Area();
    in.HandleAreaTop = Sender->Area().Top;
    in.HandleAreaBottom = Sender->Area().Bottom;
    in.Aspect = {FKeepAspect, FAspectX, FAspectY};
    const TCornerResizeResult result = CornerResize(in);
    rect.Left = result.Proposal.x();
    rect.Top = result.Proposal.y();
    SetBounds(result.Frame.Left, result.Frame.Top, result.Frame.Width(), result.Frame.Height());
}

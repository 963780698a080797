#include "TaviImgLib.h"

#include "ErrorGuard.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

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

TRect ClampIntoArea(const TRect& r, const TRect& area) {
    return ClampIntoArea(TRect64::From(r), area);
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

} // namespace

TCornerResizeResult CornerResize(const TCornerResizeInput& in) {
    const auto& h = in.Handles;
    long long rl = in.Proposal.x();
    long long rt = in.Proposal.y();
    // With the aspect lock the handle's top follows the height the width
    // gives; a height that leaves the handle's area puts the handle back on
    // the frame's current corner.
    auto lockAspect = [&](long long width) {
        if (!in.Aspect.Keep)
            return;
        const std::optional<int> f = LockedHeight(in.Aspect, width);
        const bool top = in.Corner < 2;
        const long long h1 = h[1].y();
        const long long h3 = h[3].y();
        if (f && (top ? h3 - *f + 1 >= in.HandleAreaTop : h1 + *f + 4 <= in.HandleAreaBottom)) {
            rt = top ? h3 - *f + 1 : h1 + *f - 1;
        } else {
            const QPoint back = HandlePosition(in.Corner, in.Frame);
            rl = back.x();
            rt = back.y();
        }
    };
    TRect frame;
    switch (in.Corner) {
    case 0:
        if (rl > h[3].x() + 1)
            rl = h[3].x();
        if (rt > h[3].y() + 1)
            rt = h[3].y();
        lockAspect(h[3].x() - rl + 1);
        frame = ApplyCorner(in, rl + 2, rt + 2, h[3].x() - rl + 1, h[3].y() - rt + 1);
        break;
    case 1:
        if (rl < h[0].x() - 1)
            rl = h[0].x();
        if (rt > h[2].y() + 1)
            rt = h[2].y();
        lockAspect(rl - h[0].x() + 1);
        frame = ApplyCorner(in, h[0].x() + 2, rt + 2, rl - h[0].x() + 1, h[2].y() - rt + 1);
        break;
    case 2:
        if (rl > h[1].x() + 1)
            rl = h[1].x();
        if (rt < h[1].y() - 1)
            rt = h[1].y();
        lockAspect(h[1].x() - rl + 1);
        frame = ApplyCorner(in, rl + 2, h[1].y() + 2, h[1].x() - rl + 1, rt - h[1].y() + 1);
        break;
    case 3:
        if (rl < h[0].x() - 1)
            rl = h[0].x();
        if (rt < h[0].y() - 1)
            rt = h[0].y();
        lockAspect(rl - h[0].x() + 1);
        frame = ApplyCorner(in, h[0].x() + 2, h[0].y() + 2, rl - h[0].x() + 1, rt - h[0].y() + 1);
        break;
    default:
        return {in.Proposal, in.Frame};
    }
    // rl and rt only ever take values of handles, the proposal or the handle
    // area's range, all of which are ints.
    return {QPoint(static_cast<int>(rl), static_cast<int>(rt)), frame};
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
// TExPaintBox

TExPaintBox::TExPaintBox(QWidget* parent) : QWidget(parent) {
    resize(105, 105);
    // Moves without a button held must arrive too: they set the hover cursor.
    setMouseTracking(true);
}

TExPaintBox::~TExPaintBox() {
    FBitmap = QImage();
    // Each destruction unregisters itself; a frame takes its handles along.
    while (!FObjects.empty())
        delete FObjects.front();
}

void TExPaintBox::SetBitmap(const QImage& bitmap) {
    FBitmap = bitmap;
    Invalidate();
}

void TExPaintBox::InvalidateRect(const TRect& r) {
    if (!r.IsEmpty())
        update(r.ToQRect());
}

void TExPaintBox::Invalidate() {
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
    for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it)
        if ((*it)->GetBoundsRect().Contains(x, y) && (*it)->Visible())
            return *it;
    return nullptr;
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

void TExPaintBox::MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y) {
    if (TGObject* target = ObjectAt(x, y))
        target->MouseDown(button, shift, Relative(x, target->Left()), Relative(y, target->Top()));
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
}

void TExPaintBox::MouseMove(TShiftState shift, int x, int y) {
    if (TGObject* target = TargetAt(x, y)) {
        target->MouseMove(shift, Relative(x, target->Left()), Relative(y, target->Top()));
        // A handler may have freed the target; its cursor is then gone too.
        if (IsRegistered(target))
            ChangeCursor(target->Cursor());
    } else if (FCursor != crDefault) {
        ChangeCursor(crDefault);
    }
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y);
}

void TExPaintBox::MouseUp(Qt::MouseButton button, TShiftState shift, int x, int y) {
    if (TGObject* target = TargetAt(x, y))
        target->MouseUp(button, shift, Relative(x, target->Left()), Relative(y, target->Top()));
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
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
        if (IsRegistered(object) && object->Dragging())
            object->MouseUp(Qt::LeftButton, shift, Relative(x, object->Left()),
                            Relative(y, object->Top()));
    if (OnMouseUp)
        OnMouseUp(this, Qt::LeftButton, shift, x, y);
}

void TExPaintBox::Paint() {
    QPainter& canvas = *FCanvas;
    if (!FBitmap.isNull())
        canvas.drawImage(0, 0, FBitmap);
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

void TExPaintBox::paintEvent(QPaintEvent*) {
    Guard([this] {
        QPainter painter(this);
        FCanvas = &painter;
        struct Reset {
            QPainter*& canvas;
            ~Reset() { canvas = nullptr; }
        } reset{FCanvas};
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

void TGObject::MouseDown(Qt::MouseButton button, TShiftState shift, int x, int y) {
    if (button == Qt::LeftButton && !FFixed) {
        FDragging = true;
        FDragOrigin = QPoint(x, y);
    }
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
}

void TGObject::MouseMove(TShiftState shift, int x, int y) {
    // x and y come from far off when the object is larger than its area.
    if (FDragging)
        SetBounds(SaturatedInt(qint64(FLeft) + x - FDragOrigin.x()),
                  SaturatedInt(qint64(FTop) + y - FDragOrigin.y()), FWidth, FHeight);
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y);
}

void TGObject::MouseUp(Qt::MouseButton button, TShiftState shift, int x, int y) {
    if (FDragging && button == Qt::LeftButton)
        FDragging = false;
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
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
    FPaintBox->InvalidateRect(r);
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
        canvas->fillRect(GetBoundsRect().ToQRect(), Qt::black);
    }
    TGObject::Paint();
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
    FTrackHandles = false;
    for (int i = 0; i < 4; ++i) {
        // Read per handle: a handle's move cannot change the frame now, but
        // OnChange above may have.
        const QPoint p = HandlePosition(i, GetBoundsRect());
        FHandles[i]->SetLeft(p.x());
        FHandles[i]->SetTop(p.y());
    }
    FTrackHandles = true;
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
        const std::vector<QPoint> points = FocusRectPoints(GetBoundsRect());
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

void TGRectRange::HandleBoundsChanging(TGObject* sender, TRect& rect) {
    if (!FTrackHandles)
        return;
    const auto it = std::find(FHandles.begin(), FHandles.end(), sender);
    if (it == FHandles.end())
        return;
    TCornerResizeInput in;
    in.Corner = static_cast<int>(it - FHandles.begin());
    in.Proposal = QPoint(rect.Left, rect.Top);
    for (int i = 0; i < 4; ++i)
        in.Handles[i] = QPoint(FHandles[i]->Left(), FHandles[i]->Top());
    in.Frame = GetBoundsRect();
    in.FrameArea = Area();
    in.HandleAreaTop = sender->Area().Top;
    in.HandleAreaBottom = sender->Area().Bottom;
    in.Aspect = {FKeepAspect, FAspectX, FAspectY};
    const TCornerResizeResult result = CornerResize(in);
    rect.Left = result.Proposal.x();
    rect.Top = result.Proposal.y();
    SetBounds(result.Frame.Left, result.Frame.Top, result.Frame.Width(), result.Frame.Height());
}

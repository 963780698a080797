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
#include <utility>
#include <vector>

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

TCursor HandleCursor(int index) {
    return (index == 0 || index == 3) ? crSizeNWSE : crSizeNESW;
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

void TExPaintBox::SetScale(const TViewScale& scale) {
    const TViewScale clamped =
        std::clamp(scale, TViewScale::Power(kMinZoomStep), TViewScale::Power(kMaxZoomStep));
    if (clamped == FScale)
        return;
    FScale = clamped;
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
        if (!FScale.Reduces() || !(*it)->Fixed())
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

// `base` halved `level` times (0: base itself), from the halvings kept in
// `levels` (index 0 for level 1), which grow to it on first use.
[[nodiscard]] const QImage& HalvedLevel(const QImage& base, std::vector<QImage>& levels,
                                        int level) {
    while (static_cast<int>(levels.size()) < level)
        levels.push_back(HalvedImage(levels.empty() ? LevelBase(base) : levels.back()));
    return level == 0 ? base : levels[static_cast<std::size_t>(level) - 1];
}

// The picture pixels an overlay covers.
[[nodiscard]] TRect OverlayRect(const TPictureOverlay& overlay) {
    return {overlay.At.x(), overlay.At.y(), overlay.At.x() + overlay.Image.width(),
            overlay.At.y() + overlay.Image.height()};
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
    return HalvedLevel(FBitmap, FLevels, level);
}

namespace {

[[nodiscard]] TRect FromQRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The widget pixels of target, each showing the picture pixel under it by
// ToPicture, the one its hit test finds: enlarging by a factor that is no
// whole number makes blocks of two sizes, which only a mapping of every
// column and row of its own draws alike in every exposed part.
// `origin` is where the bitmap's top-left pixel lies in picture coordinates.
[[nodiscard]] QImage SampledNearest(const QImage& bitmap, const TViewScale& scale,
                                    const QRect& target, QPoint origin = {}) {
    const QRect part =
        scale.ToPicture(FromQRect(target)).ToQRect().translated(-origin) & bitmap.rect();
    if (part.isEmpty())
        return {};
    const QImage source = LevelBase(bitmap.copy(part));
    auto sourceIndex = [&scale](int widget, int start, int length) {
        const int p = scale.ToPicture(QPoint(widget, 0)).x();
        return std::clamp(p - start, 0, length - 1);
    };
    std::vector<int> columns(static_cast<std::size_t>(target.width()));
    for (int x = 0; x < target.width(); ++x)
        columns[static_cast<std::size_t>(x)] =
            sourceIndex(target.left() + x, origin.x() + part.left(), source.width());
    QImage out(target.size(), source.format());
    if (out.isNull())
        return {};
    for (int y = 0; y < target.height(); ++y) {
        const int sy = sourceIndex(target.top() + y, origin.y() + part.top(), source.height());
        const auto* in = reinterpret_cast<const quint32*>(source.constScanLine(sy));
        auto* row = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < target.width(); ++x)
            row[x] = in[columns[static_cast<std::size_t>(x)]];
    }
    return out;
}

} // namespace

void TExPaintBox::PaintBitmap(QPainter& canvas, const QRect& exposed) {
    DropStaleLevels();
    if (FBitmap.isNull())
        return;
    if (FScale == TViewScale()) {
        // Only the exposed part: a picture of 100 megapixels is not walked
        // through on every drag step.
        const QRect r = exposed & FBitmap.rect();
        if (!r.isEmpty())
            canvas.drawImage(r.topLeft(), FBitmap, r);
        return;
    }
    if (!FScale.Reduces() && FScale.Denominator() == 1) {
        // Sharp pixels: each picture pixel becomes a block, sampled nearest.
        const QRect part = FScale.ToPicture(FromQRect(exposed)).ToQRect() & FBitmap.rect();
        if (part.isEmpty())
            return;
        const TRect target = FScale.ToWidget(FromQRect(part));
        canvas.save();
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);
        canvas.drawImage(target.ToQRect(), LevelBase(FBitmap.copy(part)));
        canvas.restore();
        return;
    }
    if (!FScale.Reduces()) {
        const QRect target = exposed & QRect(QPoint(0, 0), ContentSize());
        if (!target.isEmpty())
            canvas.drawImage(target.topLeft(), SampledNearest(FBitmap, FScale, target));
        return;
    }
    // Smooth: the picture reduced by 2 x 2 averaging, level by level, kept
    // until the bitmap changes; the level at least as large as the device
    // shows it (a widget pixel covers several device pixels above a device
    // pixel ratio of 1, and the picture is drawn at the device's resolution),
    // drawn as it is where a level pixel is a widget pixel.
    const double dpr = std::abs(canvas.deviceTransform().m11());
    const int levelIndex = HalvingLevelOnDevice(FScale, dpr);
    const TViewScale rest = FScale.TimesPower(levelIndex);
    const QImage& level = levelIndex == 0 ? FBitmap : ReducedLevel(levelIndex);
    if (rest == TViewScale()) {
        const QRect r = exposed & level.rect();
        if (!r.isEmpty())
            canvas.drawImage(r.topLeft(), level, r);
        return;
    }
    // Otherwise the level shrinks by less than half on the device, which
    // smooth (bilinear) scaling does without passing over pixels. All of it
    // is drawn under the paint's clip, so that every exposed part samples
    // alike; the painter works only on the clip.
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.scale(rest.Factor(), rest.Factor());
    canvas.drawImage(QPointF(0, 0), level);
    canvas.restore();
}

void TExPaintBox::SetOverlays(std::vector<TPictureOverlay> overlays) {
    InvalidateOverlays();
    FOverlays = std::move(overlays);
    FOverlayLevels.assign(FOverlays.size(), {});
    InvalidateOverlays();
}

void TExPaintBox::InvalidateOverlays() {
    for (const TPictureOverlay& overlay : FOverlays)
        InvalidateRect(FScale.ToWidget(OverlayRect(overlay)));
}

void TExPaintBox::PaintOverlay(QPainter& canvas, const QRect& exposed, std::size_t index) {
    const TPictureOverlay& overlay = FOverlays[index];
    if (overlay.Image.isNull())
        return;
    const QRect target = FScale.ToWidget(OverlayRect(overlay)).ToQRect() & exposed;
    if (target.isEmpty())
        return;
    if (FScale == TViewScale()) {
        canvas.drawImage(target.topLeft(), overlay.Image, target.translated(-overlay.At));
        return;
    }
    if (!FScale.Reduces()) {
        // Each widget pixel shows the pixel its hit test finds, as the
        // bitmap's enlarged pixels do.
        canvas.drawImage(target.topLeft(),
                         SampledNearest(overlay.Image, FScale, target, overlay.At));
        return;
    }
    // Reduced as the bitmap is: halved levels of its own, then smooth
    // scaling by less than half, kept inside its place on screen.
    const double dpr = std::abs(canvas.deviceTransform().m11());
    const int levelIndex = HalvingLevelOnDevice(FScale, dpr);
    const QImage& level = HalvedLevel(overlay.Image, FOverlayLevels[index], levelIndex);
    const double unit = std::ldexp(1.0, -levelIndex);
    const TViewScale rest = FScale.TimesPower(levelIndex);
    canvas.save();
    canvas.setClipRect(target, Qt::IntersectClip);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.scale(rest.Factor(), rest.Factor());
    canvas.drawImage(QPointF(overlay.At.x() * unit, overlay.At.y() * unit), level);
    canvas.restore();
}

void TExPaintBox::Paint() {
    QPainter& canvas = *FCanvas;
    PaintBitmap(canvas, FExposed);
    for (std::size_t i = 0; i < FOverlays.size(); ++i)
        PaintOverlay(canvas, FExposed, i);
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
    return HandleRectOnScreen(PaintBox()->Scale(), bounds, FCorner);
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
        const TRect onScreen = PaintBox()->WidgetRectOf(this);
        const std::vector<QPoint> points = FocusRectPoints(onScreen);
        if (PaintBox()->Scale() != TViewScale()) {
            // Zoomed, a frame is hard to find again on a busy or grey
            // picture: a dashed black and white line runs inside the outline.
            // At 1:1 the outline stays the inverted dots alone.
            const TContrastLine line = ContrastLinePoints(onScreen);
            canvas->save();
            canvas->setRenderHint(QPainter::Antialiasing, false);
            canvas->setCompositionMode(QPainter::CompositionMode_SourceOver);
            canvas->setPen(QPen(Qt::black, 0));
            canvas->drawPoints(line.Dark.data(), static_cast<int>(line.Dark.size()));
            canvas->setPen(QPen(Qt::white, 0));
            canvas->drawPoints(line.Light.data(), static_cast<int>(line.Light.size()));
            canvas->restore();
        }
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

TRect FrameRectOnScreen(const TGRectRange& frame) {
    const TExPaintBox* paint = frame.PaintBox();
    QRect r = paint->WidgetRectOf(&frame).ToQRect();
    for (int i = 0; i < 4; ++i) {
        const TGHandle* handle = frame.Handle(i);
        if (handle->Visible())
            r |= paint->WidgetRectOf(handle).ToQRect();
    }
    return FromQRect(r & paint->rect());
}

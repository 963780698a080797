#include "TaviGeometry.h"

#include <cmath>
#include <limits>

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

TRect HandleRectOnScreen(const TViewScale& scale, const TRect& bounds, int corner) {
    if (scale == TViewScale())
        return bounds;
    // The centre pixel's block on screen; a right (bottom) corner takes its
    // last column (row), where the frame's outline runs.
    const int cx = SaturatedInt(qint64(bounds.Left) + kHandleSize / 2);
    const int cy = SaturatedInt(qint64(bounds.Top) + kHandleSize / 2);
    const TRect block =
        scale.ToWidget(TRect{cx, cy, SaturatedInt(qint64(cx) + 1), SaturatedInt(qint64(cy) + 1)});
    const bool right = corner == 1 || corner == 3;
    const bool bottom = corner == 2 || corner == 3;
    const int x = right ? SaturatedInt(qint64(block.Right) - 1) : block.Left;
    const int y = bottom ? SaturatedInt(qint64(block.Bottom) - 1) : block.Top;
    return TRect::FromBounds(SaturatedInt(qint64(x) - kHandleSize / 2),
                             SaturatedInt(qint64(y) - kHandleSize / 2), kHandleSize, kHandleSize);
}

TRect HandleAreaFor(const TRect& frameArea) {
    return frameArea.Inflated(2);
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

namespace {

// Every pixel of r's one-pixel border once, in no particular order: top and
// bottom rows whole, the columns between them.
template <class F> void ForEachBorderPixel(const TRect& r, F&& f) {
    if (r.IsEmpty())
        return;
    for (int x = r.Left; x < r.Right; ++x)
        f(x, r.Top);
    if (r.Height() > 1)
        for (int x = r.Left; x < r.Right; ++x)
            f(x, r.Bottom - 1);
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        f(r.Left, y);
        if (r.Width() > 1)
            f(r.Right - 1, y);
    }
}

} // namespace

std::vector<QPoint> FocusRectPoints(const TRect& r) {
    std::vector<QPoint> points;
    // No pixel is listed, and so inverted, twice.
    ForEachBorderPixel(r, [&points](int x, int y) {
        if (((x + y) & 1) == 0)
            points.emplace_back(x, y);
    });
    return points;
}

TContrastLine ContrastLinePoints(const TRect& outline) {
    TContrastLine line;
    const TRect inner{outline.Left + 1, outline.Top + 1, outline.Right - 1, outline.Bottom - 1};
    if (inner.Width() <= 0 || inner.Height() <= 0)
        return line;
    ForEachBorderPixel(inner, [&line](int x, int y) {
        // Dashes of kContrastDash pixels along either direction.
        const int dash = int((qint64(x) + y) / kContrastDash % 2 + 2) % 2;
        (dash == 0 ? line.Dark : line.Light).emplace_back(x, y);
    });
    return line;
}

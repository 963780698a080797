#pragma once

// The geometry the graphic objects need, as free functions so that it can be
// checked from tables: clamping into an area, where the corner handles go,
// the corner resize step and the dotted outline's pixels.

#include "TRect.h"
#include "TViewScale.h"

#include <QPoint>

#include <array>
#include <optional>
#include <vector>

// The extremes of a practically unbounded movement area.
inline constexpr int kUnboundedAreaMin = -1073741824; // -2^30
inline constexpr int kUnboundedAreaMax = 1073741823;  // 2^30 - 1

// Moves proposal into area without changing its size: top, then bottom, then left,
// then right. A rectangle taller (wider) than the area ends on its bottom
// (right) edge. Worked out in 64 bits; a result that int coordinates cannot
// hold (only for areas at the very ends of int) becomes the nearest one of
// the same size that they can (TRect64::ToIntRect).
[[nodiscard]] TRect ClampIntoArea(const TRect64& proposal, const TRect& area);
[[nodiscard]] TRect ClampIntoArea(const TRect& proposal, const TRect& area);

// Side length of a corner handle, and its top-left position for corner index
// 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right of a frame's bounds.
// The handle's centre pixel is the frame's corner pixel.
inline constexpr int kHandleSize = 5;
[[nodiscard]] QPoint HandlePosition(int index, const TRect& frame);
// A corner handle's rectangle on screen for its bounds (kHandleSize square
// picture pixels) and corner index: 1:1 the bounds themselves; zoomed, a
// kHandleSize square of widget pixels centred on the widget pixel of its
// corner, the outer one of its centre pixel's block on the side the corner
// index names, where the frame's outline runs.
[[nodiscard]] TRect HandleRectOnScreen(const TViewScale& scale, const TRect& bounds, int corner);
// A handle's movement area for a frame's movement area.
[[nodiscard]] TRect HandleAreaFor(const TRect& frameArea);

// The height a locked aspect gives a width: Trunc(aspectY / aspectX * width)
// in extended precision (quotient first). Empty when aspectX is 0 or the
// result does not fit an int.
[[nodiscard]] std::optional<int> AspectHeight(int width, int aspectX, int aspectY);

struct TAspectLock {
    bool Keep = false;
    int X = 1;
    int Y = 1;
};

// The state a corner resize step reads.
struct TCornerResizeInput {
    int Corner = 0;                  // index of the dragged handle
    QPoint Proposal;                 // the dragged handle's clamped proposal (left, top)
    std::array<QPoint, 4> Handles{}; // current positions of handles 0..3
    TRect Frame;                     // the frame's current bounds
    TRect FrameArea;                 // the frame's movement area
    int HandleAreaTop = 0;           // top and bottom of the dragged handle's area
    int HandleAreaBottom = 0;
    TAspectLock Aspect;
};

struct TCornerResizeResult {
    QPoint Proposal; // the dragged handle's adjusted proposal (left, top)
    TRect Frame;     // the bounds to pass to the frame's SetBounds (left, top, width, height)
};

// One drag step of a corner handle: the corner diagonally opposite stays, the
// dragged corner follows the handle; with the aspect lock the height follows
// the width, and a resize that would leave the area keeps the frame's bounds.
[[nodiscard]] TCornerResizeResult CornerResize(const TCornerResizeInput& in);

// The pixels of a dotted focus outline of r, each listed once: the outline
// pixels whose x + y is even. Empty for an empty rectangle.
[[nodiscard]] std::vector<QPoint> FocusRectPoints(const TRect& r);

// The line drawn just inside a zoomed frame's dotted outline, so that the
// frame shows on every background, also where inverting changes little (a
// mid grey): the border one pixel inside outline, in dashes of
// kContrastDash pixels, dark and light by turns. Empty when nothing lies
// inside the outline.
inline constexpr int kContrastDash = 4;
struct TContrastLine {
    std::vector<QPoint> Dark;
    std::vector<QPoint> Light;
};
[[nodiscard]] TContrastLine ContrastLinePoints(const TRect& outline);

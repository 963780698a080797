#pragma once

#include <QRect>

// Half-open rectangle: Left and Top are inside, Right and Bottom outside.
// QRect's right()/bottom() are inclusive, so conversion happens only at the
// edges where Qt is called.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    [[nodiscard]] constexpr int Width() const { return Right - Left; }
    [[nodiscard]] constexpr int Height() const { return Bottom - Top; }
    [[nodiscard]] constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    [[nodiscard]] constexpr bool Contains(int x, int y) const {
        return x >= Left && x < Right && y >= Top && y < Bottom;
    }
    [[nodiscard]] constexpr TRect Inflated(int d) const {
        return {Left - d, Top - d, Right + d, Bottom + d};
    }
    [[nodiscard]] constexpr TRect Offset(int dx, int dy) const {
        return {Left + dx, Top + dy, Right + dx, Bottom + dy};
    }
    [[nodiscard]] QRect ToQRect() const { return QRect(Left, Top, Width(), Height()); }
    [[nodiscard]] static TRect FromQRect(const QRect& r) {
        return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
    [[nodiscard]] static constexpr TRect FromBounds(int left, int top, int width, int height) {
        return {left, top, left + width, top + height};
    }

    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

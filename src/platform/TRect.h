#pragma once

#include <QPoint>
#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <limits>

// v itself when an int holds it, else the nearer end of int's range.
[[nodiscard]] constexpr int SaturatedInt(qint64 v) {
    return static_cast<int>(
        std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Half-open rectangle: Left and Top are inside, Right and Bottom outside.
// QRect's right()/bottom() are inclusive, so conversion happens only at the
// edges where Qt is called.
//
// Coordinates take any int. What is derived from them (a size, a moved or
// grown rectangle) is worked out in 64 bits and saturated to int, so no
// rectangle the settings or a caller can produce overflows.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    [[nodiscard]] constexpr int Width() const { return SaturatedInt(qint64(Right) - Left); }
    [[nodiscard]] constexpr int Height() const { return SaturatedInt(qint64(Bottom) - Top); }
    [[nodiscard]] constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    [[nodiscard]] constexpr bool Contains(int x, int y) const {
        return x >= Left && x < Right && y >= Top && y < Bottom;
    }
    [[nodiscard]] constexpr TRect Inflated(int d) const {
        return {SaturatedInt(qint64(Left) - d), SaturatedInt(qint64(Top) - d),
                SaturatedInt(qint64(Right) + d), SaturatedInt(qint64(Bottom) + d)};
    }
    [[nodiscard]] constexpr TRect Offset(int dx, int dy) const {
        return {SaturatedInt(qint64(Left) + dx), SaturatedInt(qint64(Top) + dy),
                SaturatedInt(qint64(Right) + dx), SaturatedInt(qint64(Bottom) + dy)};
    }
    [[nodiscard]] QRect ToQRect() const {
        return QRect(QPoint(Left, Top),
                     QPoint(SaturatedInt(qint64(Right) - 1), SaturatedInt(qint64(Bottom) - 1)));
    }
    // Right and Bottom saturate where left + width lies beyond int; see
    // TRect64 for the exact rectangle.
    [[nodiscard]] static constexpr TRect FromBounds(int left, int top, int width, int height) {
        return {left, top, SaturatedInt(qint64(left) + width), SaturatedInt(qint64(top) + height)};
    }

    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

// The same rectangle in 64 bits: a left edge plus a width, as a proposal is
// made, can reach past int before it is moved into an area.
struct TRect64 {
    qint64 Left = 0;
    qint64 Top = 0;
    qint64 Right = 0;
    qint64 Bottom = 0;

    [[nodiscard]] static constexpr TRect64 FromBounds(int left, int top, int width, int height) {
        return {left, top, qint64(left) + width, qint64(top) + height};
    }
    [[nodiscard]] static constexpr TRect64 From(const TRect& r) {
        return {r.Left, r.Top, r.Right, r.Bottom};
    }
    // The rectangle of the same width and height (each saturated to int)
    // nearest to this one that int coordinates can hold: this one itself
    // when they can.
    [[nodiscard]] constexpr TRect ToIntRect() const {
        auto axis = [](qint64 lo, qint64 hi, int& outLo, int& outHi) {
            const qint64 size = SaturatedInt(hi - lo);
            const qint64 min = std::max<qint64>(std::numeric_limits<int>::min(),
                                                qint64(std::numeric_limits<int>::min()) - size);
            const qint64 max = std::min<qint64>(std::numeric_limits<int>::max(),
                                                qint64(std::numeric_limits<int>::max()) - size);
            const qint64 start = std::clamp(lo, min, max);
            outLo = static_cast<int>(start);
            outHi = static_cast<int>(start + size);
        };
        TRect r;
        axis(Left, Right, r.Left, r.Right);
        axis(Top, Bottom, r.Top, r.Bottom);
        return r;
    }

    friend constexpr bool operator==(const TRect64&, const TRect64&) = default;
};

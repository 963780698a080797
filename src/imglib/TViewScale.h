#pragma once

// The view's scale: the one mapping between paint-box (widget) pixels and
// picture pixels, the zoom steps, and the reduced pictures a zoomed-out view
// draws from.

#include "TRect.h"

#include <QImage>
#include <QPoint>
#include <QSize>

#include <compare>
#include <optional>
#include <vector>

// Zoom steps: the scale 2^step.
inline constexpr int kMinZoomStep = -6; // 1/64 (a 65500-pixel panorama still fits a window)
inline constexpr int kMaxZoomStep = 3;  // 8x

// A scale Numerator / Denominator, kept in lowest terms so that equal scales
// compare equal. Any positive ratio of ints can be held; the mappings are
// exact integer arithmetic (products of two ints fit 64 bits) saturated to
// int, so a power of two maps exactly as shifting by its step would. The
// default is 1:1, at which every mapping is the identity.
class TViewScale {
public:
    constexpr TViewScale() = default;
    // numerator / denominator; both must be positive (std::invalid_argument).
    [[nodiscard]] static TViewScale Ratio(int numerator, int denominator);
    // 2^step, step taken within [-30, 30] so that both terms stay ints.
    [[nodiscard]] static TViewScale Power(int step);

    [[nodiscard]] int Numerator() const { return FNum; }
    [[nodiscard]] int Denominator() const { return FDen; }
    [[nodiscard]] double Factor() const;
    // Below 1:1: a widget pixel shows more than one picture pixel.
    [[nodiscard]] bool Reduces() const { return FNum < FDen; }
    // The largest step whose power of two is at most this scale: the step
    // itself for a power of two.
    [[nodiscard]] int FloorLog2() const;
    // The halved picture a reduced view draws from: the most halvings
    // whose picture is still at least as large as the view shows it (the
    // step's own for a power of two), 0 when not reduced.
    [[nodiscard]] int HalvingLevel() const;
    // This scale times 2^step (step within [-30, 30]).
    [[nodiscard]] TViewScale TimesPower(int step) const;

    // The picture pixel under a widget pixel: floor(widget / scale),
    // negatives too.
    [[nodiscard]] QPoint ToPicture(QPoint widget) const;
    // The widget pixels showing any part of those picture pixels: left and
    // top floor, right and bottom ceil. An empty rectangle stays empty
    // (every edge goes where a left edge would).
    [[nodiscard]] TRect ToWidget(const TRect& picture) const;
    // The picture pixels that those widget pixels show (for painting), by
    // the same rounding the other way.
    [[nodiscard]] TRect ToPicture(const TRect& widget) const;
    // The paint box's size for a picture (ceil; 1 x 1 at least for a
    // non-empty picture).
    [[nodiscard]] QSize ToWidget(QSize pictureSize) const;

    friend bool operator==(const TViewScale&, const TViewScale&) = default;
    friend std::strong_ordering operator<=>(const TViewScale& a, const TViewScale& b);

private:
    constexpr TViewScale(int numerator, int denominator) : FNum(numerator), FDen(denominator) {}

    int FNum = 1;
    int FDen = 1;
};

// The largest scale, at most 1:1 and at least the smallest zoom step's,
// at which the whole picture fits into a view of viewSize: the picture then
// touches two opposite edges of the view (or shows at 1:1 when smaller).
[[nodiscard]] TViewScale FitScale(QSize pictureSize, QSize viewSize);

// The stops the zoom keys and the wheel step through, ascending: each power
// of two from the smallest to the largest zoom step and one stop between
// each two: below 1:1 the larger divided by 1.5, above it the smaller times
// 1.5, so that reducing reads as enlarging does (... 1/4, 1/3, 1/2, 2/3, 1,
// 3/2, 2, 3, 4, 6, 8).
[[nodiscard]] const std::vector<TViewScale>& ZoomLadder();
// The next stop from scale: the nearest ladder stop (or extraStop, a stop of
// its own, such as the fit) above it for direction > 0, below it for
// direction < 0; scale itself when there is none that way.
[[nodiscard]] TViewScale NextZoomStop(const TViewScale& scale, int direction,
                                      std::optional<TViewScale> extraStop = std::nullopt);

// The halvings a reduced view draws from when a widget pixel covers
// devicePixelRatio device pixels: the most halvings whose picture is still
// at least as large as the device shows it; HalvingLevel() at ratio 1.
[[nodiscard]] int HalvingLevelOnDevice(const TViewScale& scale, double devicePixelRatio);

// The picture reduced to half its size, rounded up, each pixel the rounded
// mean of the (up to) 2 x 2 pixels it covers. 32-bit formats only.
[[nodiscard]] QImage HalvedImage(const QImage& image);

#include "TViewScale.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace {

// The step range whose powers of two both terms can hold.
constexpr int kPowerLimit = 30;

// Floor and ceiling of v / d for d > 0, negatives too.
[[nodiscard]] qint64 FloorDiv(qint64 v, qint64 d) {
    const qint64 q = v / d;
    return (v % d != 0 && v < 0) ? q - 1 : q;
}
[[nodiscard]] qint64 CeilDiv(qint64 v, qint64 d) {
    const qint64 q = v / d;
    return (v % d != 0 && v > 0) ? q + 1 : q;
}

// One coordinate through the ratio num / den. Coordinates and both terms are
// ints, so the product fits 64 bits.
[[nodiscard]] int FloorMapped(int v, int num, int den) {
    return SaturatedInt(FloorDiv(qint64(v) * num, den));
}
[[nodiscard]] int CeilMapped(int v, int num, int den) {
    return SaturatedInt(CeilDiv(qint64(v) * num, den));
}

// A rectangle through the ratio num / den: a non-empty one grows to whole
// target pixels, an empty one keeps every edge where a left edge would go.
// When den is 1 both roundings are exact, so enlarging by a whole factor
// moves every edge alike, empty or not.
[[nodiscard]] TRect MappedRect(const TRect& r, int num, int den) {
    const auto far = r.IsEmpty() ? FloorMapped : CeilMapped;
    return {FloorMapped(r.Left, num, den), FloorMapped(r.Top, num, den), far(r.Right, num, den),
            far(r.Bottom, num, den)};
}

} // namespace

TViewScale TViewScale::Ratio(int numerator, int denominator) {
    if (numerator <= 0 || denominator <= 0)
        throw std::invalid_argument("a view scale needs a positive ratio");
    const int g = std::gcd(numerator, denominator);
    return {numerator / g, denominator / g};
}

TViewScale TViewScale::Power(int step) {
    step = std::clamp(step, -kPowerLimit, kPowerLimit);
    return step >= 0 ? TViewScale(1 << step, 1) : TViewScale(1, 1 << -step);
}

double TViewScale::Factor() const {
    return double(FNum) / double(FDen);
}

int TViewScale::FloorLog2() const {
    int step = 0;
    if (FNum >= FDen) {
        // The largest k with den * 2^k <= num.
        for (qint64 d = qint64(FDen) * 2; d <= FNum; d *= 2)
            ++step;
        return step;
    }
    // Below 1:1: the smallest k with num * 2^k >= den, as 2^-k is then at
    // most the scale and 2^(1-k) above it.
    for (qint64 n = FNum; n < FDen; n *= 2)
        ++step;
    return -step;
}

int TViewScale::HalvingLevel() const {
    if (!Reduces())
        return 0;
    // The largest k with num * 2^k <= den: 2^-k is still at least the scale.
    int level = 0;
    for (qint64 n = qint64(FNum) * 2; n <= FDen; n *= 2)
        ++level;
    return level;
}

TViewScale TViewScale::TimesPower(int step) const {
    step = std::clamp(step, -kPowerLimit, kPowerLimit);
    qint64 num = FNum;
    qint64 den = FDen;
    if (step >= 0)
        num <<= step;
    else
        den <<= -step;
    const qint64 g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (num > std::numeric_limits<int>::max() || den > std::numeric_limits<int>::max())
        throw std::out_of_range("a view scale beyond int's terms");
    return {int(num), int(den)};
}

QPoint TViewScale::ToPicture(QPoint widget) const {
    return {FloorMapped(widget.x(), FDen, FNum), FloorMapped(widget.y(), FDen, FNum)};
}

TRect TViewScale::ToWidget(const TRect& picture) const {
    return MappedRect(picture, FNum, FDen);
}

TRect TViewScale::ToPicture(const TRect& widget) const {
    return MappedRect(widget, FDen, FNum);
}

QSize TViewScale::ToWidget(QSize pictureSize) const {
    return {CeilMapped(std::max(0, pictureSize.width()), FNum, FDen),
            CeilMapped(std::max(0, pictureSize.height()), FNum, FDen)};
}

std::strong_ordering operator<=>(const TViewScale& a, const TViewScale& b) {
    // Both denominators are positive, so cross products order the ratios.
    return qint64(a.FNum) * b.FDen <=> qint64(b.FNum) * a.FDen;
}

TViewScale FitScale(QSize pictureSize, QSize viewSize) {
    const TViewScale smallest = TViewScale::Power(kMinZoomStep);
    const qint64 w = pictureSize.width();
    const qint64 h = pictureSize.height();
    const qint64 vw = viewSize.width();
    const qint64 vh = viewSize.height();
    if (w <= 0 || h <= 0)
        return {};
    if (vw <= 0 || vh <= 0)
        return smallest;
    if (w <= vw && h <= vh)
        return {};
    // The tighter axis gives the scale, vw / w or vh / h: its length then
    // maps to the view's exactly, the other one's to no more than its view.
    const TViewScale fit =
        vw * h <= vh * w ? TViewScale::Ratio(int(vw), int(w)) : TViewScale::Ratio(int(vh), int(h));
    return std::max(fit, smallest);
}

const std::vector<TViewScale>& ZoomLadder() {
    static const std::vector<TViewScale> ladder = [] {
        std::vector<TViewScale> stops;
        for (int step = kMinZoomStep; step <= kMaxZoomStep; ++step) {
            // Between 2^(step-1) and 2^step, 1.5 times the one, 1 / 1.5 of
            // the other: the ladder reads the same for reducing and enlarging.
            if (step > kMinZoomStep)
                stops.push_back(step <= 0 ? TViewScale::Ratio(2, 3 << -step)
                                          : TViewScale::Ratio(3 << (step - 1), 2));
            stops.push_back(TViewScale::Power(step));
        }
        return stops;
    }();
    return ladder;
}

TViewScale NextZoomStop(const TViewScale& scale, int direction,
                        std::optional<TViewScale> extraStop) {
    if (direction == 0)
        return scale;
    std::optional<TViewScale> best;
    const auto consider = [&](const TViewScale& stop) {
        const bool onTheWay = direction > 0 ? stop > scale : stop < scale;
        if (onTheWay && (!best || (direction > 0 ? stop < *best : stop > *best)))
            best = stop;
    };
    for (const TViewScale& stop : ZoomLadder())
        consider(stop);
    if (extraStop)
        consider(*extraStop);
    return best.value_or(scale);
}

int HalvingLevelOnDevice(const TViewScale& scale, double devicePixelRatio) {
    if (!(devicePixelRatio > 0) || devicePixelRatio == 1.0)
        return scale.HalvingLevel();
    // 2^-k at least the device's factor; a hair of tolerance so that a ratio
    // such as 1.5 times 2/3 counts as the whole 1 it is.
    const double device = scale.Factor() * devicePixelRatio;
    if (device >= 1.0 - 1e-9)
        return 0;
    return std::clamp(int(std::floor(-std::log2(device) + 1e-9)), 0, -kMinZoomStep);
}

// ---------------------------------------------------------------------------
// The reduced pictures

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

#include "LumaSsim.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace {

// The luma of every pixel, row by row.
std::vector<double> LumaOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<double> luma(static_cast<std::size_t>(rgb.width()) *
                             static_cast<std::size_t>(rgb.height()));
    std::size_t i = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            luma[i++] = Bt601Luma(qRed(row[x]), qGreen(row[x]), qBlue(row[x]));
    }
    return luma;
}

// The five sums a window needs: x, y, x², y², xy.
constexpr int kMoments = 5;

} // namespace

std::vector<double> SsimWindowWeights(int length) {
    const int taps = std::clamp(length, 1, kSsimWindow);
    std::vector<double> weights(static_cast<std::size_t>(taps));
    const double middle = (taps - 1) / 2.0;
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double d = i - middle;
        weights[static_cast<std::size_t>(i)] = std::exp(-d * d / (2 * kSsimSigma * kSsimSigma));
        sum += weights[static_cast<std::size_t>(i)];
    }
    for (double& w : weights)
        w /= sum;
    return weights;
}

std::optional<double> LumaSsim(const QImage& reference, const QImage& test,
                               const std::atomic<bool>* cancel) {
    if (reference.size() != test.size())
        throw std::invalid_argument("SSIM of pictures of different sizes");
    if (reference.isNull() || reference.width() < 1 || reference.height() < 1)
        throw std::invalid_argument("SSIM of an empty picture");
    const int width = reference.width();
    const int height = reference.height();
    const std::vector<double> a = LumaOf(reference);
    const std::vector<double> b = LumaOf(test);
    const std::vector<double> wx = SsimWindowWeights(width);
    const std::vector<double> wy = SsimWindowWeights(height);
    const int nx = static_cast<int>(wx.size());
    const int ny = static_cast<int>(wy.size());
    const int outWidth = width - nx + 1;
    const double c1 = (kSsimK1 * kSsimRange) * (kSsimK1 * kSsimRange);
    const double c2 = (kSsimK2 * kSsimRange) * (kSsimK2 * kSsimRange);

    // The window is separable: each row's horizontal sums are kept for the
    // last ny rows, and the vertical pass over them gives one row of places.
    const std::size_t rowLength = static_cast<std::size_t>(outWidth) * kMoments;
    std::vector<double> ring(rowLength * static_cast<std::size_t>(ny));
    double total = 0;
    for (int y = 0; y < height; ++y) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
        double* h = ring.data() + rowLength * static_cast<std::size_t>(y % ny);
        const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < outWidth; ++x) {
            double m[kMoments] = {};
            for (int k = 0; k < nx; ++k) {
                const std::size_t at = rowStart + static_cast<std::size_t>(x + k);
                const double w = wx[static_cast<std::size_t>(k)];
                const double p = a[at];
                const double q = b[at];
                m[0] += w * p;
                m[1] += w * q;
                m[2] += w * p * p;
                m[3] += w * q * q;
                m[4] += w * p * q;
            }
            std::copy(m, m + kMoments, h + static_cast<std::size_t>(x) * kMoments);
        }
        if (y < ny - 1)
            continue;
        const int first = y - ny + 1; // the window's top row
        for (int x = 0; x < outWidth; ++x) {
            double m[kMoments] = {};
            for (int k = 0; k < ny; ++k) {
                const double* row =
                    ring.data() + rowLength * static_cast<std::size_t>((first + k) % ny);
                const double w = wy[static_cast<std::size_t>(k)];
                for (int j = 0; j < kMoments; ++j)
                    m[j] +=
                        w *
                        row[static_cast<std::size_t>(x) * kMoments + static_cast<std::size_t>(j)];
            }
            const double varA = m[2] - m[0] * m[0];
            const double varB = m[3] - m[1] * m[1];
            const double cov = m[4] - m[0] * m[1];
            total += ((2 * m[0] * m[1] + c1) * (2 * cov + c2)) /
                     ((m[0] * m[0] + m[1] * m[1] + c1) * (varA + varB + c2));
        }
    }
    const double places = double(outWidth) * double(height - ny + 1);
    return total / places;
}

#include "LumaSsim.h"

#include "JpegBoundKernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// out[x] += weight * (first[x] + second[x]) for x < n: one tap pair of the
// symmetric window along a row of one moment. Every path rounds each sum
// and product on its own, so all give the same doubles.
#if defined(__x86_64__) || defined(__i386__)
// The places it did, four at a time.
__attribute__((target("avx2"))) std::size_t
AddTapsAvx2(double* out, const double* first, const double* second, double weight, std::size_t n) {
    const __m256d w = _mm256_set1_pd(weight);
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m256d v = _mm256_add_pd(_mm256_loadu_pd(first + x), _mm256_loadu_pd(second + x));
        _mm256_storeu_pd(out + x, _mm256_add_pd(_mm256_loadu_pd(out + x), _mm256_mul_pd(w, v)));
    }
    return x;
}
#endif

void AddTaps(double* out, const double* first, const double* second, double weight, std::size_t n) {
    std::size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (BoundKernelsUseAvx2())
        x = AddTapsAvx2(out, first, second, weight, n);
#endif
#if defined(__SSE2__)
    const __m128d w = _mm_set1_pd(weight);
    for (; x + 2 <= n; x += 2) {
        const __m128d v = _mm_add_pd(_mm_loadu_pd(first + x), _mm_loadu_pd(second + x));
        _mm_storeu_pd(out + x, _mm_add_pd(_mm_loadu_pd(out + x), _mm_mul_pd(w, v)));
    }
#endif
    for (; x < n; ++x)
        out[x] += weight * (first[x] + second[x]);
}

// One pass of the window: out[x] = the sum over the taps k of weights[k] *
// rows[k][x], the weights being symmetric about the middle. The middle tap
// goes in as a pair of itself at half its weight, which gives exactly its
// product (both halvings are exact).
void Window(double* out, const double* const* rows, const std::vector<double>& weights,
            std::size_t n) {
    std::fill(out, out + n, 0.0);
    const std::size_t taps = weights.size();
    for (std::size_t k = 0; k < taps / 2; ++k)
        AddTaps(out, rows[k], rows[taps - 1 - k], weights[k], n);
    if (taps % 2 == 1)
        AddTaps(out, rows[taps / 2], rows[taps / 2], weights[taps / 2] / 2, n);
}

// The luma of one row of an RGB32 picture.
void LumaRow(const QImage& rgb, int y, double* luma) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x)
        luma[x] = Bt601Luma(qRed(row[x]), qGreen(row[x]), qBlue(row[x]));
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
    const QImage a = reference.convertToFormat(QImage::Format_RGB32);
    const QImage b = test.convertToFormat(QImage::Format_RGB32);
    const std::vector<double> wx = SsimWindowWeights(width);
    const std::vector<double> wy = SsimWindowWeights(height);
    const int nx = static_cast<int>(wx.size());
    const int ny = static_cast<int>(wy.size());
    const int outWidth = width - nx + 1;
    const double c1 = (kSsimK1 * kSsimRange) * (kSsimK1 * kSsimRange);
    const double c2 = (kSsimK2 * kSsimRange) * (kSsimK2 * kSsimRange);

    // The window is separable: each row's horizontal sums are kept for the
    // last ny rows, and the vertical pass over them gives one row of places.
    // Every pass runs along a row of one moment, several places at a time.
    const std::size_t out = static_cast<std::size_t>(outWidth);
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<double> products(w * kMoments); // this row's x, y, x², y², xy
    std::vector<double> ring(out * kMoments * static_cast<std::size_t>(ny));
    std::vector<double> sums(out * kMoments); // one row of places' moments
    double total = 0;
    for (int y = 0; y < height; ++y) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
        double* in[kMoments];
        for (int j = 0; j < kMoments; ++j)
            in[j] = products.data() + static_cast<std::size_t>(j) * w;
        LumaRow(a, y, in[0]);
        LumaRow(b, y, in[1]);
        for (std::size_t x = 0; x < w; ++x) {
            in[2][x] = in[0][x] * in[0][x];
            in[3][x] = in[1][x] * in[1][x];
            in[4][x] = in[0][x] * in[1][x];
        }
        double* h = ring.data() + out * kMoments * static_cast<std::size_t>(y % ny);
        const double* taps[kSsimWindow];
        for (int j = 0; j < kMoments; ++j) {
            for (int k = 0; k < nx; ++k)
                taps[k] = in[j] + k;
            Window(h + out * static_cast<std::size_t>(j), taps, wx, out);
        }
        if (y < ny - 1)
            continue;
        const int first = y - ny + 1; // the window's top row
        for (int k = 0; k < ny; ++k)
            taps[k] = ring.data() + out * kMoments * static_cast<std::size_t>((first + k) % ny);
        Window(sums.data(), taps, wy, out * kMoments);
        const double* m0 = sums.data();
        const double* m1 = m0 + out;
        const double* m2 = m1 + out;
        const double* m3 = m2 + out;
        const double* m4 = m3 + out;
        for (std::size_t x = 0; x < out; ++x) {
            const double varA = m2[x] - m0[x] * m0[x];
            const double varB = m3[x] - m1[x] * m1[x];
            const double cov = m4[x] - m0[x] * m1[x];
            total += ((2 * m0[x] * m1[x] + c1) * (2 * cov + c2)) /
                     ((m0[x] * m0[x] + m1[x] * m1[x] + c1) * (varA + varB + c2));
        }
    }
    const double places = double(outWidth) * double(height - ny + 1);
    return total / places;
}

// The readout's perceptual score: the structural similarity (SSIM) of a
// saved result to the crop it came from, on luminance, as Wang, Bovik,
// Sheikh and Simoncelli define it (IEEE Trans. Image Processing 13(4),
// 2004): 8-bit BT.601 luma, an 11 x 11 Gaussian window of sigma 1.5 at every
// place where it lies wholly inside the picture, K1 = 0.01, K2 = 0.03,
// L = 255, and the mean over those places (their "MSSIM").
#pragma once

#include <QImage>

#include <atomic>
#include <optional>
#include <vector>

inline constexpr int kSsimWindow = 11;
inline constexpr double kSsimSigma = 1.5;
inline constexpr double kSsimK1 = 0.01;
inline constexpr double kSsimK2 = 0.03;
inline constexpr double kSsimRange = 255.0;

// A pixel's 8-bit BT.601 luma: round(0.299 R + 0.587 G + 0.114 B).
[[nodiscard]] constexpr int Bt601Luma(int r, int g, int b) {
    return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// The window's weights along one axis of `length` pixels: the Gaussian of
// kSsimSigma over min(kSsimWindow, length) taps about their middle, summing
// to 1. A side shorter than the window takes a window as long as itself.
[[nodiscard]] std::vector<double> SsimWindowWeights(int length);

// The mean SSIM of `test` against `reference` (same size, any format taken
// as RGB; alpha ignored), in [-1, 1], 1 for equal luma. Empty when *cancel
// became true (checked row by row). Raises std::invalid_argument for
// pictures of different sizes or an empty one. Runs on any thread.
[[nodiscard]] std::optional<double> LumaSsim(const QImage& reference, const QImage& test,
                                             const std::atomic<bool>* cancel = nullptr);

// The size bounds' set-up in AVX2: colour conversion, chroma downsampling
// and the float DCT of a plane, each giving exactly what
// libjpeg-turbo's encoder computes (and what the SSE2 versions beside the
// bounds compute), only more samples at a time. The program still runs on
// processors without AVX2: the functions are compiled for AVX2 alone, and
// are called only when BoundKernelsUseAvx2() says the processor has it.
#pragma once

#include <QRgb>

#include <cstdint>

// One pass of libjpeg's float AAN forward DCT over 8 values, with the
// constants and the order of operations of libjpeg-turbo's SSE version (the
// C version's order is the same). V is float, or a vector of floats that
// makes the same pass over several rows or columns at once. Always inlined,
// so that a caller compiled for wider vectors keeps them in its registers.
// The file that uses it must be compiled without floating-point contraction.
template <class V>
[[gnu::always_inline]] inline void DctPass(V* d, const V& c0382, const V& c0707, const V& c0541,
                                           const V& c1306) {
    const V tmp0 = d[0] + d[7];
    const V tmp7 = d[0] - d[7];
    const V tmp1 = d[1] + d[6];
    const V tmp6 = d[1] - d[6];
    const V tmp2 = d[2] + d[5];
    const V tmp5 = d[2] - d[5];
    const V tmp3 = d[3] + d[4];
    const V tmp4 = d[3] - d[4];

    const V tmp10 = tmp0 + tmp3;
    const V tmp13 = tmp0 - tmp3;
    const V tmp11 = tmp1 + tmp2;
    const V tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4] = tmp10 - tmp11;
    const V z1 = (tmp12 + tmp13) * c0707;
    d[2] = tmp13 + z1;
    d[6] = tmp13 - z1;

    const V odd10 = tmp4 + tmp5;
    const V odd11 = tmp5 + tmp6;
    const V odd12 = tmp6 + tmp7;
    const V z5 = (odd10 - odd12) * c0382;
    const V z2 = odd10 * c0541 + z5;
    const V z4 = odd12 * c1306 + z5;
    const V z3 = odd11 * c0707;
    const V z11 = tmp7 + z3;
    const V z13 = tmp7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

constexpr float k0382 = 0.382683432365089771728460f;
constexpr float k0707 = 0.707106781186547524400844f;
constexpr float k0541 = 0.541196100146196984399723f;
constexpr float k1306 = 1.306562964876376527856643f;

// libjpeg's colour conversion (jccolor.c): 16-bit fixed point, rounding
// half up for Y and just below half for Cb and Cr.
inline constexpr int kScale = 16;
constexpr std::int32_t Fix(double x) {
    return std::int32_t(x * (1 << kScale) + 0.5);
}
inline constexpr std::int32_t kHalf = std::int32_t(1) << (kScale - 1);
inline constexpr std::int32_t kChromaOffset = std::int32_t(128) << kScale;

// One pixel's Y, Cb and Cr, as the vector versions work them out.
inline void ConvertPixel(int r, int g, int b, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
    *y = std::uint8_t((Fix(0.29900) * r + Fix(0.58700) * g + Fix(0.11400) * b + kHalf) >> kScale);
    *cb = std::uint8_t(
        (-Fix(0.16874) * r - Fix(0.33126) * g + Fix(0.50000) * b + kChromaOffset + kHalf - 1) >>
        kScale);
    *cr = std::uint8_t(
        (Fix(0.50000) * r - Fix(0.41869) * g - Fix(0.08131) * b + kChromaOffset + kHalf - 1) >>
        kScale);
}

// Whether the processor runs AVX2 code (asked once); not where the
// environment holds ZORVANE_BOUNDS_BASELINE=1, which tests the baseline
// code on such a processor. Always false on processors of other families,
// where the functions below do not exist.
[[nodiscard]] bool BoundKernelsUseAvx2();

#if defined(__x86_64__) || defined(__i386__)

// A row of `w` 32-bit RGB pixels to libjpeg's Y, Cb and Cr (jccolor.c's
// 16-bit fixed point), eight pixels at a time.
void ConvertRowAvx2(const QRgb* px, int w, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);

// One row of 2 x 2 averages of rows r0 and r1 with libjpeg's alternating
// bias of 1 and 2 (jcsample.c); `outWide` is a multiple of 8, and each input
// row holds 2 * outWide samples.
void DownsampleRowAvx2(const std::uint8_t* r0, const std::uint8_t* r1, int outWide,
                       std::uint8_t* out);

// The float DCT of every 8 x 8 block of a plane of blocksWide x blocksHigh
// blocks (`stride` bytes a row), samples less 128 as libjpeg's convsamp
// takes them: 64 floats a block, block after block, row by row, each in
// natural order. `out` need only be 4-byte aligned. lastCounts[block] is 1
// when the block's last coefficient (index 63) times `lastDivisor` rounds
// (to nearest, ties to even) to anything but zero, else 0.
void TransformPlaneAvx2(const std::uint8_t* plane, int stride, int blocksWide, int blocksHigh,
                        float lastDivisor, float* out, std::uint8_t* lastCounts);

#endif

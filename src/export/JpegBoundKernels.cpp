#include "JpegBoundKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>

// Compiled without floating-point contraction, like the bounds: each product
// and sum of the DCT is rounded on its own. The AVX2 functions are compiled
// for AVX2 alone, not FMA, and the rest of the file for the baseline.

#if defined(__x86_64__) || defined(__i386__)

bool BoundKernelsUseAvx2() {
    // ZORVANE_BOUNDS_BASELINE=1 keeps to the baseline code, so that it can
    // be tested where the processor has AVX2.
    static const bool avx2 = [] {
        const char* baseline = std::getenv("ZORVANE_BOUNDS_BASELINE");
        if (baseline != nullptr && std::strcmp(baseline, "1") == 0)
            return false;
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

#define ZORVANE_AVX2 __attribute__((target("avx2")))

namespace {

// Transposes the 8 x 8 block held one row a register.
ZORVANE_AVX2 inline void Transpose(__m256 (&rows)[8]) {
    __m256 t[8], s[8];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_ps(rows[2 * i], rows[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_ps(rows[2 * i], rows[2 * i + 1]);
    }
    // s[4 * half + k] holds column k (and k + 4 in its upper lane) of rows
    // 4 * half .. 4 * half + 3.
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        const __m256 lo0 = t[4 * half], hi0 = t[4 * half + 1];
        const __m256 lo1 = t[4 * half + 2], hi1 = t[4 * half + 3];
        s[4 * half + 0] = _mm256_shuffle_ps(lo0, lo1, _MM_SHUFFLE(1, 0, 1, 0));
        s[4 * half + 1] = _mm256_shuffle_ps(lo0, lo1, _MM_SHUFFLE(3, 2, 3, 2));
        s[4 * half + 2] = _mm256_shuffle_ps(hi0, hi1, _MM_SHUFFLE(1, 0, 1, 0));
        s[4 * half + 3] = _mm256_shuffle_ps(hi0, hi1, _MM_SHUFFLE(3, 2, 3, 2));
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        rows[k] = _mm256_permute2f128_ps(s[k], s[k + 4], 0x20);
        rows[k + 4] = _mm256_permute2f128_ps(s[k], s[k + 4], 0x31);
    }
}

// A shuffle that makes each pixel's 32 bits (bytes B, G, R, A) two 16-bit
// samples, byte `lo` of the pixel in the low one and byte `hi` in the high
// one (none when hi < 0). The shuffle picks bytes within a 128-bit half:
// pixel j's are 4 * j onwards.
ZORVANE_AVX2 inline __m256i PickSamples(int lo, int hi) {
    const std::uint32_t none = 0x80; // a zero byte
    const std::uint32_t word =
        std::uint32_t(lo) | none << 8 | (hi < 0 ? none : std::uint32_t(hi)) << 16 | none << 24;
    const __m256i pixelBase = _mm256_setr_epi32(0, 0x04040404, 0x08080808, 0x0c0c0c0c, 0,
                                                0x04040404, 0x08080808, 0x0c0c0c0c);
    return _mm256_add_epi8(_mm256_set1_epi32(int(word)), pixelBase);
}

// 16 output samples of DownsampleRowAvx2 as words, from 32 samples of each
// row: adjacent samples summed, the bias 1 for an even output sample and 2
// for an odd one.
ZORVANE_AVX2 inline __m256i DownsampleWords(const std::uint8_t* r0, const std::uint8_t* r1) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i bias = _mm256_set1_epi32(0x00020001);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1));
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(a, ones), _mm256_maddubs_epi16(b, ones));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, bias), 2);
}

} // namespace

ZORVANE_AVX2 void ConvertRowAvx2(const QRgb* px, int w, std::uint8_t* y, std::uint8_t* cb,
                                 std::uint8_t* cr) {
    int x = 0;
    // Eight pixels at a time in 16 x 16 -> 32-bit products, which hold the
    // same sums as jccolor.c's tables: its G weight for Y is split in two
    // halves that fit 16 bits, and the weights of one half (B for Cb, R for
    // Cr) are a shift.
    constexpr std::int32_t kYg1 = Fix(0.58700) - Fix(0.25000), kYg2 = Fix(0.25000);
    static_assert(kYg1 < 32768 && Fix(0.29900) < 32768 && Fix(0.11400) < 32768);
    static_assert(Fix(0.50000) == 1 << 15);
    const auto pair = [](std::int32_t lo, std::int32_t hi) {
        return int(std::uint32_t(hi) << 16 | (std::uint32_t(lo) & 0xffff));
    };
    const __m256i yRg = _mm256_set1_epi32(pair(Fix(0.29900), kYg1));
    const __m256i yBg = _mm256_set1_epi32(pair(Fix(0.11400), kYg2));
    const __m256i cbRg = _mm256_set1_epi32(pair(-Fix(0.16874), -Fix(0.33126)));
    const __m256i crGb = _mm256_set1_epi32(pair(-Fix(0.41869), -Fix(0.08131)));
    const __m256i yOffset = _mm256_set1_epi32(kHalf);
    const __m256i cOffset = _mm256_set1_epi32(kChromaOffset + kHalf - 1);
    const __m256i toRg = PickSamples(2, 1), toBg = PickSamples(0, 1), toGb = PickSamples(1, 0);
    const __m256i toB = PickSamples(0, -1), toR = PickSamples(2, -1);
    // Words 0..7 of the packed sums to their places: Y, Cb, then Cr twice.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; x + 8 <= w; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + x));
        const __m256i rg = _mm256_shuffle_epi8(p, toRg);
        const __m256i bg = _mm256_shuffle_epi8(p, toBg);
        const __m256i gb = _mm256_shuffle_epi8(p, toGb);
        const __m256i b = _mm256_shuffle_epi8(p, toB);
        const __m256i r = _mm256_shuffle_epi8(p, toR);
        const __m256i yv = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(rg, yRg), _mm256_madd_epi16(bg, yBg)), yOffset);
        const __m256i cbv = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(rg, cbRg), _mm256_slli_epi32(b, 15)), cOffset);
        const __m256i crv = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(gb, crGb), _mm256_slli_epi32(r, 15)), cOffset);
        const __m256i yCb =
            _mm256_packs_epi32(_mm256_srli_epi32(yv, kScale), _mm256_srli_epi32(cbv, kScale));
        const __m256i crCr =
            _mm256_packs_epi32(_mm256_srli_epi32(crv, kScale), _mm256_srli_epi32(crv, kScale));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(yCb, crCr), order);
        const __m128i yCbBytes = _mm256_castsi256_si128(bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x), yCbBytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x),
                         _mm_unpackhi_epi64(yCbBytes, yCbBytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x), _mm256_extracti128_si256(bytes, 1));
    }
    for (; x < w; ++x)
        ConvertPixel(qRed(px[x]), qGreen(px[x]), qBlue(px[x]), y + x, cb + x, cr + x);
}

ZORVANE_AVX2 void DownsampleRowAvx2(const std::uint8_t* r0, const std::uint8_t* r1, int outWide,
                                    std::uint8_t* out) {
    int x = 0;
    for (; x + 32 <= outWide; x += 32) {
        const __m256i lo = DownsampleWords(r0 + 2 * x, r1 + 2 * x);
        const __m256i hi = DownsampleWords(r0 + 2 * x + 32, r1 + 2 * x + 32);
        // packus works per 128-bit half: the quarters come out 0, 2, 1, 3.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
    }
    // The last groups of eight: a 240-pixel crop's rows end in 24 of them.
    const __m128i ones = _mm_set1_epi8(1), bias = _mm_set1_epi32(0x00020001);
    for (; x + 8 <= outWide; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
        const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
        const __m128i words = _mm_srli_epi16(_mm_add_epi16(sum, bias), 2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    for (; x < outWide; ++x)
        out[x] = std::uint8_t(
            (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 1 + (x & 1)) >> 2);
}

ZORVANE_AVX2 void TransformPlaneAvx2(const std::uint8_t* plane, int stride, int blocksWide,
                                     int blocksHigh, float lastDivisor, float* out,
                                     std::uint8_t* lastCounts) {
    const __m256 c0382 = _mm256_set1_ps(k0382), c0707 = _mm256_set1_ps(k0707),
                 c0541 = _mm256_set1_ps(k0541), c1306 = _mm256_set1_ps(k1306);
    const __m256i centre = _mm256_set1_epi32(128);
    const __m128 divisor = _mm_set_ss(lastDivisor);
    for (int by = 0; by < blocksHigh; ++by) {
        for (int bx = 0; bx < blocksWide; ++bx) {
            const std::uint8_t* src =
                plane + std::size_t(by) * 8 * std::size_t(stride) + std::size_t(bx) * 8;
            // Bytes to floats less 128, as libjpeg's convsamp does.
            __m256 rows[8];
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r, src += stride) {
                const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
                rows[r] = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), centre));
            }
            // The row pass with sample k of every row in rows[k], then the
            // column pass with row k in rows[k]: each lane does exactly what
            // the scalar pass does.
            Transpose(rows);
            DctPass(rows, c0382, c0707, c0541, c1306);
            Transpose(rows);
            DctPass(rows, c0382, c0707, c0541, c1306);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                _mm256_storeu_ps(out + 8 * k, rows[k]);
            const __m128 last = _mm_permute_ps(_mm256_extractf128_ps(rows[7], 1), 3);
            *lastCounts++ = _mm_cvtss_si32(_mm_mul_ss(last, divisor)) != 0;
            out += 64;
        }
    }
}

#else

bool BoundKernelsUseAvx2() {
    return false;
}

#endif

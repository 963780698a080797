// The size bounds' AVX2 kernels against plain references written here from
// libjpeg's own formulas: jccolor.c's table-driven colour conversion,
// jcsample.c's 2 x 2 downsampling and jfdctflt.c's float DCT (rows, then
// columns, one value at a time), with the SIMD quantizer's rounding for the
// last coefficient's flag. Every result must be equal, not close: the
// bounds count the bits of the encoder's very coefficients.
//
// This file is compiled without floating-point contraction, so the scalar
// DCT rounds each product and sum on its own as libjpeg's does.

#include "JpegBoundKernels.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)

namespace {

// --- jccolor.c -------------------------------------------------------------

constexpr int kScaleBits = 16;
constexpr std::int32_t kOneHalf = std::int32_t(1) << (kScaleBits - 1);
constexpr std::int32_t kCbCrOffset = std::int32_t(128) << kScaleBits;
constexpr std::int32_t FIX(double x) {
    return std::int32_t(x * (1L << kScaleBits) + 0.5);
}

// rgb_ycc_start's table: eight sections of 256 entries, the rounding terms
// folded into the B (Y, Cb) and R (Cr) sections; B for Cb is R for Cr.
struct TColourTable {
    enum { RY, GY, BY, RCb, GCb, BCb, GCr, BCr };
    std::array<std::int32_t, 8 * 256> Tab{};
    TColourTable() {
        for (std::int32_t i = 0; i < 256; ++i) {
            Tab[std::size_t(RY * 256 + i)] = FIX(0.29900) * i;
            Tab[std::size_t(GY * 256 + i)] = FIX(0.58700) * i;
            Tab[std::size_t(BY * 256 + i)] = FIX(0.11400) * i + kOneHalf;
            Tab[std::size_t(RCb * 256 + i)] = -FIX(0.16874) * i;
            Tab[std::size_t(GCb * 256 + i)] = -FIX(0.33126) * i;
            Tab[std::size_t(BCb * 256 + i)] = FIX(0.50000) * i + kCbCrOffset + kOneHalf - 1;
            Tab[std::size_t(GCr * 256 + i)] = -FIX(0.41869) * i;
            Tab[std::size_t(BCr * 256 + i)] = -FIX(0.08131) * i;
        }
    }
    std::int32_t At(int section, int value) const {
        return Tab[std::size_t(section * 256 + value)];
    }
    void Convert(QRgb p, std::uint8_t& y, std::uint8_t& cb, std::uint8_t& cr) const {
        const int r = qRed(p), g = qGreen(p), b = qBlue(p);
        y = std::uint8_t((At(RY, r) + At(GY, g) + At(BY, b)) >> kScaleBits);
        cb = std::uint8_t((At(RCb, r) + At(GCb, g) + At(BCb, b)) >> kScaleBits);
        cr = std::uint8_t((At(BCb, r) + At(GCr, g) + At(BCr, b)) >> kScaleBits);
    }
};

const TColourTable& ColourTable() {
    static const TColourTable table;
    return table;
}

// --- jcsample.c ------------------------------------------------------------

void ReferenceDownsample(const std::uint8_t* in0, const std::uint8_t* in1, int outWide,
                         std::uint8_t* out) {
    int bias = 1; // 1, 2, 1, 2, ... across the row
    for (int x = 0; x < outWide; ++x) {
        out[x] = std::uint8_t((in0[0] + in0[1] + in1[0] + in1[1] + bias) >> 2);
        bias ^= 3;
        in0 += 2;
        in1 += 2;
    }
}

// --- jfdctflt.c ------------------------------------------------------------

// libjpeg's C constants, which are its SIMD code's too once made floats.
constexpr float kC0707 = float(0.707106781);
constexpr float kC0382 = float(0.382683433);
constexpr float kC0541 = float(0.541196100);
constexpr float kC1306 = float(1.306562965);
static_assert(kC0707 == k0707 && kC0382 == k0382 && kC0541 == k0541 && kC1306 == k1306);

// One pass over the 8 values at data[0], data[step], ...
void ReferencePass(float* data, int step) {
    float* d[8];
    for (int k = 0; k < 8; ++k)
        d[k] = data + k * step;
    float tmp0 = *d[0] + *d[7];
    float tmp7 = *d[0] - *d[7];
    float tmp1 = *d[1] + *d[6];
    float tmp6 = *d[1] - *d[6];
    float tmp2 = *d[2] + *d[5];
    float tmp5 = *d[2] - *d[5];
    float tmp3 = *d[3] + *d[4];
    float tmp4 = *d[3] - *d[4];
    // The even part.
    float tmp10 = tmp0 + tmp3;
    float tmp13 = tmp0 - tmp3;
    float tmp11 = tmp1 + tmp2;
    float tmp12 = tmp1 - tmp2;
    *d[0] = tmp10 + tmp11;
    *d[4] = tmp10 - tmp11;
    const float z1 = (tmp12 + tmp13) * kC0707;
    *d[2] = tmp13 + z1;
    *d[6] = tmp13 - z1;
    // The odd part.
    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    const float z5 = (tmp10 - tmp12) * kC0382;
    const float z2 = kC0541 * tmp10 + z5;
    const float z4 = kC1306 * tmp12 + z5;
    const float z3 = tmp11 * kC0707;
    const float z11 = tmp7 + z3;
    const float z13 = tmp7 - z3;
    *d[5] = z13 + z2;
    *d[3] = z13 - z2;
    *d[1] = z11 + z4;
    *d[7] = z11 - z4;
}

// convsamp and jpeg_fdct_float: samples less 128, rows, then columns.
std::array<float, 64> ReferenceDct(const std::uint8_t* src, int stride) {
    std::array<float, 64> block{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            block[std::size_t(8 * r + c)] = float(int(src[r * stride + c]) - 128);
    for (int r = 0; r < 8; ++r)
        ReferencePass(block.data() + 8 * r, 1);
    for (int c = 0; c < 8; ++c)
        ReferencePass(block.data() + c, 8);
    return block;
}

// --- the SIMD quantizer ----------------------------------------------------

// The product rounded to nearest, ties to even, then saturated to 16 bits;
// a product outside 32 bits (or not a number) converts to the processor's
// "integer indefinite", INT32_MIN, which saturates to -32768.
std::int16_t ReferenceQuantize(float x, float divisor) {
    const float v = x * divisor;
    if (!(v >= -2147483648.0f && v < 2147483648.0f))
        return -32768;
    const float rounded = std::nearbyint(v);
    return std::int16_t(std::clamp(rounded, -32768.0f, 32767.0f));
}

// --- fixtures --------------------------------------------------------------

enum class TFill { Random, Extremes, NearExtremes, Flat, Checker, Stripes };

std::uint8_t Sample(TFill fill, std::mt19937& rng, int x, int y) {
    switch (fill) {
    case TFill::Random:
        return std::uint8_t(rng());
    case TFill::Extremes:
        return rng() & 1 ? 255 : 0;
    case TFill::NearExtremes: {
        static constexpr std::uint8_t near[] = {0, 1, 2, 127, 128, 253, 254, 255};
        return near[rng() % 8];
    }
    case TFill::Flat:
        return 0;
    case TFill::Checker:
        return (x + y) & 1 ? 255 : 0;
    case TFill::Stripes:
        return x & 1 ? 0 : 255;
    }
    return 0;
}

std::vector<std::uint8_t> MakePlane(TFill fill, int wide, int high, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> plane(std::size_t(wide) * std::size_t(high));
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x)
            plane[std::size_t(y * wide + x)] = Sample(fill, rng, x, y);
    return plane;
}

QString At(int index) {
    return QStringLiteral("at %1").arg(index);
}

} // namespace

class tst_BoundKernels : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (!BoundKernelsUseAvx2())
            QSKIP("this processor has no AVX2");
    }

    // Every width from 1 to 37 pixels: the groups of eight and the pixels
    // after them. The alpha byte is random and must change nothing; the
    // bytes after the row must stay as they were.
    void convertRow_data() {
        QTest::addColumn<int>("fill");
        QTest::addColumn<unsigned>("seed");
        QTest::newRow("random colours") << int(TFill::Random) << 1u;
        QTest::newRow("channels of 0 and 255") << int(TFill::Extremes) << 2u;
        QTest::newRow("channels near the ends and the middle") << int(TFill::NearExtremes) << 3u;
    }
    void convertRow() {
        QFETCH(int, fill);
        QFETCH(unsigned, seed);
        constexpr int kWidest = 37;
        constexpr std::uint8_t kUntouched = 0xa5;
        const std::vector<std::uint8_t> bytes = MakePlane(TFill(fill), 3 * kWidest, 1, seed);
        std::mt19937 alpha(seed);
        std::vector<QRgb> px(kWidest);
        for (int x = 0; x < kWidest; ++x)
            px[std::size_t(x)] = qRgba(bytes[std::size_t(3 * x)], bytes[std::size_t(3 * x + 1)],
                                       bytes[std::size_t(3 * x + 2)], int(alpha() & 255));
        for (int w = 1; w <= kWidest; ++w) {
            std::vector<std::uint8_t> y(kWidest + 8, kUntouched), cb(y), cr(y);
            ConvertRowAvx2(px.data(), w, y.data(), cb.data(), cr.data());
            for (int x = 0; x < kWidest + 8; ++x) {
                std::uint8_t ey = kUntouched, ecb = kUntouched, ecr = kUntouched;
                if (x < w)
                    ColourTable().Convert(px[std::size_t(x)], ey, ecb, ecr);
                const QByteArray where =
                    QStringLiteral("width %1, pixel %2").arg(w).arg(x).toUtf8();
                QVERIFY2(y[std::size_t(x)] == ey && cb[std::size_t(x)] == ecb &&
                             cr[std::size_t(x)] == ecr,
                         where.constData());
            }
        }
    }

    // Every 24-bit colour once, in rows of 4096 pixels.
    void convertEveryColour() {
        constexpr int kWide = 4096;
        std::vector<QRgb> px(kWide);
        std::vector<std::uint8_t> y(kWide), cb(kWide), cr(kWide);
        for (std::uint32_t first = 0; first < (1u << 24); first += kWide) {
            for (int x = 0; x < kWide; ++x)
                px[std::size_t(x)] = 0xff000000u | (first + std::uint32_t(x));
            ConvertRowAvx2(px.data(), kWide, y.data(), cb.data(), cr.data());
            for (int x = 0; x < kWide; ++x) {
                std::uint8_t ey, ecb, ecr;
                ColourTable().Convert(px[std::size_t(x)], ey, ecb, ecr);
                if (y[std::size_t(x)] != ey || cb[std::size_t(x)] != ecb ||
                    cr[std::size_t(x)] != ecr)
                    QFAIL(qPrintable(QStringLiteral("colour %1").arg(px[std::size_t(x)], 6, 16)));
            }
        }
    }

    // Output widths on each side of the 32-sample groups.
    void downsampleRow_data() {
        QTest::addColumn<int>("fill");
        QTest::addColumn<int>("outWide");
        QTest::newRow("random, 8") << int(TFill::Random) << 8;
        QTest::newRow("random, 24") << int(TFill::Random) << 24;
        QTest::newRow("random, 32") << int(TFill::Random) << 32;
        QTest::newRow("random, 40") << int(TFill::Random) << 40;
        QTest::newRow("random, 88") << int(TFill::Random) << 88;
        QTest::newRow("random, 320") << int(TFill::Random) << 320;
        QTest::newRow("0 and 255, 72") << int(TFill::Extremes) << 72;
        QTest::newRow("checker, 64") << int(TFill::Checker) << 64;
        QTest::newRow("near the ends, 104") << int(TFill::NearExtremes) << 104;
    }
    void downsampleRow() {
        QFETCH(int, fill);
        QFETCH(int, outWide);
        const int wide = 2 * outWide;
        const std::vector<std::uint8_t> rows = MakePlane(TFill(fill), wide, 2, unsigned(outWide));
        std::vector<std::uint8_t> got(std::size_t(outWide) + 32, 0x5a), expected(got);
        DownsampleRowAvx2(rows.data(), rows.data() + wide, outWide, got.data());
        ReferenceDownsample(rows.data(), rows.data() + wide, outWide, expected.data());
        for (std::size_t x = 0; x < got.size(); ++x)
            QVERIFY2(got[x] == expected[x], qPrintable(At(int(x))));
    }

    // Planes of several blocks in a wider buffer, written to an output that
    // is 4-byte aligned only. The last coefficient's flag is checked at a
    // divisor of quality 100's size and at one that leaves most blocks'
    // last coefficients zero.
    void transformPlane_data() {
        QTest::addColumn<int>("fill");
        QTest::addColumn<int>("blocksWide");
        QTest::addColumn<int>("blocksHigh");
        QTest::addColumn<float>("lastDivisor");
        QTest::newRow("random, 5 x 3") << int(TFill::Random) << 5 << 3 << 1.6f;
        QTest::newRow("random, 40 x 2, a small divisor") << int(TFill::Random) << 40 << 2 << 0.02f;
        QTest::newRow("flat -128, 3 x 1") << int(TFill::Flat) << 3 << 1 << 1.6f;
        QTest::newRow("-128 and 127, 6 x 4") << int(TFill::Extremes) << 6 << 4 << 1.6f;
        QTest::newRow("near the ends, 7 x 2") << int(TFill::NearExtremes) << 7 << 2 << 0.3f;
        QTest::newRow("checker of -128 and 127, 2 x 2") << int(TFill::Checker) << 2 << 2 << 1.6f;
        QTest::newRow("stripes, 2 x 1") << int(TFill::Stripes) << 2 << 1 << 1.6f;
    }
    void transformPlane() {
        QFETCH(int, fill);
        QFETCH(int, blocksWide);
        QFETCH(int, blocksHigh);
        QFETCH(float, lastDivisor);
        const int stride = 8 * blocksWide + 5;
        const std::vector<std::uint8_t> plane =
            MakePlane(TFill(fill), stride, 8 * blocksHigh, unsigned(blocksWide * 31 + blocksHigh));
        const std::size_t blocks = std::size_t(blocksWide) * std::size_t(blocksHigh);
        std::vector<float> out(blocks * 64 + 1);
        std::vector<std::uint8_t> last(blocks + 1, 7);
        TransformPlaneAvx2(plane.data(), stride, blocksWide, blocksHigh, lastDivisor,
                           out.data() + 1, last.data());
        QCOMPARE(last[blocks], std::uint8_t(7)); // no flag past the last block
        for (int by = 0; by < blocksHigh; ++by) {
            for (int bx = 0; bx < blocksWide; ++bx) {
                const std::size_t block = std::size_t(by * blocksWide + bx);
                const std::array<float, 64> expected =
                    ReferenceDct(plane.data() + std::size_t(8 * by * stride + 8 * bx), stride);
                const float* got = out.data() + 1 + block * 64;
                for (int i = 0; i < 64; ++i) {
                    // Bit for bit: the same float, the sign of a zero too.
                    const std::uint32_t a = std::bit_cast<std::uint32_t>(got[i]);
                    const std::uint32_t b = std::bit_cast<std::uint32_t>(expected[std::size_t(i)]);
                    QVERIFY2(a == b,
                             qPrintable(QStringLiteral("block %1, coefficient %2: %3 "
                                                       "against %4")
                                            .arg(block)
                                            .arg(i)
                                            .arg(double(got[i]), 0, 'g', 9)
                                            .arg(double(expected[std::size_t(i)]), 0, 'g', 9)));
                }
                const bool nonZero = ReferenceQuantize(expected[63], lastDivisor) != 0;
                QCOMPARE(last[block], std::uint8_t(nonZero));
            }
        }
    }

    // A flat block has its DC term alone, 64 times the shifted sample, and
    // every other coefficient exactly zero.
    void flatBlocks_data() {
        QTest::addColumn<int>("sample");
        QTest::newRow("0: -128") << 0;
        QTest::newRow("128: zero") << 128;
        QTest::newRow("255: 127") << 255;
        QTest::newRow("77") << 77;
    }
    void flatBlocks() {
        QFETCH(int, sample);
        const std::vector<std::uint8_t> plane(64, std::uint8_t(sample));
        std::vector<float> out(64);
        std::uint8_t last = 7;
        TransformPlaneAvx2(plane.data(), 8, 1, 1, 1.0f, out.data(), &last);
        QCOMPARE(out[0], float(64 * (sample - 128)));
        for (int i = 1; i < 64; ++i)
            QVERIFY2(out[std::size_t(i)] == 0.0f, qPrintable(At(i)));
        QCOMPARE(last, std::uint8_t(0));
    }
};

#else

class tst_BoundKernels : public QObject {
    Q_OBJECT

private slots:
    void kernels() { QSKIP("the AVX2 kernels exist on x86 processors only"); }
};

#endif

QTEST_GUILESS_MAIN(tst_BoundKernels)
#include "tst_BoundKernels.moc"

// The libjpeg codec: decoding with its limits and encoding.

#include "AppError.h"
#include "JpegCodec.h"
#include "JpegFixtures.h"
#include "TestFiles.h"
#include "TestPictures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg takes its working memory from jpeg_get_small() and, for the image
// buffers, jpeg_get_large(), the system-dependent part of its memory manager
// (jmemnobs.c, plain malloc). These definitions take the library's place in
// the test program, so that a test can make the library run out of memory.
enum class TLibjpegMemory { Plenty, NoSmallBlocks, NoLargeBlocks };
// Process-wide, because the library calls the two functions below without a way to pass test
// state. It must be back at Plenty before fixtures are made or read: they use the same library,
// and an allocation failure there aborts the program.
static TLibjpegMemory gLibjpegMemory = TLibjpegMemory::Plenty;

// The library still releases these blocks with its own free functions, which use plain free(), so
// the memory has to come from malloc().
extern "C" void* jpeg_get_small(jpeg_common_struct*, std::size_t size) {
    return gLibjpegMemory == TLibjpegMemory::NoSmallBlocks ? nullptr : std::malloc(size);
}

// Refusing large blocks alone lets the library set up its small structures first, so the failure
// comes later in the job than with NoSmallBlocks.
extern "C" void* jpeg_get_large(jpeg_common_struct*, std::size_t size) {
    return gLibjpegMemory == TLibjpegMemory::NoLargeBlocks ? nullptr : std::malloc(size);
}

namespace {

// Turns the outcome of a call into a string, so that a data row can hold either a message or "<no
// error>" and one QCOMPARE covers both. Exceptions of types not derived from AppError, such as
// std::bad_alloc, pass through to the caller.
template <class F> QString ErrorOf(F&& f) {
    try {
        f();
    } catch (const AppError& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

// Every pixel of an RGB32 picture keeps 0xff in its top byte.
bool OpaqueRgb32(const QImage& image) {
    // Checked first, since the rows below are read as 32-bit QRgb values.
    if (image.format() != QImage::Format_RGB32)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) != 255)
                return false;
        }
    }
    return true;
}

// Each pixel the mean of the denom x denom block it stands for, as libjpeg
// lays its scaled output: block i starts at pixel denom * i, and the last
// block of a side is cut short where the picture ends.
QImage BlockMean(const QImage& image, int denom) {
    const QSize size = JpegScaledSize(image.size(), denom);
    QImage out(size, QImage::Format_RGB32);
    for (int j = 0; j < size.height(); ++j) {
        for (int i = 0; i < size.width(); ++i) {
            int r = 0, g = 0, b = 0, n = 0;
            // The bounds are cut at the picture's edge. At 1/8 of a width of 1283, column 160
            // starts at pixel 1280 and averages just three columns.
            for (int y = j * denom; y < std::min(image.height(), (j + 1) * denom); ++y) {
                for (int x = i * denom; x < std::min(image.width(), (i + 1) * denom); ++x) {
                    const QRgb p = image.pixel(x, y);
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                    ++n;
                }
            }
            // n is the number of pixels really summed, not denom * denom, so cut blocks keep their
            // brightness; n / 2 rounds to nearest.
            out.setPixel(i, j, qRgb((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n));
        }
    }
    return out;
}

// Compares the alpha byte as well. A picture without pixels counts as white, so tests that care
// about the size check it separately.
bool AllWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != 0xffffffffu)
                return false;
        }
    }
    return true;
}

// --- what a saved file must hold ------------------------------------------

constexpr int kAnnexKLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                      58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                      22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                      77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                      103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
// In row-major order like the luminance table; ScaledTable() reorders the entries for the file.
constexpr int kAnnexKChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Natural (row-major) index of the k-th coefficient in zig-zag order.
std::array<int, 64> ZigZag() {
    std::array<int, 64> order{};
    int k = 0;
    // s is row + column, one anti-diagonal per step. Even diagonals run upwards and odd ones
    // downwards, which gives 0, 1, 8, 16, 9, 2 as the first six entries.
    for (int s = 0; s <= 14; ++s) {
        for (int i = 0; i <= s; ++i) {
            const int row = (s % 2 == 0) ? s - i : i;
            const int col = s - row;
            // Diagonals past 7 reach outside the 8 x 8 square. Those positions are skipped without
            // advancing k, so exactly 64 entries are filled.
            if (row < 8 && col < 8)
                order[std::size_t(k++)] = row * 8 + col;
        }
    }
    return order;
}

// Rebuilds the quantization table libjpeg makes for a quality, in the file's zig-zag order. The
// scale is a percentage: 50 gives 100, 75 gives 50 and 25 gives 200. The quality must be at least
// 1, as it is a divisor.
QByteArray ScaledTable(const int (&table)[64], int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    QByteArray out;
    for (int natural : ZigZag()) {
        // Rounds to nearest, then limits to one byte. An entry of 16 becomes 8 at quality 75; at
        // quality 1 it would be 800 and is held at 255, and at quality 100 the scale is 0 and the
        // entry becomes 1.
        const long v = (long(table[natural]) * scale + 50) / 100;
        out.append(char(std::clamp<long>(v, 1, 255)));
    }
    return out;
}

// Annex K.3: bits (codes of each length 1..16) followed by the values.
QByteArray HuffmanTable(std::initializer_list<int> bits, std::initializer_list<int> values) {
    // The 16 counts must add up to the number of values, because a reader takes the length of the
    // value list from them. The table's class and number byte is not included;
    // encodedFileStructure() puts it in front.
    QByteArray t;
    for (int b : bits)
        t.append(char(b));
    for (int v : values)
        t.append(char(v));
    return t;
}

// The counts add up to 12, one for each value from 0 to 11.
const QByteArray kDcLuminance = HuffmanTable({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const QByteArray kDcChrominance = HuffmanTable({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
// The counts, with 0x7d = 125 codes of length 16, add up to the 162 values listed.
const QByteArray kAcLuminance = HuffmanTable(
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});
// Also 162 values, but with 0x77 = 119 codes of length 16 and another order of values, so the two
// AC tables are not interchangeable.
const QByteArray kAcChrominance = HuffmanTable(
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});

// One entry of the list Segments() fills. The end marker is listed with an empty body; the start
// marker is checked but not listed.
struct TSegment {
    int Marker = 0;
    QByteArray Body; // without marker and length
};

// The marker segments of a baseline file in order, entropy data skipped.
// Fails (returns false) on anything that does not parse.
bool Segments(const QByteArray& f, QList<TSegment>& out, QString& why) {
    const auto at = [&](qsizetype i) { return uchar(f[i]); };
    if (f.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) {
        why = "no SOI";
        return false;
    }
    qsizetype i = 2;
    while (i + 1 < f.size()) {
        // Outside entropy data a marker must follow directly on the previous segment, so a wrong
        // segment length shows up here as a position.
        if (at(i) != 0xFF) {
            why = QString("no marker at %1").arg(i);
            return false;
        }
        const int m = at(i + 1);
        // The one successful way out: the end marker has been reached and it is the last thing in
        // the file. Leaving the loop means the file ran out before it.
        if (m == 0xD9) {
            out.append(TSegment{m, {}});
            if (i + 2 != f.size()) {
                why = "bytes after EOI";
                return false;
            }
            return true;
        }
        // The length counts its own two bytes: the body starts four bytes after the marker's 0xFF
        // and is length - 2 long, and the next segment starts at 2 + length.
        const int length = (at(i + 2) << 8) | at(i + 3);
        out.append(TSegment{m, f.mid(i + 4, length - 2)});
        i += 2 + length;
        if (m == 0xDA) { // entropy-coded data up to the next real marker
            // 0xFF 0x00 is a data byte of 0xFF and 0xD0 to 0xD7 are restart markers, so both
            // belong to the scan. The loop stops on the 0xFF of anything else, which the outer
            // loop then reads as a marker.
            while (i + 1 < f.size() && !(at(i) == 0xFF && at(i + 1) != 0x00 &&
                                         !(at(i + 1) >= 0xD0 && at(i + 1) <= 0xD7)))
                ++i;
        }
    }
    why = "no EOI";
    return false;
}

// A progressive file of `scans` scans; 0 gives libjpeg's standard script.
QByteArray ProgressiveJpeg(const QImage& photo, int scans, bool fullChroma) {
    TFixture f;
    // The two settings exclude each other here: a scan count above 0 brings its own script, which
    // alone makes the file progressive.
    f.Progressive = scans == 0;
    f.Scans = scans;
    f.FullChroma = fullChroma;
    return MakeJpeg(photo, f);
}

} // namespace

// Tests the codec from outside, through files. Inputs come from MakeJpeg(), often with single
// bytes changed afterwards, and results are held against libjpeg itself, against cjpeg or against
// the source picture. Errors are compared as message strings from ErrorOf(). Functions ending in
// _data supply the rows for the test of the same name, and QtTest runs that test once per row.
class tst_PlatformCodec : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests and their data functions, several of which already encode FPhoto.
    void initTestCase();
    // Runs before each test function and again for each data row.
    void init();

    // decoding
    void decodesColourSpaces_data();
    void decodesColourSpaces();
    void decodesGreyAsGrey();
    void readsHeaderOnly();
    void libjpegErrorCodes_data();
    void libjpegErrorCodes();
    void emptyFile();
    void libjpegOutOfMemory_data();
    void libjpegOutOfMemory();
    void damagedDataStillLoads_data();
    void damagedDataStillLoads();
    void failedDecodeLeavesWhite_data();
    void failedDecodeLeavesWhite();
    void hugeHeaderRefusedBeforeAllocation();
    void pictureLimits_data();
    void pictureLimits();
    void scanLimit_data();
    void scanLimit();
    void workingMemoryCap_data();
    void workingMemoryCap();
    void targetMustMatchHeader_data();
    void targetMustMatchHeader();
    void newWhitePicture();

    // decoding at a smaller scale
    void scaleChoice_data();
    void scaleChoice();
    void scaledDecode_data();
    void scaledDecode();
    void scaledDecodeFailures_data();
    void scaledDecodeFailures();
    void scaledDecodeOfDamagedData_data();
    void scaledDecodeOfDamagedData();
    void progressiveScaledReadsFirstScansOnly_data();
    void progressiveScaledReadsFirstScansOnly();
    void scaledDecodeCancelled();

    // encoding
    void encodedFileStructure_data();
    void encodedFileStructure();
    void encoderBytesMatchCjpeg_data();
    void encoderBytesMatchCjpeg();
    void encodedPixelsWithinJpegError_data();
    void encodedPixelsWithinJpegError();
    void encoderTakesAnyCropFormat_data();
    void encoderTakesAnyCropFormat();
    void encoderReusesItsBuffer();
    void encoderRejectsEmptyCrop();

private:
    std::unique_ptr<QTemporaryDir> FDir; // a fresh one for every test
    QImage FPhoto;                       // 97 x 61: odd sizes, partial MCUs at the right and bottom
    QString Path(const QString& name) const { return FDir->filePath(name); }
};

void tst_PlatformCodec::initTestCase() {
    // With 16 x 16 MCUs, 97 = 6 * 16 + 1 and 61 = 3 * 16 + 13, so both edges need a partly filled
    // one. The fixed seed gives the same pixels on every run.
    FPhoto = MakePhotoLike(97, 61, 7);
}

void tst_PlatformCodec::init() {
    // Replacing the pointer destroys the previous QTemporaryDir, which removes its files, so no
    // row finds files of an earlier one.
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

// --- decoding -------------------------------------------------------------

void tst_PlatformCodec::decodesColourSpaces_data() {
    // Passed as int and cast back in the test, which spares the enum a metatype declaration.
    QTest::addColumn<int>("space");
    QTest::addColumn<bool>("fullChroma");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<bool>("arithmetic");
    QTest::addColumn<double>("minPsnr");
    using S = TFixtureSpace;
    // The floors follow the chroma sampling. Rows with halved chroma have to reach 26 dB, since
    // the photo's hard coloured edges suffer there; at full chroma YCbCr and RGB have to reach 34
    // dB and the CMYK rows 32 dB.
    QTest::newRow("YCbCr 4:2:0") << int(S::YCbCr) << false << false << false << 26.0;
    QTest::newRow("YCbCr 4:4:4") << int(S::YCbCr) << true << false << false << 34.0;
    QTest::newRow("RGB without transform") << int(S::StoredRgb) << true << false << false << 34.0;
    QTest::newRow("progressive") << int(S::YCbCr) << false << true << false << 26.0;
    QTest::newRow("arithmetic") << int(S::YCbCr) << false << false << true << 26.0;
    QTest::newRow("CMYK Adobe-inverted") << int(S::CmykAdobe) << true << false << false << 32.0;
    QTest::newRow("CMYK plain inks") << int(S::CmykPlain) << true << false << false << 32.0;
    QTest::newRow("YCCK") << int(S::Ycck) << false << false << false << 26.0;
    QTest::newRow("YCCK progressive") << int(S::Ycck) << false << true << false << 26.0;
}

void tst_PlatformCodec::decodesColourSpaces() {
    QFETCH(int, space);
    QFETCH(bool, fullChroma);
    QFETCH(bool, progressive);
    QFETCH(bool, arithmetic);
    QFETCH(double, minPsnr);
    TFixture f;
    f.Space = TFixtureSpace(space);
    f.FullChroma = fullChroma;
    f.Progressive = progressive;
    f.Arithmetic = arithmetic;
    const QByteArray jpeg = MakeJpeg(FPhoto, f);

    const JpegHeader header = JpegReadHeader(jpeg);
    QCOMPARE(header.Width, 97);
    QCOMPARE(header.Height, 61);
    const QImage decoded = OpenJpeg(jpeg);
    QVERIFY(OpaqueRgb32(decoded));
    // Measured against the source photo, so the floor covers the loss of encoding and decoding
    // together. It would also catch swapped channels or inks inverted the wrong way, which can
    // leave a well-formed picture.
    const double psnr = Psnr(decoded, FPhoto);
    QVERIFY2(psnr >= minPsnr, qPrintable(QString("PSNR %1 dB").arg(psnr)));

    // Where libjpeg itself can give R, G, B, the rows must be its very bytes,
    // each in the right place of the RGB32 pixel.
    if (f.Space == TFixtureSpace::YCbCr || f.Space == TFixtureSpace::StoredRgb) {
        // MaxDifference() gives 256 for unequal sizes, so 0 proves the size as well as the pixels.
        // The CMYK spaces stay out because libjpeg has no conversion from them to RGB.
        const QImage reference = ReferenceDecode(jpeg).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(MaxDifference(decoded, reference), 0);
    }
}

void tst_PlatformCodec::decodesGreyAsGrey() {
    TFixture f;
    f.Space = TFixtureSpace::Grey;
    const QByteArray jpeg = MakeJpeg(FPhoto, f);
    const QImage decoded = OpenJpeg(jpeg);
    // Asked for grey, the reference has one byte per pixel, which is why its rows can be indexed
    // by x directly below.
    const QImage grey = ReferenceDecode(jpeg, true);
    QVERIFY(OpaqueRgb32(decoded));
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) {
            const int v = grey.constScanLine(y)[x];
            QCOMPARE(decoded.pixel(x, y), qRgb(v, v, v));
        }
    }
}

void tst_PlatformCodec::readsHeaderOnly() {
    // The header alone is enough: the picture's data is not needed.
    const QByteArray jpeg = MakeJpeg(MakePhotoLike(321, 123));
    const qsizetype sos = FindMarker(jpeg, 0xDA);
    QVERIFY(sos > 0);
    // The scan header of a three-component file takes 2 + 12 bytes, so this prefix ends six bytes
    // into the entropy data.
    const JpegHeader header = JpegReadHeader(jpeg.left(sos + 20));
    QCOMPARE(header.Width, 321);
    QCOMPARE(header.Height, 123);
}

void tst_PlatformCodec::libjpegErrorCodes_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("code");
    const QByteArray good = MakeJpeg(FPhoto);
    const qsizetype sof = FindMarker(good, 0xC0);
    // The offsets below are counted from this marker, so a fixture without it must stop the
    // function here.
    QVERIFY(sof > 0);

    QTest::newRow("text file") << QByteArray("This is not a picture.\n") << int(JERR_NO_SOI);
    // The length is given because the signature contains zero bytes, where a plain string
    // constructor would stop.
    QTest::newRow("PNG signature")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << int(JERR_NO_SOI);
    QTest::newRow("one byte") << QByteArray(1, char(0xFF)) << int(JERR_NO_SOI);
    QTest::newRow("SOI only") << good.left(2) << int(JERR_NO_IMAGE);
    QByteArray precision = good;
    // Skips the marker and the length, two bytes each, to reach the sample precision.
    precision[sof + 4] = 12;
    QTest::newRow("12-bit samples") << precision << int(JERR_BAD_PRECISION);
    // The field itself is well-formed, so the refusal has to come from looking at the value 0.
    QTest::newRow("zero width") << WithDeclaredSize(good, 0, FPhoto.height())
                                << int(JERR_EMPTY_IMAGE);
    // 65535 still fits the 16-bit field but lies above libjpeg's own maximum of 65500.
    QTest::newRow("wider than libjpeg allows")
        << WithDeclaredSize(good, 65535, FPhoto.height()) << int(JERR_IMAGE_TOO_BIG);
    QByteArray components = good;
    // The component count follows marker (2), length (2), precision (1), height (2) and width (2),
    // which makes offset 9.
    components[sof + 9] = 0;
    QTest::newRow("no components") << components << int(JERR_EMPTY_IMAGE);
}

void tst_PlatformCodec::libjpegErrorCodes() {
    QFETCH(QByteArray, data);
    QFETCH(int, code);
    const QString expected = QStringLiteral("JPEG エラー #%1").arg(code);
    // The expected text is spelled out here, so that a changed wording in JpegErrorMessage() fails
    // instead of changing both sides alike.
    QCOMPARE(JpegErrorMessage(code), expected);
    QCOMPARE(ErrorOf([&] { (void)JpegReadHeader(data); }), expected);
    // The decoder reads the header again and fails the same way.
    QImage target = NewWhitePicture(5, 5);
    // The 5 x 5 target fits none of these files, yet the libjpeg message is expected: the header
    // has to fail before sizes are compared.
    QCOMPARE(ErrorOf([&] { JpegDecodeInto(data, target); }), expected);
    QVERIFY(AllWhite(target));
}

void tst_PlatformCodec::libjpegOutOfMemory_data() {
    QTest::addColumn<QString>("job");
    QTest::addColumn<int>("memory");
    // The header needs only small blocks; the pixels need large ones.
    QTest::newRow("header, no small blocks") << "header" << int(TLibjpegMemory::NoSmallBlocks);
    // Decoding is starved of large blocks alone: the header is then still readable, and the
    // failure falls into the pixel stage.
    QTest::newRow("decode, no large blocks") << "decode" << int(TLibjpegMemory::NoLargeBlocks);
    QTest::newRow("encode, no small blocks") << "encode" << int(TLibjpegMemory::NoSmallBlocks);
    QTest::newRow("encode, no large blocks") << "encode" << int(TLibjpegMemory::NoLargeBlocks);
}

void tst_PlatformCodec::libjpegOutOfMemory() {
    // The library's own "insufficient memory" is the program's out-of-memory
    // error, as for the codec's own buffers, not a bare message code.
    QFETCH(QString, job);
    QFETCH(int, memory);
    // File, target and encoder are made while memory is plentiful, so the shortage meets nothing
    // but the job under test.
    const QByteArray file = MakeJpeg(FPhoto);
    QImage target = NewWhitePicture(FPhoto.width(), FPhoto.height());
    JpegEncoder encoder(FPhoto);
    // Called twice on the same objects, first under the shortage and then without it, so leftovers
    // of the failure would show in the second run.
    const auto run = [&] {
        if (job == QLatin1String("header"))
            (void)JpegReadHeader(file);
        else if (job == QLatin1String("decode"))
            JpegDecodeInto(file, target);
        else
            (void)encoder.Encode(90);
    };
    // ErrorOf() would let std::bad_alloc escape, so the outcomes are told apart here: no
    // exception, an AppError with its message, or out of memory.
    QString raised = QStringLiteral("<no error>");
    gLibjpegMemory = TLibjpegMemory(memory);
    try {
        run();
    } catch (const AppError& e) {
        raised = e.Message();
    } catch (const std::bad_alloc&) {
        raised = QStringLiteral("<out of memory>");
    }
    // Restored before the first check: a failing QCOMPARE returns from the function at once and
    // would leave the library starved for the tests that follow.
    gLibjpegMemory = TLibjpegMemory::Plenty;
    QCOMPARE(raised, QStringLiteral("<out of memory>"));
    QVERIFY(AllWhite(target));
    // Holds for the rows that do not encode too, as their encoder has not been used yet; for the
    // encoding rows it means no partial file is left.
    QVERIFY(encoder.Buffer().empty());
    // Nothing of the failed job stays behind: the same job runs once there is memory.
    run();
    // Compared with a decode into a new picture, so the reused target must show no trace of the
    // failed attempt.
    if (job == QLatin1String("decode"))
        QCOMPARE(target, OpenJpeg(file));
    if (job == QLatin1String("encode")) {
        // An encoder that has not seen the failure gives the bytes to expect; equal length alone
        // would not show a damaged file.
        JpegEncoder fresh(FPhoto);
        (void)fresh.Encode(90);
        QVERIFY(!encoder.Buffer().empty() && encoder.Buffer() == fresh.Buffer());
    }
}

void tst_PlatformCodec::emptyFile() {
    // An empty file skips the header (0 x 0) and fails when it is decoded.
    const JpegHeader header = JpegReadHeader(QByteArray());
    QCOMPARE(header.Width, 0);
    QCOMPARE(header.Height, 0);
    QImage target = NewWhitePicture(0, 0);
    // A picture without pixels is a null image, and the decoder must still report the empty input
    // rather than a size mismatch.
    QVERIFY(target.isNull());
    QCOMPARE(ErrorOf([&] { JpegDecodeInto(QByteArray(), target); }),
             QStringLiteral("JPEG エラー #42"));
    // The codes the messages show are fixed by this libjpeg build.
    static_assert(JERR_INPUT_EMPTY == 42);
    static_assert(JERR_NO_SOI == 53);
}

void tst_PlatformCodec::damagedDataStillLoads_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("intact");
    QTest::addColumn<int>("goodRows"); // rows that must equal the intact decode

    // At 4:2:0 this is 10 x 15 MCUs of 16 x 16 pixels, so the row counts given below are whole MCU
    // rows: 64 is four of them and 96 is six.
    const QImage photo = MakePhotoLike(160, 240, 3);
    const QByteArray baseline = MakeJpeg(photo);
    const qsizetype sos = FindMarker(baseline, 0xDA);
    const qsizetype dataStart = sos + 2 + 12; // 3-component SOS is 12 bytes long
    // The 2 subtracted is the end marker, so fractions of dataSize land inside the entropy data.
    const qsizetype dataSize = baseline.size() - 2 - dataStart;

    // Half the bytes need not be half the rows, so the expected count stays well below the middle
    // at row 120.
    QTest::newRow("cut at half the data")
        << baseline.left(dataStart + dataSize / 2) << baseline << 64;
    QTest::newRow("cut right after the scan header") << baseline.left(dataStart) << baseline << 0;
    QTest::newRow("no EOI") << baseline.left(baseline.size() - 2) << baseline << 240;
    QByteArray junk = baseline;
    // 40 bytes are overwritten from three quarters on. The value holds no 0xFF, so this damages
    // codes without adding a marker, unlike the stray-marker row.
    for (qsizetype i = dataStart + dataSize * 3 / 4; i < dataStart + dataSize * 3 / 4 + 40; ++i)
        junk[i] = char(0x5A);
    QTest::newRow("garbage in the data") << junk << baseline << 96;
    QByteArray marker = baseline;
    marker[dataStart + dataSize / 2] = char(0xFF);
    marker[dataStart + dataSize / 2 + 1] = char(0xC4); // a DHT inside the data
    QTest::newRow("stray marker in the data") << marker << baseline << 64;
    // Everything up to the end marker is intact, so all 240 rows must match. The length of 12
    // takes in the literal's closing zero byte.
    QTest::newRow("trailing garbage")
        << baseline + QByteArray("\xFF\xC0\x00\x11garbage", 12) << baseline << 240;

    // In a progressive file a cut loses later scans, which refine the whole area, so no row can be
    // expected to match: goodRows is 0.
    TFixture p;
    p.Progressive = true;
    const QByteArray progressive = MakeJpeg(photo, p);
    QTest::newRow("progressive cut at two thirds")
        << progressive.left(progressive.size() * 2 / 3) << progressive << 0;
}

void tst_PlatformCodec::damagedDataStillLoads() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, intact);
    QFETCH(int, goodRows);
    QImage decoded;
    // Damage must not surface as an error. The picture is assigned outside the lambda so that it
    // can be examined after the call.
    const QString error = ErrorOf([&] { decoded = OpenJpeg(data); });
    QCOMPARE(error, QStringLiteral("<no error>"));
    QCOMPARE(decoded.size(), QSize(160, 240));
    QVERIFY(OpaqueRgb32(decoded));
    const QImage whole = OpenJpeg(intact);
    // With goodRows at 0 both copies are empty and compare equal, so such rows rely on the check
    // for white below.
    QCOMPARE(MaxDifference(decoded.copy(0, 0, 160, goodRows), whole.copy(0, 0, 160, goodRows)), 0);
    if (goodRows == 0) // something was drawn all the same: not the white start
        QVERIFY(!AllWhite(decoded));
}

void tst_PlatformCodec::failedDecodeLeavesWhite_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("code");
    const QImage photo = MakePhotoLike(64, 48, 5);

    TFixture p;
    p.Progressive = true;
    QByteArray badScan = MakeJpeg(photo, p);
    // Scans are counted from 0, so this is the second; the first one stays decodable and the
    // failure strikes partway through the file.
    const qsizetype second = FindMarker(badScan, 0xDA, 1);
    QVERIFY(second > 0);
    // A later scan asking for DC and AC coefficients at once.
    const int comps = uchar(badScan[second + 4]);
    // After the marker (2), length (2) and count (1) come two bytes per component, then the
    // spectral range. With one component Ss is at offset 7 and Se at 8.
    badScan[second + 5 + 2 * comps] = 0;     // Ss
    badScan[second + 5 + 2 * comps + 1] = 9; // Se
    QTest::newRow("bad progression") << badScan << int(JERR_BAD_PROGRESSION);

    QByteArray noTable = MakeJpeg(photo);
    const qsizetype sos = FindMarker(noTable, 0xDA);
    // Offset 5 holds the component's number and offset 6 its tables, DC in the high and AC in the
    // low four bits. 3 is a permitted number, but the file defines no such table.
    noTable[sos + 6] = char(0x33); // first component uses Huffman tables 3
    QTest::newRow("undefined Huffman table") << noTable << int(JERR_NO_HUFF_TABLE);
}

void tst_PlatformCodec::failedDecodeLeavesWhite() {
    QFETCH(QByteArray, data);
    QFETCH(int, code);
    const JpegHeader header = JpegReadHeader(data); // the header is sound
    QImage target = NewWhitePicture(header.Width, header.Height);
    // Starting from black makes the final check meaningful: white afterwards must have been
    // painted by the failing decode, not left over from NewWhitePicture().
    target.fill(Qt::black);
    QCOMPARE(ErrorOf([&] { JpegDecodeInto(data, target); }), JpegErrorMessage(code));
    QCOMPARE(target.size(), QSize(64, 48));
    QVERIFY(AllWhite(target));
}

void tst_PlatformCodec::hugeHeaderRefusedBeforeAllocation() {
    // A few hundred bytes claiming 65500 x 65500 (17 GB as a bitmap). Under
    // the sanitizer an attempt to allocate that much would abort the test.
    const QByteArray jpeg = WithDeclaredSize(MakeJpeg(MakePhotoLike(16, 16)), 65500, 65500);
    // 65500 is the largest side libjpeg accepts, so the library itself lets this header pass and
    // the refusal has to come from the codec's limits.
    const QString expected = JpegTooLargeMessage(65500, 65500);
    QCOMPARE(expected, QStringLiteral("65500 x 65500 ピクセルの画像は大きすぎるので開けません"));
    QCOMPARE(ErrorOf([&] { (void)JpegReadHeader(jpeg); }), expected);
    // The target has the size of the real data. Expecting the size-limit message shows that the
    // limits are checked before the target is compared with the header.
    QImage small = NewWhitePicture(16, 16);
    QCOMPARE(ErrorOf([&] { JpegDecodeInto(jpeg, small); }), expected);
    // The same for a progressive file, whose decoder would want the whole
    // coefficient buffer.
    TFixture p;
    p.Progressive = true;
    // Progressive files carry SOF2 (0xC2) in place of SOF0, so the marker to patch has to be
    // named.
    const QByteArray progressive =
        WithDeclaredSize(MakeJpeg(MakePhotoLike(16, 16), p), 65500, 65500, 0xC2);
    QCOMPARE(ErrorOf([&] { (void)JpegReadHeader(progressive); }), expected);
}

void tst_PlatformCodec::pictureLimits_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<qint64>("maxPixels");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<bool>("accepted");
    // 100 x 80 is exactly 8000 pixels, so this row and the next tell "at most" from "less than".
    QTest::newRow("pixels at the limit") << 100 << 80 << qint64(8000) << 1000 << true;
    QTest::newRow("one pixel over") << 100 << 80 << qint64(7999) << 1000 << false;
    // A pixel limit of 2^30 is far out of reach here, which leaves the side limit as the one that
    // decides.
    QTest::newRow("width at the side limit") << 100 << 80 << qint64(1 << 30) << 100 << true;
    QTest::newRow("width over the side limit") << 100 << 80 << qint64(1 << 30) << 99 << false;
    QTest::newRow("height over the side limit") << 80 << 100 << qint64(1 << 30) << 99 << false;
    // The shipped limits: a 200-megapixel phone photo and a long panorama pass.
    QTest::newRow("200 MP photo") << 16320 << 12240 << kMaxPicturePixels << kMaxPictureSide << true;
    QTest::newRow("panorama 60000 x 6000")
        << 60000 << 6000 << kMaxPicturePixels << kMaxPictureSide << true;
    // 600 million pixels with sides inside the limit, so the pixel count must refuse it. The
    // panorama above, with 360 million, has to pass: together they bracket the shipped pixel
    // limit.
    QTest::newRow("30000 x 20000")
        << 30000 << 20000 << kMaxPicturePixels << kMaxPictureSide << false;
}

void tst_PlatformCodec::pictureLimits() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(qint64, maxPixels);
    QFETCH(int, maxSide);
    QFETCH(bool, accepted);
    // A small real file whose frame header is made to declare the size.
    const QByteArray jpeg = WithDeclaredSize(
        MakeJpeg(MakePhotoLike(std::min(width, 100), std::min(height, 100))), width, height);
    JpegLimits limits;
    limits.MaxPixels = maxPixels;
    limits.MaxSide = maxSide;
    const QString header = ErrorOf([&] {
        const JpegHeader h = JpegReadHeader(jpeg, limits);
        // On failure QCOMPARE returns from the lambda alone. The failure is still recorded, but
        // ErrorOf() then reports "<no error>" and the test goes on.
        QCOMPARE(h.Width, width);
        QCOMPARE(h.Height, height);
    });
    QCOMPARE(header, accepted ? QStringLiteral("<no error>") : JpegTooLargeMessage(width, height));
    // For these sizes the declared size is the encoded one. The larger rows stop at the header, as
    // decoding them would need bitmaps of up to 1.4 GB.
    if (width <= 100 && height <= 100) {
        QImage target = NewWhitePicture(width, height);
        const QString decode = ErrorOf([&] { JpegDecodeInto(jpeg, target, limits); });
        // Both entry points must judge a size alike, down to the same message.
        QCOMPARE(decode, header);
    }
}

void tst_PlatformCodec::scanLimit_data() {
    QTest::addColumn<int>("scans");
    QTest::addColumn<int>("maxScans");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("standard progressive, shipped limit") << 0 << kMaxProgressiveScans << true;
    // This row and the next read the same 40-scan file, with the limit on either side of the
    // boundary.
    QTest::newRow("at the limit") << 40 << 40 << true;
    QTest::newRow("one scan over") << 40 << 39 << false;
    // 568 is the longest script ManyScans() can make: one DC scan and 3 * 63 * 3 for the rest.
    QTest::newRow("568 scans, shipped limit") << 568 << kMaxProgressiveScans << false;
    QTest::newRow("568 scans, limit 568") << 568 << 568 << true;
}

void tst_PlatformCodec::scanLimit() {
    QFETCH(int, scans);
    QFETCH(int, maxScans);
    QFETCH(bool, accepted);
    const QImage photo = MakePhotoLike(48, 40, 9);
    const QByteArray jpeg = ProgressiveJpeg(photo, scans, true);
    // Checks the fixture before the codec, since a file with another number of scans would make
    // the limits below meaningless.
    if (scans > 0)
        QCOMPARE(CountScans(jpeg), scans);
    JpegLimits limits;
    limits.MaxScans = maxScans;
    QImage target = NewWhitePicture(48, 40);
    const QString error = ErrorOf([&] { JpegDecodeInto(jpeg, target, limits); });
    if (accepted) {
        QCOMPARE(error, QStringLiteral("<no error>"));
        // The 40-scan file ends after 13 coefficients of the first component, so it stays too
        // coarse for a PSNR floor and just has to have drawn something.
        if (scans == 0 || scans == 568) // every coefficient sent
            QVERIFY(Psnr(target, photo) > 30);
        else
            QVERIFY(!AllWhite(target));
    } else {
        QCOMPARE(error, JpegTooManyScansMessage(maxScans));
        QVERIFY(AllWhite(target));
    }
}

void tst_PlatformCodec::workingMemoryCap_data() {
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<qint64>("maxMemory");
    QTest::addColumn<bool>("accepted");
    // 512 x 512 without subsampling: the progressive decoder keeps 1.5 MB of
    // coefficients; a baseline one only a few rows.
    QTest::newRow("progressive, room") << true << qint64(8 << 20) << true;
    // 512 * 512 * 3 coefficients of two bytes are 1,572,864 bytes, above this cap of 1,048,576 and
    // well below the 8 MiB of the row before.
    QTest::newRow("progressive, capped") << true << qint64(1 << 20) << false;
    QTest::newRow("baseline under the same cap") << false << qint64(1 << 20) << true;
}

void tst_PlatformCodec::workingMemoryCap() {
    QFETCH(bool, progressive);
    QFETCH(qint64, maxMemory);
    QFETCH(bool, accepted);
    TFixture f;
    f.Progressive = progressive;
    // Needed for the capped row: with halved chroma the coefficients would take 786,432 bytes and
    // fit under 1 MiB.
    f.FullChroma = true;
    const QImage photo = MakePhotoLike(512, 512, 4);
    const QByteArray jpeg = MakeJpeg(photo, f);
    JpegLimits limits;
    limits.MaxMemory = maxMemory;
    // The target is created by the test itself; the cap concerns the decoder's working memory, and
    // the bitmap of 1 MiB is allocated before it applies.
    QImage target = NewWhitePicture(512, 512);
    const QString error = ErrorOf([&] { JpegDecodeInto(jpeg, target, limits); });
    QCOMPARE(error, accepted ? QStringLiteral("<no error>") : JpegTooMuchMemoryMessage());
    if (accepted)
        QVERIFY(Psnr(target, photo) > 30);
}

void tst_PlatformCodec::targetMustMatchHeader_data() {
    QTest::addColumn<QImage>("target");
    // The header says 97 x 61. The first two targets are off by one in a single direction, the
    // last has the right size but another pixel format.
    QTest::newRow("narrower") << NewWhitePicture(96, 61);
    QTest::newRow("taller") << NewWhitePicture(97, 62);
    QTest::newRow("null") << QImage();
    QImage argb(97, 61, QImage::Format_ARGB32);
    argb.fill(Qt::white);
    QTest::newRow("other format") << argb;
}

void tst_PlatformCodec::targetMustMatchHeader() {
    QFETCH(QImage, target);
    // Shares its pixels with target until one of them is written to. A decoder that wrote to
    // target would detach it, so this keeps the original content.
    const QImage before = target;
    QCOMPARE(ErrorOf([&] { JpegDecodeInto(MakeJpeg(FPhoto), target); }),
             QStringLiteral("画像のサイズが JPEG のヘッダーと一致しません"));
    // Unlike a decode that fails on the data, a rejected target is not painted white; it stays as
    // it was.
    QCOMPARE(target, before);
}

void tst_PlatformCodec::newWhitePicture() {
    const QImage picture = NewWhitePicture(33, 7);
    QCOMPARE(picture.size(), QSize(33, 7));
    QCOMPARE(picture.format(), QImage::Format_RGB32);
    QVERIFY(AllWhite(picture));
    // A zero side gives a null picture and no error, in contrast to the allocation failure below.
    QVERIFY(NewWhitePicture(0, 5).isNull());
    // Qt refuses this width outright (its row size would overflow).
    QCOMPARE(ErrorOf([] { (void)NewWhitePicture(70'000'000, 1); }),
             PictureAllocationMessage(70'000'000, 1));
}

// --- decoding at a smaller scale -------------------------------------------

void tst_PlatformCodec::scaleChoice_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("maxDenom");
    QTest::addColumn<QSize>("fitted");
    QTest::addColumn<int>("denom");
    const QSize box(160, 160);
    QTest::newRow("smaller than the box") << QSize(120, 90) << box << 8 << QSize(120, 90) << 1;
    QTest::newRow("exactly the box") << QSize(160, 160) << box << 8 << QSize(160, 160) << 1;
    // 100 * 160 / 161 is 99.4 and becomes 99. At 1/2 the output would be 81 pixels wide, less than
    // 160, so the full size is needed.
    QTest::newRow("one pixel wider") << QSize(161, 100) << box << 8 << QSize(160, 99) << 1;
    QTest::newRow("twice the box") << QSize(320, 240) << box << 8 << QSize(160, 120) << 2;
    // The fitted height rounds down (119.9 to 119) while the scaled output rounds up: half of 319
    // x 239 is 160 x 120, which still covers it.
    QTest::newRow("just under twice") << QSize(319, 239) << box << 8 << QSize(160, 119) << 2;
    QTest::newRow("four times") << QSize(640, 480) << box << 8 << QSize(160, 120) << 4;
    // ceil(633 / 4) = 159 would leave the thumbnail one pixel short.
    QTest::newRow("a quarter one short") << QSize(633, 475) << box << 8 << QSize(160, 120) << 2;
    // A quarter is 161 x 121 after rounding up, enough for 160 x 120.
    QTest::newRow("odd sides round up") << QSize(641, 481) << box << 8 << QSize(160, 120) << 4;
    // 1/8 gives 750 x 500, far more than the box needs, but the scale stops there. The row asking
    // for 1/16 expects 8 as well.
    QTest::newRow("24 MP") << QSize(6000, 4000) << box << 8 << QSize(160, 106) << 8;
    QTest::newRow("24 MP, at most 1/4") << QSize(6000, 4000) << box << 4 << QSize(160, 106) << 4;
    QTest::newRow("24 MP, full size only") << QSize(6000, 4000) << box << 1 << QSize(160, 106) << 1;
    QTest::newRow("24 MP, 1/16 asked") << QSize(6000, 4000) << box << 16 << QSize(160, 106) << 8;
    QTest::newRow("tall") << QSize(1000, 3000) << box << 8 << QSize(53, 160) << 8;
    QTest::newRow("panorama keeps a row") << QSize(60000, 600) << box << 8 << QSize(160, 1) << 8;
    QTest::newRow("largest side") << QSize(65500, 65500) << box << 8 << QSize(160, 160) << 8;
    // The height limits here: 1280 * 100 / 960 gives 133, and 1/8 of the picture, 160 x 120, still
    // covers it.
    QTest::newRow("wide box") << QSize(1280, 960) << QSize(400, 100) << 8 << QSize(133, 100) << 8;
    // An empty picture or box fits nothing: the result is a default QSize, and the denominator
    // falls back to 1.
    QTest::newRow("empty picture") << QSize(0, 0) << box << 8 << QSize() << 1;
    QTest::newRow("empty box") << QSize(640, 480) << QSize(0, 0) << 8 << QSize() << 1;
}

void tst_PlatformCodec::scaleChoice() {
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(int, maxDenom);
    QFETCH(QSize, fitted);
    QFETCH(int, denom);
    QCOMPARE(JpegFittedSize(picture, box), fitted);
    QCOMPARE(JpegScaleDenomFor(picture, box, maxDenom), denom);
    if (fitted.isEmpty())
        return;
    // The chosen output covers the thumbnail; the next smaller one would not.
    const QSize out = JpegScaledSize(picture, denom);
    QVERIFY(out.width() >= fitted.width() && out.height() >= fitted.height());
    // When the denominator already equals the cap, a smaller output was not open to choice, so
    // there is nothing to compare.
    if (denom < std::min(maxDenom, 8)) {
        const QSize next = JpegScaledSize(picture, denom * 2);
        QVERIFY(next.width() < fitted.width() || next.height() < fitted.height());
    }
}

void tst_PlatformCodec::scaledDecode_data() {
    QTest::addColumn<int>("space");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("denom");
    QTest::addColumn<double>("minPsnr"); // against the full decode's block means
    using S = TFixtureSpace;
    const QSize box(160, 160);
    // 99 is what Psnr() gives for equal pictures and more than a single differing channel of this
    // size could reach, so this row demands the exact full decode.
    QTest::newRow("fits: full size") << int(S::YCbCr) << false << QSize(97, 61) << box << 1 << 99.0;
    QTest::newRow("1/2") << int(S::YCbCr) << false << QSize(400, 300) << QSize(200, 200) << 2
                         << 35.0;
    QTest::newRow("1/4") << int(S::YCbCr) << false << QSize(640, 480) << box << 4 << 38.0;
    QTest::newRow("1/8") << int(S::YCbCr) << false << QSize(1280, 960) << box << 8 << 42.0;
    // 1283 x 965 is not a multiple of 8, so the last column and row stand for 3 and 5 pixels.
    QTest::newRow("1/8, partial blocks")
        << int(S::YCbCr) << false << QSize(1283, 965) << box << 8 << 42.0;
    QTest::newRow("progressive 1/8")
        << int(S::YCbCr) << true << QSize(1280, 960) << box << 8 << 42.0;
    QTest::newRow("grey 1/4") << int(S::Grey) << false << QSize(640, 480) << box << 4 << 50.0;
    QTest::newRow("CMYK 1/4") << int(S::CmykAdobe) << false << QSize(641, 481) << box << 4 << 36.0;
    QTest::newRow("YCCK progressive 1/8")
        << int(S::Ycck) << true << QSize(1283, 965) << box << 8 << 34.0;
}

void tst_PlatformCodec::scaledDecode() {
    QFETCH(int, space);
    QFETCH(bool, progressive);
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(int, denom);
    QFETCH(double, minPsnr);
    TFixture f;
    f.Space = TFixtureSpace(space);
    f.Progressive = progressive;
    const QByteArray jpeg = MakeJpeg(MakePhotoLike(picture.width(), picture.height(), 13), f);
    // Confirms that the row exercises the scale it names, before the decode is judged by it.
    QCOMPARE(JpegScaleDenomFor(picture, box, 8), denom);

    const QImage scaled = JpegDecodeScaled(jpeg, 8, box);
    QCOMPARE(scaled.size(), JpegScaledSize(picture, denom));
    QVERIFY(OpaqueRgb32(scaled));
    // The reference is the codec's own full decode averaged down, not the source photo.
    // Compression loss is then the same on both sides and the PSNR measures the scaling.
    const QImage reference = BlockMean(OpenJpeg(jpeg), denom);
    const double psnr = Psnr(scaled, reference);
    QVERIFY2(psnr >= minPsnr, qPrintable(QString("PSNR %1 dB").arg(psnr)));
    if (f.Space == TFixtureSpace::Grey) {
        // A sample of row 3 is enough to show that grey input gives equal red and blue.
        for (int x = 0; x < scaled.width(); x += 7)
            QCOMPARE(qRed(scaled.pixel(x, 3)), qBlue(scaled.pixel(x, 3)));
    }
}

void tst_PlatformCodec::scaledDecodeFailures_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("maxPixels");
    QTest::addColumn<int>("maxScans");
    QTest::addColumn<qint64>("maxMemory");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QSize>("box"); // 10 x 10: 1/8
    const JpegLimits shipped;
    // 100 x 80 fits this box as 10 x 8. The 1/8 output of 13 x 10 covers that, so rows with this
    // box decode at the smallest scale.
    const QSize eighth(10, 10);
    const QImage photo = MakePhotoLike(100, 80, 6);
    const QByteArray good = MakeJpeg(photo);
    TFixture scans;
    scans.Scans = 40;
    scans.FullChroma = true;
    TFixture progressive;
    progressive.Progressive = true;
    progressive.FullChroma = true;
    QByteArray noTable = good;
    // The same change as in failedDecodeLeavesWhite_data(): the first component asks for tables
    // the file does not define.
    noTable[FindMarker(noTable, 0xDA) + 6] = char(0x33);

    QTest::newRow("empty") << QByteArray() << shipped.MaxPixels << shipped.MaxScans
                           << shipped.MaxMemory << JpegErrorMessage(JERR_INPUT_EMPTY) << eighth;
    QTest::newRow("not a JPEG") << QByteArray("GIF89a") << shipped.MaxPixels << shipped.MaxScans
                                << shipped.MaxMemory << JpegErrorMessage(JERR_NO_SOI) << eighth;
    QTest::newRow("huge header") << WithDeclaredSize(good, 65500, 65500) << shipped.MaxPixels
                                 << shipped.MaxScans << shipped.MaxMemory
                                 << JpegTooLargeMessage(65500, 65500) << eighth;
    // The limits hold for the picture, not for its small scaled output.
    QTest::newRow("full size over the pixel limit")
        << good << qint64(7999) << shipped.MaxScans << shipped.MaxMemory
        << JpegTooLargeMessage(100, 80) << eighth;
    // The picture has 100 * 80 = 8000 pixels, so this is the largest count that just passes; the
    // row before allows one less.
    QTest::newRow("pixel limit met") << good << qint64(8000) << shipped.MaxScans
                                     << shipped.MaxMemory << QStringLiteral("<no error>") << eighth;
    // In a 30 x 30 box the picture becomes 30 x 24. A quarter, 25 x 20, is too small, so it is
    // decoded at 1/2, where more than the DC scan is needed and the limit applies.
    QTest::newRow("one scan over")
        << MakeJpeg(photo, scans) << shipped.MaxPixels << 39 << shipped.MaxMemory
        << JpegTooManyScansMessage(39) << QSize(30, 30);
    // At 1/8 only the DC scan, the first, is read.
    QTest::newRow("one scan over, at 1/8")
        << MakeJpeg(photo, scans) << shipped.MaxPixels << 39 << shipped.MaxMemory
        << QStringLiteral("<no error>") << eighth;
    // A progressive file keeps every coefficient at full size, whatever the scale.
    QTest::newRow("progressive over the memory cap")
        << MakeJpeg(MakePhotoLike(512, 512, 4), progressive) << shipped.MaxPixels
        << shipped.MaxScans << qint64(1 << 20) << JpegTooMuchMemoryMessage() << eighth;
    QTest::newRow("undefined Huffman table")
        << noTable << shipped.MaxPixels << shipped.MaxScans << shipped.MaxMemory
        << JpegErrorMessage(JERR_NO_HUFF_TABLE) << eighth;
    // A 200-megapixel photo is decoded to a bitmap of its 1/8 size only.
    QTest::newRow("200 MP declared")
        << WithDeclaredSize(good, 16320, 12240) << shipped.MaxPixels << shipped.MaxScans
        << shipped.MaxMemory << QStringLiteral("<no error>") << eighth;
}

void tst_PlatformCodec::scaledDecodeFailures() {
    QFETCH(QByteArray, data);
    QFETCH(qint64, maxPixels);
    QFETCH(int, maxScans);
    QFETCH(qint64, maxMemory);
    QFETCH(QString, error);
    QFETCH(QSize, box);
    JpegLimits limits;
    limits.MaxPixels = maxPixels;
    limits.MaxScans = maxScans;
    limits.MaxMemory = maxMemory;
    QImage scaled;
    QCOMPARE(ErrorOf([&] { scaled = JpegDecodeScaled(data, 8, box, limits); }), error);
    if (error == QLatin1String("<no error>")) {
        // Read without the row's limits. The size is worked out from the declared picture, which
        // for the 200 MP row differs from what was encoded.
        const JpegHeader header = JpegReadHeader(data);
        const QSize picture(header.Width, header.Height);
        QCOMPARE(scaled.size(), JpegScaledSize(picture, JpegScaleDenomFor(picture, box, 8)));
    } else {
        // On failure the assignment in the lambda is not reached, so the picture stays null: the
        // caller gets no partial result, unlike JpegDecodeInto() with its white target.
        QVERIFY(scaled.isNull());
    }
}

void tst_PlatformCodec::scaledDecodeOfDamagedData_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("goodRows"); // scaled rows that must equal the intact decode's
    const QByteArray baseline = MakeJpeg(MakePhotoLike(160, 240, 3));
    // The same layout as in damagedDataStillLoads_data(): the marker, then the 12-byte header of a
    // scan with three components.
    const qsizetype dataStart = FindMarker(baseline, 0xDA) + 2 + 12;
    const qsizetype dataSize = baseline.size() - 2 - dataStart;
    // The row counts are those of the full-size test divided by 4: 64 rows become 16, and 240
    // become 60.
    QTest::newRow("cut at half the data") << baseline.left(dataStart + dataSize / 2) << 16;
    QTest::newRow("cut right after the scan header") << baseline.left(dataStart) << 0;
    QTest::newRow("no EOI") << baseline.left(baseline.size() - 2) << 60;
}

void tst_PlatformCodec::scaledDecodeOfDamagedData() {
    QFETCH(QByteArray, data);
    QFETCH(int, goodRows);
    // The picture fits this box as 26 x 40. 1/8 would give 20 x 30, which is too small, so 1/4 is
    // chosen.
    const QSize box(40, 40); // 1/4: 40 x 60
    QImage scaled;
    QCOMPARE(ErrorOf([&] { scaled = JpegDecodeScaled(data, 8, box); }),
             QStringLiteral("<no error>"));
    QCOMPARE(scaled.size(), QSize(40, 60));
    QVERIFY(OpaqueRgb32(scaled));
    // Must be made from the same size and seed as the data rows, or the rows would differ without
    // damage.
    const QImage intact = JpegDecodeScaled(MakeJpeg(MakePhotoLike(160, 240, 3)), 8, box);
    QCOMPARE(MaxDifference(scaled.copy(0, 0, 40, goodRows), intact.copy(0, 0, 40, goodRows)), 0);
}

// Scaled down, a block's inverse DCT reads only its first coefficients: a
// progressive file is read only up to the scan that completes them, and a
// file cut there gives the same picture as the whole one, and as the whole
// one decoded without stopping early.
void tst_PlatformCodec::progressiveScaledReadsFirstScansOnly_data() {
    QTest::addColumn<int>("scans"); // 0: libjpeg's standard script
    QTest::addColumn<bool>("fullChroma");
    QTest::addColumn<int>("needed"); // scans up to the last one read
    // The standard script refines the chroma's AC last but one.
    QTest::newRow("standard progressive") << 0 << false << 9;
    QTest::newRow("568 scans, 4:4:4: the first holds all the DC") << 568 << true << 1;
}

void tst_PlatformCodec::progressiveScaledReadsFirstScansOnly() {
    QFETCH(int, scans);
    QFETCH(bool, fullChroma);
    QFETCH(int, needed);
    const QImage photo = MakePhotoLike(643, 481, 8);
    const QByteArray jpeg = ProgressiveJpeg(photo, scans, fullChroma);
    // Scans are counted from 0, so index `needed` is the first one that should not be read, and
    // cutting there keeps exactly the needed ones.
    const qsizetype next = FindMarker(jpeg, 0xDA, needed);
    QVERIFY(next > 0);
    const QSize box(80, 80);
    JpegLimits limits;
    limits.MaxScans = needed; // the whole file would pass the limit
    const QImage whole = JpegDecodeScaled(jpeg, 8, box, limits);
    // Rounded up from 643 / 8 = 80.4 and 481 / 8 = 60.1.
    QCOMPARE(whole.size(), QSize(81, 61));
    // The cut file has no end marker either, so the decoder must be content once the last needed
    // scan is complete.
    QCOMPARE(JpegDecodeScaled(jpeg.left(next), 8, box, limits), whole);
    // libjpeg reading every scan at 1/8 gives the same pixels (block
    // smoothing does not touch a file whose every scan is read).
    QCOMPARE(MaxDifference(whole, ReferenceDecode(jpeg, false, nullptr, 8)), 0);
    // At 1/4 more coefficients count: the scan limit holds.
    QCOMPARE(ErrorOf([&] { (void)JpegDecodeScaled(jpeg, 4, QSize(160, 160), limits); }),
             JpegTooManyScansMessage(needed));
}

void tst_PlatformCodec::scaledDecodeCancelled() {
    const QByteArray jpeg = MakeJpeg(MakePhotoLike(640, 480, 2));
    // Set before the call, so the decoder has to notice the flag by itself during the work; no
    // second thread or timing is involved.
    std::atomic<bool> cancel{true};
    bool stopped = false;
    try {
        (void)JpegDecodeScaled(jpeg, 8, QSize(160, 160), {}, &cancel);
    } catch (const JpegDecodeCancelled&) {
        stopped = true;
    }
    QVERIFY(stopped);
    // The same flag, now clear, must not disturb a decode: a pointer being passed is not yet a
    // request to stop.
    cancel = false;
    QCOMPARE(JpegDecodeScaled(jpeg, 8, QSize(160, 160), {}, &cancel).size(), QSize(160, 120));
}

// --- encoding -------------------------------------------------------------

void tst_PlatformCodec::encodedFileStructure_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("quality");
    // 51, 50 and 49 lie around the point where the scale formula changes, with scales of 98, 100
    // and 102. The ends test the limits: quality 100 gives entries of 1, and at quality 1 they
    // reach 255.
    for (int q : {100, 99, 75, 51, 50, 49, 25, 10, 2, 1})
        QTest::addRow("240x320 q%d", q) << QSize(240, 320) << q;
    QTest::newRow("17x9 q90") << QSize(17, 9) << 90;
    // A single pixel still needs a whole MCU, nearly all of it padding.
    QTest::newRow("1x1 q80") << QSize(1, 1) << 80;
    QTest::newRow("640x640 q100") << QSize(640, 640) << 100;
}

void tst_PlatformCodec::encodedFileStructure() {
    QFETCH(QSize, size);
    QFETCH(int, quality);
    JpegEncoder encoder(MakePhotoLike(size.width(), size.height(), 11));
    QCOMPARE(encoder.Width(), size.width());
    QCOMPARE(encoder.Height(), size.height());
    const qint64 length = encoder.Encode(quality);
    const QByteArray file = EncodedFile(encoder);
    // Encode() reports the file's length, which must be the size of the buffer and not its
    // capacity.
    QCOMPARE(qint64(file.size()), length);

    QList<TSegment> segments;
    QString why;
    QVERIFY2(Segments(file, segments, why), qPrintable(why));
    QList<int> order;
    for (const TSegment& s : segments)
        order.append(s.Marker);
    // SOI, JFIF, two DQT, SOF0, four DHT, one SOS, EOI: no DRI, COM or other APPn.
    const QList<int> expectedOrder = {0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9};
    // Checked before the segments are used by index below, which relies on exactly this order.
    QCOMPARE(order, expectedOrder);

    const QByteArray jfif = segments[0].Body;
    // The length is given explicitly because the body contains zero bytes.
    QCOMPARE(jfif, QByteArray("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));

    // The first byte holds the precision and the table number: table 0 is for luminance and table
    // 1 for chrominance, both with one-byte entries.
    QCOMPARE(segments[1].Body, QByteArray(1, 0x00) + ScaledTable(kAnnexKLuminance, quality));
    QCOMPARE(segments[2].Body, QByteArray(1, 0x01) + ScaledTable(kAnnexKChrominance, quality));

    QByteArray sof;
    sof.append(char(8));
    sof.append(char(size.height() >> 8)).append(char(size.height() & 0xff));
    sof.append(char(size.width() >> 8)).append(char(size.width() & 0xff));
    // Three components: the first sampled 2 x 2 with quantization table 0, the other two 1 x 1
    // with table 1.
    sof.append(QByteArray("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10));
    QCOMPARE(segments[3].Body, sof);

    QCOMPARE(segments[4].Body, QByteArray(1, 0x00) + kDcLuminance);
    // The high four bits of the first byte give the class, 0 for DC and 1 for AC, and the low four
    // the table number.
    QCOMPARE(segments[5].Body, QByteArray(1, 0x10) + kAcLuminance);
    QCOMPARE(segments[6].Body, QByteArray(1, 0x01) + kDcChrominance);
    QCOMPARE(segments[7].Body, QByteArray(1, 0x11) + kAcChrominance);

    QCOMPARE(segments[8].Body, QByteArray("\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 10));

    // Starts at -1 so that 0 can come from the decode alone. Segments() just steps over the
    // entropy data; this is the check that the data itself decodes without complaint.
    int warnings = -1;
    (void)ReferenceDecode(file, false, &warnings);
    QCOMPARE(warnings, 0);
}

void tst_PlatformCodec::encoderBytesMatchCjpeg_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("optimized"); // Huffman tables made for the file (cjpeg -optimize)
    // Odd sizes leave partial blocks at the right and bottom.
    for (int q : {100, 75, 30})
        QTest::addRow("37x29 q%d", q) << QSize(37, 29) << q << false;
    QTest::newRow("240x320 q90") << QSize(240, 320) << 90 << false;
    for (int q : {100, 75, 30, 1})
        QTest::addRow("37x29 q%d, optimized", q) << QSize(37, 29) << q << true;
    for (int q : {100, 90, 50, 10})
        QTest::addRow("240x320 q%d, optimized", q) << QSize(240, 320) << q << true;
    // A single full luminance block leaves few symbols, so the tables made for the file are very
    // small.
    QTest::newRow("8x8 q95, optimized") << QSize(8, 8) << 95 << true;
}

void tst_PlatformCodec::encoderBytesMatchCjpeg() {
    // libjpeg-turbo's own cjpeg, from the same library build, with the
    // settings the encoder is fixed to: its defaults (2x2 luminance sampling,
    // standard Huffman tables, no restarts, a JFIF header), the floating-point
    // DCT and baseline tables at the quality; with optimized Huffman tables,
    // -optimize and nothing else. Any setting that drifts changes the bytes.
    QFETCH(QSize, size);
    QFETCH(int, quality);
    QFETCH(bool, optimized);
    // Looked up in the PATH. A missing tool fails the test instead of skipping it, so the byte
    // comparison cannot drop out unnoticed.
    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (cjpeg.isEmpty())
        QFAIL("cjpeg is missing: Debian package libjpeg-turbo-progs (scripts/setup.sh test)");
    const QImage picture = MakePhotoLike(size.width(), size.height(), 13);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray ppm = "P6\n" + QByteArray::number(rgb.width()) + ' ' +
                     QByteArray::number(rgb.height()) + "\n255\n";
    // QImage pads its rows to four bytes, which PPM does not allow: at width 37 a row has 111
    // bytes of pixels in 112, so the rows are copied one by one without the rest.
    for (int y = 0; y < rgb.height(); ++y)
        ppm.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    QVERIFY(WriteFileBytes(Path("in.ppm"), ppm));
    QStringList arguments{"-dct", "float", "-baseline"};
    if (optimized)
        arguments << "-optimize";
    arguments << "-quality" << QString::number(quality) << "-outfile" << Path("cjpeg.jpg")
              << Path("in.ppm");
    QProcess process;
    process.start(cjpeg, arguments);
    // Returns false on a timeout as well as when the program could not start; the exit code is
    // looked at separately.
    QVERIFY2(process.waitForFinished(60'000), qPrintable(process.errorString()));
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());
    const QByteArray expected = ReadFileBytes(Path("cjpeg.jpg"));
    // ReadFileBytes() gives an empty array when the file cannot be read, so this catches a run
    // that reported success without writing.
    QVERIFY(!expected.isEmpty());

    JpegEncoder encoder(picture,
                        optimized ? TJpegCoding::OptimizedTables : TJpegCoding::StandardTables);
    (void)encoder.Encode(quality);
    const QByteArray actual = EncodedFile(encoder);
    // Finds the first differing byte for the failure message. If one file is the beginning of the
    // other, this is the length of the shorter.
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    QVERIFY2(actual == expected, qPrintable(QString("%1 bytes, cjpeg %2; first difference at %3")
                                                .arg(actual.size())
                                                .arg(expected.size())
                                                .arg(at)));
}

void tst_PlatformCodec::encodedPixelsWithinJpegError_data() {
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<int>("quality");
    QTest::addColumn<double>("minPsnr");
    QTest::addColumn<int>("maxError");
    // Hard coloured edges lose most to the halved chroma resolution.
    QTest::newRow("photo q100") << false << 100 << 29.0 << 140;
    QTest::newRow("photo q90") << false << 90 << 28.0 << 150;
    QTest::newRow("photo q50") << false << 50 << 25.0 << 170;
    // Without hard edges the halved chroma costs little, so these rows can ask for far tighter
    // bounds than the photo.
    QTest::newRow("smooth q100") << true << 100 << 47.0 << 6;
    QTest::newRow("smooth q90") << true << 90 << 45.0 << 6;
    QTest::newRow("smooth q50") << true << 50 << 40.0 << 12;
}

void tst_PlatformCodec::encodedPixelsWithinJpegError() {
    QFETCH(bool, smooth);
    QFETCH(int, quality);
    QFETCH(double, minPsnr);
    QFETCH(int, maxError);
    // An odd width: the crop's R, G, B rows carry padding to whole words.
    QImage photo = MakePhotoLike(239, 320, 2);
    if (smooth) {
        // Slow gradients that stay in range: red swings between 28 and 228, green runs from 0 to
        // 255 over the 320 rows, and blue follows the diagonal.
        for (int y = 0; y < photo.height(); ++y) {
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(
                    x, y,
                    qRgb(128 + int(100 * std::sin(x / 40.0)), y * 255 / 319, (x + y) * 255 / 558));
        }
    }
    JpegEncoder encoder(photo);
    (void)encoder.Encode(quality);
    const QByteArray file = EncodedFile(encoder);
    const QImage decoded = OpenJpeg(file);
    const double psnr = Psnr(decoded, photo);
    // The largest single error is bounded in addition to the PSNR, because a few badly wrong
    // pixels hardly move a mean.
    const int worst = MaxDifference(decoded, photo);
    QVERIFY2(psnr >= minPsnr, qPrintable(QString("PSNR %1 dB").arg(psnr)));
    QVERIFY2(worst <= maxError, qPrintable(QString("max error %1").arg(worst)));

    // Pure colours keep their channel: R, G and B reach the encoder in order.
    QImage patches(48, 16, QImage::Format_RGB32);
    // Each colour fills 16 x 16 pixels, one whole MCU with the halved chroma, so no MCU mixes two
    // colours.
    patches.fill(Qt::black);
    for (int x = 0; x < 48; ++x) {
        for (int y = 0; y < 16; ++y)
            patches.setPixel(x, y,
                             x < 16   ? qRgb(255, 0, 0)
                             : x < 32 ? qRgb(0, 255, 0)
                                      : qRgb(0, 0, 255));
    }
    JpegEncoder pure(patches);
    (void)pure.Encode(quality);
    const QImage back = OpenJpeg(EncodedFile(pure));
    // Taken from the middle of each patch, away from the borders where chroma interpolation blends
    // neighbours.
    const QRgb red = back.pixel(8, 8), green = back.pixel(24, 8), blue = back.pixel(40, 8);
    QVERIFY(qRed(red) > 200 && qGreen(red) < 60 && qBlue(red) < 60);
    QVERIFY(qGreen(green) > 200 && qRed(green) < 60 && qBlue(green) < 60);
    QVERIFY(qBlue(blue) > 200 && qRed(blue) < 60 && qGreen(blue) < 60);
}

void tst_PlatformCodec::encoderTakesAnyCropFormat_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("ARGB32") << int(QImage::Format_ARGB32);
    QTest::newRow("ARGB32 premultiplied") << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("RGB888") << int(QImage::Format_RGB888);
    QTest::newRow("BGR888") << int(QImage::Format_BGR888);
    QTest::newRow("RGB16") << int(QImage::Format_RGB16);
}

void tst_PlatformCodec::encoderTakesAnyCropFormat() {
    // The encoder sees the crop's colours whatever its memory layout.
    QFETCH(int, format);
    QImage photo = MakePhotoLike(64, 48, 6);
    if (format == QImage::Format_RGB16) // what a 16-bit display can hold
        photo = photo.convertToFormat(QImage::Format_RGB16).convertToFormat(QImage::Format_RGB32);
    JpegEncoder reference(photo);
    // The photo is opaque, so neither the alpha formats nor premultiplication change its colours,
    // and the files must be identical byte for byte.
    JpegEncoder other(photo.convertToFormat(QImage::Format(format)));
    const qint64 a = reference.Encode(85);
    const qint64 b = other.Encode(85);
    QCOMPARE(b, a);
    QVERIFY(other.Buffer() == reference.Buffer());
}

void tst_PlatformCodec::encoderReusesItsBuffer() {
    const QImage photo = MakePhotoLike(240, 320, 8);
    JpegEncoder encoder(photo);
    const qint64 big = encoder.Encode(100);
    // Noted after the large file, so that the smaller one can be shown to fit without a new
    // allocation.
    const std::size_t capacity = encoder.Buffer().capacity();
    // A copy, because the next Encode() overwrites the encoder's buffer.
    const std::vector<std::uint8_t> first = encoder.Buffer();
    const qint64 small = encoder.Encode(20);
    QVERIFY(small < big);
    // The smaller attempt holds exactly its own file and no tail of the last.
    QCOMPARE(qint64(encoder.Buffer().size()), small);
    QCOMPARE(encoder.Buffer().capacity(), capacity);
    JpegEncoder fresh(photo);
    QCOMPARE(fresh.Encode(20), small);
    // The reused encoder must give the same bytes as a new one, so nothing of the quality 100
    // attempt carries over into the tables or the data.
    QVERIFY(fresh.Buffer() == encoder.Buffer());
    // Going back up must also restore the first file exactly, in either direction of a quality
    // search.
    QCOMPARE(encoder.Encode(100), big);
    QVERIFY(encoder.Buffer() == first);

    // Noise at quality 100 outgrows the first guess: the buffer grows and the
    // file comes out whole.
    QImage noise(640, 640, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 640; ++x) {
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits of the state become the colour and the alpha byte is forced to
            // 0xff. The fixed start value keeps the file size the same on every run.
            noise.setPixel(x, y, 0xff000000u | (state >> 8));
        }
    }
    JpegEncoder noisy(noise);
    const qint64 size = noisy.Encode(100);
    // One byte per pixel plus 16 KiB, 425,984 bytes, is the mark the file has to pass; below it
    // the test would not show that the buffer can grow.
    QVERIFY2(size > 640 * 640 + 16384, qPrintable(QString::number(size)));
    int warnings = -1;
    const QImage back = ReferenceDecode(EncodedFile(noisy), false, &warnings);
    // Bytes lost or repeated where the buffer grew would disturb the entropy data and be counted
    // as warnings.
    QCOMPARE(warnings, 0);
    QCOMPARE(back.size(), QSize(640, 640));
}

void tst_PlatformCodec::encoderRejectsEmptyCrop() {
    // The braces matter: with parentheses this line would declare a function. Construction accepts
    // the null picture, and the error comes from Encode().
    JpegEncoder encoder{QImage()};
    QCOMPARE(ErrorOf([&] { (void)encoder.Encode(90); }), JpegErrorMessage(JERR_EMPTY_IMAGE));
    QVERIFY(encoder.Buffer().empty());
}

// Creates a QCoreApplication without a GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_PlatformCodec)
#include "tst_PlatformCodec.moc"

#pragma once

#include <QByteArray>
#include <QImage>

// Test pictures written and read with libjpeg directly, independent of the
// codec under test. Fixture errors abort the test program.

enum class TFixtureSpace {
    YCbCr,     // the usual photo
    StoredRgb, // RGB without colour transform (Adobe transform 0)
    Grey,
    CmykAdobe, // inverted inks with an Adobe marker, as Adobe's writers do
    CmykPlain, // plain ink amounts, no Adobe marker
    Ycck,      // YCCK with an Adobe marker
};

struct TFixture {
    TFixtureSpace Space = TFixtureSpace::YCbCr;
    int Quality = 95;
    bool FullChroma = false;  // 1x1 sampling for every component
    bool Progressive = false; // libjpeg's standard progressive script
    int Scans = 0;            // > 0: a progressive script of exactly this many scans
    bool Arithmetic = false;
};

// Encodes `picture` (any format; taken as RGB) as described.
[[nodiscard]] QByteArray MakeJpeg(const QImage& picture, const TFixture& fixture = {});

// Decodes with libjpeg to R, G, B (or grey) bytes with the settings the
// program uses (floating-point IDCT, block smoothing), counting warnings,
// at 1/scaleDenom (1, 2, 4 or 8), reading the whole file.
// Returns Format_RGB888 or Format_Grayscale8.
[[nodiscard]] QImage ReferenceDecode(const QByteArray& jpeg, bool grey = false,
                                     int* warnings = nullptr, int scaleDenom = 1);

// Scans in a file (SOS markers), found by walking its markers.
[[nodiscard]] int CountScans(const QByteArray& jpeg);

// Offset of the first marker `code` (0xC0 for SOF0 ...), its 0xFF byte; -1 if none.
[[nodiscard]] qsizetype FindMarker(const QByteArray& jpeg, int code, int nth = 0);

// The file with its frame header (the SOFn marker `sof`) declaring another size.
[[nodiscard]] QByteArray WithDeclaredSize(QByteArray jpeg, int width, int height, int sof = 0xC0);

// The file with metadata (APP1 segments of up to 64 KiB) of at least `bytes`
// bytes in all inserted at `offset` (2: right after the start-of-image
// marker). The segments hold copies of a frame header declaring 16 x 16, so
// that a reader must skip them by their lengths to find the real one.
[[nodiscard]] QByteArray WithMetadata(QByteArray jpeg, qsizetype bytes, qsizetype offset = 2);

// The CMYK values the fixtures store for an RGB pixel (Adobe-inverted form).
void RgbToInvertedCmyk(QRgb rgb, unsigned char out[4]);

// Lower bounds on the size of the file JpegEncoder writes for a crop at a
// quality, without running the encoder: the crop's colour conversion,
// chroma downsampling and floating-point DCT are worked out once, in the
// same arithmetic as libjpeg-turbo's, and then each quality costs only the
// quantization and the Huffman code lengths.
//
// The encoder writes a baseline file with libjpeg's defaults for RGB input:
// JFIF, YCbCr with 2x2 chroma subsampling, the standard Huffman tables (or
// tables made from the file's symbol counts) and the standard quantization
// tables scaled to the quality (clamped to 8 bits).
// Its length is the fixed headers, the code bits padded to a whole byte, and
// one zero byte after every 0xFF byte of the coded data. The exact bound
// counts all but those zero bytes.
#pragma once

#include "JpegCodec.h"

#include <QImage>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct TJpegBounds {
    qint64 Exact = 0; // headers + code bits in whole bytes; the file is this plus its stuffed zeros
    qint64 Weak = 0;  // <= Exact, and never larger at a lower quality than at a higher one
    qint64 Headers = 0; // the file's bytes outside its coded data
};

// SOI, JFIF APP0, two DQT, SOF0 for three components, four DHT with the
// standard tables, SOS and EOI. With optimized tables the DHT segments hold
// the symbols the file uses instead.
[[nodiscard]] qint64 JpegFixedBytes();

struct TStoredCoefficients;
struct THuffmanCodes;

enum class TCoefficientCheck {
    Same,       // the file holds exactly the bounds' coefficients
    Differs,    // another number of blocks, or another coefficient
    Unreadable, // libjpeg could not read it, or no memory to read it with
};

class TJpegSizeBound {
public:
    // Works out the crop's DCT coefficients. Not Valid() when the crop is
    // empty, too large for the coefficients to be kept, or libjpeg's
    // tables cannot be read. Raises std::bad_alloc when their memory cannot
    // be had, or would pass `memoryLimit` bytes (0: no limit of its own).
    // `coding` is the encoder's: the bounds are for its files.
    explicit TJpegSizeBound(const QImage& crop, TJpegCoding coding = TJpegCoding::StandardTables,
                            std::size_t memoryLimit = 0);
    ~TJpegSizeBound();
    TJpegSizeBound(const TJpegSizeBound&) = delete;
    TJpegSizeBound& operator=(const TJpegSizeBound&) = delete;

    [[nodiscard]] bool Valid() const { return FValid; }
    [[nodiscard]] int Width() const { return FWidth; }
    [[nodiscard]] int Height() const { return FHeight; }

    // Both bounds at quality 1..100. Makes the object invalid (and returns
    // zeros) if a coefficient comes out beyond what a baseline file codes,
    // where libjpeg itself would fail.
    [[nodiscard]] TJpegBounds BoundsAt(int quality);
    // The exact bound alone (Weak left 0): cheaper where the weak one is not
    // wanted.
    [[nodiscard]] TJpegBounds ExactBound(int quality);
    // The weak bound alone (Exact left 0, and Headers the bytes outside the
    // coded data it counts), for a search that only looks for where the
    // weak bound passes a length.
    [[nodiscard]] TJpegBounds WeakBound(int quality);

    // The exact bound alone, as ExactBound gives it, for qualities taken from
    // high to low: after a call at a higher quality only the coefficients
    // whose category changes between the two are looked at, mostly a small
    // share of them per quality. A call at the same or a higher quality
    // starts over, at about the cost of an ExactBound. Where the length
    // certainly passes `over` (0 and up), a lower bound above it may stand
    // in for the exact bound (with optimized tables, the entropy of their
    // symbols instead of the tables made), with Headers 0.
    [[nodiscard]] TJpegBounds DescendingExact(int quality, qint64 over = -1);

    // A guide to the file's length at quality 1..100 for a search to aim
    // with, bounding nothing: the DC codes exactly, and the AC codes of
    // about 200 blocks (picked by a hash of their place), scaled to all
    // blocks; for larger crops a small share of a BoundsAt's cost. 0 where
    // BoundsAt would fail (and then invalid). With optimized tables the code
    // lengths are those of the standard tables: the shape of the ladder, not
    // its level.
    [[nodiscard]] qint64 SampledBytes(int quality);
    // The bits of all DC codes at quality 1..100 with the standard tables'
    // code lengths (with tables made for the file, at one bit a code: a
    // lower bound); -1 where BoundsAt would fail.
    [[nodiscard]] std::int64_t DcBits(int quality);

    // The exact length of the encoder's file at quality 1..100: the code
    // bits written out as libjpeg writes them, with the zero bytes stuffed
    // after each 0xFF, and kept for CheckFile. Dearer than BoundsAt. -1 (and
    // invalid) where BoundsAt would fail, or the bytes' memory cannot be had.
    [[nodiscard]] qint64 ExactBytes(int quality);

    // The quantized coefficients the encoder writes at `quality` for
    // component 0 (Y), 1 (Cb) or 2 (Cr): the component's blocks row by row,
    // 64 values each in natural (row-major) order.
    [[nodiscard]] std::vector<std::int16_t> Coefficients(int quality, int component) const;
    // Whether a baseline file holds exactly these coefficients at `quality`,
    // block for block: where the last ExactBytes was at `quality` and the
    // file has its tables and its coded data byte for byte, at once; else
    // read with libjpeg's jpeg_read_coefficients (entropy decoding only) and
    // compared as it is read.
    [[nodiscard]] TCoefficientCheck CheckFile(int quality, const std::uint8_t* data,
                                              std::size_t size) const;
    // Whether a baseline file is, in its tables and its coded data byte for
    // byte, what the last ExactBytes wrote at `quality` (false where that
    // was at another quality, or tables made since at another replaced its
    // codes).
    [[nodiscard]] bool WrittenAsKept(int quality, const std::uint8_t* data, std::size_t size) const;
    [[nodiscard]] int BlocksWide(int component) const { return FBlocksWide[component != 0]; }
    [[nodiscard]] int BlocksHigh(int component) const { return FBlocksHigh[component != 0]; }

    // The most pixels whose coefficients are kept (6 floats a pixel).
    static constexpr qint64 kMaxPixels = 40'000'000;

private:
    struct TWalk;

    template <bool kExact, bool kWeak> TJpegBounds Bounds(int quality);
    // The exact bound with tables made from these symbol counts
    // ([dc, ac][luma, chroma][symbol]) and the bits after the codes; the
    // tables are kept as the codes at `quality`. Exact 0 where libjpeg would
    // fail to make them.
    TJpegBounds WithTablesMade(int quality, const std::uint32_t (&counts)[2][2][256],
                               std::uint64_t extraBits);
    // DescendingExact's two ways: in full at a quality, or on from the
    // walk's last quality down.
    bool StartWalk(int quality);
    void WalkDown(int quality);
    TJpegBounds WalkTotals(int quality, qint64 over);
    // The codes of the file at a quality, where they are known: the
    // standard tables, or the tables last made for the file when made at
    // that quality (else null).
    [[nodiscard]] const THuffmanCodes* CodesAt(int quality) const;
    // With optimized tables, a component's DC symbols counted at a quality,
    // and the bits after their codes; false when out of range.
    bool DcCounts(int component, int quality, std::uint32_t (&counts)[256],
                  std::uint64_t& extraBits) const;
    // The bytes Transform() keeps for a crop of this size.
    [[nodiscard]] std::size_t WorkingBytes() const;
    void Transform(const QImage& rgb);
    // The bits of one component's DC codes at a quality (-1 when out of
    // range), and the least of them at that quality and above.
    std::int64_t DcExact(int component, int quality);
    std::int64_t DcEnvelope(int component, int quality);
    std::int64_t DcLeast(int component, int quality) const;
    // The cost table for the weak bound (and with the standard tables the
    // exact one) of luma (kind 0) or chroma.
    [[nodiscard]] int CostTable(int kind) const { return FOptimized ? 2 : kind; }

    int FWidth = 0;
    int FHeight = 0;
    // The blocks SampledBytes() looks at, per component, and all blocks over
    // them.
    std::array<std::vector<std::uint32_t>, 3> FSample;
    double FSampleScale = 1;
    bool FValid = false;
    bool FOptimized = false;
    // With optimized tables, the codes of the file at FCodesQuality, as the
    // last exact bound made them (0: none).
    int FCodesQuality = 0;
    std::unique_ptr<THuffmanCodes> FCodes;
    std::unique_ptr<TWalk> FWalk;
    // The coded data the last ExactBytes wrote (FScanLength bytes, stuffed
    // zeros included) at FScanQuality (0: none kept).
    std::vector<std::uint8_t> FScan;
    std::size_t FScanLength = 0;
    int FScanQuality = 0;
    std::array<int, 2> FBlocksWide{}; // luma, chroma
    std::array<int, 2> FBlocksHigh{};
    // Per component, per block (row by row), the 64 DCT outputs in natural
    // order, and whether the last of them is not zero at quality 100.
    std::array<std::unique_ptr<float[]>, 3> FCoefficients;
    std::array<std::size_t, 3> FBlockCount{};
    std::array<std::vector<std::uint8_t>, 3> FLastCounts;
    // Per component, the DC values in coding order, and the bits of their
    // codes by quality (-1: not worked out yet).
    std::array<std::vector<float>, 3> FDc;
    std::array<std::array<std::int64_t, 101>, 3> FDcExact{};
    // Per component, the steps between neighbouring DC values, in rising order.
    std::array<std::vector<float>, 3> FDcSteps;
};

// The zero bytes stuffed after 0xFF bytes in the coded data of a baseline
// file without restart markers, and where that data starts (after SOS).
// -1 when the file does not have that shape.
struct TStuffing {
    qint64 DataStart = -1;
    qint64 Stuffed = -1;
};
[[nodiscard]] TStuffing CountStuffing(const std::uint8_t* data, std::size_t size);

// What a baseline file stores, read back with libjpeg's jpeg_read_coefficients.
struct TStoredCoefficients {
    bool Ok = false;
    std::array<int, 3> BlocksWide{};
    std::array<int, 3> BlocksHigh{};
    std::array<std::vector<std::int16_t>, 3> Blocks; // as TJpegSizeBound::Coefficients
};
[[nodiscard]] TStoredCoefficients ReadStoredCoefficients(const std::uint8_t* data,
                                                         std::size_t size);

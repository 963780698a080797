#include "JpegQualityBound.h"

#include "JpegBoundKernels.h"
#include "LibjpegJob.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <jpeglib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// This file is compiled without floating-point contraction: every product
// and sum below must be rounded on its own, as libjpeg-turbo's SIMD code
// rounds it, or the coefficients drift from the encoder's.

// Canonical codes by symbol: [dc, ac][luma, chroma][symbol]; length 0 for
// a symbol the table does not hold. Headers is the bytes of the four DHT
// segments.
struct THuffmanCodes {
    std::uint16_t Code[2][2][256];
    std::uint8_t Length[2][2][256];
    qint64 Headers = 0;
};

namespace {

constexpr int kBlock = 64;
constexpr int kMaxAcBits = 10; // a baseline file codes no larger AC magnitude
constexpr int kMaxDcBits = 11;
// Each of the four tables made for a file holds one symbol at least.
constexpr qint64 kLeastTableHeaders = 4 * (2 + 2 + 1 + 16 + 1);

// --- libjpeg's tables --------------------------------------------------------

// Assigns the canonical codes of one table from its counts per length and
// its symbols in order (the JPEG standard's Annex C).
void AssignCodes(const std::uint8_t (&bits)[17], const std::uint8_t* values, THuffmanCodes& out,
                 int kind, int table) {
    std::memset(out.Length[kind][table], 0, sizeof out.Length[kind][table]);
    unsigned code = 0;
    int n = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < bits[length]; ++i) {
            const int symbol = values[n++];
            out.Code[kind][table][symbol] = std::uint16_t(code++);
            out.Length[kind][table][symbol] = std::uint8_t(length);
        }
        code <<= 1;
    }
}

struct TCodeTables {
    bool Ok = false;
    // Divisors per quality (index quality - 1), luma and chroma, in natural
    // order: what the float quantizer multiplies by.
    alignas(16) float Divisors[100][2][kBlock];
    // Where a coefficient's category falls as the quality falls: per place
    // the divisor a step of 1..255 gives, and 1 / (the AAN factors x 8) for
    // a first guess at the step; per luma and chroma and place the highest
    // quality whose step is at least 0..256 (0: none).
    float StepDivisor[kBlock][256];
    double StepScale[kBlock];
    std::uint8_t LastWithStep[2][kBlock][257];
    // Per cost table (kStandardLuma, kStandardChroma, kOneBitCodes):
    // bits a DC difference of magnitude category c costs (code + c bits), and
    // the least any category >= c costs.
    std::uint16_t DcCost[3][16];
    std::uint16_t DcWeak[3][16];
    // Bits an AC coefficient of category s after r zeros costs, the ZRL
    // codes for r >= 16 included; and the weak bound's share of it.
    std::uint16_t AcCost[3][64][16];
    std::uint16_t AcWeak[3][64][16];
    std::uint16_t Eob[3];
    std::uint16_t EobWeak[3];
    // The standard tables' codes.
    THuffmanCodes Standard;
};

// The cost tables: the standard tables', and a code of one bit for every
// symbol, which no table made for a file can undercut: the weak bound with
// optimized tables.
constexpr int kOneBitCodes = 2;

inline int ZigzagToNatural(int k) {
    return kZigzagToNatural[std::size_t(k)];
}

// For each byte of a mask over a block in natural order, that byte's bits
// moved to their zigzag places: the coefficients are kept and quantized in
// natural order, and coded in zigzag order.
struct TZigzagMasks {
    std::uint64_t Byte[8][256];
};

const TZigzagMasks& ZigzagMasks() {
    static const TZigzagMasks masks = [] {
        TZigzagMasks m{};
        std::uint8_t zigzag[kBlock];
        for (int k = 0; k < kBlock; ++k)
            zigzag[ZigzagToNatural(k)] = std::uint8_t(k);
        for (int b = 0; b < 8; ++b)
            for (int v = 0; v < 256; ++v)
                for (int j = 0; j < 8; ++j)
                    if (v & (1 << j))
                        m.Byte[b][v] |= std::uint64_t(1) << zigzag[8 * b + j];
        return m;
    }();
    return masks;
}

inline std::uint64_t ToZigzag(std::uint64_t natural) {
    const TZigzagMasks& m = ZigzagMasks();
    return m.Byte[0][natural & 255] | m.Byte[1][(natural >> 8) & 255] |
           m.Byte[2][(natural >> 16) & 255] | m.Byte[3][(natural >> 24) & 255] |
           m.Byte[4][(natural >> 32) & 255] | m.Byte[5][(natural >> 40) & 255] |
           m.Byte[6][(natural >> 48) & 255] | m.Byte[7][natural >> 56];
}

// What jpeg_set_defaults and jpeg_set_quality(q, TRUE) give an RGB
// compression: the quantization tables for every quality and the Huffman
// tables, with a check that the rest of the setup is the one bounded here.
struct TTablesJob {
    jpeg_compress_struct Info; // first
    TLibjpegErrorMgr Err;
    unsigned Quant[100][2][kBlock];
    unsigned char Bits[2][2][17]; // [dc, ac][luma, chroma]
    unsigned char Values[2][2][256];
    int Ok;
};

void RunTablesJob(TTablesJob* job) {
    jpeg_compress_struct* info = &job->Info;
    InitLibjpegErrorMgr(&job->Err);
    info->err = &job->Err.Pub;
    if (setjmp(job->Err.Jump) != 0) {
        job->Ok = 0;
        jpeg_destroy_compress(info);
        return;
    }
    jpeg_CreateCompress(info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    info->image_width = 16;
    info->image_height = 16;
    info->input_components = 3;
    info->in_color_space = JCS_RGB;
    jpeg_set_defaults(info);
    int ok = info->jpeg_color_space == JCS_YCbCr && info->num_components == 3 &&
             info->write_JFIF_header && !info->optimize_coding && !info->arith_code &&
             info->restart_interval == 0 && info->restart_in_rows == 0 &&
             info->scan_info == nullptr && info->data_precision == 8;
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = info->comp_info[c];
        const int table = c == 0 ? 0 : 1;
        const int sampling = c == 0 ? 2 : 1;
        ok = ok && comp.quant_tbl_no == table && comp.dc_tbl_no == table &&
             comp.ac_tbl_no == table && comp.h_samp_factor == sampling &&
             comp.v_samp_factor == sampling;
    }
    for (int t = 0; t < 2 && ok; ++t) {
        const JHUFF_TBL* tables[2] = {info->dc_huff_tbl_ptrs[t], info->ac_huff_tbl_ptrs[t]};
        for (int kind = 0; kind < 2; ++kind) {
            ok = ok && tables[kind] != nullptr;
            if (!ok)
                break;
            std::memcpy(job->Bits[kind][t], tables[kind]->bits, 17);
            std::memcpy(job->Values[kind][t], tables[kind]->huffval, 256);
        }
    }
    for (int q = 1; q <= 100 && ok; ++q) {
        jpeg_set_quality(info, q, TRUE);
        for (int t = 0; t < 2; ++t) {
            const JQUANT_TBL* table = info->quant_tbl_ptrs[t];
            ok = ok && table != nullptr;
            for (int i = 0; ok && i < kBlock; ++i)
                job->Quant[q - 1][t][i] = table->quantval[i];
        }
    }
    job->Ok = ok;
    jpeg_destroy_compress(info);
}

// Code lengths by symbol from a table's counts per length; false when the
// table is malformed.
bool CodeLengths(const unsigned char (&bits)[17], const unsigned char (&values)[256],
                 std::array<int, 256>& lengths) {
    lengths.fill(0);
    int n = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < bits[length]; ++i) {
            if (n >= 256)
                return false;
            lengths[values[n++]] = length;
        }
    }
    return true;
}

void BuildCosts(TCodeTables& t, const std::array<int, 256>& dc, const std::array<int, 256>& ac,
                int kind) {
    constexpr std::uint16_t kMissing = 0x7fff; // a symbol the table cannot code
    for (int c = 0; c < 16; ++c)
        t.DcCost[kind][c] = c <= kMaxDcBits && dc[std::size_t(c)] > 0
                                ? std::uint16_t(dc[std::size_t(c)] + c)
                                : kMissing;
    for (int c = 15; c >= 0; --c)
        t.DcWeak[kind][c] =
            c == 15 ? t.DcCost[kind][c] : std::min(t.DcCost[kind][c], t.DcWeak[kind][c + 1]);

    const int zrl = ac[0xF0];
    t.Eob[kind] = ac[0x00] > 0 ? std::uint16_t(ac[0x00]) : kMissing;
    for (int r = 0; r < 64; ++r) {
        t.AcCost[kind][r][0] = 0;
        for (int s = 1; s < 16; ++s) {
            const int code = ac[std::size_t(((r % 16) << 4) | s)];
            const bool codable = s <= kMaxAcBits && code > 0 && (r < 16 || zrl > 0);
            t.AcCost[kind][r][s] = codable ? std::uint16_t((r / 16) * zrl + code + s) : kMissing;
        }
    }

    // The weak bound's costs: the largest ones no larger than the true costs
    // under which a block never costs more when a coefficient shrinks
    // (non-decreasing in s) or vanishes, joining the zeros before and after
    // it into one run: w(r1 + 1 + r2, s) <= w(r1, any) + w(r2, s). Only
    // lowered, so the loop ends.
    auto& w = t.AcWeak[kind];
    std::memcpy(w, t.AcCost[kind], sizeof w);
    for (bool changed = true; changed;) {
        changed = false;
        for (int r = 0; r < 63; ++r) {
            for (int s = 14; s >= 1; --s) {
                if (w[r][s + 1] < w[r][s]) {
                    w[r][s] = w[r][s + 1];
                    changed = true;
                }
            }
        }
        for (int run = 1; run < 63; ++run) {
            for (int r1 = 0; r1 < run; ++r1) {
                const int r2 = run - 1 - r1;
                const int least = w[r1][1]; // the cheapest vanishing coefficient after r1 zeros
                for (int s = 1; s < 16; ++s) {
                    if (least + w[r2][s] < w[run][s]) {
                        w[run][s] = std::uint16_t(least + w[r2][s]);
                        changed = true;
                    }
                }
            }
        }
    }
    // A coefficient in the last place that vanishes brings the end-of-block
    // code in: that code is counted as no more than any coefficient.
    std::uint16_t least = t.Eob[kind];
    for (int r = 0; r < 63; ++r)
        least = std::min(least, w[r][1]);
    t.EobWeak[kind] = least;
}

const TCodeTables& CodeTables() {
    static TCodeTables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        auto* job = new TTablesJob;
        std::memset(job, 0, sizeof *job); // jpeg_destroy_* must see mem == NULL
        RunTablesJob(job);
        tables.Ok = job->Ok != 0;
        if (tables.Ok) {
            // libjpeg's AAN scale factors, and its divisor formula in double.
            static const double aan[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                          1.0, 0.785694958, 0.541196100, 0.275899379};
            // One formula for both tables, so that a step's divisor is the
            // same float wherever it is looked up.
            const auto divisor = [](unsigned step, int i) {
                return float(1.0 / (double(step) * aan[i / 8] * aan[i % 8] * 8.0));
            };
            for (int q = 0; q < 100; ++q)
                for (int t = 0; t < 2; ++t)
                    for (int i = 0; i < kBlock; ++i)
                        tables.Divisors[q][t][i] = divisor(job->Quant[q][t][i], i);
            for (int i = 0; i < kBlock; ++i) {
                tables.StepScale[i] = 1.0 / (aan[i / 8] * aan[i % 8] * 8.0);
                tables.StepDivisor[i][0] = 0;
                for (unsigned v = 1; v < 256; ++v)
                    tables.StepDivisor[i][v] = divisor(v, i);
                // The steps never rise with the quality: the highest quality
                // with a step of at least v only falls as v grows.
                for (int t = 0; t < 2; ++t) {
                    int q = 100;
                    for (unsigned v = 0; v <= 256; ++v) {
                        while (q > 0 && job->Quant[q - 1][t][i] < v)
                            --q;
                        tables.LastWithStep[t][i][v] = std::uint8_t(q);
                    }
                }
            }
            for (int t = 0; t < 2 && tables.Ok; ++t) {
                std::array<int, 256> dc{}, ac{};
                tables.Ok = CodeLengths(job->Bits[0][t], job->Values[0][t], dc) &&
                            CodeLengths(job->Bits[1][t], job->Values[1][t], ac);
                if (tables.Ok)
                    BuildCosts(tables, dc, ac, t);
                for (int kind = 0; kind < 2 && tables.Ok; ++kind)
                    AssignCodes(job->Bits[kind][t], job->Values[kind][t], tables.Standard, kind, t);
            }
            // Every symbol a baseline scan can code, at one bit.
            std::array<int, 256> dc{}, ac{};
            for (int c = 0; c <= kMaxDcBits; ++c)
                dc[std::size_t(c)] = 1;
            ac[0x00] = ac[0xF0] = 1;
            for (int r = 0; r < 16; ++r)
                for (int c = 1; c <= kMaxAcBits; ++c)
                    ac[std::size_t(r << 4 | c)] = 1;
            BuildCosts(tables, dc, ac, kOneBitCodes);
            tables.Standard.Headers = 4 * (2 + 2 + 1 + 16) + 2 * 12 + 2 * 162;
        }
        delete job;
    });
    return tables;
}

// --- Huffman tables made for a file --------------------------------------------

// One table as libjpeg makes it from a file's symbol counts
// (jpeg_gen_optimal_table), after the JPEG standard's Annex K.2: Huffman's
// construction over the symbols that occur and one reserved entry of count
// 1, which keeps any code from being all one bits; of two entries with the
// same count the one with the larger number is taken first. Lengths beyond
// 16 bits are then folded back (Annex K.3) and the reserved entry dropped
// from the longest length; the symbols go in order of their unfolded
// lengths, then of their values. False when a length passes 32 bits, which
// libjpeg refuses too.
struct TOptimalTable {
    std::uint8_t Bits[17];
    std::uint8_t Values[256];
    int Count;
};

bool MakeOptimalTable(const std::uint32_t* counts, TOptimalTable& out) {
    constexpr int kEntries = 257;
    constexpr int kMaxLength = 32;
    std::uint64_t count[kEntries];
    int length[kEntries];
    int next[kEntries]; // the entries merged into this one, as a chain
    struct TNode {
        std::uint64_t Count;
        int Entry;
    };
    TNode heap[kEntries];
    int nodes = 0;
    // The least count on top; of equal counts the larger entry.
    const auto later = [](const TNode& a, const TNode& b) {
        return a.Count > b.Count || (a.Count == b.Count && a.Entry < b.Entry);
    };
    for (int i = 0; i < kEntries; ++i) {
        count[i] = i < 256 ? counts[i] : 1;
        length[i] = 0;
        next[i] = -1;
        if (count[i] != 0)
            heap[nodes++] = {count[i], i};
    }
    std::make_heap(heap, heap + nodes, later);
    while (nodes > 1) {
        std::pop_heap(heap, heap + nodes--, later);
        const int first = heap[nodes].Entry;
        std::pop_heap(heap, heap + nodes--, later);
        const int second = heap[nodes].Entry;
        count[first] += count[second];
        // Every entry under both goes one bit deeper; the second's chain
        // joins the first's.
        int e = first;
        ++length[e];
        while (next[e] >= 0) {
            e = next[e];
            ++length[e];
        }
        next[e] = second;
        for (e = second; e >= 0; e = next[e])
            ++length[e];
        heap[nodes++] = {count[first], first};
        std::push_heap(heap, heap + nodes, later);
    }
    int bits[kMaxLength + 1] = {};
    for (int i = 0; i < kEntries; ++i) {
        if (length[i] > kMaxLength)
            return false;
        if (length[i] > 0)
            ++bits[length[i]];
    }
    for (int i = kMaxLength; i > 16; --i) {
        while (bits[i] > 0) {
            // Two codes of this length leave it: one goes a bit shorter, and
            // a shorter code splits to make room for the other.
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    }
    int longest = 16;
    while (bits[longest] == 0)
        --longest;
    --bits[longest];
    out.Bits[0] = 0;
    for (int i = 1; i <= 16; ++i)
        out.Bits[i] = std::uint8_t(bits[i]);
    // Placed by a count per unfolded length.
    int start[kMaxLength + 2] = {};
    for (int symbol = 0; symbol < 256; ++symbol)
        ++start[length[symbol] + 1];
    start[1] = 0; // the symbols that do not occur come last, and are not kept
    for (int l = 2; l <= kMaxLength + 1; ++l)
        start[l] += start[l - 1];
    out.Count = start[kMaxLength + 1];
    for (int symbol = 0; symbol < 256; ++symbol)
        if (length[symbol] > 0)
            out.Values[start[length[symbol]]++] = std::uint8_t(symbol);
    return true;
}

// --- the encoder's arithmetic ---------------------------------------------------

#if defined(__SSE2__)
// Transposes the 8 x 8 block held as rows[r][half] (columns 4 * half ..).
inline void Transpose(__m128 (&rows)[8][2]) {
    for (int r = 0; r < 8; r += 4) {
        for (int h = 0; h < 2; ++h) {
            _MM_TRANSPOSE4_PS(rows[r][h], rows[r + 1][h], rows[r + 2][h], rows[r + 3][h]);
        }
    }
    for (int i = 0; i < 4; ++i)
        std::swap(rows[i][1], rows[i + 4][0]);
}
#endif

#if defined(__SSE2__)
// The DCT of one block held as rows[r][half] (samples already shifted to
// -128..127), written to `out` in natural order. Four rows (or columns) at
// a time; each lane does exactly what the scalar pass does.
inline void ForwardDct(__m128 (&rows)[8][2], float* out) {
    const __m128 c0382 = _mm_set1_ps(k0382), c0707 = _mm_set1_ps(k0707), c0541 = _mm_set1_ps(k0541),
                 c1306 = _mm_set1_ps(k1306);
    Transpose(rows); // rows[k] now holds sample k of every row
    for (int h = 0; h < 2; ++h) {
        __m128 v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = rows[k][h];
        DctPass(v, c0382, c0707, c0541, c1306);
        for (int k = 0; k < 8; ++k)
            rows[k][h] = v[k];
    }
    Transpose(rows);
    for (int h = 0; h < 2; ++h) {
        __m128 v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = rows[k][h];
        DctPass(v, c0382, c0707, c0541, c1306);
        for (int k = 0; k < 8; ++k)
            _mm_store_ps(out + 8 * k + 4 * h, v[k]);
    }
}
#else
// The DCT of one block of samples already shifted to -128..127, in place.
inline void ForwardDct(float* block) {
    float v[8];
    for (int row = 0; row < 8; ++row) {
        for (int k = 0; k < 8; ++k)
            v[k] = block[8 * row + k];
        DctPass(v, k0382, k0707, k0541, k1306);
        for (int k = 0; k < 8; ++k)
            block[8 * row + k] = v[k];
    }
    for (int col = 0; col < 8; ++col) {
        for (int k = 0; k < 8; ++k)
            v[k] = block[8 * k + col];
        DctPass(v, k0382, k0707, k0541, k1306);
        for (int k = 0; k < 8; ++k)
            block[8 * k + col] = v[k];
    }
}
#endif

// libjpeg-turbo's SIMD float quantizer: multiply by the divisor, convert
// with the processor's rounding (to nearest, ties to even), saturate to 16
// bits. `x` and `divisors` are 16-byte aligned.
inline void Quantize(const float* x, const float* divisors, std::int16_t* out) {
#if defined(__SSE2__)
    for (int i = 0; i < kBlock; i += 8) {
        const __m128i lo =
            _mm_cvtps_epi32(_mm_mul_ps(_mm_load_ps(x + i), _mm_load_ps(divisors + i)));
        const __m128i hi =
            _mm_cvtps_epi32(_mm_mul_ps(_mm_load_ps(x + i + 4), _mm_load_ps(divisors + i + 4)));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
    }
#else
    for (int i = 0; i < kBlock; ++i) {
        const float v = std::nearbyint(x[i] * divisors[i]);
        out[i] = std::int16_t(std::clamp(v, -32768.0f, 32767.0f));
    }
#endif
}

// Whether `theirs` holds exactly what Quantize makes of `x` (`theirs` may
// lie anywhere).
inline bool QuantizesTo(const float* x, const float* divisors, const std::int16_t* theirs) {
#if defined(__SSE2__)
    __m128i differ = _mm_setzero_si128();
    for (int i = 0; i < kBlock; i += 8) {
        const __m128i lo =
            _mm_cvtps_epi32(_mm_mul_ps(_mm_load_ps(x + i), _mm_load_ps(divisors + i)));
        const __m128i hi =
            _mm_cvtps_epi32(_mm_mul_ps(_mm_load_ps(x + i + 4), _mm_load_ps(divisors + i + 4)));
        const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(theirs + i));
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_packs_epi32(lo, hi), other));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
#else
    alignas(16) std::int16_t q[kBlock];
    Quantize(x, divisors, q);
    return std::memcmp(q, theirs, sizeof q) == 0;
#endif
}

// One coefficient, rounded as Quantize rounds it (without the saturation,
// which leaves zero and non-zero apart).
inline int QuantizeOne(float x, float divisor) {
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_mul_ss(_mm_set_ss(x), _mm_set_ss(divisor)));
#else
    return int(std::nearbyint(x * divisor));
#endif
}

#if !defined(__SSE2__)
// Bit i set when coefficient i (natural order) is not zero (the SSE2 build
// takes the mask straight from the quantizer's registers).
inline std::uint64_t NonZero(const std::int16_t* q) {
    std::uint64_t mask = 0;
    for (int i = 0; i < kBlock; ++i)
        mask |= std::uint64_t(q[i] != 0) << i;
    return mask;
}
#endif

// Quantize and NonZero in one, the mask in zigzag order: the mask comes
// from the quantized values while they are still in registers.
[[gnu::always_inline]] inline std::uint64_t QuantizeNonZero(const float* x, const float* divisors,
                                                            std::int16_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t zeros = 0;
    for (int i = 0; i < kBlock; i += 16) {
        __m128i words[2];
        for (int h = 0; h < 2; ++h) {
            const float* xi = x + i + 8 * h;
            const float* di = divisors + i + 8 * h;
            const __m128i lo = _mm_cvtps_epi32(_mm_mul_ps(_mm_load_ps(xi), _mm_load_ps(di)));
            const __m128i hi =
                _mm_cvtps_epi32(_mm_mul_ps(_mm_load_ps(xi + 4), _mm_load_ps(di + 4)));
            words[h] = _mm_packs_epi32(lo, hi);
            _mm_store_si128(reinterpret_cast<__m128i*>(out + i + 8 * h), words[h]);
        }
        const __m128i isZero =
            _mm_packs_epi16(_mm_cmpeq_epi16(words[0], zero), _mm_cmpeq_epi16(words[1], zero));
        zeros |= std::uint64_t(unsigned(_mm_movemask_epi8(isZero))) << i;
    }
    return ToZigzag(~zeros);
#else
    Quantize(x, divisors, out);
    return ToZigzag(NonZero(out));
#endif
}

inline int Category(int magnitude) {
    return magnitude == 0 ? 0 : 32 - std::countl_zero(unsigned(magnitude));
}

// The same for a magnitude known not to be 0: without the test, which
// costs as much as the rest on a plain x86-64 build.
inline int NonZeroCategory(int magnitude) {
    return 32 - __builtin_clz(unsigned(magnitude));
}

// The magnitude categories of the differences between neighbouring DC
// values quantized by `divisor` (the first from 0), handed to `each` in
// order; returns the largest. Four at a time with SSE2: the category is the
// exponent of the magnitude as a float, which holds it exactly.
template <class TEach>
int DcCategories(const float* x, std::size_t count, float divisor, TEach&& each) {
    std::size_t i = 0;
    int last = 0, largest = 0;
#if defined(__SSE2__)
    const __m128 d = _mm_set1_ps(divisor);
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi32(126);
    __m128i previous = zero; // its last lane is the value before the next four
    __m128i most = zero;
    alignas(16) std::int32_t categories[4];
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(x + i), d));
        const __m128i before = _mm_or_si128(_mm_slli_si128(v, 4), _mm_srli_si128(previous, 12));
        previous = v;
        __m128i diff = _mm_sub_epi32(v, before);
        const __m128i sign = _mm_srai_epi32(diff, 31);
        diff = _mm_sub_epi32(_mm_xor_si128(diff, sign), sign);
        const __m128i exponent = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(diff)), 23);
        const __m128i category =
            _mm_and_si128(_mm_sub_epi32(exponent, bias), _mm_cmpgt_epi32(diff, zero));
        const __m128i larger = _mm_cmpgt_epi32(category, most);
        most = _mm_or_si128(_mm_and_si128(larger, category), _mm_andnot_si128(larger, most));
        _mm_store_si128(reinterpret_cast<__m128i*>(categories), category);
        for (const std::int32_t c : categories)
            each(int(c));
    }
    if (i > 0) {
        last = _mm_cvtsi128_si32(_mm_srli_si128(previous, 12));
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), most);
        largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    }
#endif
    for (; i < count; ++i) {
        const int value = QuantizeOne(x[i], divisor);
        const int category = Category(std::abs(value - last));
        largest = std::max(largest, category);
        each(category);
        last = value;
    }
    return largest;
}

// Sorts floats of 0 and up in rising order, by their bits (which order them
// so), eleven at a time from the lowest: a tenth of std::sort's time on
// the some thousand steps of a crop.
void SortUp(std::vector<float>& values) {
    constexpr int kDigit = 11, kBuckets = 1 << kDigit;
    std::vector<std::uint32_t> keys(values.size()), other(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        keys[i] = std::bit_cast<std::uint32_t>(values[i]);
    for (int shift = 0; shift < 32; shift += kDigit) {
        std::size_t start[kBuckets + 1] = {};
        for (const std::uint32_t key : keys)
            ++start[((key >> shift) & (kBuckets - 1)) + 1];
        if (start[((keys.empty() ? 0 : keys[0] >> shift) & (kBuckets - 1)) + 1] == keys.size())
            continue; // one digit for all: nothing moves
        for (int b = 1; b <= kBuckets; ++b)
            start[b] += start[b - 1];
        for (const std::uint32_t key : keys)
            other[start[(key >> shift) & (kBuckets - 1)]++] = key;
        keys.swap(other);
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::bit_cast<float>(keys[i]);
}

// A row of 32-bit RGB pixels to Y, Cb and Cr.
void ConvertRow(const QRgb* px, int w, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
#if defined(__x86_64__) || defined(__i386__)
    if (BoundKernelsUseAvx2()) {
        ConvertRowAvx2(px, w, y, cb, cr);
        return;
    }
#endif
    int x = 0;
#if defined(__SSE2__)
    // Four pixels at a time in 16 x 16 -> 32-bit products, which hold the
    // same sums as jccolor.c's tables: its G weight for Y is split in two
    // halves that fit 16 bits, and the weights of one half (B for Cb, R for
    // Cr) are a shift.
    constexpr std::int32_t kYg1 = Fix(0.58700) - Fix(0.25000), kYg2 = Fix(0.25000);
    static_assert(kYg1 < 32768 && Fix(0.29900) < 32768 && Fix(0.11400) < 32768);
    static_assert(Fix(0.50000) == 1 << 15);
    auto pair = [](std::int32_t lo, std::int32_t hi) {
        return _mm_set1_epi32(int(std::uint32_t(hi) << 16 | (std::uint32_t(lo) & 0xffff)));
    };
    const __m128i yRg = pair(Fix(0.29900), kYg1), yBg = pair(Fix(0.11400), kYg2);
    const __m128i cbRg = pair(-Fix(0.16874), -Fix(0.33126));
    const __m128i crGb = pair(-Fix(0.41869), -Fix(0.08131));
    const __m128i yOffset = _mm_set1_epi32(kHalf),
                  cOffset = _mm_set1_epi32(kChromaOffset + kHalf - 1);
    const __m128i low = _mm_set1_epi32(0xff);
    auto store4 = [](std::uint8_t* dst, __m128i v) {
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
        const int four = _mm_cvtsi128_si32(bytes);
        std::memcpy(dst, &four, 4);
    };
    for (; x + 4 <= w; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + x));
        const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low);
        const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 8), low);
        const __m128i b = _mm_and_si128(p, low);
        const __m128i rg = _mm_or_si128(r, _mm_slli_epi32(g, 16));
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi32(g, 16));
        const __m128i gb = _mm_or_si128(g, _mm_slli_epi32(b, 16));
        const __m128i yv =
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, yRg), _mm_madd_epi16(bg, yBg)), yOffset);
        const __m128i cbv =
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, cbRg), _mm_slli_epi32(b, 15)), cOffset);
        const __m128i crv =
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(gb, crGb), _mm_slli_epi32(r, 15)), cOffset);
        store4(y + x, _mm_srli_epi32(yv, kScale));
        store4(cb + x, _mm_srli_epi32(cbv, kScale));
        store4(cr + x, _mm_srli_epi32(crv, kScale));
    }
#endif
    for (; x < w; ++x)
        ConvertPixel(qRed(px[x]), qGreen(px[x]), qBlue(px[x]), y + x, cb + x, cr + x);
}

// One row of 2 x 2 averages with libjpeg's alternating bias of 1 and 2
// (jcsample.c); `outWide` is a multiple of 8.
void DownsampleRow(const std::uint8_t* r0, const std::uint8_t* r1, int outWide, std::uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
    if (BoundKernelsUseAvx2()) {
        DownsampleRowAvx2(r0, r1, outWide, out);
        return;
    }
#endif
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    const __m128i bias = _mm_set_epi32(2, 1, 2, 1);
    for (; x + 8 <= outWide; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x));
        const __m128i sumLo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(a, zero), ones),
                                            _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), ones));
        const __m128i sumHi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(a, zero), ones),
                                            _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), ones));
        const __m128i lo = _mm_srli_epi32(_mm_add_epi32(sumLo, bias), 2);
        const __m128i hi = _mm_srli_epi32(_mm_add_epi32(sumHi, bias), 2);
        const __m128i words = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
#endif
    for (; x < outWide; ++x)
        out[x] = std::uint8_t(
            (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 1 + (x & 1)) >> 2);
}

// The DCT of every 8 x 8 block of a plane whose size is a multiple of 8,
// stored block by block in natural order.
// Also notes for each block whether its last coefficient is not zero at
// quality 100 (`lastDivisor`).
void TransformPlane(const std::uint8_t* plane, int stride, int blocksWide, int blocksHigh,
                    float lastDivisor, float* out, std::uint8_t* lastCounts) {
#if defined(__x86_64__) || defined(__i386__)
    if (BoundKernelsUseAvx2()) {
        TransformPlaneAvx2(plane, stride, blocksWide, blocksHigh, lastDivisor, out, lastCounts);
        return;
    }
#endif
    for (int by = 0; by < blocksHigh; ++by) {
        for (int bx = 0; bx < blocksWide; ++bx) {
            const std::uint8_t* src =
                plane + std::size_t(by) * 8 * std::size_t(stride) + std::size_t(bx) * 8;
#if defined(__SSE2__)
            // Bytes to floats less 128, as libjpeg's convsamp does.
            __m128 rows[8][2];
            const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
            for (int r = 0; r < 8; ++r, src += stride) {
                const __m128i words = _mm_sub_epi16(
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), zero),
                    centre);
                rows[r][0] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16));
                rows[r][1] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16));
            }
            ForwardDct(rows, out);
#else
            alignas(16) float work[kBlock];
            for (int r = 0; r < 8; ++r, src += stride)
                for (int c = 0; c < 8; ++c)
                    work[r * 8 + c] = float(int(src[c]) - 128);
            ForwardDct(work);
            std::memcpy(out, work, sizeof work);
#endif
            *lastCounts++ = QuantizeOne(out[kBlock - 1], lastDivisor) != 0;
            out += kBlock;
        }
    }
}

} // namespace

qint64 JpegFixedBytes() {
    constexpr qint64 soi = 2, eoi = 2;
    constexpr qint64 jfif = 2 + 16;              // APP0 with its 14-byte JFIF body
    constexpr qint64 dqt = 2 * (2 + 2 + 1 + 64); // one 8-bit table per marker
    constexpr qint64 sof = 2 + 8 + 3 * 3;
    constexpr qint64 dht = 4 * (2 + 2 + 1 + 16) + 2 * 12 + 2 * 162; // the standard tables
    constexpr qint64 sos = 2 + 6 + 2 * 3;
    return soi + jfif + dqt + sof + dht + sos + eoi;
}

TJpegSizeBound::TJpegSizeBound(const QImage& crop, TJpegCoding coding, std::size_t memoryLimit)
    : FWidth(crop.width()), FHeight(crop.height()),
      FOptimized(coding == TJpegCoding::OptimizedTables) {
    if (crop.isNull() || qint64(FWidth) * FHeight > kMaxPixels || !CodeTables().Ok)
        return;
    if (memoryLimit != 0 && WorkingBytes() > memoryLimit)
        throw std::bad_alloc();
    // The encoder takes the crop as Qt converts it to R, G, B bytes; from
    // 32-bit RGB (the program's pictures) that is each pixel's own bytes.
    if (crop.format() == QImage::Format_RGB32 || crop.format() == QImage::Format_RGB888) {
        Transform(crop);
    } else {
        const QImage rgb = crop.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull())
            return;
        Transform(rgb);
    }
    FValid = true;
}

TJpegSizeBound::~TJpegSizeBound() = default;

std::size_t TJpegSizeBound::WorkingBytes() const {
    // Per block: its coefficients, its last-coefficient flag, its DC value
    // and the step to it from the one before, and a walk's non-zero mask and
    // categories.
    const std::size_t luma = std::size_t((FWidth + 7) / 8) * std::size_t((FHeight + 7) / 8);
    const std::size_t chroma = std::size_t((FWidth + 15) / 16) * std::size_t((FHeight + 15) / 16);
    return (luma + 2 * chroma) * (kBlock * sizeof(float) + 1 + sizeof(float) + sizeof(float) +
                                  sizeof(std::uint64_t) + kBlock);
}

void TJpegSizeBound::Transform(const QImage& rgb) {
    const int w = FWidth, h = FHeight;
    const bool packed = rgb.format() == QImage::Format_RGB888;
    FBlocksWide = {(w + 7) / 8, (w + 15) / 16};
    FBlocksHigh = {(h + 7) / 8, (h + 15) / 16};

    std::array<float*, 3> out{};
    std::array<std::uint8_t*, 3> last{};
    std::array<float, 2> lastDivisor{};
    for (int c = 0; c < 3; ++c) {
        const int kind = c != 0;
        const std::size_t blocks = std::size_t(FBlocksWide[std::size_t(kind)]) *
                                   std::size_t(FBlocksHigh[std::size_t(kind)]);
        // Not zeroed: every value is written below.
        FCoefficients[std::size_t(c)].reset(new float[blocks * kBlock]);
        FBlockCount[std::size_t(c)] = blocks;
        out[std::size_t(c)] = FCoefficients[std::size_t(c)].get();
        FLastCounts[std::size_t(c)].resize(blocks);
        last[std::size_t(c)] = FLastCounts[std::size_t(c)].data();
        FDc[std::size_t(c)].clear();
        FDc[std::size_t(c)].reserve(blocks);
        // Whether the last coefficient can be anything but zero: a block
        // whose last coefficient is zero at 100 has it zero at every quality.
        lastDivisor[std::size_t(kind)] = CodeTables().Divisors[99][kind][kBlock - 1];
    }

    // One MCU row (16 rows of the picture) at a time, so that the samples
    // are still in the cache when their blocks are transformed. libjpeg
    // repeats the last column out to the blocks' width (for chroma: to twice
    // the downsampled blocks' width), and the last row to an even count
    // before downsampling and then out to the blocks' height; a repeated
    // row converts to the same samples as the row it repeats.
    const int lumaWide = 8 * FBlocksWide[0], fullWide = 16 * FBlocksWide[1];
    const int halfWide = fullWide / 2, halfRows = (h + 1) / 2;
    std::vector<std::uint8_t> luma(16 * std::size_t(lumaWide));
    std::vector<std::uint8_t> chroma(2 * 16 * std::size_t(fullWide)); // Cb rows, then Cr rows
    std::vector<std::uint8_t> half(2 * 8 * std::size_t(halfWide));
    for (int my = 0; my < FBlocksHigh[1]; ++my) {
        for (int i = 0; i < 16; ++i) {
            const int row = std::min(16 * my + i, h - 1);
            const std::uint8_t* src = rgb.constScanLine(row);
            std::uint8_t* yRow = luma.data() + std::size_t(i) * std::size_t(lumaWide);
            std::uint8_t* cbRow = chroma.data() + std::size_t(i) * std::size_t(fullWide);
            std::uint8_t* crRow = cbRow + 16 * std::size_t(fullWide);
            if (packed) {
                for (int x = 0; x < w; ++x)
                    ConvertPixel(src[3 * x], src[3 * x + 1], src[3 * x + 2], yRow + x, cbRow + x,
                                 crRow + x);
            } else {
                ConvertRow(reinterpret_cast<const QRgb*>(src), w, yRow, cbRow, crRow);
            }
            std::fill(yRow + w, yRow + lumaWide, yRow[w - 1]);
            std::fill(cbRow + w, cbRow + fullWide, cbRow[w - 1]);
            std::fill(crRow + w, crRow + fullWide, crRow[w - 1]);
        }
        for (int c = 0; c < 2; ++c) {
            const std::uint8_t* rows = chroma.data() + std::size_t(c) * 16 * std::size_t(fullWide);
            std::uint8_t* dst = half.data() + std::size_t(c) * 8 * std::size_t(halfWide);
            for (int j = 0; j < 8; ++j) {
                std::uint8_t* halfRow = dst + std::size_t(j) * std::size_t(halfWide);
                if (8 * my + j < halfRows) {
                    const std::uint8_t* r0 = rows + std::size_t(2 * j) * std::size_t(fullWide);
                    DownsampleRow(r0, r0 + fullWide, halfWide, halfRow);
                } else {
                    // Below the picture: its last downsampled row again.
                    const int lastRow = halfRows - 1 - 8 * my;
                    std::memcpy(halfRow, dst + std::size_t(lastRow) * std::size_t(halfWide),
                                std::size_t(halfWide));
                }
            }
        }
        // The DC values go into the order the scan codes them in, for the
        // DC codes' envelope, while the blocks are still in the cache: luma
        // MCU by MCU (its dummy blocks repeat the DC before them and change
        // nothing), chroma row by row.
        const int lumaRows = std::min(2, FBlocksHigh[0] - 2 * my);
        TransformPlane(luma.data(), lumaWide, FBlocksWide[0], lumaRows, lastDivisor[0], out[0],
                       last[0]);
        const int lumaWideBlocks = FBlocksWide[0];
        for (int mx = 0; mx < FBlocksWide[1]; ++mx)
            for (int by = 0; by < lumaRows; ++by)
                for (int bx = 2 * mx; bx < std::min(2 * mx + 2, lumaWideBlocks); ++bx)
                    FDc[0].push_back(
                        out[0][(std::size_t(by) * std::size_t(lumaWideBlocks) + std::size_t(bx)) *
                               kBlock]);
        const std::size_t lumaBlocks = std::size_t(lumaRows) * std::size_t(lumaWideBlocks);
        out[0] += lumaBlocks * kBlock;
        last[0] += lumaBlocks;
        for (int c = 1; c < 3; ++c) {
            TransformPlane(half.data() + std::size_t(c - 1) * 8 * std::size_t(halfWide), halfWide,
                           FBlocksWide[1], 1, lastDivisor[1], out[std::size_t(c)],
                           last[std::size_t(c)]);
            for (int bx = 0; bx < FBlocksWide[1]; ++bx)
                FDc[std::size_t(c)].push_back(out[std::size_t(c)][std::size_t(bx) * kBlock]);
            out[std::size_t(c)] += std::size_t(FBlocksWide[1]) * kBlock;
            last[std::size_t(c)] += std::size_t(FBlocksWide[1]);
        }
    }
    for (auto& known : FDcExact)
        known.fill(-1);
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<float>& steps = FDcSteps[c];
        steps.resize(FDc[c].size());
        float last = 0.0f;
        for (std::size_t i = 0; i < FDc[c].size(); ++i) {
            // Rounded down to a float: a shorter step only lowers the bound.
            const double step = std::abs(double(FDc[c][i]) - double(last));
            float rounded = float(step);
            if (double(rounded) > step)
                rounded = std::nextafter(rounded, 0.0f);
            steps[i] = rounded;
            last = FDc[c][i];
        }
        SortUp(steps);
    }
    // About 200 blocks are enough to follow how the length changes from one
    // quality to the next. They are picked by a hash of their place, not at
    // even steps, which in a picture of rows and columns of blocks would
    // keep to some columns.
    const std::size_t all = FBlockCount[0] + FBlockCount[1] + FBlockCount[2];
    const std::uint64_t stride = std::clamp<std::size_t>(all / 200, 1, 64);
    std::size_t sampled = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        FSample[c].clear();
        for (std::size_t b = 0; b < FBlockCount[c]; ++b) {
            std::uint64_t h = (std::uint64_t(c) << 40 | b) + 0x9E3779B97F4A7C15ull;
            h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
            h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
            if ((h ^ (h >> 31)) % stride == 0)
                FSample[c].push_back(std::uint32_t(b));
        }
        sampled += FSample[c].size();
    }
    FSampleScale = double(all) / double(std::max<std::size_t>(1, sampled));
}

std::int64_t TJpegSizeBound::DcExact(int component, int quality) {
    std::int64_t& known = FDcExact[std::size_t(component)][std::size_t(quality)];
    if (known >= 0)
        return known;
    const int kind = component != 0;
    const TCodeTables& t = CodeTables();
    const float divisor = t.Divisors[quality - 1][kind][0];
    // Qualities whose DC step is the same have the same DC codes.
    if (quality < 100 && t.Divisors[quality][kind][0] == divisor)
        return known = DcExact(component, quality + 1);
    std::int64_t bits = 0;
    const std::uint16_t* cost = t.DcCost[CostTable(kind)];
    const std::vector<float>& dc = FDc[std::size_t(component)];
    if (DcCategories(dc.data(), dc.size(), divisor,
                     [&](int category) { bits += cost[category & 15]; }) > kMaxDcBits)
        return -1;
    return known = bits;
}

std::int64_t TJpegSizeBound::DcLeast(int component, int quality) const {
    // What the DC codes cost at least from the unrounded values alone: each
    // rounding moves a value by at most a half (the 0.001 covers the float
    // product's own rounding). Never rises as the quality falls.
    const int kind = component != 0;
    const TCodeTables& t = CodeTables();
    // From the steps between neighbouring DC values in rising order: a step
    // costs at least the category its least difference falls in, counted
    // by the steps in each category and up.
    const double divisor = t.Divisors[quality - 1][kind][0];
    const std::vector<float>& steps = FDcSteps[std::size_t(component)];
    const std::uint16_t* weak = t.DcWeak[CostTable(kind)];
    std::int64_t bits = std::int64_t(steps.size()) * weak[0];
    auto first = steps.begin();
    for (int category = 1; category <= 12; ++category) {
        // The least difference, rounded up, reaches 2^(category - 1).
        const double floor = double((1 << (category - 1)) - 1);
        first = std::partition_point(first, steps.end(), [&](float step) {
            return !(double(step) * divisor - 1.001 > floor);
        });
        bits += std::int64_t(steps.end() - first) * (weak[category] - weak[category - 1]);
    }
    return bits;
}

std::int64_t TJpegSizeBound::DcEnvelope(int component, int quality) {
    // The least the DC codes cost at this quality or any higher one: never
    // more than at this quality, and never less at a higher one. Higher
    // qualities are worked out until the least they can cost at all
    // reaches the least found so far.
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    for (int q = quality; q <= 100; ++q) {
        const std::int64_t bits = DcExact(component, q);
        if (bits < 0)
            return -1;
        least = std::min(least, bits);
        if (q < 100 && DcLeast(component, q + 1) >= least)
            break;
    }
    return least;
}

std::int64_t TJpegSizeBound::DcBits(int quality) {
    if (!FValid || quality < 1 || quality > 100)
        return -1;
    std::int64_t bits = 0;
    for (int c = 0; c < 3; ++c) {
        const std::int64_t component = DcExact(c, quality);
        if (component < 0)
            return -1;
        bits += component;
    }
    return bits;
}

qint64 TJpegSizeBound::SampledBytes(int quality) {
    if (!FValid || quality < 1 || quality > 100)
        return 0;
    const TCodeTables& t = CodeTables();
    alignas(16) std::int16_t q[kBlock];
    std::int64_t dc = 0, ac = 0;
    for (int c = 0; c < 3; ++c) {
        const std::int64_t bits = DcExact(c, quality);
        if (bits < 0) {
            FValid = false;
            return 0;
        }
        dc += bits;
        const int kind = c != 0;
        const float* divisors = t.Divisors[quality - 1][kind];
        const auto& acCost = t.AcCost[kind];
        const float* blocks = FCoefficients[std::size_t(c)].get();
        for (const std::uint32_t b : FSample[std::size_t(c)]) {
            std::uint64_t nonZero =
                QuantizeNonZero(blocks + b * kBlock, divisors, q) & ~std::uint64_t(1);
            std::uint32_t bits = 0;
            int last = 0;
            while (nonZero != 0) {
                const int k = std::countr_zero(nonZero);
                nonZero &= nonZero - 1;
                const int s =
                    std::min(NonZeroCategory(std::abs(int(q[ZigzagToNatural(k)]))), kMaxAcBits);
                bits += acCost[k - last - 1][s];
                last = k;
            }
            if (last != kBlock - 1)
                bits += t.Eob[kind];
            ac += bits;
        }
    }
    return JpegFixedBytes() + qint64((double(dc) + double(ac) * FSampleScale + 7) / 8);
}

namespace {

// The encoder's bit writer, writing the bytes to Out with the zero byte
// stuffed after each 0xFF. The bits gather in a 64-bit word and leave it
// four bytes at a time, whose 0xFF bytes are found at once.
struct TBitWriter {
    std::uint64_t Bits = 0;
    int Count = 0;               // bits in Bits not written yet, fewer than 32 between puts
    std::uint8_t* Out = nullptr; // room for what a block writes

    // Up to 32 bits at a time.
    [[gnu::always_inline]] void Put(std::uint32_t code, int length) {
        Bits = (Bits << length) | code;
        Count += length;
        if (Count >= 32) {
            Count -= 32;
            const auto word = std::uint32_t(Bits >> Count);
            if (!HasFullByte(word)) [[likely]] {
                const std::uint8_t bytes[4] = {std::uint8_t(word >> 24), std::uint8_t(word >> 16),
                                               std::uint8_t(word >> 8), std::uint8_t(word)};
                std::memcpy(Out, bytes, 4);
                Out += 4;
            } else {
                for (int shift = 24; shift >= 0; shift -= 8)
                    Keep(std::uint8_t(word >> shift));
            }
        }
    }
    // The last byte filled with one bits, and what is left written.
    void Flush() {
        const int pad = (8 - Count % 8) % 8;
        Bits = (Bits << pad) | ((std::uint32_t(1) << pad) - 1);
        Count += pad;
        for (; Count > 0; Count -= 8)
            Keep(std::uint8_t(Bits >> (Count - 8)));
    }
    void Keep(std::uint8_t byte) {
        *Out++ = byte;
        if (byte == 0xFF)
            *Out++ = 0x00;
    }
    // Whether one of a word's bytes is 0xFF (the test for a zero byte of
    // its complement, without carries between them).
    static bool HasFullByte(std::uint32_t word) {
        const std::uint32_t x = ~word;
        return (~(((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u) != 0;
    }
};

// The most bytes one block's codes can take, stuffed zeros included: a DC
// code and 63 AC codes of up to 27 bits each, three ZRL codes and an EOB.
constexpr std::size_t kMostBlockBytes = 2 * (27 * 64 + 4 * 16 + 7) / 8;

// A code followed by the low `s` bits of a coefficient's value as the
// encoder writes them: one less when negative, which for a value of
// category s is the value plus 2^s - 1 (no higher bits to mask off).
[[gnu::always_inline]] inline std::uint32_t WithValue(std::uint32_t code, int value, int s) {
    const int negative = value >> 31; // 0 or -1
    return ((code - std::uint32_t(negative)) << s) + std::uint32_t(value + negative);
}

// One block's codes written as the encoder writes them: its DC difference
// from `lastDc` (which it updates) and its AC coefficients. False where the
// codes cannot hold them (libjpeg would fail).
bool CodeBlock(const float* x, const float* divisors, int kind, int& lastDc,
               const THuffmanCodes& codes, TBitWriter& writer) {
    // A local copy of the bit writer stays in registers for the block.
    TBitWriter out = writer;
    alignas(16) std::int16_t q[kBlock];
    std::uint64_t nonZero = QuantizeNonZero(x, divisors, q) & ~std::uint64_t(1);
    const int diff = q[0] - lastDc;
    lastDc = q[0];
    const int dcBits = Category(std::abs(diff));
    const std::uint16_t* acCode = codes.Code[1][kind];
    const std::uint8_t* acLength = codes.Length[1][kind];
    const int eob = acLength[0x00], zrl = acLength[0xF0];
    if (dcBits > kMaxDcBits || codes.Length[0][kind][dcBits] == 0)
        return false;
    out.Put(WithValue(codes.Code[0][kind][dcBits], diff, dcBits),
            codes.Length[0][kind][dcBits] + dcBits);
    int last = 0;
    while (nonZero != 0) {
        const int k = std::countr_zero(nonZero);
        nonZero &= nonZero - 1;
        int run = k - last - 1;
        last = k;
        if (run > 15) [[unlikely]] {
            if (zrl == 0)
                return false;
            for (; run > 15; run -= 16)
                out.Put(acCode[0xF0], zrl);
        }
        const int v = q[ZigzagToNatural(k)];
        const int s = NonZeroCategory(std::abs(v));
        const int symbol = (run << 4) | s;
        const int length = acLength[symbol];
        if (s > kMaxAcBits || length == 0) [[unlikely]]
            return false;
        out.Put(WithValue(acCode[symbol], v, s), length + s);
    }
    if (last != kBlock - 1) {
        if (eob == 0)
            return false;
        out.Put(acCode[0x00], eob);
    }
    writer = out;
    return true;
}

} // namespace

const THuffmanCodes* TJpegSizeBound::CodesAt(int quality) const {
    if (!FOptimized)
        return &CodeTables().Standard;
    return FCodesQuality == quality ? FCodes.get() : nullptr;
}

qint64 TJpegSizeBound::ExactBytes(int quality) {
    FScanQuality = 0;
    if (!FValid || quality < 1 || quality > 100)
        return -1;
    const TCodeTables& t = CodeTables();
    // Tables made for the file come from its symbol counts, which BoundsAt
    // gathers.
    if (FOptimized && FCodesQuality != quality && BoundsAt(quality).Exact == 0)
        return -1;
    const THuffmanCodes& codes = *CodesAt(quality);
    TBitWriter out;
    std::size_t kept = 0; // bytes in FScan
    // Room for one more MCU's six blocks, or for the last bytes: at first
    // for some 32 bytes a block, doubled when that runs out.
    const std::size_t blocks = FBlockCount[0] + FBlockCount[1] + FBlockCount[2];
    const auto room = [&](std::size_t bytes) {
        if (FScan.size() - kept < bytes &&
            !ResizeWithoutThrow(&FScan, std::max({2 * FScan.size(), kept + bytes, blocks * 32})))
            return false;
        out.Out = FScan.data() + kept;
        return true;
    };
    int lastDc[3] = {0, 0, 0};
    bool inRange = true;
    auto codeBlock = [&](int c, const float* x) {
        if (!CodeBlock(x, t.Divisors[quality - 1][c != 0], c != 0, lastDc[c], codes, out))
            inRange = false;
    };
    const int wide = FBlocksWide[0], high = FBlocksHigh[0];
    const float* luma = FCoefficients[0].get();
    for (int my = 0; my < FBlocksHigh[1] && inRange; ++my) {
        for (int mx = 0; mx < FBlocksWide[1] && inRange; ++mx) {
            if (!room(6 * kMostBlockBytes)) {
                inRange = false;
                break;
            }
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int bx = 2 * mx + dx, by = 2 * my + dy;
                    if (bx < wide && by < high) {
                        codeBlock(0,
                                  luma + (std::size_t(by) * std::size_t(wide) + std::size_t(bx)) *
                                             kBlock);
                    } else {
                        // A dummy block: the DC before it again, no AC.
                        out.Put(codes.Code[0][0][0], codes.Length[0][0][0]);
                        out.Put(codes.Code[1][0][0x00], codes.Length[1][0][0x00]);
                    }
                }
            }
            const std::size_t b = std::size_t(my) * std::size_t(FBlocksWide[1]) + std::size_t(mx);
            codeBlock(1, FCoefficients[1].get() + b * kBlock);
            codeBlock(2, FCoefficients[2].get() + b * kBlock);
            kept = std::size_t(out.Out - FScan.data());
        }
    }
    // Out of range as libjpeg would be, or no memory for the bytes: the
    // search goes the plain way.
    if (!inRange || !room(16)) {
        FValid = false;
        return -1;
    }
    out.Flush();
    FScanLength = std::size_t(out.Out - FScan.data());
    FScanQuality = quality;
    return JpegFixedBytes() - t.Standard.Headers + codes.Headers + qint64(FScanLength);
}

TJpegBounds TJpegSizeBound::BoundsAt(int quality) {
    return Bounds<true, true>(quality);
}

TJpegBounds TJpegSizeBound::ExactBound(int quality) {
    return Bounds<true, false>(quality);
}

TJpegBounds TJpegSizeBound::WeakBound(int quality) {
    return Bounds<false, true>(quality);
}

template <bool kExact, bool kWeak> TJpegBounds TJpegSizeBound::Bounds(int quality) {
    if (!FValid || quality < 1 || quality > 100)
        return {};
    const TCodeTables& t = CodeTables();
    std::uint64_t exact = 0, weak = 0;
    bool inRange = true;
    alignas(16) std::int16_t q[kBlock];
    // With optimized tables the exact bound counts symbols, [dc, ac][luma,
    // chroma][symbol], and the bits after each code; the tables and so the
    // codes' lengths follow from the counts.
    std::uint32_t counts[2][2][256];
    std::uint64_t extraBits = 0;
    if (FOptimized)
        std::memset(counts, 0, sizeof counts);

    for (int c = 0; c < 3; ++c) {
        const int kind = c != 0, costs = CostTable(kind);
        const float* divisors = t.Divisors[quality - 1][kind];
        const auto& acCost = t.AcCost[kind];
        const auto& acWeak = t.AcWeak[costs];
        const std::uint16_t eob = t.Eob[kind], eobWeak = t.EobWeak[costs];
        const std::uint16_t eobFull = t.Eob[costs];
        std::uint32_t(&dcCounts)[256] = counts[0][kind];
        std::uint32_t(&acCounts)[256] = counts[1][kind];
        int lastDc = 0;
        auto codeBlock = [&](const float* x, bool lastMayCount) {
            std::uint64_t nonZero = QuantizeNonZero(x, divisors, q) & ~std::uint64_t(1);
            const int diff = std::abs(q[0] - lastDc);
            lastDc = q[0];
            const int dcBits = Category(diff);
            if (dcBits > kMaxDcBits) {
                inRange = false;
                return;
            }
            // The block's bits are summed in locals, which stay in registers
            // (sums through the captured references would go through memory
            // at every coefficient).
            std::uint32_t blockExact = 0, blockWeak = 0, blockExtra = dcBits;
            int last = 0;
            if (FOptimized) {
                if constexpr (kExact)
                    ++dcCounts[dcBits];
                while (nonZero != 0) {
                    const int k = std::countr_zero(nonZero);
                    nonZero &= nonZero - 1;
                    const int s = NonZeroCategory(std::abs(int(q[ZigzagToNatural(k)])));
                    if (s > kMaxAcBits) {
                        inRange = false;
                        return;
                    }
                    const int run = k - last - 1;
                    if constexpr (kExact) {
                        acCounts[0xF0] += std::uint32_t(run >> 4);
                        ++acCounts[(run & 15) << 4 | s];
                        blockExtra += std::uint32_t(s);
                    }
                    if constexpr (kWeak)
                        blockWeak += acWeak[run][s];
                    last = k;
                }
                if (kExact && last != kBlock - 1)
                    ++acCounts[0x00];
            } else {
                blockExact = t.DcCost[kind][dcBits];
                while (nonZero != 0) {
                    const int k = std::countr_zero(nonZero);
                    nonZero &= nonZero - 1;
                    const int s = NonZeroCategory(std::abs(int(q[ZigzagToNatural(k)])));
                    if (s > kMaxAcBits) {
                        inRange = false;
                        return;
                    }
                    if constexpr (kExact)
                        blockExact += acCost[k - last - 1][s];
                    if constexpr (kWeak)
                        blockWeak += acWeak[k - last - 1][s];
                    last = k;
                }
                if (last != kBlock - 1)
                    blockExact += eob;
            }
            if (kWeak && last != kBlock - 1) {
                // Where the last coefficient is zero at every quality, no
                // coefficient there can vanish and bring the code in: it is
                // counted in full.
                blockWeak += lastMayCount ? eobWeak : eobFull;
            }
            exact += blockExact;
            weak += blockWeak;
            extraBits += blockExtra;
        };

        const float* blocks = FCoefficients[std::size_t(c)].get();
        const std::uint8_t* lastCounts = FLastCounts[std::size_t(c)].data();
        const int wide = FBlocksWide[std::size_t(kind)], high = FBlocksHigh[std::size_t(kind)];
        if (c == 0) {
            // Luma in the order of the interleaved scan: the 2 x 2 blocks of
            // each MCU. Blocks of an MCU beyond the picture are libjpeg's
            // dummies: the previous DC again and nothing else.
            const int mcusWide = FBlocksWide[1], mcusHigh = FBlocksHigh[1];
            std::uint64_t dummies = 0;
            for (int my = 0; my < mcusHigh; ++my) {
                for (int mx = 0; mx < mcusWide; ++mx) {
                    for (int dy = 0; dy < 2; ++dy) {
                        for (int dx = 0; dx < 2; ++dx) {
                            const int bx = 2 * mx + dx, by = 2 * my + dy;
                            const std::size_t b =
                                std::size_t(by) * std::size_t(wide) + std::size_t(bx);
                            if (bx < wide && by < high)
                                codeBlock(blocks + b * kBlock, lastCounts[b] != 0);
                            else
                                ++dummies;
                        }
                    }
                }
            }
            if (FOptimized) {
                dcCounts[0] += std::uint32_t(dummies);
                acCounts[0x00] += std::uint32_t(dummies);
            } else {
                exact += dummies * (t.DcCost[0][0] + eob);
            }
            if constexpr (kWeak)
                weak += dummies * (t.DcWeak[costs][0] + eobFull);
        } else {
            const std::size_t count = std::size_t(wide) * std::size_t(high);
            for (std::size_t b = 0; b < count; ++b)
                codeBlock(blocks + b * kBlock, lastCounts[b] != 0);
        }
        if (!inRange)
            break;
        if constexpr (!kWeak)
            continue;
        // Both are lower bounds of the DC codes that never rise as the
        // quality falls: the larger one serves.
        const std::int64_t envelope = DcEnvelope(c, quality);
        if (envelope < 0) {
            inRange = false;
            break;
        }
        weak += std::uint64_t(std::max(DcLeast(c, quality), envelope));
    }
    const qint64 fixed = JpegFixedBytes() - CodeTables().Standard.Headers;
    const auto weakBytes = [&](qint64 headers) {
        return kWeak ? headers + qint64((weak + 7) / 8) : 0;
    };
    if (inRange && !kExact) {
        const qint64 headers =
            fixed + (FOptimized ? kLeastTableHeaders : CodeTables().Standard.Headers);
        return {0, weakBytes(headers), headers};
    }
    if (inRange && !FOptimized)
        return {fixed + CodeTables().Standard.Headers + qint64((exact + 7) / 8),
                weakBytes(fixed + CodeTables().Standard.Headers), JpegFixedBytes()};
    if (inRange) {
        const TJpegBounds b = WithTablesMade(quality, counts, extraBits);
        if (b.Exact != 0)
            return {b.Exact, weakBytes(fixed + kLeastTableHeaders), b.Headers};
    }
    FValid = false;
    return {};
}

TJpegBounds TJpegSizeBound::WithTablesMade(int quality, const std::uint32_t (&counts)[2][2][256],
                                           std::uint64_t extraBits) {
    if (!FCodes)
        FCodes = std::make_unique<THuffmanCodes>();
    FCodesQuality = 0;
    FCodes->Headers = 0;
    std::uint64_t exact = extraBits;
    for (int kind = 0; kind < 2; ++kind) {
        for (int table = 0; table < 2; ++table) {
            TOptimalTable made;
            if (!MakeOptimalTable(counts[kind][table], made))
                return {};
            AssignCodes(made.Bits, made.Values, *FCodes, kind, table);
            FCodes->Headers += 2 + 2 + 1 + 16 + made.Count;
            for (int symbol = 0; symbol < 256; ++symbol)
                exact += std::uint64_t(counts[kind][table][symbol]) *
                         FCodes->Length[kind][table][symbol];
        }
    }
    FCodesQuality = quality;
    const qint64 fixed = JpegFixedBytes() - CodeTables().Standard.Headers;
    return {fixed + FCodes->Headers + qint64((exact + 7) / 8), 0, fixed + FCodes->Headers};
}

// --- the exact bound walked down ------------------------------------------------

namespace {

// The highest quality below `from` at which a coefficient that has category
// `category` at `from` has a lower one; 0 when it keeps it down to 1. The
// rounded product only shrinks as the step grows, and the step only grows
// as the quality falls: the least step at which the category falls is
// guessed from the unrounded product and made sure of in the quantizer's
// own arithmetic.
inline int DropQuality(const TCodeTables& t, float x, int kind, int natural, int category) {
    const int limit = 1 << (category - 1);
    const float* divisor = t.StepDivisor[natural];
    const auto falls = [&](int step) { return std::abs(QuantizeOne(x, divisor[step])) < limit; };
    // 1 / (2^(c - 1) - 0.5): the unrounded product falls below the
    // category's least magnitude there.
    static constexpr double kBelow[kMaxAcBits + 1] = {0,         2.0,       1 / 1.5,  1 / 3.5,
                                                      1 / 7.5,   1 / 15.5,  1 / 31.5, 1 / 63.5,
                                                      1 / 127.5, 1 / 255.5, 1 / 511.5};
    const double guess = std::abs(double(x)) * t.StepScale[natural] * kBelow[category];
    int step = int(std::min(256.0, guess)) + 1;
    while (step < 256 && !falls(step))
        ++step;
    while (step > 1 && step <= 256 && falls(step - 1))
        --step;
    return step > 255 ? 0 : t.LastWithStep[kind][natural][step];
}

// A coefficient waiting for the quality at which its category falls:
// component, block and zigzag place.
inline std::uint32_t Due(int component, std::size_t block, int place) {
    return std::uint32_t(component) << 30 | std::uint32_t(block) << 6 | std::uint32_t(place);
}

} // namespace

// The walk's state at its quality: each block's non-zero AC coefficients and
// their categories, what their codes cost (or, with optimized tables, their
// symbols counted), and per lower quality the coefficients whose category
// falls there.
struct TJpegSizeBound::TWalk {
    int Quality = 0;                                     // 0: none
    std::array<std::vector<std::uint64_t>, 3> NonZero;   // zigzag order, DC left out
    std::array<std::vector<std::uint8_t>, 3> Categories; // per block, 64 in zigzag order
    std::array<std::vector<std::uint32_t>, 101> Due;
    std::int64_t AcBits = 0;            // standard tables: ZRL and EOB codes included
    std::int32_t AcCounts[2][256] = {}; // optimized tables, per luma and chroma
    std::int64_t AcExtra = 0;           // optimized tables: the bits after the codes
    // The standard tables' costs (CodeTables() once, not per symbol).
    const std::uint16_t (*AcCost)[64][16] = CodeTables().AcCost;
    const std::uint16_t* Eob = CodeTables().Eob;

    // One AC symbol more (sign 1) or less (sign -1): `category` after `run` zeros.
    void Symbol(bool optimized, int kind, int run, int category, int sign) {
        if (optimized) {
            AcCounts[kind][0xF0] += sign * (run >> 4);
            AcCounts[kind][(run & 15) << 4 | category] += sign;
            AcExtra += sign * category;
        } else {
            AcBits += sign * AcCost[kind][run][category];
        }
    }
    void EndOfBlock(bool optimized, int kind) {
        if (optimized)
            ++AcCounts[kind][0x00];
        else
            AcBits += Eob[kind];
    }
};

bool TJpegSizeBound::StartWalk(int quality) {
    if (!FWalk)
        FWalk = std::make_unique<TWalk>();
    TWalk& w = *FWalk;
    w.Quality = 0;
    for (auto& due : w.Due)
        due.clear();
    w.AcBits = 0;
    std::memset(w.AcCounts, 0, sizeof w.AcCounts);
    w.AcExtra = 0;
    const TCodeTables& t = CodeTables();
    alignas(16) std::int16_t q[kBlock];
    for (int c = 0; c < 3; ++c) {
        const int kind = c != 0;
        const std::size_t blocks = FBlockCount[std::size_t(c)];
        std::vector<std::uint64_t>& masks = w.NonZero[std::size_t(c)];
        std::vector<std::uint8_t>& categories = w.Categories[std::size_t(c)];
        masks.resize(blocks);
        categories.resize(blocks * kBlock);
        const float* divisors = t.Divisors[quality - 1][kind];
        const float* coefficients = FCoefficients[std::size_t(c)].get();
        for (std::size_t b = 0; b < blocks; ++b) {
            const float* x = coefficients + b * kBlock;
            std::uint64_t nonZero = QuantizeNonZero(x, divisors, q) & ~std::uint64_t(1);
            masks[b] = nonZero;
            std::uint8_t* category = categories.data() + b * kBlock;
            int last = 0;
            while (nonZero != 0) {
                const int k = std::countr_zero(nonZero);
                nonZero &= nonZero - 1;
                const int natural = ZigzagToNatural(k);
                const int s = NonZeroCategory(std::abs(int(q[natural])));
                if (s > kMaxAcBits)
                    return false;
                w.Symbol(FOptimized, kind, k - last - 1, s, 1);
                category[k] = std::uint8_t(s);
                if (const int drop = DropQuality(t, x[natural], kind, natural, s))
                    w.Due[std::size_t(drop)].push_back(Due(c, b, k));
                last = k;
            }
            if (last != kBlock - 1)
                w.EndOfBlock(FOptimized, kind);
        }
    }
    w.Quality = quality;
    return true;
}

void TJpegSizeBound::WalkDown(int quality) {
    TWalk& w = *FWalk;
    const TCodeTables& t = CodeTables();
    for (int at = w.Quality - 1; at >= quality; --at) {
        std::vector<std::uint32_t>& due = w.Due[std::size_t(at)];
        // The coefficients come in no order: on a large crop each would wait
        // for memory, so the ones some places ahead are fetched meanwhile.
        constexpr std::size_t kAhead = 8;
        const std::size_t count = due.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (i + kAhead < count) {
                const std::uint32_t ahead = due[i + kAhead];
                const std::size_t place = ((ahead >> 6) & 0xFFFFFF) * kBlock;
                __builtin_prefetch(FCoefficients[ahead >> 30].get() + place +
                                   ZigzagToNatural(int(ahead & 63)));
                __builtin_prefetch(w.Categories[ahead >> 30].data() + place + (ahead & 63), 1);
                __builtin_prefetch(w.NonZero[ahead >> 30].data() + place / kBlock, 1);
            }
            const std::uint32_t entry = due[i];
            const int c = int(entry >> 30), k = int(entry & 63), kind = c != 0;
            const std::size_t b = (entry >> 6) & 0xFFFFFF;
            const int natural = ZigzagToNatural(k);
            const float x = FCoefficients[std::size_t(c)][b * kBlock + std::size_t(natural)];
            std::uint8_t* category = w.Categories[std::size_t(c)].data() + b * kBlock;
            std::uint64_t& mask = w.NonZero[std::size_t(c)][b];
            const int was = category[k];
            const int now = Category(std::abs(QuantizeOne(x, t.Divisors[at - 1][kind][natural])));
            const std::uint64_t below = mask & ((std::uint64_t(1) << k) - 1);
            const int previous = below != 0 ? 63 - std::countl_zero(below) : 0;
            w.Symbol(FOptimized, kind, k - previous - 1, was, -1);
            if (now > 0) {
                w.Symbol(FOptimized, kind, k - previous - 1, now, 1);
                category[k] = std::uint8_t(now);
                if (const int drop = DropQuality(t, x, kind, natural, now))
                    w.Due[std::size_t(drop)].push_back(entry);
                continue;
            }
            // It vanishes: its zeros join the next coefficient's run, or
            // where it was the last the block now ends with zeros.
            mask &= ~(std::uint64_t(1) << k);
            const std::uint64_t above = k == kBlock - 1 ? 0 : mask >> (k + 1) << (k + 1);
            if (above != 0) {
                const int next = std::countr_zero(above);
                w.Symbol(FOptimized, kind, next - k - 1, category[next], -1);
                w.Symbol(FOptimized, kind, next - previous - 1, category[next], 1);
            } else if (k == kBlock - 1) {
                w.EndOfBlock(FOptimized, kind);
            }
        }
        due.clear();
    }
    w.Quality = quality;
}

bool TJpegSizeBound::DcCounts(int component, int quality, std::uint32_t (&counts)[256],
                              std::uint64_t& extraBits) const {
    const float divisor = CodeTables().Divisors[quality - 1][component != 0][0];
    const std::vector<float>& dc = FDc[std::size_t(component)];
    std::uint32_t seen[16] = {};
    if (DcCategories(dc.data(), dc.size(), divisor, [&](int category) { ++seen[category & 15]; }) >
        kMaxDcBits)
        return false;
    for (int category = 0; category <= kMaxDcBits; ++category) {
        counts[category] += seen[category];
        extraBits += std::uint64_t(category) * seen[category];
    }
    return true;
}

TJpegBounds TJpegSizeBound::WalkTotals(int quality, qint64 over) {
    const TCodeTables& t = CodeTables();
    const TWalk& w = *FWalk;
    // Luma's dummy blocks: the DC before them again, and nothing else.
    const std::uint64_t dummies =
        4 * std::uint64_t(FBlocksWide[1]) * std::uint64_t(FBlocksHigh[1]) - FBlockCount[0];
    if (!FOptimized) {
        const std::int64_t dc = DcBits(quality);
        if (dc < 0)
            return {};
        const std::int64_t bits =
            w.AcBits + dc + std::int64_t(dummies) * (t.DcCost[0][0] + t.Eob[0]);
        return {JpegFixedBytes() + qint64((bits + 7) / 8), 0, JpegFixedBytes()};
    }
    std::uint32_t counts[2][2][256] = {};
    std::uint64_t extraBits = std::uint64_t(w.AcExtra);
    for (int c = 0; c < 3; ++c)
        if (!DcCounts(c, quality, counts[0][c != 0], extraBits))
            return {};
    for (int kind = 0; kind < 2; ++kind)
        for (int symbol = 0; symbol < 256; ++symbol)
            counts[1][kind][symbol] = std::uint32_t(w.AcCounts[kind][symbol]);
    counts[0][0][0] += std::uint32_t(dummies);
    counts[1][0][0x00] += std::uint32_t(dummies);
    if (over >= 0) {
        // No code for a table's symbols is shorter than their entropy (for
        // the counts a few per cent below the table libjpeg makes), which
        // costs no table to be made; the small share off covers the
        // rounding of the logarithms.
        double bits = double(extraBits);
        for (const auto& kind : counts) {
            for (const auto& table : kind) {
                double all = 0, spread = 0;
                for (const std::uint32_t n : table) {
                    if (n != 0) {
                        all += n;
                        spread += n * std::log2(double(n));
                    }
                }
                if (all > 0)
                    bits += all * std::log2(all) - spread;
            }
        }
        const qint64 headers = JpegFixedBytes() - t.Standard.Headers + kLeastTableHeaders;
        const qint64 least = headers + qint64(std::max(0.0, bits * (1 - 1e-9) - 1) / 8);
        if (least > over)
            return {least, 0, 0};
    }
    return WithTablesMade(quality, counts, extraBits);
}

TJpegBounds TJpegSizeBound::DescendingExact(int quality, qint64 over) {
    if (!FValid || quality < 1 || quality > 100)
        return {};
    if (FWalk && FWalk->Quality > quality)
        WalkDown(quality);
    else if (!StartWalk(quality)) {
        FWalk.reset();
        FValid = false;
        return {};
    }
    const TJpegBounds b = WalkTotals(quality, over);
    if (b.Exact == 0) {
        FWalk.reset();
        FValid = false;
    }
    return b;
}

std::vector<std::int16_t> TJpegSizeBound::Coefficients(int quality, int component) const {
    if (!FValid || quality < 1 || quality > 100 || component < 0 || component > 2)
        return {};
    const float* divisors = CodeTables().Divisors[quality - 1][component != 0];
    const float* blocks = FCoefficients[std::size_t(component)].get();
    const std::size_t count = FBlockCount[std::size_t(component)];
    std::vector<std::int16_t> out(count * kBlock);
    for (std::size_t b = 0; b < count; ++b)
        Quantize(blocks + b * kBlock, divisors, out.data() + b * kBlock);
    return out;
}

namespace {

// Walks a file's marker segments from SOI up to SOS, handing each marker,
// its segment's body and the body's length to `each`, which returns false
// to stop. Where the coded data starts (after SOS); 0 where the file does
// not have that shape or `each` stopped.
template <class TEach>
std::size_t HeaderSegments(const std::uint8_t* data, std::size_t size, TEach&& each) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    std::size_t pos = 2;
    for (;;) {
        if (pos + 4 > size || data[pos] != 0xFF)
            return 0;
        const int marker = data[pos + 1];
        const std::size_t length = std::size_t(data[pos + 2]) << 8 | data[pos + 3];
        if (length < 2 || pos + 2 + length > size || !each(marker, data + pos + 4, length - 2))
            return 0;
        pos += 2 + length;
        if (marker == 0xDA)
            return pos;
    }
}

} // namespace

TStuffing CountStuffing(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[size - 2] != 0xFF || data[size - 1] != 0xD9)
        return {};
    const std::size_t pos =
        HeaderSegments(data, size, [](int, const std::uint8_t*, std::size_t) { return true; });
    if (pos == 0)
        return {};
    const std::size_t end = size - 2;
    if (pos > end)
        return {};
    qint64 stuffed = 0;
    for (std::size_t i = pos; i < end; ++i) {
        if (data[i] == 0xFF) {
            if (i + 1 >= end || data[i + 1] != 0x00)
                return {}; // a marker inside the data: not the shape bounded here
            ++stuffed;
            ++i;
        }
    }
    return {qint64(pos), stuffed};
}

// --- reading the stored coefficients ----------------------------------------------

namespace {

// Reads a baseline file's coefficients with jpeg_read_coefficients and hands
// them to `Row` a row of blocks at a time, as libjpeg keeps them (natural
// order). `Row` returns false to stop reading.
struct TRowReader {
    // Told the blocks per component across and down; false stops.
    bool (*Begin)(void* context, const std::array<int, 3>& wide, const std::array<int, 3>& high);
    bool (*Row)(void* context, int component, int row, const std::int16_t* blocks);
    void* Context;
};

struct TCoefficientJob {
    jpeg_decompress_struct Info; // first
    TLibjpegErrorMgr Err;
    const unsigned char* Data;
    unsigned long Size;
    TRowReader Reader;
    int Ok;
    int Stopped;
};

static_assert(sizeof(JCOEF) == sizeof(std::int16_t));

void RunCoefficientJob(TCoefficientJob* job) {
    jpeg_decompress_struct* info = &job->Info;
    InitLibjpegErrorMgr(&job->Err);
    info->err = &job->Err.Pub;
    if (setjmp(job->Err.Jump) != 0) {
        job->Ok = 0;
        jpeg_destroy_decompress(info);
        return;
    }
    jpeg_CreateDecompress(info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    jpeg_mem_src(info, job->Data, job->Size);
    jpeg_read_header(info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(info);
    int ok = info->num_components == 3;
    std::array<int, 3> wide{}, high{};
    for (int c = 0; ok && c < 3; ++c) {
        wide[std::size_t(c)] = int(info->comp_info[c].width_in_blocks);
        high[std::size_t(c)] = int(info->comp_info[c].height_in_blocks);
    }
    bool go = ok && job->Reader.Begin(job->Reader.Context, wide, high);
    for (int c = 0; go && c < 3; ++c) {
        for (int by = 0; go && by < high[std::size_t(c)]; ++by) {
            JBLOCKARRAY row = info->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(info),
                                                            arrays[c], JDIMENSION(by), 1, FALSE);
            go = job->Reader.Row(job->Reader.Context, c, by,
                                 reinterpret_cast<const std::int16_t*>(row[0]));
        }
    }
    job->Stopped = ok && !go;
    job->Ok = ok;
    jpeg_destroy_decompress(info);
}

// 0: the file could not be read (or its memory not had); else whether every
// row was taken.
int ReadCoefficientRows(const std::uint8_t* data, std::size_t size, const TRowReader& reader,
                        bool* stopped) {
    if (size == 0)
        return 0;
    auto* job = new (std::nothrow) TCoefficientJob;
    if (job == nullptr)
        return 0;
    std::memset(job, 0, sizeof *job); // jpeg_destroy_* must see mem == NULL
    job->Data = data;
    job->Size = static_cast<unsigned long>(size);
    job->Reader = reader;
    RunCoefficientJob(job);
    const int ok = job->Ok;
    *stopped = job->Stopped != 0;
    delete job;
    return ok;
}

} // namespace

TStoredCoefficients ReadStoredCoefficients(const std::uint8_t* data, std::size_t size) {
    TStoredCoefficients out;
    TRowReader setup{};
    setup.Context = &out;
    setup.Begin = [](void* context, const std::array<int, 3>& wide,
                     const std::array<int, 3>& high) {
        auto* stored = static_cast<TStoredCoefficients*>(context);
        stored->BlocksWide = wide;
        stored->BlocksHigh = high;
        for (std::size_t c = 0; c < 3; ++c) {
            if (!ResizeWithoutThrow(&stored->Blocks[c],
                                    std::size_t(wide[c]) * std::size_t(high[c]) * kBlock))
                return false;
        }
        return true;
    };
    setup.Row = [](void* context, int component, int row, const std::int16_t* blocks) {
        auto* stored = static_cast<TStoredCoefficients*>(context);
        const std::size_t c = std::size_t(component);
        const std::size_t count = std::size_t(stored->BlocksWide[c]) * kBlock;
        std::memcpy(stored->Blocks[c].data() + std::size_t(row) * count, blocks,
                    count * sizeof(std::int16_t));
        return true;
    };
    bool stopped = false;
    out.Ok = ReadCoefficientRows(data, size, setup, &stopped) != 0 && !stopped;
    return out;
}

bool TJpegSizeBound::WrittenAsKept(int quality, const std::uint8_t* data, std::size_t size) const {
    const THuffmanCodes* codes = CodesAt(quality);
    if (FScanQuality != quality || codes == nullptr)
        return false;
    THuffmanCodes tables;
    std::memset(tables.Length, 0, sizeof tables.Length);
    bool defined[2][2] = {};
    int ids[3] = {-1, -1, -1}; // the frame's component ids: no scan matches before it
    const std::size_t pos =
        HeaderSegments(data, size, [&](int marker, const std::uint8_t* segment, std::size_t body) {
            if (marker == 0xC0) {
                // Baseline, 8 bits, this size, Y at 2 x 2 and Cb, Cr at 1 x 1.
                if (body != 15 || segment[0] != 8 || (segment[1] << 8 | segment[2]) != FHeight ||
                    (segment[3] << 8 | segment[4]) != FWidth || segment[5] != 3 ||
                    segment[7] != 0x22 || segment[10] != 0x11 || segment[13] != 0x11)
                    return false;
                for (int c = 0; c < 3; ++c)
                    ids[c] = segment[6 + 3 * c];
            } else if (marker == 0xC4) {
                for (std::size_t at = 0; at < body;) {
                    if (at + 17 > body)
                        return false;
                    const int kind = segment[at] >> 4, table = segment[at] & 15;
                    if (kind > 1 || table > 1)
                        return false;
                    std::uint8_t bits[17] = {};
                    int count = 0;
                    for (int i = 1; i <= 16; ++i)
                        count += bits[i] = segment[at + std::size_t(i)];
                    if (count > 256 || at + 17 + std::size_t(count) > body)
                        return false;
                    AssignCodes(bits, segment + at + 17, tables, kind, table);
                    defined[kind][table] = true;
                    at += 17 + std::size_t(count);
                }
            } else if (marker == 0xDA) {
                // The one interleaved scan over all coefficients, Y with the
                // first tables and Cb, Cr with the second.
                return body == 10 && segment[0] == 3 && segment[1] == ids[0] &&
                       segment[2] == 0x00 && segment[3] == ids[1] && segment[4] == 0x11 &&
                       segment[5] == ids[2] && segment[6] == 0x11 && segment[7] == 0 &&
                       segment[8] == 63 && segment[9] == 0;
            } else if ((marker >= 0xC1 && marker <= 0xCF) || marker == 0xDD) {
                return false; // another coding, or restart markers
            }
            return true;
        });
    if (pos == 0)
        return false;
    if (!defined[0][0] || !defined[0][1] || !defined[1][0] || !defined[1][1])
        return false;
    for (int kind = 0; kind < 2; ++kind) {
        for (int table = 0; table < 2; ++table) {
            for (int symbol = 0; symbol < 256; ++symbol) {
                const int length = tables.Length[kind][table][symbol];
                if (length != codes->Length[kind][table][symbol] ||
                    (length != 0 &&
                     tables.Code[kind][table][symbol] != codes->Code[kind][table][symbol]))
                    return false;
            }
        }
    }
    return size - pos == FScanLength + 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9 &&
           std::memcmp(data + pos, FScan.data(), FScanLength) == 0;
}

TCoefficientCheck TJpegSizeBound::CheckFile(int quality, const std::uint8_t* data,
                                            std::size_t size) const {
    if (!FValid || quality < 1 || quality > 100)
        return TCoefficientCheck::Unreadable;
    // The codes of these coefficients, written out already, are the file's:
    // read back, it could give no other coefficients.
    if (WrittenAsKept(quality, data, size))
        return TCoefficientCheck::Same;
    struct TContext {
        const TJpegSizeBound* Bound;
        int Quality;
        bool Differs;
    } context{this, quality, false};
    TRowReader setup{};
    setup.Context = &context;
    setup.Begin = [](void* c, const std::array<int, 3>& wide, const std::array<int, 3>& high) {
        auto* ctx = static_cast<TContext*>(c);
        for (int comp = 0; comp < 3; ++comp) {
            if (wide[std::size_t(comp)] != ctx->Bound->BlocksWide(comp) ||
                high[std::size_t(comp)] != ctx->Bound->BlocksHigh(comp))
                ctx->Differs = true;
        }
        return !ctx->Differs;
    };
    // Each row of blocks is compared as libjpeg hands it over: nothing is
    // copied.
    setup.Row = [](void* c, int component, int row, const std::int16_t* blocks) {
        auto* ctx = static_cast<TContext*>(c);
        const TJpegSizeBound& bound = *ctx->Bound;
        const int wide = bound.BlocksWide(component);
        const float* divisors = CodeTables().Divisors[ctx->Quality - 1][component != 0];
        const float* mine = bound.FCoefficients[std::size_t(component)].get() +
                            std::size_t(row) * std::size_t(wide) * kBlock;
        for (int bx = 0; bx < wide; ++bx) {
            if (!QuantizesTo(mine + std::size_t(bx) * kBlock, divisors,
                             blocks + std::size_t(bx) * kBlock)) {
                ctx->Differs = true;
                return false;
            }
        }
        return true;
    };
    bool stopped = false;
    if (ReadCoefficientRows(data, size, setup, &stopped) == 0)
        return TCoefficientCheck::Unreadable;
    return context.Differs ? TCoefficientCheck::Differs : TCoefficientCheck::Same;
}

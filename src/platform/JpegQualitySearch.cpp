#include "JpegQualitySearch.h"

#include "AppError.h"
#include "JpegCodec.h"
#include "JpegQualityBound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

// --- the self-test ---------------------------------------------------------------

// Noise over the whole range of every channel: large coefficients, and at
// quality 100 many products that land exactly on a half, where the
// rounding rule shows.
QImage NoisyPicture(int width, int height, std::uint32_t seed) {
    QImage picture(width, height, QImage::Format_RGB32);
    std::uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Every other pixel grey from one channel: smooth stretches as well.
            const int v = int(state >> 24);
            row[x] = (x + y) % 3 == 0 ? qRgb(v, v, v)
                                      : qRgb(v, int(state >> 16) & 255, int(state >> 8) & 255);
        }
    }
    return picture;
}

// The file libjpeg wrote has exactly the length the exact bound and the
// stuffed zeros in it make.
bool FileMatchesBound(const TJpegBounds& bounds, const std::vector<std::uint8_t>& file) {
    const TStuffing stuffing = CountStuffing(file.data(), file.size());
    return stuffing.Stuffed >= 0 && stuffing.DataStart + 2 == JpegFixedBytes() &&
           qint64(file.size()) == bounds.Exact + stuffing.Stuffed;
}

// The same for the file's exact length: the file has the fixed headers
// and is as long as worked out.
bool FileMatchesLength(qint64 exact, const std::vector<std::uint8_t>& file) {
    const TStuffing stuffing = CountStuffing(file.data(), file.size());
    return stuffing.Stuffed >= 0 && stuffing.DataStart + 2 == JpegFixedBytes() &&
           qint64(file.size()) == exact;
}

bool SelfTest(bool corrupt) {
    struct TCase {
        int Width, Height;
        std::uint32_t Seed;
    };
    // Odd sizes give partial blocks, partial MCUs and libjpeg's dummy blocks.
    static const TCase cases[] = {{37, 21, 1}, {16, 16, 2}, {13, 10, 3}, {50, 33, 4}, {8, 9, 5}};
    static const int qualities[] = {100, 99, 98, 95, 90, 81, 70, 50, 33, 20, 10, 4, 1};
    try {
        for (const TCase& test : cases) {
            const QImage picture = NoisyPicture(test.Width, test.Height, test.Seed);
            TJpegSizeBound bound(picture);
            if (!bound.Valid())
                return false;
            JpegEncoder encoder(picture);
            for (const int quality : qualities) {
                (void)encoder.Encode(quality);
                const std::vector<std::uint8_t>& file = encoder.Buffer();
                const TStoredCoefficients stored = ReadStoredCoefficients(file.data(), file.size());
                if (!stored.Ok)
                    return false;
                for (int c = 0; c < 3; ++c) {
                    std::vector<std::int16_t> mine = bound.Coefficients(quality, c);
                    if (corrupt && !mine.empty())
                        mine[mine.size() / 2] ^= 1;
                    if (stored.BlocksWide[std::size_t(c)] != bound.BlocksWide(c) ||
                        stored.BlocksHigh[std::size_t(c)] != bound.BlocksHigh(c) ||
                        stored.Blocks[std::size_t(c)] != mine)
                        return false;
                }
                if (!FileMatchesBound(bound.BoundsAt(quality), file) ||
                    bound.ExactBytes(quality) != qint64(file.size()))
                    return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const AppError&) {
        return false;
    }
    return true;
}

std::atomic<bool> gTrusted{false};
std::once_flag gChecked;

void CheckOnce() {
    std::call_once(gChecked, [] { gTrusted.store(SelfTest(false)); });
}

// --- the search ------------------------------------------------------------------

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// A photo crop's compressed data (less the fixed headers) at some
// qualities, as a share of that at 100: typical of photo crops, which lie
// within about a factor of two of it either way. Only a guide for the
// search's first probes.
struct TLadderShare {
    int Quality;
    double Share;
};
constexpr TLadderShare kTypicalLadder[] = {{100, 1.0},  {95, 0.36},  {90, 0.225}, {85, 0.175},
                                           {75, 0.135}, {60, 0.105}, {50, 0.095}, {40, 0.085},
                                           {25, 0.07},  {10, 0.05},  {1, 0.04}};

// The typical share at `quality`, between the ladder's points on log scale.
double TypicalShare(int quality) {
    for (std::size_t i = 1; i < std::size(kTypicalLadder); ++i) {
        const TLadderShare& hi = kTypicalLadder[i - 1];
        const TLadderShare& lo = kTypicalLadder[i];
        if (quality >= lo.Quality) {
            const double t = double(quality - lo.Quality) / double(hi.Quality - lo.Quality);
            return std::exp(std::log(lo.Share) + t * (std::log(hi.Share) - std::log(lo.Share)));
        }
    }
    return kTypicalLadder[std::size(kTypicalLadder) - 1].Share;
}

// The quality at which the typical ladder reaches `share`.
int TypicalQuality(double share) {
    for (std::size_t i = 1; i < std::size(kTypicalLadder); ++i) {
        const TLadderShare& hi = kTypicalLadder[i - 1];
        const TLadderShare& lo = kTypicalLadder[i];
        if (share >= lo.Share) {
            const double t = std::log(share / lo.Share) / std::log(hi.Share / lo.Share);
            return lo.Quality + int(std::lround(std::min(t, 1.0) * (hi.Quality - lo.Quality)));
        }
    }
    return 1;
}

// The compressed data's share of that at 100 for a file or bound of `bytes`.
double Share(qint64 bytes, qint64 top) {
    const double fixed = double(JpegFixedBytes());
    return std::max(1.0, double(bytes) - fixed) / std::max(1.0, double(top) - fixed);
}

// The axes on which a ladder of sizes is close to a straight line: the
// logarithm of libjpeg's scale for the quality's tables, and that of the
// compressed data's bytes.
double ScaleAxis(int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    return std::log(double(std::max(scale, 1)));
}

double SizeAxis(qint64 bytes) {
    return std::log(std::max(1.0, double(bytes - JpegFixedBytes())));
}

struct TLadderPoint {
    int Quality;
    double Size; // on SizeAxis
};

// The highest quality at or below where the line through a and b reaches
// `size`; a quality outside 1..99 when it does not within them.
int MeetQuality(const TLadderPoint& a, const TLadderPoint& b, double size) {
    const double xa = ScaleAxis(a.Quality), xb = ScaleAxis(b.Quality);
    if (a.Size == b.Size || xa == xb)
        return (a.Quality + b.Quality) / 2;
    const double x = xa + (size - a.Size) * (xb - xa) / (b.Size - a.Size);
    const double scale = std::exp(std::clamp(x, 0.0, 9.0));
    const double quality = scale >= 100 ? 5000 / scale : (200 - scale) / 2;
    return int(std::floor(quality));
}

// The plain search from `top` down.
std::optional<TQualityChoice> Linear(JpegEncoder& encoder, int top, qint64 cap,
                                     const std::atomic<bool>* cancel, TQualitySearchStats* stats) {
    for (int quality = top; quality >= 1; --quality) {
        if (Cancelled(cancel))
            return std::nullopt;
        const qint64 bytes = encoder.Encode(quality);
        ++stats->Encodes;
        if (bytes <= cap)
            return TQualityChoice{quality, bytes};
    }
    return TQualityChoice{};
}

} // namespace

TQualityChoice SearchJpegQualityLinear(JpegEncoder& encoder, qint64 cap) {
    for (int quality = 100; quality >= 1; --quality) {
        const qint64 bytes = encoder.Encode(quality);
        if (bytes <= cap)
            return {quality, bytes};
    }
    return {};
}

std::optional<TQualityChoice> SearchJpegQuality(JpegEncoder& encoder, const QImage& crop,
                                                qint64 cap, const std::atomic<bool>* cancel,
                                                TQualitySearchStats* stats) {
    TQualitySearchStats own;
    TQualitySearchStats& st = stats != nullptr ? *stats : own;
    st = {};
    if (Cancelled(cancel))
        return std::nullopt;
    // One encode when the best quality fits, as with the plain search.
    const qint64 top = encoder.Encode(100);
    ++st.Encodes;
    if (top <= cap)
        return TQualityChoice{100, top};

    if (crop.isNull() || crop.size() != QSize(encoder.Width(), encoder.Height()) ||
        !QualityBoundsTrusted())
        return Linear(encoder, 99, cap, cancel, &st);
    if (Cancelled(cancel))
        return std::nullopt;
    // The share of stuffed zeros in the file at 100: what to expect below.
    const TStuffing topStuffing = CountStuffing(encoder.Buffer().data(), encoder.Buffer().size());
    const double stuffingShare =
        double(std::max<qint64>(0, topStuffing.Stuffed)) / double(std::max<qint64>(1, top));
    TJpegSizeBound bound(crop);
    // Bounds for each quality, worked out when first asked for.
    std::array<TJpegBounds, 101> known{};
    auto boundsAt = [&](int quality) -> const TJpegBounds& {
        TJpegBounds& b = known[std::size_t(quality)];
        if (b.Exact == 0) {
            b = bound.BoundsAt(quality);
            ++st.Evaluations;
        }
        return b;
    };
    if (!bound.Valid())
        return Linear(encoder, 99, cap, cancel, &st);
    st.Bounded = true;
    // Every file libjpeg writes below is checked against the bounds, which
    // checks them on this very crop; when none is written, the one at 100 is.
    bool checked = false;

    // The weak bound never falls as the quality rises, so the highest
    // quality it leaves can be searched for. Each probe costs about half an
    // encode, so the probes aim close: first where the typical ladder
    // reaches the cap, then where that ladder, scaled to what the last probe
    // found, reaches it, and once probes lie on both sides where the line
    // through the nearest ones meets the cap (on axes where a ladder is
    // nearly straight), halving the bracket whenever that does not shrink it
    // quickly. Two probes on one side and none on the other go by the line
    // through those two.
    int fits = 0, over = 100; // weak(fits) <= cap (or fits == 0); over and above cannot fit
    TLadderPoint upper{100, 0}, lower{0, 0}, previous{0, 0};
    const double target = SizeAxis(cap), capShare = Share(cap, top);
    int probe = TypicalQuality(capShare), slow = 0;
    while (over - fits > 1) {
        if (Cancelled(cancel))
            return std::nullopt;
        probe = std::clamp(probe, fits + 1, over - 1);
        const TJpegBounds& b = boundsAt(probe);
        if (!bound.Valid())
            return Linear(encoder, 99, cap, cancel, &st);
        const int width = over - fits;
        const TLadderPoint point{probe, SizeAxis(b.Weak)};
        if (b.Weak <= cap) {
            fits = probe;
            previous = lower;
            lower = point;
        } else {
            over = probe;
            previous = upper;
            upper = point;
        }
        const bool bracketed = lower.Quality > 0 && upper.Quality < 100;
        // The line tends to approach from one side, a quality at a time at
        // the end: three such steps in a row before halving.
        slow = bracketed && 2 * (over - fits) > width ? slow + 1 : 0;
        if (slow >= 3 || over - fits <= 2) {
            probe = (fits + over) / 2;
            slow = 0;
        } else if (bracketed) {
            probe = MeetQuality(lower, upper, target);
        } else if (previous.Quality > 0 && previous.Quality < 100) {
            probe = MeetQuality(previous, point, target);
        } else {
            probe = TypicalQuality(capShare * TypicalShare(probe) / Share(b.Weak, top));
        }
    }
    // Below it, the exact bound rules out what it can, and libjpeg encodes
    // the rest from the top until a file fits. Where the search left no
    // bounds, the file's exact length is worked out instead: it costs about
    // as much, and near the cap the bound alone rarely decides.
    for (int quality = fits; quality >= 1; --quality) {
        if (Cancelled(cancel))
            return std::nullopt;
        const TJpegBounds b = known[std::size_t(quality)];
        const bool bounded = b.Exact != 0;
        if (bounded && b.Exact > cap)
            continue;
        // Within what the stuffed zeros may add, the file's exact length
        // (dearer than the bound, cheaper than an encode) decides first.
        qint64 exact = -1;
        if (!bounded || double(cap - b.Exact) < 2.0 * stuffingShare * double(b.Exact) + 16.0) {
            exact = bound.ExactBytes(quality);
            ++st.Evaluations;
            if (!bound.Valid())
                return Linear(encoder, 99, cap, cancel, &st);
            if (exact > cap)
                continue;
        }
        if (Cancelled(cancel))
            return std::nullopt;
        const qint64 bytes = encoder.Encode(quality);
        ++st.Encodes;
        if ((bounded && !FileMatchesBound(b, encoder.Buffer())) ||
            (exact >= 0 && !FileMatchesLength(exact, encoder.Buffer()))) {
            // What ruled the qualities above out cannot be trusted either.
            st.Bounded = false;
            return Linear(encoder, 99, cap, cancel, &st);
        }
        checked = true;
        if (bytes <= cap)
            return TQualityChoice{quality, bytes};
    }
    if (!checked) {
        if (Cancelled(cancel))
            return std::nullopt;
        if (!FileMatchesBound(boundsAt(100), encoder.Buffer())) {
            st.Bounded = false;
            return Linear(encoder, 99, cap, cancel, &st);
        }
    }
    return TQualityChoice{};
}

std::optional<TQualityChoice> SearchJpegQuality(JpegEncoder& encoder, qint64 cap,
                                                const std::atomic<bool>* cancel) {
    TQualitySearchStats stats;
    return Linear(encoder, 100, cap, cancel, &stats);
}

namespace {

int Chosen(const std::optional<TQualityChoice>& choice) {
    if (!choice || choice->Quality == 0)
        throw AppError(QStringLiteral("圧縮してもサイズが小さくなりませんので保存できません"));
    return choice->Quality;
}

} // namespace

int FindJpegQualityForSave(JpegEncoder& encoder, const QImage& crop, qint64 cap) {
    return Chosen(SearchJpegQuality(encoder, crop, cap));
}

bool QualityBoundsTrusted() {
    CheckOnce();
    return gTrusted.load();
}

bool RecheckQualityBoundsForTesting(bool corrupt) {
    CheckOnce();
    const bool passed = SelfTest(corrupt);
    gTrusted.store(passed);
    return passed;
}

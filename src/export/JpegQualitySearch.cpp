#include "JpegQualitySearch.h"

#include "AppError.h"
#include "ApplicationTitle.h"
#include "JpegCodec.h"
#include "JpegQualityBound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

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
    return stuffing.Stuffed >= 0 && stuffing.DataStart + 2 == bounds.Headers &&
           qint64(file.size()) == bounds.Exact + stuffing.Stuffed;
}

// The same for the file's exact length: the file has the shape bounded
// and is as long as worked out.
bool FileMatchesLength(qint64 exact, const std::vector<std::uint8_t>& file) {
    const TStuffing stuffing = CountStuffing(file.data(), file.size());
    return stuffing.Stuffed >= 0 && qint64(file.size()) == exact;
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
            for (const TJpegCoding coding :
                 {TJpegCoding::StandardTables, TJpegCoding::OptimizedTables}) {
                const QImage picture = NoisyPicture(test.Width, test.Height, test.Seed);
                TJpegSizeBound bound(picture, coding), walked(picture, coding);
                if (!bound.Valid())
                    return false;
                JpegEncoder encoder(picture, coding);
                for (const int quality : qualities) {
                    (void)encoder.Encode(quality);
                    const std::vector<std::uint8_t>& file = encoder.Buffer();
                    const TStoredCoefficients stored =
                        ReadStoredCoefficients(file.data(), file.size());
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
                    // The walk down, quality by quality, too.
                    if (!FileMatchesBound(bound.BoundsAt(quality), file) ||
                        !FileMatchesBound(walked.DescendingExact(quality), file) ||
                        bound.ExactBytes(quality) != qint64(file.size()))
                        return false;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const AppError&) {
        return false;
    }
    return true;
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

// One bounded search, step by step: the probe on the weak bound finds the
// highest quality it leaves, and the walk down on the exact bound finds the
// answer below it. A step that cannot go on says why, and the search as a
// whole leaves for the plain one at a single place.
class TBoundedSearch {
public:
    enum class TEnd {
        Next,      // the step is done; the next one follows
        Answered,  // Answer() holds the choice
        Cancelled, // *cancel became true
        Untrusted, // the bounds cannot be used on this crop
        Disagreed, // a file libjpeg wrote disagrees with the bounds
    };

    // `top`: the length of the file at 100 in the encoder's buffer, or 0
    // when none was encoded and the bounds are to find out whether 100 fits.
    TBoundedSearch(JpegEncoder& encoder, const QImage& crop, qint64 cap, qint64 top,
                   const std::atomic<bool>* cancel, TQualitySearchStats& stats,
                   std::size_t memoryLimit)
        : FEncoder(encoder), FCap(cap), FCancel(cancel), FStats(stats),
          FBound(crop, encoder.Coding(), memoryLimit), FTopEncoded(top > 0) {
        if (FTopEncoded) {
            // The share of stuffed zeros in the file at 100: what to expect below.
            const TStuffing topStuffing =
                CountStuffing(encoder.Buffer().data(), encoder.Buffer().size());
            FStuffingShare =
                double(std::max<qint64>(0, topStuffing.Stuffed)) / double(std::max<qint64>(1, top));
        } else {
            FStuffingShare = 1.0 / 256.0; // coded bytes are near random: one in 256 is 0xFF
        }
    }

    TEnd Run() {
        if (!FBound.Valid())
            return TEnd::Untrusted;
        FStats.Bounded = true;
        if (FEncoder.Coding() == TJpegCoding::StandardTables) {
            if (const TEnd end = AimAndRuleOut(); end != TEnd::Answered)
                return end;
            return CheckWrittenFile();
        }
        if (const TEnd end = ProbeWeakBound(); end != TEnd::Next)
            return end;
        if (const TEnd end = WalkDownExact(); end != TEnd::Answered)
            return end;
        return CheckWrittenFile();
    }

    [[nodiscard]] TQualityChoice Answer() const { return FAnswer; }
    // The length of the file at 100 where the search itself encoded it
    // (without an answer); else 0.
    [[nodiscard]] qint64 EncodedTop() const { return FEncodedTop; }

private:
    // Bounds for each quality, worked out when first asked for.
    const TJpegBounds& BoundsAt(int quality) {
        TJpegBounds& b = FKnown[std::size_t(quality)];
        if (b.Weak == 0) {
            b = FBound.BoundsAt(quality);
            ++FStats.Evaluations;
        }
        return b;
    }

    // The same where only the exact bound is wanted (Weak stays 0, as if
    // unknown, unless known already), never a lower bound standing in for it.
    const TJpegBounds& ExactAt(int quality) {
        TJpegBounds& b = FKnown[std::size_t(quality)];
        if (b.Exact == 0 || b.Headers == 0)
            KeepExact(b, FBound.ExactBound(quality));
        return b;
    }

    // The same on a walk down the qualities, where after the first only the
    // coefficients that change between are worked out (and above the cap a
    // lower bound may stand in for it).
    const TJpegBounds& WalkedAt(int quality) {
        TJpegBounds& b = FKnown[std::size_t(quality)];
        if (b.Exact == 0)
            KeepExact(b, FBound.DescendingExact(quality, FCap));
        return b;
    }

    void KeepExact(TJpegBounds& known, const TJpegBounds& worked) {
        known.Exact = worked.Exact;
        known.Headers = worked.Headers;
        ++FStats.Evaluations;
    }

    // The weak bound alone, where the exact one is not wanted.
    qint64 WeakAt(int quality) {
        TJpegBounds& b = FKnown[std::size_t(quality)];
        if (b.Weak == 0) {
            const TJpegBounds weak = FBound.WeakBound(quality);
            b.Weak = weak.Weak;
            FWeakHeaders = weak.Headers;
            ++FStats.Evaluations;
        }
        return b.Weak;
    }

    // --- aiming with the sampled ladder (standard tables) ---

    // The sampled guide at a quality, worked out when first asked for; 0
    // when the bounds failed.
    qint64 Sampled(int quality) {
        qint64& known = FSampled[std::size_t(quality)];
        if (known == 0)
            known = FBound.SampledBytes(quality);
        return known;
    }

    // The length expected at a quality: the sampled guide, scaled so that it
    // meets the length known at the nearest quality where one is (a file
    // libjpeg wrote, or an exact bound with the zero bytes stuffed into the
    // coded data on top).
    double Expected(int quality) {
        const double fixed = double(JpegFixedBytes());
        const double sampled = double(Sampled(quality)) - fixed;
        int nearest = 0;
        for (int q = 1; q <= 100; ++q)
            if (FLevel[std::size_t(q)] > 0 &&
                (nearest == 0 || std::abs(q - quality) < std::abs(nearest - quality)))
                nearest = q;
        if (nearest == 0)
            return fixed + sampled * (1.0 + FStuffingShare);
        return fixed + sampled * (FLevel[std::size_t(nearest)] - fixed) /
                           std::max(1.0, double(Sampled(nearest)) - fixed);
    }

    // A length known at a quality, for the guide to meet.
    void KnowLength(int quality, double length) {
        if (FAiming && FBound.Valid() && Sampled(quality) > 0)
            FLevel[std::size_t(quality)] = length;
    }

    // The highest quality in lo..hi the guide expects to fit (lo - 1 when
    // none), by bisection aimed as the bounds' probe aims: from `from`, along
    // the typical ladder scaled through the last point, and once points lie
    // on both sides where the line through them meets the cap.
    int Aim(int lo, int hi, int from) {
        int fits = lo - 1, over = hi + 1;
        TLadderPoint below{0, 0}, above{0, 0};
        const double target = SizeAxis(FCap);
        const double capData = std::max(1.0, double(FCap - JpegFixedBytes()));
        int probe = from;
        while (over - fits > 1) {
            probe = std::clamp(probe, fits + 1, over - 1);
            const int width = over - fits;
            const double expected = Expected(probe);
            if (!FBound.Valid())
                return fits;
            const TLadderPoint point{probe, SizeAxis(qint64(expected))};
            if (expected <= double(FCap)) {
                fits = probe;
                below = point;
            } else {
                over = probe;
                above = point;
            }
            if (over - fits <= 2 || 2 * (over - fits) > width + 1)
                probe = (fits + over) / 2;
            else if (below.Quality > 0 && above.Quality > 0)
                probe = MeetQuality(below, above, target);
            else
                probe = TypicalQuality(TypicalShare(probe) * capData /
                                       std::max(1.0, expected - double(JpegFixedBytes())));
        }
        return fits;
    }

    // The same near a quality the guide has just been calibrated at, where
    // the answer mostly lies a step or two away: steps of 1, 2, 4 ... from
    // `fits` up while the guide expects a fit (from `over` down while it
    // does not; 0 or hi + 1 where that is all there is to know), then
    // bisection.
    int AimNear(int fits, int over, int hi) {
        return Gallop(fits, over, over > hi ? 1 : -1,
                      [&](int quality) { return Expected(quality) <= double(FCap); });
    }

    // Between `fits` (which `fitsAt` holds for, or below the range) and
    // `over` (which it does not, or above), the highest quality it holds
    // for: steps of 1, 2, 4 ... up from `fits` (`from` 1) or down from
    // `over` (-1) while it keeps holding (failing), then bisection (alone
    // for `from` 0).
    template <class TFitsAt> int Gallop(int fits, int over, int from, TFitsAt&& fitsAt) {
        if (from > 0) {
            for (int step = 1; fits + step < over; step *= 2) {
                if (!fitsAt(fits + step)) {
                    over = fits + step;
                    break;
                }
                fits += step;
            }
        } else if (from < 0) {
            for (int step = 1; over - step > fits; step *= 2) {
                if (fitsAt(over - step)) {
                    fits = over - step;
                    break;
                }
                over -= step;
            }
        }
        while (over - fits > 1 && FBound.Valid()) {
            const int probe = (fits + over) / 2;
            (fitsAt(probe) ? fits : over) = probe;
        }
        return fits;
    }

    // Bounds at a quality (with the weak bound, or not), whose exact bound
    // then calibrates the guide.
    const TJpegBounds& Calibrate(int quality, bool weakToo = true) {
        const TJpegBounds& b = weakToo ? BoundsAt(quality) : ExactAt(quality);
        if (FLevel[std::size_t(quality)] == 0)
            KnowLength(quality, double(b.Exact) * (1.0 + FStuffingShare));
        return b;
    }

    // The guide says where the answer lies; the bounds rule out every
    // quality above it (one by one on the exact bound, and all from some
    // quality up on the weak bound), aiming again above any quality they
    // cannot rule out; libjpeg encodes from there down until a file fits.
    TEnd AimAndRuleOut() {
        FAiming = true;
        int above = FTopEncoded ? 100 : 101; // this quality and every higher one cannot fit
        int candidate = Aim(1, above - 1, 50);
        // The weak bound's share of the exact one, as last seen: where it
        // cannot reach the cap, the exact bound alone is worked out.
        double weakShare = 0.98;
        bool first = true; // no bounds worked out yet
        int exactOnly = 0; // qualities in a row the exact bound alone ruled out
        for (;;) {
            const int start = candidate;
            for (int next = candidate + 1; next < above;) {
                if (Cancelled(FCancel))
                    return TEnd::Cancelled;
                // The first bounds come with the weak one: the guide's aim
                // is least sure then, and where it aimed low they rule out
                // everything above at once.
                const bool weakToo = std::exchange(first, false) ||
                                     Expected(next) * weakShare > double(FCap) || next == start + 2;
                const TJpegBounds& b = Calibrate(next, weakToo);
                if (!FBound.Valid())
                    return TEnd::Untrusted;
                if (b.Weak != 0)
                    weakShare = double(b.Weak) / double(b.Exact);
                if (b.Weak > FCap) {
                    above = next;
                    break;
                }
                if (b.Exact > FCap) {
                    ++next;
                    // On a flat stretch of the ladder the weak bound stays
                    // below the cap quality after quality: from the top of
                    // the stretch the walk down rules them out far cheaper.
                    if (++exactOnly >= kFlatStretch && next < above) {
                        const int found = RuleOutByWalk(next, above, true);
                        if (!FBound.Valid())
                            return TEnd::Untrusted;
                        if (found > 0)
                            candidate = found;
                        break;
                    }
                    continue;
                }
                exactOnly = 0;
                // It may fit (the encode will tell): the answer lies at or
                // above it.
                candidate = std::max(next, AimNear(next, above, above - 1));
                next = candidate + 1;
            }
            // Everything above the candidate is ruled out. Where the guide,
            // now calibrated, expects the candidate itself to be clearly too
            // long (it aimed from far off), it aims again below, and the
            // qualities between are ruled out from there, mostly at once by
            // the weak bound.
            if (candidate < 1 || FKnown[std::size_t(candidate)].Exact != 0 ||
                Expected(candidate) <= 1.005 * double(FCap))
                break;
            const int lower = AimNear(0, candidate, candidate);
            if (!FBound.Valid())
                return TEnd::Untrusted;
            above = std::min(above, candidate + 1);
            candidate = lower;
            // Many qualities between: the walk down from the top of them
            // rules them out one by one far cheaper.
            if (above - candidate > kFlatStretch) {
                const int found = RuleOutByWalk(candidate + 1, above, false);
                if (!FBound.Valid())
                    return TEnd::Untrusted;
                if (found > 0)
                    candidate = found;
                break;
            }
        }
        for (int quality = candidate; quality >= 1; --quality) {
            if (Cancelled(FCancel))
                return TEnd::Cancelled;
            // Where the guide expects no fit, the bounds are cheaper than
            // the encode; else the encode tells, and is the answer when it
            // fits.
            if (FKnown[std::size_t(quality)].Exact == 0 && Expected(quality) > double(FCap)) {
                (void)Calibrate(quality, false);
                if (!FBound.Valid())
                    return TEnd::Untrusted;
            }
            if (FKnown[std::size_t(quality)].Exact > FCap)
                continue;
            if (const TEnd end = EncodeIfWrittenFits(quality); end != TEnd::Next)
                return end;
        }
        return NoneFits();
    }

    // How many qualities in a row the exact bound rules out one by one
    // before the walk takes over.
    static constexpr int kFlatStretch = 4;

    // Rules out what it can of the qualities from `from` below `above` (which
    // cannot fit): where `above` was not found by the weak bound
    // (`seekAbove`), the weak bound at qualities ever further up finds a
    // lower one; the walk down from there on the exact bound stops at the
    // first quality it cannot rule out. That quality, or 0 when all are
    // ruled out (or the bounds failed).
    int RuleOutByWalk(int from, int& above, bool seekAbove) {
        for (int step = 2; seekAbove && above - from > 2 * kFlatStretch && from + step < above;
             step *= 2) {
            const TJpegBounds& b = BoundsAt(from + step);
            if (!FBound.Valid())
                return 0;
            if (b.Weak > FCap) {
                above = from + step;
                break;
            }
        }
        for (int quality = above - 1; quality >= from; --quality) {
            if (Cancelled(FCancel))
                return 0;
            const TJpegBounds& b = WalkedAt(quality);
            if (!FBound.Valid())
                return 0;
            if (b.Exact <= FCap) {
                KnowLength(quality, double(b.Exact) * (1.0 + FStuffingShare));
                return quality;
            }
        }
        return 0;
    }

    // No quality fits, and no file was encoded below 100 (every encode there
    // fits): the one at 100 is written and checked, where a way back to the
    // plain search can start below it.
    TEnd NoneFits() {
        if (Cancelled(FCancel))
            return TEnd::Cancelled;
        if (!FTopEncoded) {
            FEncodedTop = FEncoder.Encode(100);
            ++FStats.Encodes;
            FTopEncoded = true;
        }
        if (!FileMatchesBound(ExactAt(100), FEncoder.Buffer()))
            return TEnd::Disagreed;
        FAnswer = {};
        return TEnd::Answered;
    }

    // The weak bound never falls as the quality rises, so the highest
    // quality it leaves can be searched for. The sampled guide (with the
    // standard tables' code lengths: the ladder's shape, not its level)
    // aims each probe, scaled on the coded data to the weak bound at the
    // last one: at the highest quality it expects the weak bound to leave,
    // or next to the bracket when it expects none. Where two probes in a
    // row did not halve the bracket, the guide misses on one side, and the
    // probes step on from the last one by 2, 4, 8 ... (bisecting the whole
    // bracket would cost up to eight probes where the weak bound passes the
    // cap a few qualities below the guide's aim). Leaves the highest
    // quality left in FFits (0: none).
    TEnd ProbeWeakBound() {
        const int top = FTopEncoded ? 100 : 101;
        int fits = 0, over = top;
        int slow = 0; // probes in a row that did not halve the bracket
        double ratio = kWeakShareOfGuide;
        int from = 0; // where the next aim starts: by bisection, or next to the last probe
        while (over - fits > 1) {
            if (Cancelled(FCancel))
                return TEnd::Cancelled;
            int probe = 0;
            if (slow >= 2) {
                // Steps of 2, 4, 8 ... on from the last probe, the way it
                // points, or the bracket's middle where they leave it.
                const int step = 1 << std::min(slow - 1, 16);
                probe = from > 0 ? fits + step : over - step;
                if (probe <= fits || probe >= over)
                    probe = (fits + over) / 2;
            } else {
                probe = AimWeak(fits + 1, over - 1, ratio, from);
            }
            probe = std::clamp(probe, fits + 1, over - 1);
            const qint64 weak = WeakAt(probe);
            const double sampled = double(Sampled(probe)) - double(JpegFixedBytes());
            if (!FBound.Valid())
                return TEnd::Untrusted;
            if (sampled > 0)
                ratio = std::max(1.0, double(weak - FWeakHeaders)) / sampled;
            const int width = over - fits;
            (weak <= FCap ? fits : over) = probe;
            from = weak <= FCap ? 1 : -1;
            slow = 2 * (over - fits) > width ? slow + 1 : 0;
        }
        FFits = fits;
        return TEnd::Next;
    }

    // The weak bound's coded data over the sampled guide's, as first guess:
    // one-bit codes against the standard tables' lengths.
    static constexpr double kWeakShareOfGuide = 0.6;

    // The highest quality in lo..hi where the guide, scaled by `ratio` on the
    // coded data, stays within the cap (lo - 1 when none): by bisection
    // (`from` 0), or from the end of the range next to the last probe (`from`
    // 1: lo, -1: hi), where it mostly lies.
    int AimWeak(int lo, int hi, double ratio, int from) {
        const double fixed = double(JpegFixedBytes());
        return Gallop(lo - 1, hi + 1, from, [&](int quality) {
            return double(FWeakHeaders) + ratio * (double(Sampled(quality)) - fixed) <=
                   double(FCap);
        });
    }

    // Below what the probe left, the exact bound (on a walk down) rules out
    // what it can, and libjpeg encodes the rest from the top until a file
    // fits. Every file libjpeg writes is checked against the bounds, which
    // checks them on this very crop; when none is written, the one at 100
    // is.
    TEnd WalkDownExact() {
        for (int quality = FFits; quality >= 1; --quality) {
            if (Cancelled(FCancel))
                return TEnd::Cancelled;
            const TJpegBounds& b = WalkedAt(quality);
            if (!FBound.Valid())
                return TEnd::Untrusted;
            if (b.Exact > FCap)
                continue;
            if (const TEnd end = EncodeIfWrittenFits(quality); end != TEnd::Next)
                return end;
        }
        return NoneFits();
    }

    // A quality that may fit: the file's exact length, its codes written out
    // as libjpeg writes them (about twice the exact bound, two thirds of an
    // encode), decides whether libjpeg encodes it, so no encode is spent on
    // a file its stuffed zeros push past the cap. The bytes are kept, so
    // that the check of the file libjpeg writes is a comparison. libjpeg's
    // file is checked against its exact length and what else the bounds
    // know of it; on a disagreement, what ruled the qualities above out
    // cannot be trusted either. Answered when it fits.
    TEnd EncodeIfWrittenFits(int quality) {
        if (Cancelled(FCancel))
            return TEnd::Cancelled;
        const TJpegBounds& b = FKnown[std::size_t(quality)];
        const qint64 exact = FBound.ExactBytes(quality);
        ++FStats.Evaluations;
        if (!FBound.Valid())
            return TEnd::Untrusted;
        // The file's length as good as written: its stuffing and its length
        // guide what follows.
        if (b.Exact != 0)
            FStuffingShare = double(exact - b.Exact) / double(std::max<qint64>(1, exact));
        KnowLength(quality, double(exact));
        if (exact > FCap)
            return TEnd::Next;
        if (Cancelled(FCancel))
            return TEnd::Cancelled;
        (void)FEncoder.Encode(quality);
        ++FStats.Encodes;
        FWritten = quality;
        if (!FileMatchesLength(exact, FEncoder.Buffer()) ||
            (b.Exact != 0 && !FileMatchesBound(b, FEncoder.Buffer())))
            return TEnd::Disagreed;
        // At 100 the answer is the plain search's first file: it rests on no
        // bound.
        FStats.Bounded = quality < 100;
        FAnswer = {quality, exact};
        return TEnd::Answered;
    }

    // The lengths agree; the file the search ends on must hold the bounds'
    // own coefficients: its coded bytes and tables are those written out
    // for its exact length (else it is read back, entropy decoding only,
    // and compared). A libjpeg that rounds otherwise, even where no length
    // shows it, is caught here, since its quantizer differs in every file
    // where a product lies on a half, and the DC values of real crops land
    // on halves often.
    TEnd CheckWrittenFile() {
        if (Cancelled(FCancel))
            return TEnd::Cancelled;
        const std::vector<std::uint8_t>& file = FEncoder.Buffer();
        switch (FBound.CheckFile(FWritten, file.data(), file.size())) {
        case TCoefficientCheck::Same:
            return TEnd::Answered;
        case TCoefficientCheck::Differs:
            return TEnd::Disagreed;
        case TCoefficientCheck::Unreadable:
            break;
        }
        return TEnd::Untrusted; // no memory to read it back: nothing is known
    }

    JpegEncoder& FEncoder;
    const qint64 FCap;
    // The bytes outside the coded data that the weak bound counts.
    qint64 FWeakHeaders = JpegFixedBytes();
    const std::atomic<bool>* FCancel;
    TQualitySearchStats& FStats;
    TJpegSizeBound FBound;
    std::array<TJpegBounds, 101> FKnown{};
    std::array<qint64, 101> FSampled{};
    // Per quality, the length the guide is scaled to meet there (0: none).
    std::array<double, 101> FLevel{};
    bool FAiming = false; // the guide is in use (standard tables)
    // The share of stuffed zeros in the crop's files, as last seen (or
    // guessed), for the guide.
    double FStuffingShare = 0;
    bool FTopEncoded;
    qint64 FEncodedTop = 0;
    int FFits = 0;
    int FWritten = 100; // the quality of the file in the encoder's buffer
    TQualityChoice FAnswer;
};

} // namespace

std::optional<TQualityChoice> PlainQualitySearch(qint64 cap,
                                                 const std::function<qint64(int quality)>& encodeAt,
                                                 int top, const std::atomic<bool>* cancel) {
    for (int quality = top; quality >= 1; --quality) {
        if (Cancelled(cancel))
            return std::nullopt;
        const qint64 bytes = encodeAt(quality);
        if (bytes <= cap)
            return TQualityChoice{quality, bytes};
    }
    return TQualityChoice{};
}

TQualityChoice SearchJpegQualityLinear(JpegEncoder& encoder, qint64 cap) {
    return *PlainQualitySearch(cap, [&](int quality) { return encoder.Encode(quality); });
}

int FittingQuality(const TQualityChoice& choice) {
    if (choice.Quality == 0)
        throw AppError(QStringLiteral("圧縮してもサイズが小さくなりませんので保存できません"));
    return choice.Quality;
}

namespace {

// Whether `cap` lies clearly below the file at 100, by a rough estimate of
// that file from the luma's steps along every eighth row: a step of g grey
// levels on average costs about log2(1 + g) bits a pixel at 100, the chroma
// not counted, so the estimate tends to fall short of the file (on the
// bench's photographs by up to a factor of four, and it passes the file by
// up to 6 %, with tables made for the file by up to a third). Only a guide:
// a wrong guess costs time, never the answer.
bool FarBelowTop(const QImage& crop, qint64 cap, TJpegCoding coding) {
    const int w = crop.width(), h = crop.height();
    if (w < 2 || h < 1 ||
        (crop.format() != QImage::Format_RGB32 && crop.format() != QImage::Format_ARGB32))
        return false;
    std::int64_t steps = 0, samples = 0;
    for (int y = std::min(4, h - 1); y < h; y += 8) {
        const auto* row = reinterpret_cast<const QRgb*>(crop.constScanLine(y));
        int last = (77 * qRed(row[0]) + 150 * qGreen(row[0]) + 29 * qBlue(row[0])) >> 8;
        for (int x = 1; x < w; ++x) {
            const int luma = (77 * qRed(row[x]) + 150 * qGreen(row[x]) + 29 * qBlue(row[x])) >> 8;
            steps += std::abs(luma - last);
            last = luma;
        }
        samples += w - 1;
    }
    const double step = double(steps) / double(std::max<std::int64_t>(1, samples));
    const double expected = double(w) * double(h) * std::max(0.5, std::log2(1.0 + step)) / 8.0 +
                            double(JpegFixedBytes());
    return double(cap) < (coding == TJpegCoding::OptimizedTables ? 0.7 : 0.9) * expected;
}

// Whether `cap` lies below the file at 100, by the bounds' exact length at
// 100 of the AC codes of a strip of the crop's own 16 x 16 pieces (some
// dozens, spread over it by a hash of their place), scaled to the crop, at
// a small share of an encode. Where the luma's steps could not tell. Only a
// guide, like the steps.
bool BelowTopBySample(const QImage& crop, qint64 cap, TJpegCoding coding) {
    const int across = crop.width() / 16, down = crop.height() / 16;
    // Enough pieces for a tenth of the file, a small share of the crop.
    const int pieces = std::min(across * down / 10, std::max(48, across * down / 20));
    if (pieces < 8 ||
        (crop.format() != QImage::Format_RGB32 && crop.format() != QImage::Format_ARGB32))
        return false;
    QImage strip(16 * pieces, 16, QImage::Format_RGB32);
    if (strip.isNull())
        return false;
    const int count = across * down;
    for (int i = 0; i < pieces; ++i) {
        std::uint32_t h = std::uint32_t(i) * 2654435761u + 0x9E3779B9u;
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        // An even spread with a little jitter, never the same piece twice.
        const int piece = std::min(count - 1, int(std::int64_t(i) * count / pieces +
                                                  h % std::uint32_t(std::max(1, count / pieces))));
        const int px = 16 * (piece % across), py = 16 * (piece / across);
        for (int y = 0; y < 16; ++y)
            std::memcpy(strip.scanLine(y) + 16 * 4 * i, crop.constScanLine(py + y) + 4 * px,
                        16 * 4);
    }
    try {
        // The DC codes are left out: between pieces from far apart they
        // cost far more than in the crop (a smooth photograph's strip would
        // pass its file by half). Without them the estimate falls short of
        // the file, and a cap below it lies below the file.
        TJpegSizeBound bound(strip, coding);
        const qint64 exact = bound.ExactBound(100).Exact;
        const std::int64_t dc = bound.DcBits(100);
        if (!bound.Valid() || dc < 0)
            return false;
        const double fixed = double(JpegFixedBytes());
        const double scale = double(crop.width()) * double(crop.height()) / (256.0 * pieces);
        const double ac = std::max(0.0, double(exact) - fixed - double(dc) / 8.0);
        return double(cap) < 0.8 * (fixed + ac * scale);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Once per process, whichever way the bounds were found out.
void AnnounceFallback(const char* why) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        std::fprintf(stderr, "%s: %s; the JPEG quality search runs the plain, slower way\n",
                     qPrintable(ApplicationTitle()), why);
}

} // namespace

TBoundsTrust TBoundsTrust::SelfTested(bool alterOneCoefficient) {
    return TBoundsTrust(SelfTest(alterOneCoefficient));
}

void TBoundsTrust::Withdraw() const {
    if (FTrusted.exchange(false, std::memory_order_acq_rel))
        AnnounceFallback("a file libjpeg wrote disagrees with the size bounds");
}

const TBoundsTrust& DefaultBoundsTrust() {
    static const TBoundsTrust trust(SelfTest(false));
    static const bool announced = [] {
        if (!trust.Trusted())
            AnnounceFallback("the size bounds failed their self-test with this libjpeg");
        return true;
    }();
    (void)announced;
    return trust;
}

std::optional<TQualityChoice> SearchJpegQuality(JpegEncoder& encoder, const QImage& crop,
                                                qint64 cap, const std::atomic<bool>* cancel,
                                                TQualitySearchStats* stats,
                                                const TBoundsTrust* trust) {
    TQualitySearchStats own;
    TQualitySearchStats& st = stats != nullptr ? *stats : own;
    st = {};
    const auto encodeAt = [&](int quality) {
        ++st.Encodes;
        return encoder.Encode(quality);
    };
    if (Cancelled(cancel))
        return std::nullopt;
    const TBoundsTrust& verdict = trust != nullptr ? *trust : DefaultBoundsTrust();
    const bool usable = !crop.isNull() && crop.size() == QSize(encoder.Width(), encoder.Height()) &&
                        verdict.Trusted();
    // One encode when the best quality may fit, as with the plain search.
    // Where the cap lies far below what the crop is expected to take at 100,
    // the bounds decide that instead, and the encode is saved.
    qint64 top = 0;
    if (!usable || (!FarBelowTop(crop, cap, encoder.Coding()) &&
                    !BelowTopBySample(crop, cap, encoder.Coding()))) {
        top = encodeAt(100);
        if (top <= cap)
            return TQualityChoice{100, top};
    }

    if (usable) {
        if (Cancelled(cancel))
            return std::nullopt;
        try {
            TBoundedSearch search(encoder, crop, cap, top, cancel, st, verdict.BoundsMemoryLimit());
            switch (search.Run()) {
            case TBoundedSearch::TEnd::Answered:
                return search.Answer();
            case TBoundedSearch::TEnd::Cancelled:
                return std::nullopt;
            case TBoundedSearch::TEnd::Disagreed:
                st.Disagreed = true;
                verdict.Withdraw();
                break;
            case TBoundedSearch::TEnd::Next:
            case TBoundedSearch::TEnd::Untrusted:
                break;
            }
            if (top == 0)
                top = search.EncodedTop();
        } catch (const std::bad_alloc&) {
            // The bounds' memory is freed by now; the plain search needs
            // only the encoder's.
        }
    }
    // The one way back: the plain search from the first quality not encoded
    // yet, which trusts nothing the bounds ruled out.
    st.Bounded = false;
    if (top > 0 && top <= cap)
        return TQualityChoice{100, top}; // the file at 100, in the buffer, fits
    return PlainQualitySearch(cap, encodeAt, top > 0 ? 99 : 100, cancel);
}

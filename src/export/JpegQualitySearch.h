// The quality search behind every save and the live readout: the highest
// quality from 100 down whose file is no larger than a byte cap.
#pragma once

#include <QImage>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

class JpegEncoder;

struct TQualityChoice {
    int Quality = 0;  // 1..100; 0 when no quality fits
    qint64 Bytes = 0; // the file's length at Quality; 0 when none fits
    friend bool operator==(const TQualityChoice&, const TQualityChoice&) = default;
};

// The plain search, which is both the reference the bounded search below is
// checked against and its way back: calls encodeAt(top), encodeAt(top - 1),
// ... down to 1 and stops at the first size no larger than cap (equal
// fits); at most top calls. Quality 0 when none fits; empty when *cancel
// became true (checked before each call).
[[nodiscard]] std::optional<TQualityChoice>
PlainQualitySearch(qint64 cap, const std::function<qint64(int quality)>& encodeAt, int top = 100,
                   const std::atomic<bool>* cancel = nullptr);

// The plain search over an encoder, from 100. On a fit the encoder's buffer
// holds that file.
[[nodiscard]] TQualityChoice SearchJpegQualityLinear(JpegEncoder& encoder, qint64 cap);

// Save's rule: the quality chosen, or the error
// "圧縮してもサイズが小さくなりませんので保存できません" when none fits.
[[nodiscard]] int FittingQuality(const TQualityChoice& choice);

// Whether the size bounds (JpegQualityBound.h) may rule qualities out: they
// must be the encoder's own arithmetic on this machine (the libjpeg build and
// the SIMD code it picks), which the self-test checks, and every file a
// bounded search ends on checks again. A verdict of trust can be withdrawn
// (by a search that finds a file disagreeing with the bounds), never given
// back; it is shared by the searches of every thread.
class TBoundsTrust {
public:
    // A verdict without a test. Tests make a search that ignores the
    // self-test with TBoundsTrust(true).
    explicit TBoundsTrust(bool trusted) : FTrusted(trusted) {}
    TBoundsTrust(const TBoundsTrust&) = delete;
    TBoundsTrust& operator=(const TBoundsTrust&) = delete;

    // Runs the self-test now: the quantized coefficients and file lengths of
    // a fixed noisy picture, in several sizes, at qualities from 100 down and
    // with both kinds of Huffman tables, against what libjpeg wrote. With
    // `alterOneCoefficient` one of the bounds' coefficients is changed before
    // the comparison, which the test must notice.
    [[nodiscard]] static TBoundsTrust SelfTested(bool alterOneCoefficient = false);

    [[nodiscard]] bool Trusted() const { return FTrusted.load(std::memory_order_acquire); }
    // From now on the bounds are not used under this verdict. Says so once
    // per process on standard error, so that a slow search can be told from
    // a slow machine.
    void Withdraw() const;

    // For tests: the bounds' own working memory fails to allocate
    // (std::bad_alloc) beyond this many bytes, as on a machine short of
    // memory. 0: no limit of its own.
    void SetBoundsMemoryLimit(std::size_t bytes) { FBoundsMemoryLimit = bytes; }
    [[nodiscard]] std::size_t BoundsMemoryLimit() const { return FBoundsMemoryLimit; }

private:
    mutable std::atomic<bool> FTrusted;
    std::size_t FBoundsMemoryLimit = 0;
};

// The process's own verdict: the self-test, run once at the first call.
// Thread-safe.
[[nodiscard]] const TBoundsTrust& DefaultBoundsTrust();

// How a search went, for the tests and the benchmark.
struct TQualitySearchStats {
    bool Bounded = false;   // the answer rests on the size bounds (else on the plain search)
    int Encodes = 0;        // libjpeg encodes
    int Evaluations = 0;    // bounds, or exact lengths, worked out for a quality
    bool Disagreed = false; // a file libjpeg wrote disagreed with the bounds
};

// The same answer as the plain search for every crop and cap, reached with
// fewer encodes. First a plain encode at 100, unless cheap estimates put
// the cap below that file. Then lower bounds on the size at each quality
// rule out the qualities that cannot fit, and libjpeg encodes only what is
// left, from the top, until one fits. With the standard tables a sampled
// guide aims at the answer first, so that only the qualities just above it
// need their exact bound and the weak bound rules out the rest; on a flat
// stretch of the ladder a walk down takes over. With optimized tables the
// weak bound is probed for the highest quality it leaves, and a walk down
// on the exact bound rules out each quality below that, following from one
// quality to the next only the coefficients that change. The encoder's kind
// of Huffman tables is the bounds' too.
// `crop` is the picture `encoder` was made from. On a fit the encoder's
// buffer holds exactly the file the plain search would leave there. Empty
// when *cancel became true before the answer was known (checked between
// steps). Goes the plain way whenever the bounds cannot be used: `trust`
// (DefaultBoundsTrust() when null) says no, the crop is too large for them,
// their memory cannot be had, or a file libjpeg wrote disagrees with them:
// its length with theirs, or, read back, the coefficients of the file the
// search ends on with the bounds' own. A disagreement also withdraws the
// trust.
[[nodiscard]] std::optional<TQualityChoice>
SearchJpegQuality(JpegEncoder& encoder, const QImage& crop, qint64 cap,
                  const std::atomic<bool>* cancel = nullptr, TQualitySearchStats* stats = nullptr,
                  const TBoundsTrust* trust = nullptr);

// The quality search Save, the four-way save and the live readout share: the
// highest quality from 100 down whose file is no larger than a byte cap.
#pragma once

#include <QImage>
#include <QtGlobal>

#include <atomic>
#include <optional>

class JpegEncoder;

struct TQualityChoice {
    int Quality = 0;  // 1..100; 0 when no quality fits
    qint64 Bytes = 0; // the file's length at Quality; 0 when none fits
    friend bool operator==(const TQualityChoice&, const TQualityChoice&) = default;
};

// The reference: encodes at 100, 99, ... down to 1 and stops at the first
// size no larger than cap. On a fit the encoder's buffer holds that file.
[[nodiscard]] TQualityChoice SearchJpegQualityLinear(JpegEncoder& encoder, qint64 cap);

// How a search went, for the tests and the benchmark.
struct TQualitySearchStats {
    bool Bounded = false; // the size bounds took part (else it was the plain search)
    int Encodes = 0;      // libjpeg encodes
    int Evaluations = 0;  // bounds, or exact lengths, worked out for a quality
};

// The same answer as the linear search for every crop and cap, reached with
// fewer encodes: after a plain encode at 100, lower bounds on the size at
// each quality (JpegQualityBound.h) rule out the qualities that cannot fit,
// the exact length decides where a bound is too close to the cap to tell
// (and below the qualities the bounds' search probed, alone), and libjpeg
// encodes only what is left, from the top, until one fits.
// `crop` is the picture `encoder` was made from. On a fit the encoder's
// buffer holds exactly the file the linear search would leave there. Empty
// when *cancel became true before the answer was known (checked between
// steps). Falls back to the plain search whenever the bounds cannot be
// trusted: the self-test below failed, the crop is too large for them, or a
// file libjpeg wrote disagrees with them.
[[nodiscard]] std::optional<TQualityChoice>
SearchJpegQuality(JpegEncoder& encoder, const QImage& crop, qint64 cap,
                  const std::atomic<bool>* cancel = nullptr, TQualitySearchStats* stats = nullptr);

// Without the crop the sizes cannot be bounded: the plain search, in the
// cancellable form above.
[[nodiscard]] std::optional<TQualityChoice>
SearchJpegQuality(JpegEncoder& encoder, qint64 cap, const std::atomic<bool>* cancel = nullptr);

// Save's form: the chosen quality, with the file in the encoder's buffer;
// raises "圧縮してもサイズが小さくなりませんので保存できません" when none fits.
[[nodiscard]] int FindJpegQualityForSave(JpegEncoder& encoder, const QImage& crop, qint64 cap);

// The one-time check, at the first search, that the bounds' arithmetic is
// the encoder's on this machine: the quantized coefficients and file
// lengths of a fixed noisy picture, in several sizes and at qualities from
// 100 down, against what libjpeg wrote. Thread-safe.
[[nodiscard]] bool QualityBoundsTrusted();

// For tests: runs the check again, with one of the bounds' coefficients
// altered when `corrupt`, and lets the searches follow its result from now
// on. Returns that result.
bool RecheckQualityBoundsForTesting(bool corrupt);

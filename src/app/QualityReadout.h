// The live readout over the view: for the frame where it is now, the
// quality and the bytes Save would write (and for a 240 x 320 frame the four
// quarters' qualities), worked out on a worker thread that follows the frame.
#pragma once

#include "JpegCodec.h"
#include "JpegQualitySearch.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class TNewestJobRunner;
class QTimer;
class TExPaintBox;
class TGRectRange;

// The quiet time after the frame's last move before the search starts.
inline constexpr int kReadoutDelayMs = 100;

// One search: the crops are taken on the GUI thread, so the worker never
// reads the picture the window owns.
struct TReadoutJob {
    qint64 Cap = 0;
    TJpegCoding Coding = TJpegCoding::StandardTables; // Save's Huffman tables
    QImage Frame;                 // the frame's pixels, as Save crops them
    std::vector<QImage> Quarters; // the four quarters of a frame that divides; else empty
};

struct TReadoutResult {
    quint64 Generation = 0;
    qint64 Cap = 0;
    TQualityChoice Frame;
    bool Divided = false;
    std::array<TQualityChoice, 4> Quarters{};
    QString Error; // an encode that failed; the choices are then empty
};

// What a job finds: the same search Save runs, once for the frame and once
// for each quarter. Empty when *cancel became true. Runs on any thread.
[[nodiscard]] std::optional<TReadoutResult> RunReadoutJob(const TReadoutJob& job,
                                                          const std::atomic<bool>* cancel);

// 5783 -> "5,783"
[[nodiscard]] QString GroupedNumber(qint64 value);
// "品質 88 ・ 5,697 / 5,783 バイト", or, when nothing fits,
// "どの品質でも 5,783 バイトに収まりません".
[[nodiscard]] QString ReadoutFrameText(const TQualityChoice& choice, qint64 cap);
// "４分割 88 ・ 90 ・ 85 ・ 92" in quarter order, "×" for a quarter that fits at no quality.
[[nodiscard]] QString ReadoutQuartersText(const std::array<TQualityChoice, 4>& quarters);
[[nodiscard]] QString ReadoutPendingText();         // "品質 計算中…"
[[nodiscard]] QString ReadoutQuartersPendingText(); // "４分割 計算中…"

// The corners the readout tries, in this order: the second is opposite the
// first, so a frame under one corner leaves the other free.
enum class TReadoutCorner { TopRight, BottomLeft, BottomRight, TopLeft };
inline constexpr std::array<TReadoutCorner, 4> kReadoutCorners = {
    TReadoutCorner::TopRight, TReadoutCorner::BottomLeft, TReadoutCorner::BottomRight,
    TReadoutCorner::TopLeft};

// Where a box of `box` stands in a corner of `area`, `margin` pixels in.
[[nodiscard]] QRect ReadoutRectAt(TReadoutCorner corner, QSize area, QSize box, int margin);
// The first corner whose box does not meet `frame` (in area coordinates);
// when every corner meets it, the one that covers the least of it.
[[nodiscard]] TReadoutCorner ChooseReadoutCorner(QSize area, QSize box, const QRect& frame,
                                                 int margin);

// The readout itself: a box of one or two lines on the view's viewport,
// above the picture, in a corner the frame does not cover. It lets the
// mouse through to the view. The window tells it when a picture comes and
// goes, when the frame moves and when the definition changes.
class TQualityReadout : public QWidget {
    Q_OBJECT
public:
    // `viewport` is the scroll area's viewport holding `paint`; `cap` gives
    // the byte cap Save would use now.
    TQualityReadout(QWidget* viewport, TExPaintBox* paint, const TGRectRange* frame,
                    std::function<qint64()> cap);
    // Cancels the search and waits only for the encode in progress.
    ~TQualityReadout() override;

    // The Huffman tables Save would use now; the standard ones until set.
    void SetCoding(std::function<TJpegCoding()> coding) { FCoding = std::move(coding); }

    // A picture is loaded, or the definition changed: a new search now.
    void Start();
    // The same while a picture is loaded; nothing otherwise.
    void Restart();
    // The frame moved: pending at once, the search once it has been still
    // for kReadoutDelayMs.
    void FrameMoved();
    // No picture: cancels the search and hides.
    void Clear();
    // Drops the search in progress and the one waiting to start.
    void Cancel();

    // The result of a search; shown only when it is for the current generation.
    void ShowResult(const TReadoutResult& result);

    [[nodiscard]] quint64 Generation() const;
    [[nodiscard]] bool Pending() const { return FPending; }
    [[nodiscard]] QString FrameText() const;
    [[nodiscard]] QString QuartersText() const; // empty unless the frame divides
    [[nodiscard]] TReadoutCorner Corner() const { return FCorner; }

signals:
    // A search began for this generation (on the worker), and its result is shown.
    void Started(quint64 generation);
    void Shown(quint64 generation);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NewGeneration();
    void RunNow();
    void SetLines(const QString& frame, bool warning, const QString& quarters);
    void Place();
    [[nodiscard]] QRect FrameOnViewport() const;

    QWidget* FViewport;
    TExPaintBox* FPaint;
    const TGRectRange* FFrame;
    std::function<qint64()> FCap;
    std::function<TJpegCoding()> FCoding;
    QLabel* FFrameLine = nullptr;
    QLabel* FQuartersLine = nullptr;
    QTimer* FDelay = nullptr;            // the quiet time
    TNewestJobRunner* FRunner = nullptr; // the search, newest frame place wins
    bool FActive = false;
    bool FPending = false;
    TReadoutCorner FCorner = TReadoutCorner::TopRight;
};

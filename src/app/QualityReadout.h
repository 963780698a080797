// The live readout over the view: for the frame where it is now, the
// quality and the bytes Save would write (and for a 240 x 320 frame the four
// quarters' qualities), worked out on a worker thread that follows the frame.
#pragma once

#include "JpegCodec.h"
#include "JpegQualitySearch.h"

#include <QImage>
#include <QObject>
#include <QPointer>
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

class QHelpEvent;
class QLabel;
class TNewestJobRunner;
class QTimer;
class TExPaintBox;
class TGRectRange;
class TZoomBox;

// The quiet time after the frame's last move before the search starts.
inline constexpr int kReadoutDelayMs = 100;
// A frame no wider and no higher than this is searched at every move, without
// the quiet time: its search is short enough to keep up with a drag, and its
// crop cheap enough to take at each move.
inline constexpr int kLiveReadoutSide = 640;

[[nodiscard]] constexpr bool ReadoutFollowsLive(int width, int height) {
    return width <= kLiveReadoutSide && height <= kLiveReadoutSide;
}

// One search: the crops are taken on the GUI thread, so the worker never
// reads the picture the window owns.
struct TReadoutJob {
    qint64 Cap = 0;
    TJpegCoding Coding = TJpegCoding::StandardTables; // Save's Huffman tables
    QImage Frame;                                     // the frame's pixels, as Save crops them
    std::vector<QImage> Quarters; // the four quarters of a frame that divides; else empty
};

struct TReadoutResult {
    quint64 Generation = 0;
    qint64 Cap = 0;
    TQualityChoice Frame;
    bool Divided = false;
    std::array<TQualityChoice, 4> Quarters{};
    QString Error; // an encode that failed; the choices are then empty
    // The files' pictures, decoded from their bytes on the worker; null for
    // a file that fits at no quality.
    QImage FrameSaved;
    std::array<QImage, 4> QuartersSaved;
    double Score = 0; // LumaSsim() of FrameSaved against the frame's crop, when there is one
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
// "SSIM 0.9731": the score line for a score of the saved result.
[[nodiscard]] QString ReadoutScoreText(double score);
[[nodiscard]] QString ReadoutScorePendingText(); // "SSIM 計算中…"
// While no file fits: the line keeps its place, so the box keeps its size.
[[nodiscard]] QString ReadoutScoreNoneText(); // "SSIM －"

// Where the readout can stand: the picture's corners, then the middles of its
// edges.
enum class TReadoutCorner { TopRight, BottomRight, BottomLeft, TopLeft, Right, Bottom, Left, Top };
inline constexpr std::array<TReadoutCorner, 8> kReadoutCorners = {
    TReadoutCorner::TopRight, TReadoutCorner::BottomRight, TReadoutCorner::BottomLeft,
    TReadoutCorner::TopLeft,  TReadoutCorner::Right,       TReadoutCorner::Bottom,
    TReadoutCorner::Left,     TReadoutCorner::Top};

// Where a box of `box` stands at a corner of `area`, `margin` pixels in.
[[nodiscard]] QRect ReadoutRectAt(TReadoutCorner corner, const QRect& area, QSize box, int margin);

// The readout in full, as its first line only, or hidden.
enum class TReadoutForm { Full, Compact, Hidden };

// What the readout's place is chosen from, all in viewport coordinates.
struct TReadoutPlaceInput {
    QRect View;    // the viewport
    QRect Picture; // the picture's visible part (may be smaller than the box)
    QRect Frame;   // the frame with its handles; empty when there is none
    QRect Inside;  // the frame's inside clear of its outline and handles
    QRect Avoid;   // the zoom box; empty when hidden
    QSize Full;    // the box with every line
    QSize Compact; // the box with its first line only
    TReadoutCorner Current = TReadoutCorner::TopRight;
    int Margin = 4;
};

struct TReadoutPlace {
    TReadoutForm Form = TReadoutForm::Hidden;
    TReadoutCorner Corner = TReadoutCorner::TopRight;
    QRect Rect;
};

// The area the box is laid in: the picture's visible part, grown about its
// centre (within the view) where the box would not fit on it.
[[nodiscard]] QRect ReadoutArea(const QRect& view, const QRect& picture, QSize box, int margin);

// The place the readout takes. Over the picture and clear of the zoom box,
// it stays where it is while the frame leaves it free, and otherwise goes to
// the nearest place outside the frame; where there is none it shrinks to its
// first line outside the frame, then lies inside a frame that fills the view,
// clear of the outline and handles; failing all that it hides.
[[nodiscard]] TReadoutPlace ChooseReadoutPlace(const TReadoutPlaceInput& in);

// The readout itself: a box of lines on the view's viewport, over the
// picture, where ChooseReadoutPlace puts it, in the window's colours. It lets
// the mouse through to the view, and shows its lines' tool tips from the
// help events the view below it gets. The window tells it when a picture comes and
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
    // The frame moved: pending at once. A frame that ReadoutFollowsLive() is
    // searched at once, cancelling the search before, and its lines keep the
    // last result until the new one is in; a larger one shows "計算中…" and is
    // searched once it has been still for kReadoutDelayMs.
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
    [[nodiscard]] QString ScoreText() const;   // ReadoutScoreNoneText() while no file fits
    [[nodiscard]] QString PreviewText() const; // empty while the preview is off
    // The result shown for the frame's place now; null while pending.
    [[nodiscard]] const TReadoutResult* ShownResult() const { return FShown ? &*FShown : nullptr; }
    // The preview's own line; an empty text hides it.
    void SetPreviewLine(const QString& text, bool warning);
    [[nodiscard]] TReadoutForm Form() const { return FForm; }

signals:
    // A search began for this generation (on the worker), and its result is shown.
    void Started(quint64 generation);
    void Shown(quint64 generation);
    // The result shown is no longer the frame's: it moved, or the picture went.
    void ResultGone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Drops the result shown; the lines say "計算中…" unless `keepLines`
    // and they hold an earlier result.
    void NewGeneration(bool keepLines = false);
    void RunNow();
    // A line under the others, with what it means as its tool tip.
    QLabel* AddLine(const QString& name, const QString& toolTip);
    void SetLines(const QString& frame, bool warning, const QString& quarters);
    // Each line as wide as the widest text it can hold for the cap, so the
    // box keeps its size between "計算中…" and the result.
    void ReserveWidths(qint64 cap);
    void ApplyColours();
    void Place();
    [[nodiscard]] TReadoutPlaceInput PlaceInput() const;
    bool ShowToolTip(const QHelpEvent* help);

    QWidget* FViewport;
    TExPaintBox* FPaint;
    const TGRectRange* FFrame;
    std::function<qint64()> FCap;
    std::function<TJpegCoding()> FCoding;
    QLabel* FFrameLine = nullptr;
    QLabel* FQuartersLine = nullptr;
    QLabel* FScoreLine = nullptr;
    QLabel* FPreviewLine = nullptr;
    bool FPreviewWarning = false;
    std::optional<TReadoutResult> FShown;
    std::vector<QLabel*> FLines; // in layout order, the frame's first
    bool FFrameWarning = false;
    bool FQuartersWarning = false;
    bool FPlacing = false;
    QPointer<TZoomBox> FZoomBox;         // the view's zoom level, which the box keeps clear of
    QTimer* FDelay = nullptr;            // the quiet time
    TNewestJobRunner* FRunner = nullptr; // the search, newest frame place wins
    // The newest search's crops. The queued job holds them only weakly, so
    // the crops of a job overtaken in the queue go at the next move.
    std::shared_ptr<const TReadoutJob> FJob;
    bool FActive = false;
    bool FPending = false;
    bool FLinesHoldResult = false; // a result's texts, not "計算中…"
    TReadoutCorner FCorner = TReadoutCorner::TopRight;
    TReadoutForm FForm = TReadoutForm::Hidden;
};

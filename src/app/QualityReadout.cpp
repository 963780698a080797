/*
 * Works out, for the crop inside the frame, the JPEG quality and file size that fit the byte cap,
 * and shows them in a small box laid over the picture. A change first goes through
 * NewGeneration(), which cancels the running search and drops the shown result. RunNow() then
 * takes the crops on the GUI thread and hands them to the runner, whose worker calls
 * RunReadoutJob(). The answer comes back to ShowResult(), which fills the lines and stores it in
 * FShown. Changes of text, font, frame or view end in Place(), which measures the lines and lets
 * ChooseReadoutPlace() pick a free spot. FActive gates the whole path: while it is false nothing
 * is searched and the box stays hidden.
 */
#include "QualityReadout.h"

#include "AppError.h"
#include "JpegExport.h"
#include "LumaSsim.h"
#include "NewestJob.h"
#include "PictureCrop.h"
#include "SaveNames.h"
#include "SavedPreview.h"
#include "TaviImgLib.h"
#include "ZoomBox.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPalette>
#include <QScopedValueRollback>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// Room between the box and the viewport's edges.
constexpr int kMargin = 4;

// Searches one crop as Save does; the file itself is kept only as the
// picture it decodes to, in *saved.
std::optional<TQualityChoice> Search(const QImage& crop, qint64 cap, TJpegCoding coding,
                                     const std::atomic<bool>* cancel, QImage* saved) {
    const std::optional<TJpegExport> file = ExportCrop(crop, cap, cancel, coding);
    // No value means the search was cancelled. A crop that fits at no quality still returns a
    // choice, so callers can tell the two apart.
    if (!file)
        return std::nullopt;
    // An empty file means no quality fits the cap. *saved is then left alone, and the caller's
    // null image carries that news.
    if (!file->File.empty())
        *saved = DecodeSavedFile(file->File);
    return file->Choice;
}

// Stands for a failed crop as well as a failed search. ReserveWidths() measures it too, so another
// fixed text for the frame's line has to be added there.
QString ErrorText() {
    return QStringLiteral("品質を計算できません");
}

} // namespace

// Searches the frame, scores its decoded picture, then searches the quarters. Cancelling at any of
// these steps gives no value, while a caught exception comes back as a result with its Error
// filled, so it does not escape into the runner.
std::optional<TReadoutResult> RunReadoutJob(const TReadoutJob& job,
                                            const std::atomic<bool>* cancel) {
    TReadoutResult result;
    result.Cap = job.Cap;
    try {
        const std::optional<TQualityChoice> frame =
            Search(job.Frame, job.Cap, job.Coding, cancel, &result.FrameSaved);
        if (!frame)
            return std::nullopt;
        result.Frame = *frame;
        // With no saved picture there is nothing to compare and Score stays 0. ShowResult()
        // therefore looks at FrameSaved, not at the score, to decide whether a score exists.
        if (!result.FrameSaved.isNull()) {
            const std::optional<double> score = LumaSsim(job.Frame, result.FrameSaved, cancel);
            if (!score)
                return std::nullopt;
            result.Score = *score;
        }
        // A frame that does not divide has an empty vector and skips this. Asking for exactly four
        // also keeps the index within both result arrays.
        if (job.Quarters.size() == result.Quarters.size()) {
            result.Divided = true;
            for (std::size_t i = 0; i < job.Quarters.size(); ++i) {
                const std::optional<TQualityChoice> quarter =
                    Search(job.Quarters[i], job.Cap, job.Coding, cancel, &result.QuartersSaved[i]);
                if (!quarter)
                    return std::nullopt;
                result.Quarters[i] = *quarter;
            }
        }
    } catch (const AppError& e) {
        // The message travels with the result, but ShowResult() only tests whether it is empty and
        // shows ErrorText() instead.
        result.Error = e.Message();
    } catch (const std::exception& e) {
        result.Error = QString::fromUtf8(e.what());
    }
    // A failure in a later quarter leaves the frame and the earlier quarters already filled. They
    // are wiped so that an error never comes with half a set of numbers, and the null FrameSaved
    // turns the score line to its "none" text.
    if (!result.Error.isEmpty()) {
        result.Frame = {};
        result.Quarters = {};
        result.FrameSaved = {};
        result.QuartersSaved = {};
    }
    return result;
}

QString GroupedNumber(qint64 value) {
    QString digits = QString::number(value);
    QString sign;
    // The sign is set aside so it does not count as a digit: "-123456" has seven characters, and
    // grouping them would put a comma straight after the minus.
    if (digits.startsWith(QLatin1Char('-'))) {
        sign = digits.left(1);
        digits.remove(0, 1);
    }
    QString out = sign;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For 1234567
        // that is at i = 1 (six left) and i = 4 (three left), giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

QString ReadoutFrameText(const TQualityChoice& choice, qint64 cap) {
    // Quality 0 is the mark for "fits at no quality"; the choice's byte count is not used then.
    if (choice.Quality == 0)
        return QStringLiteral("どの品質でも %1 バイトに収まりません").arg(GroupedNumber(cap));
    return QStringLiteral("品質 %1 ・ %2 / %3 バイト")
        .arg(choice.Quality)
        .arg(GroupedNumber(choice.Bytes), GroupedNumber(cap));
}

QString ReadoutQuartersText(const std::array<TQualityChoice, 4>& quarters) {
    QStringList parts;
    // SetLines() looks for this same "×" to colour the line as a warning, so the two must change
    // together.
    for (const TQualityChoice& q : quarters)
        parts << (q.Quality == 0 ? QStringLiteral("×") : QString::number(q.Quality));
    return QStringLiteral("４分割 ") + parts.join(QStringLiteral(" ・ "));
}

QString ReadoutPendingText() {
    return QStringLiteral("品質 計算中…");
}

QString ReadoutQuartersPendingText() {
    return QStringLiteral("４分割 計算中…");
}

// Four fixed decimals, rounded: 0.97314 gives "0.9731", and 0.99996 reads "1.0000" although the
// pictures differ slightly.
QString ReadoutScoreText(double score) {
    return QStringLiteral("SSIM %1").arg(score, 0, 'f', 4);
}

QString ReadoutScorePendingText() {
    return QStringLiteral("SSIM 計算中…");
}

QString ReadoutScoreNoneText() {
    return QStringLiteral("SSIM －");
}

QRect ReadoutRectAt(TReadoutCorner corner, const QRect& area, QSize box, int margin) {
    const int left = area.left() + margin;
    // Worked from left plus width because QRect::right() is one less than that sum. An area from
    // 0, 200 wide, with a 50 wide box and margin 4 gives 146: the box covers 146 to 195 and leaves
    // four pixels.
    const int right = area.left() + area.width() - margin - box.width();
    const int middle = area.left() + (area.width() - box.width()) / 2;
    const int top = area.top() + margin;
    const int bottom = area.top() + area.height() - margin - box.height();
    const int centre = area.top() + (area.height() - box.height()) / 2;
    switch (corner) {
    case TReadoutCorner::TopRight:
        return QRect(QPoint(right, top), box);
    case TReadoutCorner::BottomRight:
        return QRect(QPoint(right, bottom), box);
    case TReadoutCorner::BottomLeft:
        return QRect(QPoint(left, bottom), box);
    case TReadoutCorner::TopLeft:
        return QRect(QPoint(left, top), box);
    case TReadoutCorner::Right:
        return QRect(QPoint(right, centre), box);
    case TReadoutCorner::Bottom:
        return QRect(QPoint(middle, bottom), box);
    case TReadoutCorner::Left:
        return QRect(QPoint(left, centre), box);
    // Top leaves the switch for the return below, so the function has a value on every path.
    case TReadoutCorner::Top:
        break;
    }
    return QRect(QPoint(middle, top), box);
}

namespace {

// [start, start + length) grown about its middle to at least `need`, kept
// within [lo, lo + room).
std::pair<int, int> GrowWithin(int start, int length, int need, int lo, int room) {
    if (length >= need)
        return {start, length};
    // The view has no room to spare, so all of it is used. A box that then sticks out is refused
    // later by the View.contains() test in ChooseReadoutPlace().
    if (room <= need)
        return {lo, room};
    // Keeps the middle where it was, then pushes the span back inside. Start 10, length 20, need
    // 60 in a room of 300 from 0 gives -10, clamped to 0; start 100 gives 80 and stays. The test
    // above guarantees that the clamp's upper bound is not below its lower one.
    const int grown = start + length / 2 - need / 2;
    return {std::clamp(grown, lo, lo + room - need), need};
}

// The squared distance is enough for ordering. It is taken in 64 bits because a difference of
// 50,000 pixels squared no longer fits an int.
qint64 CentreDistance(const QRect& a, const QRect& b) {
    const QPoint d = a.center() - b.center();
    return qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
}

// The current place first, then the corners nearest to it, then the middles
// of the edges nearest to it.
std::vector<TReadoutCorner> PlacesFrom(TReadoutCorner current, const QRect& area, QSize box,
                                       int margin) {
    const QRect from = ReadoutRectAt(current, area, box, margin);
    std::vector<TReadoutCorner> order(kReadoutCorners.begin(), kReadoutCorners.end());
    const auto isCorner = [](TReadoutCorner c) {
        return c == TReadoutCorner::TopRight || c == TReadoutCorner::BottomRight ||
               c == TReadoutCorner::BottomLeft || c == TReadoutCorner::TopLeft;
    };
    // Equal distances keep the order of kReadoutCorners, so the choice is repeatable. For a 100 x
    // 50 box at TopRight of a 400 x 300 area with margin 4, the order is TopRight, BottomRight,
    // TopLeft, BottomLeft, Right, Top, Bottom, Left.
    std::stable_sort(order.begin(), order.end(), [&](TReadoutCorner a, TReadoutCorner b) {
        // The second half keeps the ordering strict: comparing the current place with itself must
        // give false, as the sort requires.
        if (a == current || b == current)
            return a == current && b != current;
        if (isCorner(a) != isCorner(b))
            return isCorner(a);
        return CentreDistance(ReadoutRectAt(a, area, box, margin), from) <
               CentreDistance(ReadoutRectAt(b, area, box, margin), from);
    });
    return order;
}

} // namespace

QRect ReadoutArea(const QRect& view, const QRect& picture, QSize box, int margin) {
    // A picture scrolled wholly out of the view leaves nothing to lie on, so the view itself
    // becomes the area.
    QRect area = picture.intersected(view);
    if (area.isEmpty())
        area = view;
    const auto [x, w] =
        GrowWithin(area.left(), area.width(), box.width() + 2 * margin, view.left(), view.width());
    const auto [y, h] =
        GrowWithin(area.top(), area.height(), box.height() + 2 * margin, view.top(), view.height());
    return QRect(x, y, w, h);
}

// Tries the full box outside the frame, then the compact one outside, then the full one inside the
// frame, and takes the first place that fits. The compact box is not tried inside.
TReadoutPlace ChooseReadoutPlace(const TReadoutPlaceInput& in) {
    // Grown by the margin on each side, so the box keeps that gap from it instead of merely not
    // overlapping.
    const QRect avoid = in.Avoid.isEmpty()
                            ? QRect()
                            : in.Avoid.adjusted(-in.Margin, -in.Margin, in.Margin, in.Margin);
    const auto usable = [&](const QRect& r) {
        return in.View.contains(r) && (avoid.isEmpty() || !r.intersects(avoid));
    };
    // With no frame, every usable place counts as outside.
    const auto outside = [&](const QRect& r) {
        return usable(r) && (in.Frame.isEmpty() || !r.intersects(in.Frame));
    };
    const auto inside = [&](const QRect& r) {
        return usable(r) && !in.Frame.isEmpty() && in.Inside.contains(r);
    };
    // The area is worked out anew for each form because it depends on the box's size: over a small
    // picture the compact box may need less growth, which moves its corners.
    const auto first = [&](TReadoutForm form, QSize box,
                           const auto& fits) -> std::optional<TReadoutPlace> {
        const QRect area = ReadoutArea(in.View, in.Picture, box, in.Margin);
        for (TReadoutCorner corner : PlacesFrom(in.Current, area, box, in.Margin)) {
            const QRect r = ReadoutRectAt(corner, area, box, in.Margin);
            if (fits(r))
                return TReadoutPlace{form, corner, r};
        }
        return std::nullopt;
    };
    if (auto place = first(TReadoutForm::Full, in.Full, outside))
        return *place;
    if (auto place = first(TReadoutForm::Compact, in.Compact, outside))
        return *place;
    // A frame larger than the view leaves nothing outside it: its inside is
    // the picture the user looks at anyway.
    if (auto place = first(TReadoutForm::Full, in.Full, inside))
        return *place;
    // The current corner is handed back unchanged, with an empty rectangle.
    return TReadoutPlace{TReadoutForm::Hidden, in.Current, QRect()};
}

TQualityReadout::TQualityReadout(QWidget* viewport, TExPaintBox* paint, const TGRectRange* frame,
                                 std::function<qint64()> cap)
    : QWidget(viewport), FViewport(viewport), FPaint(paint), FFrame(frame), FCap(std::move(cap)) {
    setObjectName(QStringLiteral("pnlReadout"));
    // Over the view, yet every click and drag reaches the paint box below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The background is painted from the palette, so a dark desktop gets a
    // dark box, and a change of palette reaches it.
    setAutoFillBackground(false);

    // Must exist before the first AddLine(), which reaches it through layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(1);
    // The order of these calls is the order on screen. The frame's line has to come first, since
    // the compact form keeps FLines.front().
    FFrameLine = AddLine(QStringLiteral("lblReadout"),
                         QStringLiteral("保存したときの JPEG の品質 ・ ファイルのバイト数 / "
                                        "サイズ定義の上限バイト数"));
    FQuartersLine = AddLine(QStringLiteral("lblReadoutDivide"),
                            QStringLiteral("４分割保存の４つのファイルの品質（左上 ・ 右上 ・ "
                                           "左下 ・ 右下）。× はどの品質でも上限に収まりません"));
    FScoreLine =
        AddLine(QStringLiteral("lblReadoutScore"),
                QStringLiteral("保存したときの画の元の画への近さ（輝度の SSIM、1 で同じ）"));
    FPreviewLine =
        AddLine(QStringLiteral("lblReadoutPreview"),
                QStringLiteral("枠の中は保存するファイルの画（P、４分割は Shift+P で切り替え）"));
    // A child that is not hidden explicitly would appear together with its parent. Place() shows
    // the box once there is a picture.
    hide();

    FDelay = new QTimer(this);
    FDelay->setSingleShot(true);
    FDelay->setInterval(kReadoutDelayMs);
    connect(FDelay, &QTimer::timeout, this, &TQualityReadout::RunNow);

    FRunner = new TNewestJobRunner(this, QStringLiteral("readout"), QThread::LowPriority);

    // The box keeps its corner as the view is resized or scrolled, and the
    // window's closing stops the search.
    FViewport->installEventFilter(this);
    // Scrolling or resizing may move the paint box or any widget between it and the viewport, so
    // each of them is watched.
    for (QWidget* w = FPaint; w != nullptr && w != FViewport; w = w->parentWidget())
        w->installEventFilter(this);
    if (QWidget* window = FViewport->window(); window != FViewport)
        window->installEventFilter(this);
}

TQualityReadout::~TQualityReadout() {
    // The search checks its cancel flag between encodes, so only the encode
    // in progress is waited for; no result reaches the widgets going now.
    delete FRunner;
    // Cancel() tests this pointer, so it must not keep the deleted address.
    FRunner = nullptr;
}

quint64 TQualityReadout::Generation() const {
    return FRunner->Generation();
}

// FActive and FCorner have to be set before NewGeneration(), because that already places the box,
// and RunNow() does nothing while FActive is false.
void TQualityReadout::Start() {
    FActive = true;
    // A new picture: the box starts from its own corner again.
    FCorner = TReadoutCorner::TopRight;
    NewGeneration();
    raise();
    RunNow();
}

void TQualityReadout::Restart() {
    if (!FActive)
        return;
    NewGeneration();
    RunNow();
}

void TQualityReadout::FrameMoved() {
    if (!FActive)
        return;
    const TRect frame = FFrame->GetBoundsRect();
    // Both sides count: a 240 x 320 frame is searched at every move, while one of 641 x 100 waits.
    if (!ReadoutFollowsLive(frame.Width(), frame.Height())) {
        NewGeneration();
        // Starting a running timer restarts it, so each further move pushes the search back by the
        // full delay.
        FDelay->start();
        return;
    }
    // While the frame is dragged a result comes between most moves: the last
    // numbers stay until the next ones are in, where "計算中…" would make the
    // box blink at every move. The preview still loses the result at once,
    // as it is not this place's.
    NewGeneration(true);
    RunNow();
}

void TQualityReadout::Clear() {
    Cancel();
    FActive = false;
    FPending = false;
    hide();
    // ResultGone is sent only if a result was really shown. FShown is emptied first, so a receiver
    // that asks ShownResult() gets null.
    if (FShown) {
        FShown.reset();
        emit ResultGone();
    }
}

// Leaves FActive, FPending and the texts as they are; Clear() resets the flags itself.
void TQualityReadout::Cancel() {
    FDelay->stop();
    // A job still queued finds its weak pointer expired and ends at once. One already running
    // holds its own share of the crops until it returns.
    FJob.reset();
    // A result already on its way is for no generation that will be shown.
    // (The window's closing can reach here while the readout goes.)
    if (FRunner != nullptr)
        FRunner->Cancel();
}

void TQualityReadout::NewGeneration(bool keepLines) {
    FRunner->Cancel();
    FJob.reset();
    FPending = true;
    // Lines that still say "計算中…" or have never been filled are not worth keeping, so the pending
    // texts are written even for a live move.
    if (keepLines && FLinesHoldResult) {
        // The lines stay, but the frame may now be under the box.
        Place();
    } else {
        FLinesHoldResult = false;
        FScoreLine->setText(ReadoutScorePendingText());
        SetLines(ReadoutPendingText(), false,
                 FrameDivides(FFrame->GetBoundsRect()) ? ReadoutQuartersPendingText() : QString());
    }
    // Emptied before the signal, so receivers never read the old place's result.
    FShown.reset();
    emit ResultGone();
}

void TQualityReadout::RunNow() {
    // When called directly, a timer still running from an earlier move would start the same search
    // a second time.
    FDelay->stop();
    if (!FActive)
        return;
    TReadoutJob job;
    job.Cap = FCap();
    // Without a coding function the job keeps its default, the standard tables.
    if (FCoding)
        job.Coding = FCoding();
    try {
        const QImage& picture = FPaint->Bitmap();
        job.Frame = CropPicture(picture, FFrame->GetBoundsRect());
        if (FrameDivides(FFrame->GetBoundsRect()))
            for (const TRect& quarter : QuarterRects(FFrame->Left(), FFrame->Top()))
                job.Quarters.push_back(CropPicture(picture, quarter));
    } catch (const std::exception&) {
        // No job is started, so no answer will come to end the waiting; it is ended here. The
        // error text counts as a result, so the next live move keeps it until new numbers arrive
        // instead of blinking.
        FPending = false;
        FLinesHoldResult = true;
        FScoreLine->setText(ReadoutScoreNoneText());
        SetLines(ErrorText(), true, QString());
        return;
    }
    // Only the newest generation's news arrives, each on the GUI thread.
    auto crops = std::make_shared<const TReadoutJob>(std::move(job));
    // FJob is the lasting owner. The local pointer ends with this function, and without FJob a
    // queued job would find its crops gone and return nothing.
    FJob = crops;
    FRunner->Start(
        [crops = std::weak_ptr<const TReadoutJob>(crops)](
            const std::atomic<bool>* cancel) -> std::optional<TReadoutResult> {
            // Gone when a newer search replaced this one.
            const std::shared_ptr<const TReadoutJob> held = crops.lock();
            if (!held)
                return std::nullopt;
            return RunReadoutJob(*held, cancel);
        },
        [this](TReadoutResult result) {
            // The worker does not know the generation, so the result is stamped here, where
            // ShowResult() will compare it.
            result.Generation = Generation();
            ShowResult(result);
        },
        [this] { emit Started(Generation()); });
}

void TQualityReadout::ShowResult(const TReadoutResult& result) {
    // Refuses a result that comes after Clear() or belongs to an earlier place of the frame.
    if (!FActive || result.Generation != Generation())
        return;
    FPending = false;
    FJob.reset();
    FLinesHoldResult = true;
    // Every line's text first: SetLines places the box for all of them.
    FScoreLine->setText(result.FrameSaved.isNull() ? ReadoutScoreNoneText()
                                                   : ReadoutScoreText(result.Score));
    if (!result.Error.isEmpty())
        SetLines(ErrorText(), true, QString());
    else
        SetLines(ReadoutFrameText(result.Frame, result.Cap), result.Frame.Quality == 0,
                 result.Divided ? ReadoutQuartersText(result.Quarters) : QString());
    // Stored before the signal so receivers can read it through ShownResult(). A failed search is
    // stored too, with its Error filled.
    FShown = result;
    emit Shown(result.Generation);
}

QString TQualityReadout::ScoreText() const {
    return FScoreLine->text();
}

QString TQualityReadout::PreviewText() const {
    return FPreviewLine->text();
}

void TQualityReadout::SetPreviewLine(const QString& text, bool warning) {
    // Repeating the same text costs no new layout or placement.
    if (text == PreviewText() && warning == FPreviewWarning)
        return;
    FPreviewLine->setText(text);
    FPreviewWarning = warning;
    ApplyColours();
    Place();
}

QString TQualityReadout::FrameText() const {
    return FFrameLine->text();
}

QString TQualityReadout::QuartersText() const {
    // Place() also hides this line in the compact form, and the text is reported as empty then
    // too.
    return FQuartersLine->isHidden() ? QString() : FQuartersLine->text();
}

QLabel* TQualityReadout::AddLine(const QString& name, const QString& toolTip) {
    auto* line = new QLabel(this);
    line->setObjectName(name);
    line->setTextFormat(Qt::PlainText);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label lets the mouse through, so Qt does not show this by itself; ShowToolTip() reads it
    // back.
    line->setToolTip(toolTip);
    line->hide();
    layout()->addWidget(line);
    // Kept in layout order, because PlaceInput() and ShowToolTip() walk the lines from top to
    // bottom.
    FLines.push_back(line);
    return line;
}

void TQualityReadout::SetLines(const QString& frame, bool warning, const QString& quarters) {
    FFrameLine->setText(frame);
    FFrameWarning = warning;
    FQuartersLine->setText(quarters);
    FQuartersWarning = quarters.contains(QStringLiteral("×"));
    ApplyColours();
    // The widths must be reserved before Place(), which measures each line's minimum size.
    ReserveWidths(FCap());
    Place();
}

void TQualityReadout::ReserveWidths(qint64 cap) {
    const QFontMetrics metrics = FFrameLine->fontMetrics();
    // Digits can differ in width in a proportional font, so each one is measured as the widest. If
    // that is 8, a cap of 5783 is measured as "品質 888 ・ 8,888 / 8,888 バイト", and no real result
    // moves the box's edge.
    QChar widestDigit = QLatin1Char('0');
    for (char d = '0'; d <= '9'; ++d)
        if (metrics.horizontalAdvance(QLatin1Char(d)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = QLatin1Char(d);
    const auto widest = [&](QStringList texts) {
        int width = 0;
        for (QString& text : texts) {
            for (QChar& c : text)
                if (c.isDigit())
                    c = widestDigit;
            width = std::max(width, metrics.size(Qt::TextSingleLine, text).width());
        }
        return width;
    };
    FFrameLine->setMinimumWidth(
        widest({ReadoutFrameText({100, cap}, cap), ReadoutFrameText({}, cap), ReadoutPendingText(),
                ErrorText()}));
    std::array<TQualityChoice, 4> best{};
    // Three digits for each quarter is the widest case. The byte count of 1 plays no part, as the
    // quarters' text shows only the quality.
    best.fill({100, 1});
    FQuartersLine->setMinimumWidth(
        widest({ReadoutQuartersText(best), ReadoutQuartersText({}), ReadoutQuartersPendingText()}));
}

// Has to run after a warning flag changes and after a palette change, since the red is chosen from
// the box's current background.
void TQualityReadout::ApplyColours() {
    // Red that reads on the box: darker on a light one, lighter on a dark one.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QColor warning = dark ? QColor(255, 128, 118) : QColor(176, 0, 0);
    const auto colour = [&warning](QLabel* line, bool warn) {
        QPalette own;
        if (warn)
            own.setColor(QPalette::WindowText, warning);
        // An empty palette inherits every colour from the box.
        line->setPalette(own);
    };
    colour(FFrameLine, FFrameWarning);
    colour(FQuartersLine, FQuartersWarning);
    colour(FPreviewLine, FPreviewWarning);
}

void TQualityReadout::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QColor fill = palette().color(QPalette::Window);
    // About 88 % opaque (225 of 255), so the picture shows faintly through.
    fill.setAlpha(225);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(fill);
    // A one pixel outline is drawn one pixel beyond the rectangle's width and height, so without
    // the -1 the right and bottom edges would be cut off.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TQualityReadout::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        ApplyColours();
    // A new font changes the reserved widths and the line heights, so both the minimum widths and
    // the place are worked out again. Without a picture this can wait, as the next SetLines() does
    // it.
    if (event->type() == QEvent::FontChange && FActive) {
        ReserveWidths(FCap());
        Place();
    }
}

// Returns true when a tip was shown, which tells eventFilter() to swallow the event. The box's
// geometry is in viewport coordinates, hence the mapping through FViewport.
bool TQualityReadout::ShowToolTip(const QHelpEvent* help) {
    if (isHidden() || !geometry().contains(FViewport->mapFromGlobal(help->globalPos())))
        return false;
    // The line under the pointer, or the one above the gap it is in.
    const QPoint at = mapFromGlobal(help->globalPos());
    // Starting from the first line covers the margin above it. With tops at 3, 20 and 37, y = 1
    // gives the first line and y = 30 the second.
    const QLabel* under = FLines.front();
    for (const QLabel* line : FLines)
        if (!line->isHidden() && line->geometry().top() <= at.y())
            under = line;
    QToolTip::showText(help->globalPos(), under->toolTip(), this);
    return true;
}

bool TQualityReadout::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Close:
        // The search stops, but the event goes on, so the window handles its closing as usual.
        if (watched == FViewport->window())
            Cancel();
        break;
    case QEvent::ToolTip:
        // The box lets the mouse through, so the help event goes to the view
        // below it.
        if (watched != FViewport->window() && ShowToolTip(static_cast<QHelpEvent*>(event)))
            return true;
        break;
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        // The window is watched only for its closing; its resizing matters only when it reaches
        // the viewport, which reports that itself.
        if (watched != FViewport->window())
            Place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Gathers everything in viewport coordinates. Sizes come from the lines' texts, so these must be
// set before it is called.
TReadoutPlaceInput TQualityReadout::PlaceInput() const {
    TReadoutPlaceInput in;
    in.View = FViewport->rect();
    // Negative once the view is scrolled. The paint box works in its own coordinates, so what it
    // yields is shifted by this.
    const QPoint origin = FPaint->mapTo(FViewport, QPoint(0, 0));
    in.Picture = FPaint->rect().translated(origin);
    // Without a visible frame both rectangles stay empty: every place then counts as outside, and
    // none as inside.
    if (FFrame->Visible()) {
        in.Frame = FrameRectOnScreen(*FFrame).ToQRect().translated(origin);
        // The outline and its contrasting line take 2 pixels inside the
        // frame; the handles reach further in at the corners.
        int depth = 3;
        for (int i = 0; i < 4; ++i) {
            const QRect handle = FPaint->WidgetRectOf(FFrame->Handle(i)).ToQRect();
            depth = std::max({depth, handle.width(), handle.height()});
        }
        in.Inside = FPaint->WidgetRectOf(FFrame)
                        .ToQRect()
                        .adjusted(depth, depth, -depth, -depth)
                        .translated(origin);
    }
    // The zoom box is a direct child of the viewport, so its geometry needs no shift.
    if (FZoomBox && !FZoomBox->isHidden())
        in.Avoid = FZoomBox->geometry();
    const QMargins m = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    int width = 0;
    int height = 0;
    for (const QLabel* line : FLines) {
        // Lines are picked by text, not by visibility: the compact form hides the others, yet the
        // full size must still count them or the box could never grow back.
        if (line->text().isEmpty())
            continue;
        const QSize hint = line->sizeHint().expandedTo(line->minimumSize());
        width = std::max(width, hint.width());
        // Spacing goes only between lines. Three lines of 16 with spacing 1 and margins of 3 above
        // and below make 56 in full and 22 compact.
        height += (height > 0 ? spacing : 0) + hint.height();
        // Taken while width and height hold the first line alone.
        if (line == FLines.front())
            in.Compact = QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
    }
    in.Full = QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
    in.Current = FCorner;
    in.Margin = kMargin;
    return in;
}

void TQualityReadout::Place() {
    // A call that comes back here while the box is being placed returns at once. The rollback
    // below clears the flag on every way out, early returns included.
    if (FPlacing)
        return;
    const QScopedValueRollback<bool> placing(FPlacing, true);
    if (!FActive) {
        hide();
        return;
    }
    // The QPointer turns null if the zoom box is deleted, so it is looked for again at the next
    // placement. Until one is found, no area is avoided for it.
    if (!FZoomBox) {
        // Made with the view before the readout; its moves move the readout.
        FZoomBox = FViewport->findChild<TZoomBox*>(QString(), Qt::FindDirectChildrenOnly);
        if (FZoomBox)
            FZoomBox->installEventFilter(this);
    }
    const TReadoutPlace place = ChooseReadoutPlace(PlaceInput());
    FForm = place.Form;
    // FCorner is left as it was, so the box starts from its last corner when there is room again.
    if (place.Form == TReadoutForm::Hidden) {
        hide();
        return;
    }
    // Remembered as the next starting point, so the box stays where it went after the frame moves
    // away.
    FCorner = place.Corner;
    // A line shows while it has a text, and in the compact form only the first.
    for (QLabel* line : FLines)
        line->setVisible(!line->text().isEmpty() &&
                         (place.Form == TReadoutForm::Full || line == FLines.front()));
    setGeometry(place.Rect);
    // Lays the lines out in the new geometry now, before the box is shown, instead of when a
    // posted layout request arrives.
    layout()->activate();
    show();
}

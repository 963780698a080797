#include "QualityReadout.h"

#include "AppError.h"
#include "JpegExport.h"
#include "NewestJob.h"
#include "PictureCrop.h"
#include "SaveNames.h"
#include "TaviImgLib.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// Room between the box and the viewport's edges.
constexpr int kMargin = 4;

const QColor kTextColour(0, 0, 0);
const QColor kWarningColour(176, 0, 0);

// Searches one crop as Save does; only the answer is kept, not the file.
std::optional<TQualityChoice> Search(const QImage& crop, qint64 cap, TJpegCoding coding,
                                     const std::atomic<bool>* cancel) {
    const std::optional<TJpegExport> file = ExportCrop(crop, cap, cancel, coding);
    if (!file)
        return std::nullopt;
    return file->Choice;
}

QString ErrorText() {
    return QStringLiteral("品質を計算できません");
}

} // namespace

std::optional<TReadoutResult> RunReadoutJob(const TReadoutJob& job,
                                            const std::atomic<bool>* cancel) {
    TReadoutResult result;
    result.Cap = job.Cap;
    try {
        const std::optional<TQualityChoice> frame = Search(job.Frame, job.Cap, job.Coding, cancel);
        if (!frame)
            return std::nullopt;
        result.Frame = *frame;
        if (job.Quarters.size() == result.Quarters.size()) {
            result.Divided = true;
            for (std::size_t i = 0; i < job.Quarters.size(); ++i) {
                const std::optional<TQualityChoice> quarter =
                    Search(job.Quarters[i], job.Cap, job.Coding, cancel);
                if (!quarter)
                    return std::nullopt;
                result.Quarters[i] = *quarter;
            }
        }
    } catch (const AppError& e) {
        result.Error = e.Message();
    } catch (const std::exception& e) {
        result.Error = QString::fromUtf8(e.what());
    }
    if (!result.Error.isEmpty()) {
        result.Frame = {};
        result.Quarters = {};
    }
    return result;
}

QString GroupedNumber(qint64 value) {
    QString digits = QString::number(value);
    QString sign;
    if (digits.startsWith(QLatin1Char('-'))) {
        sign = digits.left(1);
        digits.remove(0, 1);
    }
    QString out = sign;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

QString ReadoutFrameText(const TQualityChoice& choice, qint64 cap) {
    if (choice.Quality == 0)
        return QStringLiteral("どの品質でも %1 バイトに収まりません").arg(GroupedNumber(cap));
    return QStringLiteral("品質 %1 ・ %2 / %3 バイト")
        .arg(choice.Quality)
        .arg(GroupedNumber(choice.Bytes), GroupedNumber(cap));
}

QString ReadoutQuartersText(const std::array<TQualityChoice, 4>& quarters) {
    QStringList parts;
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

QRect ReadoutRectAt(TReadoutCorner corner, QSize area, QSize box, int margin) {
    const int left = margin;
    const int right = area.width() - margin - box.width();
    const int top = margin;
    const int bottom = area.height() - margin - box.height();
    switch (corner) {
    case TReadoutCorner::TopRight:
        return QRect(QPoint(right, top), box);
    case TReadoutCorner::BottomLeft:
        return QRect(QPoint(left, bottom), box);
    case TReadoutCorner::BottomRight:
        return QRect(QPoint(right, bottom), box);
    case TReadoutCorner::TopLeft:
        break;
    }
    return QRect(QPoint(left, top), box);
}

TReadoutCorner ChooseReadoutCorner(QSize area, QSize box, const QRect& frame, int margin) {
    TReadoutCorner best = kReadoutCorners.front();
    qint64 bestCover = -1;
    for (TReadoutCorner corner : kReadoutCorners) {
        const QRect covered = ReadoutRectAt(corner, area, box, margin).intersected(frame);
        const qint64 cover = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
        if (cover == 0)
            return corner;
        if (bestCover < 0 || cover < bestCover) {
            best = corner;
            bestCover = cover;
        }
    }
    return best;
}

TQualityReadout::TQualityReadout(QWidget* viewport, TExPaintBox* paint, const TGRectRange* frame,
                                 std::function<qint64()> cap)
    : QWidget(viewport), FViewport(viewport), FPaint(paint), FFrame(frame), FCap(std::move(cap)) {
    setObjectName(QStringLiteral("pnlReadout"));
    // Over the view, yet every click and drag reaches the paint box below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAutoFillBackground(true);
    QPalette box = palette();
    box.setColor(QPalette::Window, QColor(255, 255, 255, 215));
    box.setColor(QPalette::WindowText, kTextColour);
    setPalette(box);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(1);
    FFrameLine = new QLabel(this);
    FFrameLine->setObjectName(QStringLiteral("lblReadout"));
    FQuartersLine = new QLabel(this);
    FQuartersLine->setObjectName(QStringLiteral("lblReadoutDivide"));
    for (QLabel* line : {FFrameLine, FQuartersLine}) {
        line->setTextFormat(Qt::PlainText);
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(line);
    }
    FQuartersLine->hide();
    hide();

    FDelay = new QTimer(this);
    FDelay->setSingleShot(true);
    FDelay->setInterval(kReadoutDelayMs);
    connect(FDelay, &QTimer::timeout, this, &TQualityReadout::RunNow);

    FRunner = new TNewestJobRunner(this, QStringLiteral("readout"), QThread::LowPriority);

    // The box keeps its corner as the view is resized or scrolled, and the
    // window's closing stops the search.
    FViewport->installEventFilter(this);
    for (QWidget* w = FPaint; w != nullptr && w != FViewport; w = w->parentWidget())
        w->installEventFilter(this);
    if (QWidget* window = FViewport->window(); window != FViewport)
        window->installEventFilter(this);
}

TQualityReadout::~TQualityReadout() {
    // The search checks its cancel flag between encodes, so only the encode
    // in progress is waited for; no result reaches the widgets going now.
    delete FRunner;
    FRunner = nullptr;
}

quint64 TQualityReadout::Generation() const {
    return FRunner->Generation();
}

void TQualityReadout::Start() {
    FActive = true;
    NewGeneration();
    show();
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
    NewGeneration();
    FDelay->start();
}

void TQualityReadout::Clear() {
    Cancel();
    FActive = false;
    FPending = false;
    hide();
}

void TQualityReadout::Cancel() {
    FDelay->stop();
    // A result already on its way is for no generation that will be shown.
    // (The window's closing can reach here while the readout goes.)
    if (FRunner != nullptr)
        FRunner->Cancel();
}

void TQualityReadout::NewGeneration() {
    FRunner->Cancel();
    FPending = true;
    SetLines(ReadoutPendingText(), false,
             FrameDivides(FFrame->GetBoundsRect()) ? ReadoutQuartersPendingText() : QString());
}

void TQualityReadout::RunNow() {
    FDelay->stop();
    if (!FActive)
        return;
    TReadoutJob job;
    job.Cap = FCap();
    if (FCoding)
        job.Coding = FCoding();
    try {
        const QImage& picture = FPaint->Bitmap();
        job.Frame = CropPicture(picture, FFrame->GetBoundsRect());
        if (FrameDivides(FFrame->GetBoundsRect()))
            for (const TRect& quarter : QuarterRects(FFrame->Left(), FFrame->Top()))
                job.Quarters.push_back(CropPicture(picture, quarter));
    } catch (const std::exception&) {
        FPending = false;
        SetLines(ErrorText(), true, QString());
        return;
    }
    // Only the newest generation's news arrives, each on the GUI thread.
    FRunner->Start([job = std::move(job)](
                       const std::atomic<bool>* cancel) { return RunReadoutJob(job, cancel); },
                   [this](TReadoutResult result) {
                       result.Generation = Generation();
                       ShowResult(result);
                   },
                   [this] { emit Started(Generation()); });
}

void TQualityReadout::ShowResult(const TReadoutResult& result) {
    if (!FActive || result.Generation != Generation())
        return;
    FPending = false;
    if (!result.Error.isEmpty())
        SetLines(ErrorText(), true, QString());
    else
        SetLines(ReadoutFrameText(result.Frame, result.Cap), result.Frame.Quality == 0,
                 result.Divided ? ReadoutQuartersText(result.Quarters) : QString());
    emit Shown(result.Generation);
}

QString TQualityReadout::FrameText() const {
    return FFrameLine->text();
}

QString TQualityReadout::QuartersText() const {
    return FQuartersLine->isHidden() ? QString() : FQuartersLine->text();
}

void TQualityReadout::SetLines(const QString& frame, bool warning, const QString& quarters) {
    FFrameLine->setText(frame);
    QPalette line = FFrameLine->palette();
    line.setColor(QPalette::WindowText, warning ? kWarningColour : kTextColour);
    FFrameLine->setPalette(line);
    QPalette divide = FQuartersLine->palette();
    divide.setColor(QPalette::WindowText,
                    quarters.contains(QStringLiteral("×")) ? kWarningColour : kTextColour);
    FQuartersLine->setPalette(divide);
    FQuartersLine->setText(quarters);
    FQuartersLine->setHidden(quarters.isEmpty());
    Place();
}

bool TQualityReadout::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Close:
        if (watched == FViewport->window())
            Cancel();
        break;
    case QEvent::Resize:
    case QEvent::Move:
        if (watched != FViewport->window())
            Place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TQualityReadout::Place() {
    if (layout() != nullptr)
        layout()->activate();
    const QSize box = sizeHint();
    FCorner = ChooseReadoutCorner(FViewport->size(), box, FrameOnViewport(), kMargin);
    setGeometry(ReadoutRectAt(FCorner, FViewport->size(), box, kMargin));
}

QRect TQualityReadout::FrameOnViewport() const {
    const QPoint origin = FPaint->mapTo(FViewport, QPoint(0, 0));
    return FrameRectOnScreen(*FFrame).ToQRect().translated(origin);
}

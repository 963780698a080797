/*
 * Turns the readout's present result into pictures laid over the view and one line of text. A
 * toggle and both readout signals all end in Update(), which works out overlays, line and warning
 * afresh from the mode, the result and the frame's position, so no earlier state has to be undone.
 * The mode is the only thing remembered between calls.
 */
#include "SavedPreview.h"

#include "JpegCodec.h"
#include "QualityReadout.h"
#include "SaveNames.h"
#include "TaviImgLib.h"

#include <QByteArray>

QImage DecodeSavedFile(const std::vector<std::uint8_t>& file) {
    // The bytes stay where they are; the decoder only reads them.
    const QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    // The size is needed first: the decoder fills a picture that already exists.
    const JpegHeader header = JpegReadHeader(data);
    QImage picture = NewWhitePicture(header.Width, header.Height);
    JpegDecodeInto(data, picture);
    return picture;
}

QString PreviewShownText() {
    return QStringLiteral("プレビュー表示中");
}

QString PreviewQuartersShownText() {
    return QStringLiteral("４分割プレビュー表示中");
}

QString PreviewQuartersPartlyText() {
    return QStringLiteral("４分割プレビュー表示中（× は原画）");
}

QString PreviewPendingText() {
    return QStringLiteral("プレビュー 計算中…");
}

QString PreviewNoneText() {
    return QStringLiteral("プレビューなし（原画を表示）");
}

TSavedPreview::TSavedPreview(TQualityReadout* readout, TExPaintBox* paint, const TGRectRange* frame)
    : QObject(readout), FReadout(readout), FPaint(paint), FFrame(frame) {
    setObjectName(QStringLiteral("prvSaved"));
    connect(FReadout, &TQualityReadout::Shown, this, [this] { Update(); });
    connect(FReadout, &TQualityReadout::ResultGone, this, [this] { Update(); });
}

void TSavedPreview::Toggle(TPreviewMode mode) {
    // From Frame, asking for Quarters switches straight over; asking for Frame again gives Off.
    FMode = FMode == mode ? TPreviewMode::Off : mode;
    Update();
}

void TSavedPreview::Update() {
    std::vector<TPictureOverlay> overlays;
    QString line;
    bool warning = false;
    const TReadoutResult* result = FReadout->ShownResult();
    if (FMode == TPreviewMode::Off) {
        // Nothing over the picture, no line.
    } else if (result == nullptr) {
        line = PreviewPendingText();
    } else if (!result->Error.isEmpty() || result->FrameSaved.isNull()) {
        line = PreviewNoneText();
        warning = true;
    } else if (FMode == TPreviewMode::Quarters && result->Divided) {
        // The result is the current place's: any move since would have
        // taken it away.
        const std::array<TRect, 4> rects = QuarterRects(FFrame->Left(), FFrame->Top());
        // Rectangle and quarter share the index, so a skipped quarter doesn't shift the others.
        for (std::size_t i = 0; i < rects.size(); ++i)
            if (!result->QuartersSaved[i].isNull())
                overlays.push_back({result->QuartersSaved[i], QPoint(rects[i].Left, rects[i].Top)});
        // With one null quarter, 3 < 4 gives the warning; counted here, before the list is moved
        // away.
        warning = overlays.size() < rects.size();
        line = warning ? PreviewQuartersPartlyText() : PreviewQuartersShownText();
    } else {
        // Also reached in Quarters mode when the result isn't divided.
        overlays.push_back({result->FrameSaved, QPoint(FFrame->Left(), FFrame->Top())});
        line = PreviewShownText();
    }
    // Skipped only when there was nothing and still is nothing; an empty list must get through to
    // clear old overlays.
    if (!(overlays.empty() && FPaint->Overlays().empty()))
        FPaint->SetOverlays(std::move(overlays));
    FReadout->SetPreviewLine(line, warning);
}

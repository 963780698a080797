#include "JpegExport.h"

#include "JpegCodec.h"
#include "PictureCrop.h"
#include "SaveNames.h"

#include <utility>

std::optional<TJpegExport> ExportCrop(const QImage& crop, qint64 cap,
                                      const std::atomic<bool>* cancel, TJpegCoding coding) {
    JpegEncoder encoder(crop, coding);
    const std::optional<TQualityChoice> choice = SearchJpegQuality(encoder, crop, cap, cancel);
    if (!choice)
        return std::nullopt;
    // The search stops at the first quality that fits, so the encoder's
    // buffer holds exactly that file.
    TJpegExport out{*choice, {}};
    if (choice->Quality != 0)
        out.File = encoder.TakeBuffer();
    return out;
}

std::vector<std::uint8_t> JpegToSave(const QImage& picture, const TRect& rect, qint64 cap,
                                     TJpegCoding coding) {
    // Without a cancel flag there is always an answer.
    std::optional<TJpegExport> file = ExportCrop(CropPicture(picture, rect), cap, nullptr, coding);
    (void)FittingQuality(file->Choice);
    return std::move(file->File);
}

TDividedSave DividedSavePlan(const TRect& frame, qint32 mode, const QString& fileName) {
    TDividedSave plan;
    plan.FileNames = DividedFileNames(fileName, mode);
    plan.Rects = QuarterRects(frame.Left, frame.Top);
    return plan;
}

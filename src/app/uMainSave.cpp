// Saving: SaveJpeg and the two accept handlers of TfMain.
#include "uMain.h"

#include "FileIO.h"
#include "FileSaveAs.h"
#include "JpegCodec.h"
#include "JpegQualitySearch.h"
#include "MessageBoxes.h"
#include "PictureCrop.h"
#include "SaveNames.h"
#include "TaviImgLib.h"

#include <array>

void TfMain::SaveJpeg(const QString& FileName, const TRect& Rect) {
    // One crop, one encoder and one buffer serve every attempt of the search.
    const QImage crop = CropPicture(pntPaint->Bitmap(), Rect);
    JpegEncoder encoder(crop);
    // The search stops at the first quality that fits, so the encoder's buffer
    // holds exactly the bytes to write.
    (void)FindJpegQualityForSave(encoder, crop, static_cast<qint64>(FMaxFileSize));
    const std::vector<std::uint8_t>& bytes = encoder.Buffer();
    WriteWholeFile(FileName, reinterpret_cast<const char*>(bytes.data()),
                   static_cast<qint64>(bytes.size()));
}

void TfMain::actFileSaveAccept(QObject* /*Sender*/) {
    const TRect rect = FRange->GetBoundsRect();
    SaveJpeg(actFileSave->FileName(), rect);
    ShowInformation(QStringLiteral("保存完了しました。"));
}

void TfMain::actFileSaveAsDivideAccept(QObject* /*Sender*/) {
    // The names first: an unknown naming mode fails before any file is written.
    const std::array<QString, 4> names =
        DividedFileNames(actFileSaveAsDivide->FileName(), FDivideFNames);
    const std::array<TRect, 4> quarters = QuarterRects(FRange->Left(), FRange->Top());
    // One after the other: a failing quarter leaves those before it written
    // and writes none after it.
    for (std::size_t i = 0; i < quarters.size(); ++i)
        SaveJpeg(names[i], quarters[i]);
    ShowInformation(QStringLiteral("４分割保存完了しました。"));
}

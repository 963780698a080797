// Saving: SaveJpeg and the two accept handlers of TfMain.
#include "uMain.h"

#include "FileIO.h"
#include "FileSaveAs.h"
#include "JpegExport.h"
#include "MessageBoxes.h"
#include "TaviImgLib.h"

void TfMain::SaveJpeg(const QString& FileName, const TRect& Rect) {
    const std::vector<std::uint8_t> bytes =
        JpegToSave(pntPaint->Bitmap(), Rect, static_cast<qint64>(FMaxFileSize), Coding());
    WriteWholeFile(FileName, reinterpret_cast<const char*>(bytes.data()),
                   static_cast<qint64>(bytes.size()));
}

void TfMain::actFileSaveAccept(QObject* /*Sender*/) {
    const TRect rect = FRange->GetBoundsRect();
    SaveJpeg(actFileSave->FileName(), rect);
    ShowInformation(QStringLiteral("保存完了しました。"));
}

void TfMain::actFileSaveAsDivideAccept(QObject* /*Sender*/) {
    // The plan names the files first: an unknown naming mode fails before
    // any file is written.
    const TDividedSave plan =
        DividedSavePlan(FRange->GetBoundsRect(), FDivideFNames, actFileSaveAsDivide->FileName());
    // One after the other: a failing quarter leaves those before it written
    // and writes none after it.
    for (std::size_t i = 0; i < plan.Rects.size(); ++i)
        SaveJpeg(plan.FileNames[i], plan.Rects[i]);
    ShowInformation(QStringLiteral("４分割保存完了しました。"));
}

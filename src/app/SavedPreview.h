// The preview of the saved result: inside the frame the view shows the
// picture decoded from the very bytes Save would write now, as the readout
// found them (P), or for a frame that divides the four-way save's four
// files (Shift+P). It follows the readout: while a new result is on its way
// the frame shows the original, never an older result at the new place.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class TExPaintBox;
class TGRectRange;
class TQualityReadout;

// The picture in a saved file, decoded with the program's own decoder as
// Open would; raises what the decoder raises. Runs on any thread.
[[nodiscard]] QImage DecodeSavedFile(const std::vector<std::uint8_t>& file);

enum class TPreviewMode { Off, Frame, Quarters };

// The readout's line for the preview.
[[nodiscard]] QString PreviewShownText();         // "プレビュー表示中"
[[nodiscard]] QString PreviewQuartersShownText(); // "４分割プレビュー表示中"
// A quarter that fits at no quality shows its original.
[[nodiscard]] QString PreviewQuartersPartlyText(); // "４分割プレビュー表示中（× は原画）"
[[nodiscard]] QString PreviewPendingText();        // "プレビュー 計算中…"
[[nodiscard]] QString PreviewNoneText();           // "プレビューなし（原画を表示）"

class TSavedPreview : public QObject {
    Q_OBJECT
public:
    // Draws on `paint` inside `frame` from what `readout` shows; a child of
    // the readout. Off at first.
    TSavedPreview(TQualityReadout* readout, TExPaintBox* paint, const TGRectRange* frame);

    // P (Frame) and Shift+P (Quarters): that preview on, or off when it is
    // the one on already. Quarters on a frame that does not divide shows the
    // frame's single file, which is then what Save writes.
    void Toggle(TPreviewMode mode);
    [[nodiscard]] TPreviewMode Mode() const { return FMode; }

private:
    // The overlays and the readout's line for the mode and the result shown.
    void Update();

    TQualityReadout* FReadout;
    TExPaintBox* FPaint;
    const TGRectRange* FFrame;
    TPreviewMode FMode = TPreviewMode::Off;
};

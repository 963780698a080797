// The zoom level, shown in a small box laid over the view while the view is
// not at 1:1.
#pragma once

#include <QLabel>
#include <QRect>
#include <QSize>
#include <QString>

class TViewScale;

// The scale as a percentage: whole from 10 % up ("25%", "150%"), with one
// decimal below it ("1.6%"), where whole numbers would run together.
[[nodiscard]] QString ZoomPercentText(const TViewScale& scale);

// Where the box of boxSize goes on a view of viewSize: centred at the top,
// clear of the corners the quality readout takes; at the bottom instead when
// the frame (its rectangle on the view) lies under the top place and less of
// it under the bottom one.
[[nodiscard]] QRect ZoomBoxRect(QSize viewSize, QSize boxSize, const QRect& frame, int margin);

// A child of the view's viewport that lets the mouse through. Hidden at 1:1,
// so the view the program starts with and returns to on Ctrl+0 is exactly
// the plain picture; shown at every other scale, since how far a picture is
// reduced or enlarged matters for as long as it is.
class TZoomBox : public QLabel {
    Q_OBJECT
public:
    explicit TZoomBox(QWidget* viewport);

    // Shows the scale's percentage, or hides the box at 1:1.
    void ShowScale(const TViewScale& scale);
    // Moves the box clear of the frame (its rectangle on the viewport).
    void Place(const QRect& frameOnViewport);

    static constexpr int kMargin = 6;
};

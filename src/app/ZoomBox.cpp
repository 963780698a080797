/*
 * Turns a view scale into a percentage label and lays it over the viewport, at the top or bottom
 * edge. ShowScale settles text, size and visibility but no position, so Place has to follow it,
 * using that size.
 */
#include "ZoomBox.h"

#include "TViewScale.h"

#include <QPalette>

#include <cmath>

QString ZoomPercentText(const TViewScale& scale) {
    const double percent = scale.Factor() * 100.0;
    // From 9.95 up one decimal would round to "10.0", so 9.96 gives "10%" while 9.94 still gives
    // "9.9%".
    if (percent >= 9.95)
        return QStringLiteral("%1%").arg(std::llround(percent));
    return QStringLiteral("%1%").arg(percent, 0, 'f', 1);
}

QRect ZoomBoxRect(QSize viewSize, QSize boxSize, const QRect& frame, int margin) {
    const int left = (viewSize.width() - boxSize.width()) / 2;
    const QRect top(QPoint(left, margin), boxSize);
    const QRect bottom(QPoint(left, viewSize.height() - margin - boxSize.height()), boxSize);
    const auto covered = [&frame](const QRect& place) {
        const QRect r = place.intersected(frame);
        return r.isEmpty() ? qint64(0) : qint64(r.width()) * r.height();
    };
    // A tie keeps the top, also when the frame touches neither place or covers both equally.
    return covered(bottom) < covered(top) ? bottom : top;
}

TZoomBox::TZoomBox(QWidget* viewport) : QLabel(viewport) {
    setObjectName(QStringLiteral("lblZoom"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The window's own colours, light or dark as the desktop's palette is
    // (a desktop theme need not darken the tool tips' colours with it).
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setFrameShape(QFrame::Box);
    setMargin(2);
    setAlignment(Qt::AlignCenter);
    hide();
}

void TZoomBox::ShowScale(const TViewScale& scale) {
    if (scale == TViewScale()) {
        hide();
        return;
    }
    setText(ZoomPercentText(scale));
    resize(sizeHint());
    show();
    raise();
}

void TZoomBox::Place(const QRect& frameOnViewport) {
    // isHidden() is false for a shown box whose window is not yet visible, so that box is still
    // placed.
    if (parentWidget() == nullptr || isHidden())
        return;
    const QRect r = ZoomBoxRect(parentWidget()->size(), size(), frameOnViewport, kMargin);
    if (r != geometry())
        setGeometry(r);
}

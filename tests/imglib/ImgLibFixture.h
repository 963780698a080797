#pragma once

// Small helpers shared by the graphic object tests: a paint box that records
// what it invalidates and how often it refreshes its cursor, a shown host
// window around it so that real mouse events reach it, and an offscreen
// rendering of a widget.

#include "TaviImgLib.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

Q_DECLARE_METATYPE(TRect)

inline QString RectText(const TRect& r) {
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom);
}

// How QCOMPARE shows a scale: "numerator/denominator".
inline char* toString(const TViewScale& scale) {
    return QTest::toString(QStringLiteral("%1/%2").arg(scale.Numerator()).arg(scale.Denominator()));
}

inline QString RectsText(const std::vector<TRect>& rects) {
    QStringList parts;
    for (const TRect& r : rects)
        parts << RectText(r);
    return parts.join(QStringLiteral(" "));
}

// What the widget paints over a white background, drawn without showing it.
inline QImage Rendered(QWidget& widget) {
    QImage shot(widget.size(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    widget.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    return shot;
}

class TRecordingPaintBox : public TExPaintBox {
public:
    using TExPaintBox::TExPaintBox;

    void InvalidateRect(const TRect& r) override {
        Invalidated.push_back(r);
        TExPaintBox::InvalidateRect(r);
    }
    void ChangeCursor(TCursor cursor) override {
        ++CursorRefreshes;
        TExPaintBox::ChangeCursor(cursor);
    }
    void Reset() {
        Invalidated.clear();
        CursorRefreshes = 0;
    }

    std::vector<TRect> Invalidated;
    int CursorRefreshes = 0;
};

// A 400 x 300 window whose 300 x 200 paint box sits at its client origin, so
// that the pointer can leave the paint box and stay in the window.
struct THost {
    THost() {
        Window = std::make_unique<QWidget>();
        Window->resize(400, 300);
        Box = new TRecordingPaintBox(Window.get());
        Box->setGeometry(0, 0, 300, 200);
        Window->show();
        Ready = QTest::qWaitForWindowExposed(Window.get());
        Box->Reset();
    }
    std::unique_ptr<QWidget> Window;
    TRecordingPaintBox* Box = nullptr;
    bool Ready = false;
};

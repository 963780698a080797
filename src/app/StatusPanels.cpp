#include "StatusPanels.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

std::array<TPanelSpan, 4> StatusPanelSpans(const std::array<int, 3>& textWidths, int right) {
    std::array<TPanelSpan, 4> spans{};
    int left = 0;
    for (std::size_t i = 0; i < kStatusPanelWidths.size(); ++i) {
        const int width = std::max(kStatusPanelWidths[i], textWidths[i] + kStatusPanelGap);
        spans[i] = {left, width};
        left += width;
    }
    spans[3] = {left, std::max(0, right - left)};
    return spans;
}

namespace {

// Where a label draws its plain text, as QLabel itself places it.
QRect TextRoom(const QLabel& label) {
    QRect room = label.contentsRect();
    const int margin = label.margin();
    room.adjust(margin, margin, -margin, -margin);
    int indent = label.indent();
    if (indent < 0 && label.frameWidth() > 0)
        indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0)
        room.adjust(indent, 0, 0, 0);
    return room;
}

} // namespace

TStatusPanel::TStatusPanel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Names come from the settings file: never read as markup.
    setTextFormat(Qt::PlainText);
}

int TStatusPanel::TextWidth() const {
    return width() - TextRoom(*this).width() + fontMetrics().horizontalAdvance(text());
}

QString TStatusPanel::DisplayedText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, TextRoom(*this).width()));
}

void TStatusPanel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, TextRoom(*this),
                          int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), DisplayedText(), foregroundRole());
}

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {}

void TStatusBar::SetPanels(const std::array<TStatusPanel*, 4>& panels) {
    FPanels = panels;
    for (TStatusPanel* panel : FPanels) {
        panel->lower(); // the size grip stays above and usable
        panel->installEventFilter(this);
    }
    if (auto* grip = findChild<QSizeGrip*>()) {
        FGrip = grip;
        grip->installEventFilter(this);
    }
    Place();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
    Q_ASSERT(index >= 0 && index < int(FPanels.size()));
    FPanels[std::size_t(index)]->setText(text);
    Place();
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    Place();
}

bool TStatusBar::eventFilter(QObject* watched, QEvent* event) {
    // The grip comes and goes with the window's state and moves with the
    // bar; the last panel ends where it begins. A panel's text needs another
    // width in another font.
    if (watched == FGrip) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
            Place();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::FontChange &&
               std::find(FPanels.begin(), FPanels.end(), watched) != FPanels.end()) {
        Place();
    }
    return QStatusBar::eventFilter(watched, event);
}

void TStatusBar::paintEvent(QPaintEvent* event) {
    QStatusBar::paintEvent(event);
    // The frame the style draws around a status bar item, as for items.
    QPainter painter(this);
    QStyleOption option;
    option.palette = palette();
    option.state = QStyle::State_None;
    for (TStatusPanel* panel : FPanels) {
        if (panel == nullptr || panel->width() <= 0)
            continue;
        option.rect = panel->geometry();
        style()->drawPrimitive(QStyle::PE_FrameStatusBarItem, &option, &painter, panel);
    }
}

void TStatusBar::Place() {
    if (FPanels[3] == nullptr)
        return;
    // The vertical room QStatusBar gives its items.
    const int top = 3;
    const int height = std::max(0, this->height() - top - 2);
    const int right = FGrip != nullptr && FGrip->isVisible() ? FGrip->x() : width();
    const std::array<TPanelSpan, 4> spans = StatusPanelSpans(
        {FPanels[0]->TextWidth(), FPanels[1]->TextWidth(), FPanels[2]->TextWidth()}, right);
    for (std::size_t i = 0; i < FPanels.size(); ++i)
        FPanels[i]->setGeometry(spans[i].Left, top, spans[i].Width, height);
    update();
}

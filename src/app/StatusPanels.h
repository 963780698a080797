// The status bar's four panels: side by side from the bar's left edge at
// their given widths, each of the first three wider where its text would be
// cut, the last one reaching to the bar's right end and shortened with "…"
// where its text is longer than the room left.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QStatusBar>
#include <QString>

#include <array>

class QEvent;
class QPaintEvent;
class QResizeEvent;
class QSizeGrip;

// The widths of the first three panels; the last one stretches.
inline constexpr std::array<int, 3> kStatusPanelWidths{100, 150, 160};
// Room left after a text that needs a panel wider than its given width, so
// that it never runs into the next panel's text.
inline constexpr int kStatusPanelGap = 6;

struct TPanelSpan {
    int Left = 0;
    int Width = 0;
    friend bool operator==(const TPanelSpan&, const TPanelSpan&) = default;
};

// Where the panels stand on a bar whose panels may reach to `right`, for
// first three texts needing `textWidths` pixels. A panel whose text fits with
// the gap to spare keeps its given width, a wider one grows to its text and
// the gap; each panel starts where the one before ends, so while every text
// fits they stand exactly at the given widths. The last panel takes what is
// left up to `right`, none when nothing is.
[[nodiscard]] std::array<TPanelSpan, 4> StatusPanelSpans(const std::array<int, 3>& textWidths,
                                                         int right);

// One panel: a plain-text label that draws its text shortened with "…" when
// it is wider than the panel, never cut through a character.
class TStatusPanel : public QLabel {
public:
    TStatusPanel(const QString& text, QWidget* parent);

    // The width the whole text needs, margins included.
    [[nodiscard]] int TextWidth() const;
    // The text as the panel draws it.
    [[nodiscard]] QString DisplayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The bar places the panels itself, as its children but not as its items:
// QStatusBar's own layout would put its spacing between them and make their
// widths the window's minimum width.
class TStatusBar : public QStatusBar {
public:
    explicit TStatusBar(QWidget* parent);

    // The four panels, left to right; the bar does not own them.
    void SetPanels(const std::array<TStatusPanel*, 4>& panels);
    // Sets a panel's text and places the panels for it at once.
    void SetPanelText(int index, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Place();

    std::array<TStatusPanel*, 4> FPanels{};
    QPointer<QSizeGrip> FGrip;
};

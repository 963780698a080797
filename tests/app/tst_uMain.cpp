// The main window driven as a user drives it: commands triggered, dialogs and
// boxes answered through ModalHelper, the frame dragged with the mouse, the
// offscreen platform's real clipboard.

#include "FileSaveAs.h"
#include "JpegCodec.h"
#include "JpegFixtures.h"
#include "MainWindowFixture.h"
#include "ModalHelper.h"
#include "StatusPanels.h"
#include "SystemErrorText.h"
#include "TaviImgLib.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "uMain.h"
#include "uSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

// These are the bare labels that the first two status panels show while no picture is loaded. With
// a picture the same labels are followed by values, as in "画像:480 x 640". VerifyEmptyState
// compares for equality, so a size or selection left over from an earlier picture fails the test.
const QString kImage = QStringLiteral("画像:");
const QString kSelection = QStringLiteral("選択:");

// Clicks row `row` (0 = first definition) of the settings grid.
void ClickDefinition(QWidget* dialog, int row) {
    // The check macros return from the function they stand in. A failure here therefore marks the
    // test as failed and leaves this helper, but the answer that called it goes on with its next
    // step. Answer() closes the dialog in the end, so the test comes back from the modal loop all
    // the same.
    auto* grid = dialog->findChild<QTableWidget*>(QStringLiteral("grdTeigi"));
    QVERIFY(grid != nullptr);
    QVERIFY(row < grid->rowCount());
    // The row has to be brought into view first, because visualItemRect() gives the cell's place
    // in the viewport as it is scrolled now. For a row outside the view the centre would lie
    // outside the viewport and the click would miss.
    grid->scrollToItem(grid->item(row, 0));
    const QRect cell = grid->visualItemRect(grid->item(row, 0));
    // The click goes to the viewport, not to the grid itself: the cells are drawn there, and the
    // rectangle is in its coordinates. The headers shift the viewport inside the grid, so the same
    // point on the grid would hit another cell.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    // This confirms that the click landed. Without it a missed click would leave the earlier row
    // chosen, and the test would go on with the wrong definition.
    QCOMPARE(grid->currentRow(), row);
}

// click() acts as a real click does, including doing nothing on a disabled button. The name is
// also the failure message, so a renamed button shows up by name in the log.
void ClickButton(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QPushButton*>(QLatin1String(name));
    QVERIFY2(button != nullptr, name);
    button->click();
}

// `mode` is the position of the radio button among the group's children, from 0 to 2. The tests
// rely on that order being the numbering of DivideFileNames(): settingsOk picks button 2 and then
// expects the value 2. The count check keeps the index inside the list.
void ChooseMode(QWidget* dialog, int mode) {
    auto* group = dialog->findChild<QWidget*>(QStringLiteral("rgpDivideFNames"));
    QVERIFY(group != nullptr);
    const QList<QRadioButton*> items = group->findChildren<QRadioButton*>();
    QCOMPARE(items.size(), 3);
    items[mode]->click();
}

// Wraps a modal answer so that the window is closed on every way out of it:
// a failed check inside must end the test, not hang it.
std::function<void(QWidget*)> Answer(std::function<void(QWidget*)> body) {
    // The body is moved into the returned closure, so the answer can be handed over now and run
    // later, while the dialog's own event loop is running. Anything the body captured by reference
    // must live until then; the tests keep it in local variables that outlast the trigger() call.
    return [body = std::move(body)](QWidget* window) {
        // A failed check inside the body returns from the body alone, so control still reaches the
        // closing step below.
        body(window);
        // A dialog the body has already closed with OK or Cancel is hidden and is left as it is.
        // Rejecting it as well would replace an accepted result with a cancel. Only a dialog still
        // on show, after a failed check or a body that merely looked at it, is rejected here.
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog != nullptr && dialog->isVisible())
            dialog->reject();
    };
}

} // namespace

// The set-up of every test is TMainWindowFixture's.
class tst_uMain : public QObject, private TMainWindowFixture {
    Q_OBJECT

private:
    // Panel() is the widget inside the scroll view that carries the picture, not one of the status
    // bar's panels. Its size is the extent the view scrolls over.
    static QSize PanelSize(const TfMain& w) { return Panel(w)->size(); }
    // The empty state is what start-up, a failed open or paste, and a refused definition have in
    // common. The size of the panel, the bitmap and the frame's size are left out on purpose,
    // because they differ from case to case: a missing file keeps the old panel size, a picture
    // that is too small leaves its own. The tests check those next to this call.
    static void VerifyEmptyState(const TfMain& w) {
        QVERIFY(!w.Loaded());
        QCOMPARE(w.windowTitle(), QStringLiteral("Zorvane"));
        QVERIFY(!Part<TFileSaveAs>(w, "actFileSave")->isEnabled());
        QVERIFY(!Part<TFileSaveAs>(w, "actFileSaveAsDivide")->isEnabled());
        QVERIFY(!Frame(w)->Visible());
        QCOMPARE(w.StatusText(0), kImage);
        QCOMPARE(w.StatusText(1), kSelection);
    }
    // The panels as they stand: each of the first three at its given width
    // where its text fits with the gap to spare, else wide enough for the
    // text and the gap; each starting where the one before ends, so they
    // never overlap and stand at the given positions while the texts before
    // them fit; the last one reaching to the grip or the bar's end and
    // shortened with "…" between two characters where its text is longer.
    // Fails unless at least `minGrown` of the first three grew.
    static void VerifyPanels(const TfMain& w, int minGrown) {
        // The left edges are the running sums of the given widths: 0, then 100, then 100 + 150 =
        // 250. They hold until the first panel grows; from there on only the running sum `x` says
        // where a panel belongs.
        const int lefts[3] = {0, 100, 250};
        int x = 0;
        int grown = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto* panel = dynamic_cast<const TStatusPanel*>(StatusPanel(w, i));
            QVERIFY(panel != nullptr);
            // TextWidth() is the panel's own account of the room its text needs. It is held
            // against the plain advance of the text, so a panel that understates its need cannot
            // pass the checks built on that number.
            const int need = panel->TextWidth();
            QVERIFY(need >= panel->fontMetrics().horizontalAdvance(panel->text()));
            QCOMPARE(panel->x(), x);
            if (grown == 0)
                QCOMPARE(panel->x(), lefts[i]);
            // The gap belongs to the need: a text that would fill the given width to the last
            // pixel makes the panel grow, while one that leaves exactly the gap does not. A
            // fitting panel must have exactly its given width, so growth without a reason fails
            // too.
            if (need + kStatusPanelGap <= kStatusPanelWidths[i]) {
                QCOMPARE(panel->width(), kStatusPanelWidths[i]);
            } else {
                // A grown panel has a lower bound but no exact width, so how much more room it
                // takes is left to the bar. The real width goes into `x` below, and the next panel
                // is checked against that.
                QVERIFY2(panel->width() >= need + kStatusPanelGap, qPrintable(panel->text()));
                ++grown;
            }
            // The first three panels show their text whole, even if that pushes the last one out
            // of the bar. Shortening is left to the fourth.
            QCOMPARE(panel->DisplayedText(), panel->text());
            x += panel->width();
        }
        // This keeps the check from passing for nothing. If the font were so narrow that a long
        // text fitted its given width, the growing branch above would not have run; rows that are
        // about growth demand it by number.
        QVERIFY2(grown >= minGrown, qPrintable(QString::number(grown)));
        const auto* last = dynamic_cast<const TStatusPanel*>(StatusPanel(w, 3));
        QVERIFY(last != nullptr);
        const auto* grip = Part<QStatusBar>(w, "stsStatus")->findChild<QSizeGrip*>();
        // The size grip takes the right end of the bar while it is visible, so the last panel ends
        // at its left edge. Without a visible grip it reaches the end of the bar.
        const int right = grip != nullptr && grip->isVisible()
                              ? grip->x()
                              : Part<QStatusBar>(w, "stsStatus")->width();
        QCOMPARE(last->x(), x);
        // The first three panels together can be wider than the bar. With x = 600 and right = 526
        // the difference is -74, and the panel is expected to have the width 0 instead.
        QCOMPARE(last->width(), qMax(0, right - x));
        const QString shown = last->DisplayedText();
        const QFontMetrics metrics = last->fontMetrics();
        // What TextWidth() adds to the plain advance is the fixed room around the text. Taking it
        // off the panel's width leaves the pixels the shortened text may fill. That can be
        // negative for a very narrow panel, which the test for an empty display below allows for.
        const int margins = last->TextWidth() - metrics.horizontalAdvance(last->text());
        const int room = last->width() - margins;
        // Unlike the first three, the last panel is measured without the gap: nothing stands after
        // it, so its text may use the full width.
        if (last->TextWidth() <= last->width()) {
            QCOMPARE(shown, last->text());
            return;
        }
        // Without room even for "…" the panel shows nothing.
        if (shown.isEmpty()) {
            QVERIFY(room < metrics.horizontalAdvance(QChar(0x2026)));
            return;
        }
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // The ellipsis is one UTF-16 unit, so chopping one unit leaves just the part kept from the
        // text. That part must be a beginning of the full text, not of some altered copy.
        const QString kept = shown.chopped(1);
        QVERIFY(last->text().startsWith(kept));
        // A character outside the basic plane takes two units, a high surrogate and then a low
        // one. Ending on a high surrogate would mean the cut went through the middle of a
        // character; the emoji row of statusPanelsFitTheirTexts is there for this.
        QVERIFY(kept.isEmpty() || !kept.back().isHighSurrogate());
        QVERIFY(metrics.horizontalAdvance(shown) <= room);
    }

private slots:
    // Qt Test finds these two slots by their names and runs them around each test function, and
    // around each row where there is a data function. They are not counted as tests themselves.
    // The names must stay in lower case, or the fixture's set-up would no longer run before the
    // tests.
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // --- the window as built ---------------------------------------------

    void components() {
        auto w = MakeWindow();
        QCOMPARE(w->objectName(), QStringLiteral("fMain"));
        QCOMPARE(w->size().width(), 526);
        // The menu bar is part of the window's height but not of the client area, so it is taken
        // off first. Its height depends on style and font, while the 565 below it is fixed.
        QCOMPARE(w->size().height() - w->menuBar()->height(), 565);
        QCOMPARE(w->font().pixelSize(), 12);
        QVERIFY(!w->windowIcon().isNull());
        // An icon that is not null may still be unable to deliver a picture, so a pixmap is asked
        // for as well.
        QVERIFY(!w->windowIcon().pixmap(32, 32).isNull());

        QCOMPARE(Part<QToolBar>(*w, "tbrToolBar")->iconSize(), QSize(16, 16));
        // The bar's own measures: 29 high, buttons 23 wide, separators 8.
        QCOMPARE(Part<QToolBar>(*w, "tbrToolBar")->height(), 29);
        for (const char* name : {"tbtOpen", "tbtSave", "tbtSaveAsDivide", "tbtPaste", "tbtAbout"}) {
            auto* button =
                Part<QToolBar>(*w, "tbrToolBar")->findChild<QToolButton*>(QLatin1String(name));
            QVERIFY2(button != nullptr, name);
            QCOMPARE(button->width(), 23);
            // A tool bar that is too narrow moves buttons into its extension menu. A button whose
            // geometry lies inside the bar's rectangle has its full place on the bar.
            QVERIFY(Part<QToolBar>(*w, "tbrToolBar")->rect().contains(button->geometry()));
        }
        for (const char* name : {"tbtMisc1", "tbtMisc2"}) {
            auto* separator =
                Part<QToolBar>(*w, "tbrToolBar")->findChild<QWidget*>(QLatin1String(name));
            QVERIFY2(separator != nullptr, name);
            QCOMPARE(separator->width(), 8);
        }
        // The view fills what the two bars leave of the client area.
        QCOMPARE(Scroll(*w)->geometry().top(),
                 Part<QToolBar>(*w, "tbrToolBar")->geometry().bottom() + 1);
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height. The
        // added 1 gives the first row after the view, which must be the first row of the status
        // bar.
        QCOMPARE(Scroll(*w)->geometry().bottom() + 1,
                 Part<QStatusBar>(*w, "stsStatus")->geometry().top());
        QCOMPARE(Scroll(*w)->widget(), Panel(*w));
        // The panel has to keep the size the window gives it. A resizable scroll area would
        // stretch it to the viewport, and the sizes compared throughout these tests would follow
        // the window instead of the picture.
        QVERIFY(!Scroll(*w)->widgetResizable());
        QCOMPARE(Panel(*w)->size(), QSize(321, 273));
        QCOMPARE(PaintBox(*w)->parentWidget(), Panel(*w));
        QCOMPARE(PaintBox(*w)->geometry(), Panel(*w)->rect());
        QCOMPARE(w->centralWidget(), Scroll(*w));

        QCOMPARE(w->statusBar(), Part<QStatusBar>(*w, "stsStatus"));
        QCOMPARE(Part<QStatusBar>(*w, "stsStatus")->height(), 19);
        QCOMPARE(Part<QStatusBar>(*w, "stsStatus")->geometry().bottom() + 1, w->height());
        // The fixed widths add up to 410, so at the window's width of 526 about 116 pixels are
        // left for the last panel, less the size grip. The two bounds below allow for a grip of
        // unknown width: more than 50 wide, and ending within 40 of the bar's end.
        const int widths[3] = {100, 150, 160};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(StatusPanel(*w, i)->width(), widths[i]);
        // The last panel stretches to the bar's right end.
        QVERIFY(StatusPanel(*w, 3)->width() > 50);
        QVERIFY(StatusPanel(*w, 3)->geometry().right() >
                Part<QStatusBar>(*w, "stsStatus")->width() - 40);
        // A temporary message in a QStatusBar covers the ordinary widgets. One shown at start
        // would hide the panels.
        QVERIFY(Part<QStatusBar>(*w, "stsStatus")->currentMessage().isEmpty());
        // The bar's height still holds a whole line of the panels' text.
        for (QLabel* panel : StatusPanels(*w))
            QVERIFY(panel->height() >= panel->fontMetrics().height());
    }

    // The panels stand side by side at their widths from the bar's left
    // edge, the last one up to the size grip, and they do not hold the
    // window wider than the user wants it.
    void statusPanelsPlacement_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("default width") << 526;
        QTest::newRow("wider") << 800;
        // At 300 the bar is narrower than the 410 of the fixed panels. They must keep their places
        // and widths, running past the end, and must not force the window wider; a minimum width
        // taken from the panels would make the wait for the new width time out.
        QTest::newRow("narrower than the fixed panels") << 300;
    }
    void statusPanelsPlacement() {
        QFETCH(int, width);
        auto w = MakeWindow();
        w->resize(width, w->height());
        // The new size can reach the window and then the bar through events, so both are waited
        // for. Reading the panels at once could measure the old layout.
        QTRY_COMPARE(w->width(), width);
        QTRY_COMPARE(Part<QStatusBar>(*w, "stsStatus")->width(), width);
        // The fourth edge is 100 + 150 + 160 = 410. No text is set in this test, so the start-up
        // texts must fit their given widths for these positions to hold.
        const int lefts[4] = {0, 100, 250, 410};
        const int widths[3] = {100, 150, 160};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(StatusPanel(*w, i)->parentWidget(), Part<QStatusBar>(*w, "stsStatus"));
            QCOMPARE(StatusPanel(*w, i)->x(), lefts[i]);
        }
        for (int i = 0; i < 3; ++i)
            QCOMPARE(StatusPanel(*w, i)->width(), widths[i]);
        const auto* grip = Part<QStatusBar>(*w, "stsStatus")->findChild<QSizeGrip*>();
        const int right = grip != nullptr && grip->isVisible()
                              ? grip->x()
                              : Part<QStatusBar>(*w, "stsStatus")->width();
        // At a width of 800 the last panel gets what lies between 410 and the grip. At 300 the
        // difference is negative and the expected width is 0, although the panel still stands at
        // 410.
        QCOMPARE(StatusPanel(*w, 3)->width(), qMax(0, right - 410));
        if (grip != nullptr && grip->isVisible())
            QVERIFY(right > width - 40);
    }

    // No panel cuts its text: a text too wide for its panel widens it, the
    // panels after it move along, and the last one ends in "…" when the
    // rest has no room, at the default window size and a wider one.
    void statusPanelsFitTheirTexts_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("width");
        // Of the first three, at least; the photo sizes are those that were cut.
        QTest::addColumn<int>("minGrown");
        const QString name = QStringLiteral("J-0xシリーズ用QVGA");
        const QString mode = QStringLiteral("J-SH010準拠ファイル名");
        const QString longMode = QStringLiteral("左上・左下・右上・右下の順で連番をつける");
        // The third number is a lower bound, so a 0 does not forbid growth: with a wide font a
        // text may outgrow its panel here and the row still holds.
        QTest::newRow("start-up") << QStringList{kImage, kSelection, name, mode} << 526 << 0;
        QTest::newRow("a small picture")
            << QStringList{QStringLiteral("画像:480 x 640"), QStringLiteral("選択:(0,0)-(239,319)"),
                           name, longMode}
            << 526 << 0;
        // The selection is a frame of 240 x 320 in the far corner, the longest text such a picture
        // can give: 11547 - 240 = 11307 and 8660 - 320 = 8340. The last pixel is inclusive, hence
        // 11546 and 8659. Both the size and the selection must outgrow their panels, which makes
        // 2.
        QTest::newRow("100 MP photo")
            << QStringList{QStringLiteral("画像:11547 x 8660"),
                           QStringLiteral("選択:(11307,8340)-(11546,8659)"), name, mode}
            << 526 << 2;
        QTest::newRow("12288 x 8192, wider window")
            << QStringList{QStringLiteral("画像:12288 x 8192"),
                           QStringLiteral("選択:(12048,7872)-(12287,8191)"), name, longMode}
            << 900 << 2;
        // Here the selection and the definition's name are the two long texts. The panels in front
        // of the last one then take so much of the 526 pixels that the last text has to be
        // shortened or vanish.
        QTest::newRow("long definition name")
            << QStringList{QStringLiteral("画像:1600 x 1200"),
                           QStringLiteral("選択:(1360,880)-(1599,1199)"),
                           QStringLiteral("とても長い名前のサイズ定義（壁紙用・縦長の高解像度）"),
                           longMode}
            << 526 << 2;
        QTest::newRow("every panel wide")
            << QStringList{QStringLiteral("画像:65500 x 65500 (a very long text)"),
                           QStringLiteral("選択:(65260,65180)-(65499,65499) and more"),
                           QStringLiteral("とても長い名前のサイズ定義（壁紙用・縦長の高解像度）"),
                           longMode}
            << 1600 << 3;
        // These characters take two UTF-16 units each, so a cut counted in units could split one.
        // VerifyPanels looks at the unit just before the ellipsis.
        QTest::newRow("last text of characters in two halves")
            << QStringList{kImage, kSelection, name, QString::fromUtf8("😀🎉😀🎉😀🎉😀🎉😀🎉😀🎉")} << 526 << 0;
    }
    void statusPanelsFitTheirTexts() {
        QFETCH(QStringList, texts);
        QFETCH(int, width);
        QFETCH(int, minGrown);
        auto w = MakeWindow();
        w->resize(width, w->height());
        QTRY_COMPARE(Part<QStatusBar>(*w, "stsStatus")->width(), width);
        // SetPanelText() belongs to TStatusBar, while the part is looked up as a plain QStatusBar.
        // The cast also makes sure that the window really uses that class.
        auto* bar = dynamic_cast<TStatusBar*>(Part<QStatusBar>(*w, "stsStatus"));
        QVERIFY(bar != nullptr);
        // The texts are written straight to the bar, with no picture behind them. That lets a row
        // use sizes such as 65500 x 65500 without building such an image.
        for (int i = 0; i < 4; ++i)
            bar->SetPanelText(i, texts[i]);
        // StatusText() must return the full text even where the display is shortened. Other tests
        // compare it with whole strings and do not depend on the font for that reason.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(w->StatusText(i), texts[i]);
        VerifyPanels(*w, minGrown);
    }

    // The texts the commands write widen their panels the same way.
    void statusPanelsFollowTheCommands() {
        // The frame's rectangle excludes its right and bottom edges: 1679 - 1439 = 240 and 1399 -
        // 1079 = 320. The status text names the last pixels inside, so it reads 1678 and 1398.
        auto w = LoadedWindow(Pattern(1920, 1440), TRect{1439, 1079, 1679, 1399}, 5783, 1);
        QCOMPARE(w->StatusText(0), QStringLiteral("画像:1920 x 1440"));
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(1439,1079)-(1678,1398)"));
        VerifyPanels(*w, 1);
        // Back to short texts, back to the given positions: an open that
        // fails leaves the window empty.
        ModalHelper modal;
        // The final 1 goes with the error box that this open brings up. The box has to be planned
        // before the command runs, since the command does not return until somebody has answered
        // it.
        Open(*w, modal, Path(QStringLiteral("missing.jpg")), 1);
        // Pending() at 0 shows that each planned answer met its window. A dialog that failed to
        // appear would otherwise go unnoticed, as the checks inside its answer would simply not
        // run.
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(!w->Loaded());
        VerifyPanels(*w, 0);
        QCOMPARE(StatusPanel(*w, 2)->x(), 250);
        QCOMPARE(StatusPanel(*w, 3)->x(), 410);
    }

    // Texts from the settings file are shown as they are, never as markup.
    void statusPanelsArePlainText() {
        // The settings are written before the window is made, because the window reads them as it
        // starts. The definition's name is the key of its line in [SizeList], so angle brackets
        // reach the panel by way of SelectedSize.
        WriteSettings("[Setting]\r\nSelectedSize=<u>big</u>\r\n"
                      "[SizeList]\r\n<u>big</u>=240,320,5783\r\n");
        auto w = MakeWindow();
        QCOMPARE(w->StatusText(2), QStringLiteral("<u>big</u>"));
        // A QLabel left at its default guesses the format from the text and would take
        // "<u>big</u>" for rich text. Plain text has to be set explicitly, and on each panel.
        for (QLabel* panel : StatusPanels(*w))
            QCOMPARE(panel->textFormat(), Qt::PlainText);
        // Shown as markup it would take the width of "big" alone.
        const QLabel* panel = StatusPanel(*w, 2);
        // The format alone says how the label is set up; the size hint shows the effect. With the
        // tags counted as ordinary characters the label needs at least the width of the whole
        // string.
        QVERIFY(panel->sizeHint().width() >=
                panel->fontMetrics().horizontalAdvance(QStringLiteral("<u>big</u>")));
    }

    void actions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<bool>("icon");
        QTest::newRow("open") << "actFileOpen"
                              << "開く(&O)..."
                              << "開く" << QKeySequence(Qt::CTRL | Qt::Key_O) << true;
        QTest::newRow("save") << "actFileSave"
                              << "保存(&S)..."
                              << "選択範囲を保存" << QKeySequence(Qt::CTRL | Qt::Key_S) << true;
        QTest::newRow("divide") << "actFileSaveAsDivide"
                                << "４分割して保存(&D)..."
                                << "４分割して保存" << QKeySequence(Qt::CTRL | Qt::Key_D) << true;
        QTest::newRow("exit") << "actFileExit"
                              << "終了(&X)"
                              << "終了" << QKeySequence() << true;
        QTest::newRow("about") << "actHelpAbout"
                               << "バージョン情報(&A)..."
                               << "バージョン情報" << QKeySequence() << true;
        QTest::newRow("paste") << "actEditPaste"
                               << "貼り付け(&P)"
                               << "貼り付け" << QKeySequence(Qt::CTRL | Qt::Key_V) << true;
        // The empty tip means that the tool tip is not compared: a QAction without one of its own
        // answers with a text derived from its caption. The false in the last column is a real
        // expectation, so this command must have no icon.
        QTest::newRow("settings") << "actOptSettings"
                                  << "設定(&S)..."
                                  << "" << QKeySequence() << false;
    }
    void actions() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, tip);
        QFETCH(QKeySequence, shortcut);
        QFETCH(bool, icon);
        auto w = MakeWindow();
        auto* action = w->findChild<QAction*>(name);
        QVERIFY(action != nullptr);
        QCOMPARE(action->text(), caption);
        if (!tip.isEmpty())
            QCOMPARE(action->toolTip(), tip);
        // A status tip would be shown as a temporary message in the status bar while the pointer
        // is over the command, and that would cover the panels.
        QVERIFY(action->statusTip().isEmpty());
        QCOMPARE(action->shortcut(), shortcut);
        QCOMPARE(!action->icon().isNull(), icon);
        if (icon) {
            // The drawing really renders at the tool bar's size.
            const QImage drawn = action->icon().pixmap(16, 16).toImage();
            QCOMPARE(drawn.size(), QSize(16, 16));
            // One pixel that is not fully transparent is enough. An icon that fails to draw can
            // still hand out a pixmap of the right size with nothing on it, which the size check
            // alone would accept.
            bool painted = false;
            for (int y = 0; y < 16 && !painted; ++y)
                for (int x = 0; x < 16 && !painted; ++x)
                    painted = qAlpha(drawn.pixel(x, y)) > 0;
            QVERIFY(painted);
        }
    }

    void saveActionsAreSaveAs() {
        auto w = MakeWindow();
        // The actions of these names are save-as commands with their handlers.
        for (const char* name : {"actFileSave", "actFileSaveAsDivide"}) {
            // The lookup is by the base class QAction, so it succeeds for an ordinary action of
            // that name as well. The cast then tells whether it is a save-as command, and the
            // check after it whether a handler is attached, without which an accepted file name
            // would lead to nothing.
            const auto* action = qobject_cast<TFileSaveAs*>(Part<QAction>(*w, name));
            QVERIFY2(action != nullptr, name);
            QVERIFY(action->OnAccept);
        }
    }

    void menuAndToolBar() {
        auto w = MakeWindow();
        // Menus, tool bar and their order are compared as objects, not as captions. An entry that
        // looks right but is a second action of the same text would fail.
        const QList<QAction*> top = Part<QMenuBar>(*w, "mmuMain")->actions();
        QCOMPARE(top.size(), 4);
        const QStringList titles = {"ファイル(&F)", "編集(&E)", "オプション(&O)", "ヘルプ(&H)"};
        const QStringList names = {"mnuFile", "mnuEdit", "mnuOption", "mnuHelp"};
        for (int i = 0; i < 4; ++i) {
            const QMenu* menu = top[i]->menu();
            QVERIFY(menu != nullptr);
            QCOMPARE(menu->title(), titles[i]);
            QCOMPARE(menu->objectName(), names[i]);
        }
        const QList<QAction*> file = Part<QMenu>(*w, "mnuFile")->actions();
        QCOMPARE(file.size(), 5);
        QCOMPARE(file[0], Part<QAction>(*w, "actFileOpen"));
        // QCOMPARE wants both sides to be of one type, so the derived pointer is converted to the
        // base first.
        QCOMPARE(file[1], static_cast<QAction*>(Part<TFileSaveAs>(*w, "actFileSave")));
        QCOMPARE(file[2], static_cast<QAction*>(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")));
        QVERIFY(file[3]->isSeparator());
        QCOMPARE(file[3]->objectName(), QStringLiteral("mnuMisc1"));
        QCOMPARE(file[4], Part<QAction>(*w, "actFileExit"));
        QCOMPARE(Part<QMenu>(*w, "mnuEdit")->actions(),
                 QList<QAction*>{Part<QAction>(*w, "actEditPaste")});
        QCOMPARE(Part<QMenu>(*w, "mnuOption")->actions(),
                 QList<QAction*>{Part<QAction>(*w, "actOptSettings")});
        QCOMPARE(Part<QMenu>(*w, "mnuHelp")->actions(),
                 QList<QAction*>{Part<QAction>(*w, "actHelpAbout")});

        const QList<QAction*> tools = Part<QToolBar>(*w, "tbrToolBar")->actions();
        QCOMPARE(tools.size(), 7);
        // The null entries mark the two separators. They have no named action in the window to
        // compare with, so the loop checks their kind and object name instead.
        const QList<QAction*> expected = {Part<QAction>(*w, "actFileOpen"),
                                          Part<TFileSaveAs>(*w, "actFileSave"),
                                          Part<TFileSaveAs>(*w, "actFileSaveAsDivide"),
                                          nullptr,
                                          Part<QAction>(*w, "actEditPaste"),
                                          nullptr,
                                          Part<QAction>(*w, "actHelpAbout")};
        const QStringList toolNames = {"tbtOpen",  "tbtSave",  "tbtSaveAsDivide", "tbtMisc1",
                                       "tbtPaste", "tbtMisc2", "tbtAbout"};
        for (int i = 0; i < 7; ++i) {
            if (expected[i] == nullptr) {
                QVERIFY(tools[i]->isSeparator());
                QCOMPARE(tools[i]->objectName(), toolNames[i]);
                continue;
            }
            // The tool bar must hold the very action that the menu holds. One action then carries
            // the enabled state for both places, and the tests can check it once.
            QCOMPARE(tools[i], expected[i]);
            auto* button = qobject_cast<QToolButton*>(
                Part<QToolBar>(*w, "tbrToolBar")->widgetForAction(tools[i]));
            QVERIFY(button != nullptr);
            QCOMPARE(button->objectName(), toolNames[i]);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        }
    }

    void openDialogSettings() {
        auto w = MakeWindow();
        QFileDialog* dlg = Part<QFileDialog>(*w, "dlgOpenPicture"); // there by its name
        // The dialog must be Qt's own. The preview is a widget inside it, and these tests reach
        // the file list, the name field and the filter box as child widgets, which a native dialog
        // does not offer.
        QVERIFY(dlg->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dlg->acceptMode(), QFileDialog::AcceptOpen);
        const QStringList filters = dlg->nameFilters();
        QCOMPARE(filters.size(), 2);
        // A filter is a name followed by the patterns in a last pair of parentheses. The name
        // itself shows "(*.jpg, *.jpeg)" with a comma for the reader, while the patterns that do
        // the filtering are separated by a space. Hence one check at the start of the string and
        // one at its end.
        QVERIFY(filters[0].startsWith(QStringLiteral("JPEGファイル(*.jpg, *.jpeg)")));
        QVERIFY(filters[0].endsWith(QStringLiteral("(*.jpg *.jpeg)")));
        QVERIFY(filters[1].startsWith(QStringLiteral("すべてのファイル")));
        QVERIFY(filters[1].endsWith(QStringLiteral("(*)")));
        // What the user sees in the filter box: the two names, the first chosen.
        auto* combo = dlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(combo != nullptr);
        QCOMPARE(combo->count(), 2);
        // The box shows the names without the pattern part. The parentheses still to be seen in
        // the first entry belong to the name, which is why it is written with its own pair.
        QCOMPARE(combo->itemText(0), QStringLiteral("JPEGファイル(*.jpg, *.jpeg)"));
        QCOMPARE(combo->itemText(1), QStringLiteral("すべてのファイル"));
        QCOMPARE(combo->currentIndex(), 0);
        QVERIFY(dlg->windowTitle().isEmpty() ||
                !dlg->windowTitle().contains(QLatin1String("Zorvane")));
        QVERIFY(dlg->findChild<QLabel*>(QStringLiteral("imgPreview")) != nullptr);
    }

    // The preview pane of the open dialog follows the selection.
    void openDialogPreview() {
        const QString jpeg = PictureFile(QStringLiteral("preview.jpg"), 320, 200);
        auto w = MakeWindow();
        ModalHelper modal;
        QString sizeText;
        bool hadImage = false;
        // The answer is planned before the command is triggered, because trigger() blocks in the
        // dialog until it closes. The body runs inside that inner event loop and carries what it
        // saw out through the captured variables.
        modal.ExpectModal(Answer([&](QWidget* dialog) {
            auto* dlg = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(dlg != nullptr);
            dlg->setDirectory(Folder());
            // Click the file in the list, as a user picks it.
            auto* list = dlg->findChild<QListView*>(QStringLiteral("listView"));
            auto* model = dlg->findChild<QFileSystemModel*>();
            QVERIFY(list != nullptr && model != nullptr);
            // The file system model reads the folder in the background, so the file may have no
            // row yet when the directory has just been set. A click on an empty rectangle would
            // choose nothing, so the test waits until the list has a place for it.
            QTRY_VERIFY(list->visualRect(model->index(jpeg)).isValid());
            list->scrollTo(model->index(jpeg));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(model->index(jpeg)).center());
            auto* size = dlg->findChild<QLabel*>(QStringLiteral("lblPreviewSize"));
            auto* image = dlg->findChild<QLabel*>(QStringLiteral("imgPreview"));
            // The preview follows the selection with a possible delay, so its text is waited for.
            // The picture is looked at afterwards and not before, when it might still be missing.
            QTRY_COMPARE(size->text(), QStringLiteral("320 x 200"));
            sizeText = size->text();
            hadImage = !image->pixmap().isNull();
        }));
        Part<QAction>(*w, "actFileOpen")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(sizeText, QStringLiteral("320 x 200"));
        QVERIFY(hadImage);
        // The body ends without opening the file, so Answer() rejects the dialog. Looking at a
        // preview must not load anything into the window.
        VerifyEmptyState(*w);
    }

    // --- start-up and the state table --------------------------------------

    void startUpWithoutSettingsFile() {
        auto w = MakeWindow();
        VerifyEmptyState(*w);
        QCOMPARE(w->StatusText(2), QStringLiteral("J-0xシリーズ用QVGA"));
        QCOMPARE(w->StatusText(3), QStringLiteral("J-SH010準拠ファイル名"));
        // The frame already has the chosen definition's size while it is hidden. Opening a picture
        // depends on this, as the picture is measured against the frame.
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{0, 0, 240, 320}));
        QCOMPARE(w->MaxFileSize(), 5783);
        QCOMPARE(w->DivideFileNames(), 0);
        QVERIFY(Part<QAction>(*w, "actFileOpen")->isEnabled());
        QVERIFY(Part<QAction>(*w, "actFileExit")->isEnabled());
        QVERIFY(Part<QAction>(*w, "actHelpAbout")->isEnabled());
        QVERIFY(Part<QAction>(*w, "actOptSettings")->isEnabled());
        QVERIFY(!Part<QAction>(*w, "actEditPaste")->isEnabled()); // the clipboard is empty
        QVERIFY(PaintBox(*w)->Bitmap().isNull());
        QVERIFY(!QFile::exists(SettingsFile())); // loading never writes
    }

    void startUpReadsSettingsFile() {
        // The chosen definition is the second line of the list, so the window has to find it by
        // name. Taking the first line would give 300 x 400 and fail below. A line holds width,
        // height and the largest file size: 100,120,4321.
        WriteSettings("[Setting]\r\nDivideFNames=2\r\nSelectedSize=Small\r\n"
                      "[SizeList]\r\nBig=300,400,9000\r\nSmall=100,120,4321\r\n");
        auto w = MakeWindow();
        VerifyEmptyState(*w);
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{0, 0, 100, 120}));
        QCOMPARE(w->MaxFileSize(), 4321);
        QCOMPARE(w->DivideFileNames(), 2);
        QCOMPARE(w->StatusText(2), QStringLiteral("Small"));
        QCOMPARE(w->StatusText(3), QStringLiteral("左上・左下・右上・右下の順で連番をつける"));
    }

    void pasteEnabledAtStartUp() {
        // The picture is on the clipboard before the window exists, so no change is signalled to
        // it later. The window has to look at the clipboard by itself when it starts.
        QGuiApplication::clipboard()->setImage(Pattern(20, 20));
        auto w = MakeWindow();
        QVERIFY(Part<QAction>(*w, "actEditPaste")->isEnabled());
    }

    void loadedState() {
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("wall.jpg"), 480, 640);
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(modal.Boxes().isEmpty());
        QVERIFY(w->Loaded());
        QCOMPARE(w->windowTitle(), QStringLiteral("Zorvane - [wall.jpg]"));
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSave")->isEnabled());
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
        QCOMPARE(w->StatusText(0), QStringLiteral("画像:480 x 640"));
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(0,0)-(239,319)"));
        QVERIFY(Frame(*w)->Visible());
        QVERIFY(!Frame(*w)->Resizable());
        // The area in which the frame may move is the picture, not the view. The drag tests rest
        // on this: with 480 x 640 a frame of 240 x 320 can go as far as (240,320).
        QCOMPARE(Frame(*w)->Area(), (TRect{0, 0, 480, 640}));
        QCOMPARE(PanelSize(*w), QSize(480, 640));
        QCOMPARE(PaintBox(*w)->size(), QSize(480, 640));
        const QImage& bitmap = PaintBox(*w)->Bitmap();
        QCOMPARE(bitmap.size(), QSize(480, 640));
        // The format is fixed to 32 bits without alpha, whatever the file held. The paste test
        // expects the same absence of alpha for clipboard pictures.
        QCOMPARE(bitmap.format(), QImage::Format_RGB32);
        // The decoded pixels are the picture's (JPEG is lossy: close, not equal).
        const QRgb expected = Pattern(480, 640).pixel(100, 200);
        // The allowance of 24 per channel covers what the encoder loses at its quality. It is
        // still narrow enough to notice a wrong pixel, or red and blue swapped where the pattern
        // sets them far apart.
        QVERIFY(qAbs(qRed(bitmap.pixel(100, 200)) - qRed(expected)) < 24);
        QVERIFY(qAbs(qGreen(bitmap.pixel(100, 200)) - qGreen(expected)) < 24);
        // The view scrolls over the picture.
        QVERIFY(Scroll(*w)->verticalScrollBar()->maximum() > 0);
    }

    // The panel, and the paint box over all of it, take each picture's size
    // whichever way it differs from the one before, and the view scrolls
    // over exactly that size.
    void panelFollowsEachPicture_data() {
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QSize>("second");
        QTest::newRow("wider, lower") << QSize(300, 400) << QSize(700, 330);
        QTest::newRow("narrower, higher") << QSize(700, 330) << QSize(250, 800);
        QTest::newRow("smaller both ways") << QSize(700, 800) << QSize(240, 320);
        QTest::newRow("larger both ways") << QSize(240, 320) << QSize(700, 800);
    }
    void panelFollowsEachPicture() {
        QFETCH(QSize, first);
        QFETCH(QSize, second);
        auto w = MakeWindow();
        ModalHelper modal;
        // Both pictures go through one window, so the second size has to replace the first in both
        // directions. A panel that could only grow would fail in the rows where a side gets
        // smaller.
        for (const QSize& size : {first, second}) {
            Open(*w, modal, PictureFile(QStringLiteral("p.jpg"), size.width(), size.height()));
            QCOMPARE(modal.Pending(), 0);
            QVERIFY(w->Loaded());
            QCOMPARE(PanelSize(*w), size);
            QCOMPARE(PaintBox(*w)->geometry(), Panel(*w)->rect());
            const QWidget* viewport = Scroll(*w)->viewport();
            // A scroll bar's maximum is the part of the picture that does not fit the viewport,
            // and 0 if it fits. The viewport is read after the picture is open, since a scroll bar
            // that has just appeared makes it smaller.
            QCOMPARE(Scroll(*w)->horizontalScrollBar()->maximum(),
                     qMax(0, size.width() - viewport->width()));
            QCOMPARE(Scroll(*w)->verticalScrollBar()->maximum(),
                     qMax(0, size.height() - viewport->height()));
        }
    }

    // Typing the name and pressing Return while the completion list is open
    // leaves no popup behind to swallow the next click.
    void openByTypingLeavesNoPopup() {
        const QString path = PictureFile(QStringLiteral("typed.jpg"), 480, 640);
        PictureFile(QStringLiteral("typed2.jpg"), 480, 640); // two candidates keep the list open
        auto w = MakeWindow();
        ModalHelper modal;
        bool listShown = false;
        modal.ExpectModal([&](QWidget* dialog) {
            auto* dlg = qobject_cast<QFileDialog*>(dialog);
            dlg->setDirectory(Folder());
            auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit != nullptr);
            edit->setFocus();
            QTest::keyClicks(edit, QStringLiteral("typ"));
            // The pause lets the dialog react to the first letters, so that the rest is typed with
            // completion already at work.
            QTest::qWait(300);
            QTest::keyClicks(edit, QStringLiteral("ed"));
            QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
            listShown = true;
            edit->setText(path);
            // Return goes to the open list, which hands it on to the box.
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
        });
        Part<QAction>(*w, "actFileOpen")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(w->Loaded());
        // The skip comes after the checks above on purpose: that the typed name opens the picture
        // counts in any case. Only the claim about the popup needs a list that was really shown.
        if (!listShown)
            QSKIP("the completion list did not open on this platform");
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
    }

    // The caption shows the file's name as it is, whatever Qt would read
    // into it: the window system gets exactly this title.
    void captionShowsNameAsItIs_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("plain.jpg");
        QTest::newRow("modified mark") << QStringLiteral("a[*]b.jpg");
        QTest::newRow("mark alone") << QStringLiteral("[*].jpg");
        QTest::newRow("two marks") << QStringLiteral("a[*][*]b.jpg");
        QTest::newRow("ampersand and markup") << QStringLiteral("&a<b>x.jpg");
    }
    void captionShowsNameAsItIs() {
        QFETCH(QString, name);
        ModalHelper modal;
        auto w = OpenedWindow(modal, name, 240, 320);
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(w->Loaded());
        const QString expected = QStringLiteral("Zorvane - [") + name + QLatin1Char(']');
        // The native window exists only once the widget has been created in the window system, so
        // the pointer is checked before its title is read.
        QVERIFY(w->windowHandle() != nullptr);
        // windowTitle() would return the string as it was set. Qt reads "[*]" in it as the place
        // of the modified mark and "[*][*]" as one literal mark, so "a[*]b.jpg" has to be set with
        // the mark doubled to come out as it is. The title of the native window is the text after
        // that step.
        QCOMPARE(w->windowHandle()->title(), expected);
    }

    void openCancelKeepsPicture() {
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("keep.jpg"), 480, 640);
        QVERIFY(w->Loaded());
        modal.ExpectFileDialog(QString()); // cancel
        Part<QAction>(*w, "actFileOpen")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(w->Loaded());
        QCOMPARE(w->windowTitle(), QStringLiteral("Zorvane - [keep.jpg]"));
        QCOMPARE(w->StatusText(0), QStringLiteral("画像:480 x 640"));
        QCOMPARE(PaintBox(*w)->Bitmap().size(), QSize(480, 640));
    }

    void divideEnabledOnlyFor240x320_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("divide");
        QTest::newRow("240x320") << 240 << 320 << true;
        // The sizes next to 240 x 320 differ from it by a single pixel, so a rule such as "at
        // least" or "not wider than" fails. The last row has the same proportions at half the size
        // and must not pass either.
        QTest::newRow("240x319") << 240 << 319 << false;
        QTest::newRow("241x320") << 241 << 320 << false;
        QTest::newRow("120x160") << 120 << 160 << false;
    }
    void divideEnabledOnlyFor240x320() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, divide);
        // The picture of 300 x 400 is larger than each of these definitions, so it opens in all
        // rows. Whether the four-way save is offered then depends on the frame's size alone.
        WriteSettings(
            QStringLiteral("[SizeList]\r\nD=%1,%2,5000\r\n").arg(width).arg(height).toLatin1());
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("d.jpg"), 300, 400);
        QVERIFY(w->Loaded());
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSave")->isEnabled());
        QCOMPARE(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled(), divide);
        QCOMPARE(w->StatusText(1),
                 QStringLiteral("選択:(0,0)-(%1,%2)").arg(width - 1).arg(height - 1));
    }

    void dragFrame_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<QString>("selection");
        const QByteArray qvga = "[SizeList]\r\nQ=240,320,5783\r\n";
        // The frame moves by the distance dragged, not to the point of release. From (100,100) to
        // (150,130) that is (50,30), so the rectangle becomes 50,30 to 290,350, and the text names
        // the last pixels 289 and 349.
        QTest::newRow("inside") << qvga << QPoint(100, 100) << QPoint(150, 130)
                                << QStringLiteral("選択:(50,30)-(289,349)");
        // The distance of 800 both ways is cut to what the picture allows: 480 - 240 = 240 to the
        // right and 640 - 320 = 320 down. The frame keeps its size and stops at the edge.
        QTest::newRow("past the corner") << qvga << QPoint(100, 100) << QPoint(900, 900)
                                         << QStringLiteral("選択:(240,320)-(479,639)");
        // A distance of -90 from the corner would lead outside the picture, so the frame stays at
        // 0,0.
        QTest::newRow("past the origin")
            << qvga << QPoint(100, 100) << QPoint(10, 10) << QStringLiteral("選択:(0,0)-(239,319)");
        // A tiny frame has to be caught inside its own ten pixels, hence the press at (5,5). The
        // distance of (5,7) gives 5,7 as the first pixel and 14,16 as the last.
        QTest::newRow("10x10 to 5,7")
            << QByteArray("[SizeList]\r\nT=10,10,5000\r\n") << QPoint(5, 5) << QPoint(10, 12)
            << QStringLiteral("選択:(5,7)-(14,16)");
    }
    void dragFrame() {
        QFETCH(QByteArray, settings);
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(QString, selection);
        WriteSettings(settings);
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("drag.jpg"), 480, 640);
        QVERIFY(w->Loaded());
        Drag(*w, press, release);
        QCOMPARE(w->StatusText(1), selection);
    }

    // A frame moved far on a large picture comes inside the next, smaller one.
    void frameComesInsideNextPicture() {
        const QString large = PictureFile(QStringLiteral("large.jpg"), 480, 640);
        const QString small = PictureFile(QStringLiteral("small.jpg"), 250, 330);
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, large);
        Drag(*w, QPoint(100, 100), QPoint(400, 500));
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(240,320)-(479,639)"));
        Open(*w, modal, small);
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(w->Loaded());
        // The next picture has room for a shift of 250 - 240 = 10 and 330 - 320 = 10. The frame at
        // (240,320) is pulled back to (10,10), just far enough to lie inside, and not to the
        // origin.
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{10, 10, 250, 330}));
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(10,10)-(249,329)"));
    }

    void handlesDoNotResize() {
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("h.jpg"), 480, 640);
        // The bottom-right handle's square centres on pixel (239, 319).
        Drag(*w, QPoint(239, 319), QPoint(300, 400));
        // The frame neither changes its size nor moves: pressing on a handle does not start a drag
        // of the whole frame either.
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{0, 0, 240, 320}));
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(0,0)-(239,319)"));
    }

    // The release of a drag can be lost: pressed on the frame, a shortcut
    // opens a box while the button is down. The drag ends with the box (or
    // at the first move without the button), and the frame stays where the
    // drag left it for the status bar and a later save.
    void dragEndsWhenReleaseIsLost_data() {
        QTest::addColumn<int>("key"); // Ctrl + key opens a box; 0: none
        QTest::newRow("save dialog, Ctrl+S") << int(Qt::Key_S);
        QTest::newRow("open dialog, Ctrl+O") << int(Qt::Key_O);
        // With key 0 no box opens. The lost release then shows only in the next mouse move, which
        // reports that no button is held.
        QTest::newRow("move without the button") << 0;
    }
    void dragEndsWhenReleaseIsLost() {
        QFETCH(int, key);
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("lost.jpg"), 480, 640);
        QVERIFY(w->Loaded());
        // The shortcuts reach the window only while it is active. Its window
        // counts as active while the hidden open dialog still holds the
        // focus (the dialog is its transient child), so the application's
        // active window is what tells.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTRY_COMPARE(QApplication::activeWindow(), w.get());
        // The move from (100,100) to (110,120) shifts the frame by (10,20). This is where it must
        // still be at the end of the test, after the later moves to other points.
        const TRect dropped{10, 20, 250, 340};
        const QString selection = QStringLiteral("選択:(10,20)-(249,339)");
        // This builds the move event by hand so that it says plainly that no button is down. It is
        // sent straight to the paint box, in the box's own coordinates and the matching global
        // ones.
        const auto bareMove = [&](QPoint to) {
            QMouseEvent move(QEvent::MouseMove, QPointF(to), PaintBox(*w)->mapToGlobal(QPointF(to)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(PaintBox(*w), &move);
        };
        QTest::mousePress(PaintBox(*w), Qt::LeftButton, {}, QPoint(100, 100));
        // A failed check must not leave the button down for the next test.
        bool pressed = true;
        // The guard runs on each way out of the test, also when a check returns early. `pressed`
        // is cleared once the test has released the button itself, so there is no second release.
        const auto release = qScopeGuard([&] {
            if (pressed)
                QTest::mouseRelease(PaintBox(*w), Qt::LeftButton, {}, QPoint(200, 260));
        });
        QTest::mouseMove(PaintBox(*w), QPoint(110, 120));
        // The frame follows while the button is down. Without this check a drag that did not start
        // would pass the comparisons further down only by failing there with a less clear message.
        QCOMPARE(Frame(*w)->GetBoundsRect(), dropped);
        if (key != 0) {
            modal.ExpectFileDialog(QString()); // cancelled
            // The key click does not return before the dialog it opens has been cancelled, so the
            // answer has to be planned first. The checks after it see the state the box left
            // behind, with the button still held as far as the test is concerned.
            QTest::keyClick(w.get(), Qt::Key(key), Qt::ControlModifier);
            QCOMPARE(modal.Pending(), 0);
            QVERIFY(!Frame(*w)->Dragging());
            // Still pressed after the box: moving no longer drags.
            QTest::mouseMove(PaintBox(*w), QPoint(200, 260));
        } else {
            bareMove(QPoint(200, 260));
        }
        QCOMPARE(Frame(*w)->GetBoundsRect(), dropped);
        QTest::mouseRelease(PaintBox(*w), Qt::LeftButton, {}, QPoint(200, 260));
        pressed = false;
        // After the real release a further move must change nothing either. This shows that the
        // late release has not started or resumed a drag.
        bareMove(QPoint(300, 400));
        QCOMPARE(Frame(*w)->GetBoundsRect(), dropped);
        QCOMPARE(w->StatusText(1), selection);
        QVERIFY(w->Loaded());
    }

    // --- Open: the failure table ------------------------------------------

    void openFailures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message"); // prefix of the shown text
        QTest::addColumn<QSize>("panel");     // panel afterwards; -1 = unchanged
        QTest::addColumn<QSize>("bitmap");
        QTest::addColumn<bool>("white");
        // The broken files are made from one good file by changing single bytes. Each then fails
        // at the place the row is about and is valid up to there.
        const QByteArray good = EncodeJpeg(Pattern(300, 400));
        QByteArray badHeader = good;
        // After the two marker bytes of the frame header come two length bytes and then the sample
        // precision, which is byte 4 counted from the marker. A baseline file has 8 there.
        badHeader[FindMarker(good, 0xC0) + 4] = char(12); // unsupported sample precision
        QByteArray badTables = good;
        {
            // The first Huffman table claims three codes of length 1, which
            // only shows when decoding starts.
            const qsizetype dht = FindMarker(good, 0xC4);
            // A table segment has two marker bytes, two of length and one of class and number, so
            // the count for codes of length 1 is at offset 5 and that for length 3 at offset 7.
            // Only two codes of one bit can exist, so three are impossible. Taking 3 off the other
            // count keeps the sum, and with it the segment's length, consistent; it needs at least
            // three codes of length 3 to be there.
            badTables[dht + 5] = char(uchar(badTables[dht + 5]) + 3);
            badTables[dht + 7] = char(uchar(badTables[dht + 7]) - 3);
        }
        // The invalid size stands for "as the picture before left it", which is 480 x 640. In the
        // bitmap column an invalid QSize() means that no bitmap is left, since a null image
        // reports 0 x 0.
        const QSize unchanged(-1, -1);
        QTest::newRow("not a jpeg")
            << QByteArray("BM this is a bitmap, not a JPEG") << QStringLiteral("JPEG エラー #53.")
            << unchanged << QSize() << false;
        QTest::newRow("broken header")
            << badHeader << QStringLiteral("JPEG エラー #") << unchanged << QSize() << false;
        // An empty file gets further than one that is not a JPEG: the panel is set to 0 x 0
        // instead of keeping the old extent.
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("JPEG エラー #42.")
                                    << QSize(0, 0) << QSize(0, 0) << false;
        // Here the header is good and its size is taken over before decoding fails. What remains
        // is a white bitmap of 300 x 400, yet the window counts as empty.
        QTest::newRow("decode fails") << badTables << QStringLiteral("JPEG エラー #")
                                      << QSize(300, 400) << QSize(300, 400) << true;
        // The header claims 65500 x 65500 over the data of a small picture. The file is refused on
        // the header alone, so the panel does not take that size, and the message names both
        // numbers.
        QTest::newRow("huge header")
            << WithDeclaredSize(good, 65500, 65500) << JpegTooLargeMessage(65500, 65500)
            << unchanged << QSize() << false;
    }
    void openFailures() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(QSize, panel);
        QFETCH(QSize, bitmap);
        QFETCH(bool, white);
        // A good picture is loaded first in each row. Only then can the test tell a cleared window
        // from one that has been empty all along, and a kept panel size from a new one.
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        const QString bad = Path(QStringLiteral("bad.jpg"));
        WriteFile(bad, bytes);
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, before);
        QVERIFY(w->Loaded());

        Open(*w, modal, bad, 1);
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        const SeenBox box = modal.Boxes().constFirst();
        QCOMPARE(box.Caption, QStringLiteral("Zorvane"));
        QCOMPARE(box.Icon, int(QMessageBox::Critical));
        QCOMPARE(box.Buttons, QStringList{QStringLiteral("OK")});
        QVERIFY2(box.Text.startsWith(message), qPrintable(box.Text));
        // An empty text must be ruled out before its last character is looked at, because back()
        // may not be called on an empty string.
        QVERIFY(!box.Text.isEmpty());
        // The error display's rule: a full stop after a last character above ".".
        QVERIFY(box.Text.back().unicode() <= u'.');

        VerifyEmptyState(*w);
        // The sentinel is turned into the size of the picture opened before; the other rows carry
        // the size they expect.
        QCOMPARE(PanelSize(*w), panel == QSize(-1, -1) ? QSize(480, 640) : panel);
        QCOMPARE(PaintBox(*w)->Bitmap().size(), bitmap.isValid() ? bitmap : QSize(0, 0));
        if (white) {
            // The first and the last pixel together show that the white reaches over the whole
            // bitmap and not just its first lines.
            const QImage& b = PaintBox(*w)->Bitmap();
            QCOMPARE(b.format(), QImage::Format_RGB32);
            QCOMPARE(b.pixel(0, 0), qRgb(255, 255, 255));
            QCOMPARE(b.pixel(b.width() - 1, b.height() - 1), qRgb(255, 255, 255));
        }
    }

    void openMissingFile() {
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        const QString missing = Path(QStringLiteral("gone.jpg"));
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, before);
        Open(*w, modal, missing, 1);
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        const SeenBox box = modal.Boxes().constFirst();
        QCOMPARE(box.Caption, QStringLiteral("Zorvane"));
        QCOMPARE(box.Icon, int(QMessageBox::Critical));
        // The text has the path first and a fixed phrase last, with the system's reason between
        // them. That middle part is left open here; openNameTooLong compares a whole message of
        // this kind.
        QVERIFY2(box.Text.startsWith(QStringLiteral("ファイル \"%1\". ").arg(missing)),
                 qPrintable(box.Text));
        QVERIFY2(box.Text.endsWith(QStringLiteral(" は開けません.")), qPrintable(box.Text));
        VerifyEmptyState(*w);
        // No size was read, so the panel keeps the extent of the picture opened before, though the
        // window is otherwise empty.
        QCOMPARE(PanelSize(*w), QSize(480, 640));
    }

    // A name longer than the folder allows, typed and confirmed with
    // Return: the dialog closes and the open error names the system's reason.
    void openNameTooLong() {
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        // 252 letters and ".jpg" make 256 bytes, one more than the 255 that common file systems
        // allow for a name.
        const QString name = QString(252, QLatin1Char('n')) + QStringLiteral(".jpg");
        QCOMPARE(QFile::encodeName(name).size(), 256);
        const QString path = Path(name);
        // This makes sure of the premise before the window is involved: the system itself must
        // turn the name down for its length. On a folder that takes longer names the test stops
        // here, and not later with a puzzling message.
        QVERIFY(::access(QFile::encodeName(path).constData(), F_OK) != 0);
        QCOMPARE(errno, ENAMETOOLONG);
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, before);
        QVERIFY(w->Loaded());
        bool closedByReturn = false;
        modal.ExpectModal(TypeNameAndReturn(name, closedByReturn));
        modal.ExpectBox(QStringLiteral("OK"));
        Part<QAction>(*w, "actFileOpen")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(closedByReturn);
        QCOMPARE(modal.Boxes().size(), 1);
        const SeenBox box = modal.Boxes().constFirst();
        QCOMPARE(box.Caption, QStringLiteral("Zorvane"));
        QCOMPARE(box.Icon, int(QMessageBox::Critical));
        // Both values go into one arg() call, which fills the places in a single pass. With two
        // calls in a row, a "%2" inside the path would be taken for a place in the text.
        QCOMPARE(box.Text, QStringLiteral("ファイル \"%1\". %2 は開けません.")
                               .arg(QDir::toNativeSeparators(path), SystemErrorText(ENAMETOOLONG)));
        VerifyEmptyState(*w);
    }

    void openUnreadableFile() {
        // The superuser can read a file whatever its permissions are, so the open would succeed
        // and the test would say nothing.
        if (geteuid() == 0)
            QSKIP("file permissions do not bind the superuser");
        const QString path = PictureFile(QStringLiteral("locked.jpg"), 300, 400);
        // Only the owner's right to write is left. The file is still there and can be listed, so
        // the failure comes from opening it and not from finding it.
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, path, 1);
        QCOMPARE(modal.Boxes().size(), 1);
        QVERIFY(modal.Boxes()[0].Text.endsWith(QStringLiteral(" は開けません.")));
        VerifyEmptyState(*w);
    }

    void openTruncatedImageData() {
        const QByteArray good = EncodeJpeg(Pattern(300, 400));
        const qsizetype sos = FindMarker(good, 0xDA);
        QVERIFY(sos > 0);
        const QString path = Path(QStringLiteral("cut.jpg"));
        // The cut keeps the headers and the first half of what follows the start-of-scan marker.
        // The size and the tables are therefore complete, and only compressed image data is
        // missing.
        WriteFile(path, good.left(sos + (good.size() - sos) / 2));
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, path);
        QCOMPARE(modal.Pending(), 0);
        // Missing image data is not treated as a failure: the picture loads without a message and
        // with the full height its header declares. This differs from the damaged tables in
        // openFailures, which empty the window.
        QVERIFY(modal.Boxes().isEmpty());
        QVERIFY(w->Loaded());
        QCOMPARE(w->windowTitle(), QStringLiteral("Zorvane - [cut.jpg]"));
        QCOMPARE(w->StatusText(0), QStringLiteral("画像:300 x 400"));
    }

    void openAnyFileFilter() {
        // A JPEG under another name is still read as JPEG.
        const QString path = Path(QStringLiteral("picture.dat"));
        WriteFile(path, EncodeJpeg(Pattern(240, 320)));
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, path);
        QVERIFY(w->Loaded());
        QCOMPARE(w->windowTitle(), QStringLiteral("Zorvane - [picture.dat]"));
    }

    void pictureSizeAgainstFrame_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("equal") << QSize(240, 320) << true;
        // One pixel less on a single side is enough to be refused, while an equal size is
        // accepted. The last row is much wider but only ten pixels higher, so the two sides are
        // judged separately.
        QTest::newRow("one narrower") << QSize(239, 320) << false;
        QTest::newRow("one lower") << QSize(240, 319) << false;
        QTest::newRow("larger") << QSize(1000, 330) << true;
    }
    void pictureSizeAgainstFrame() {
        QFETCH(QSize, picture);
        QFETCH(bool, accepted);
        const QString before = PictureFile(QStringLiteral("before.jpg"), 480, 640);
        const QString path =
            PictureFile(QStringLiteral("size.jpg"), picture.width(), picture.height());
        auto w = MakeWindow();
        ModalHelper modal;
        Open(*w, modal, before);
        // A refused picture brings one box, an accepted one none. The number must match, or the
        // open would wait for an answer or leave one pending.
        Open(*w, modal, path, accepted ? 0 : 1);
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(w->Loaded(), accepted);
        // The panel takes the new picture's size even when the picture is then refused for being
        // too small. The size was known by then, unlike for a file that could not be read.
        QCOMPARE(PanelSize(*w), picture);
        if (accepted) {
            QVERIFY(modal.Boxes().isEmpty());
            QCOMPARE(w->StatusText(0),
                     QStringLiteral("画像:%1 x %2").arg(picture.width()).arg(picture.height()));
            return;
        }
        QCOMPARE(modal.Boxes().size(), 1);
        const SeenBox box = modal.Boxes().constFirst();
        QCOMPARE(box.Caption, QStringLiteral("エラー"));
        QCOMPARE(box.Icon, int(QMessageBox::Critical));
        QCOMPARE(box.Buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(box.Text, BoxText(QStringLiteral("画像のサイズが小さすぎます。\r240 x 320 "
                                                  "ピクセル以上の画像を指定してください。")));
        VerifyEmptyState(*w);
        // The refused picture is dropped, and the one opened before it does not come back.
        QVERIFY(PaintBox(*w)->Bitmap().isNull());
    }

    // --- Paste ---------------------------------------------------------------

    void pasteFollowsClipboard() {
        auto w = MakeWindow();
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The clipboard is empty at this point, so the command starts disabled and the first
        // change below has something to show.
        QVERIFY(!Part<QAction>(*w, "actEditPaste")->isEnabled());
        clipboard->setImage(Pattern(30, 30));
        // The command is waited for because news of the clipboard may come through the event loop.
        // The steps then go from picture to text, back to picture and to nothing, so the command
        // has to switch both ways twice.
        QTRY_VERIFY(Part<QAction>(*w, "actEditPaste")->isEnabled());
        clipboard->setText(QStringLiteral("only text"));
        QTRY_VERIFY(!Part<QAction>(*w, "actEditPaste")->isEnabled());
        clipboard->setImage(Pattern(30, 30));
        QTRY_VERIFY(Part<QAction>(*w, "actEditPaste")->isEnabled());
        clipboard->clear();
        QTRY_VERIFY(!Part<QAction>(*w, "actEditPaste")->isEnabled());
    }

    void pasteFollowsClipboardInLoadedStateAndDuringBoxes() {
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("l.jpg"), 480, 640);
        QVERIFY(w->Loaded());
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setImage(Pattern(30, 30));
        QTRY_VERIFY(Part<QAction>(*w, "actEditPaste")->isEnabled());
        // The value starts as true so that the check at the end fails if the answer was never run.
        // With false it would pass without anything having been seen.
        bool duringBox = true;
        modal.ExpectModal(Answer([&](QWidget* box) {
            // The clipboard changes while a modal box is open. The command's state must follow at
            // once and not only after the box has closed.
            QGuiApplication::clipboard()->setText(QStringLiteral("text"));
            QTRY_VERIFY(!Part<QAction>(*w, "actEditPaste")->isEnabled());
            duringBox = Part<QAction>(*w, "actEditPaste")->isEnabled();
            qobject_cast<QMessageBox*>(box)->accept();
        }));
        Part<QAction>(*w, "actHelpAbout")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(!duringBox);
        QVERIFY(w->Loaded()); // only Paste changed
    }

    void paste_data() {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QRgb>("corner"); // the pixel at 0,0 afterwards
        QImage opaque = Pattern(300, 400);
        QImage alpha(300, 400, QImage::Format_ARGB32);
        alpha.fill(Qt::transparent);
        // One opaque red pixel in a transparent picture tells blending from mere whitening: the
        // corner must turn white and this pixel must stay red.
        alpha.setPixel(1, 1, qRgba(255, 0, 0, 255));
        QImage half(300, 400, QImage::Format_ARGB32);
        half.fill(qRgba(0, 0, 0, 128));
        QTest::newRow("opaque") << opaque << opaque.pixel(0, 0);
        QTest::newRow("transparent on white") << alpha << qRgb(255, 255, 255);
        // Black at an alpha of 128 over white leaves 255 - 128 = 127 in each channel. The
        // comparison allows a difference of 1, as ways of blending differ in how they round.
        QTest::newRow("half transparent black") << half << qRgb(127, 127, 127);
    }
    void paste() {
        QFETCH(QImage, image);
        QFETCH(QRgb, corner);
        auto w = MakeWindow();
        QGuiApplication::clipboard()->setImage(image);
        QTRY_VERIFY(Part<QAction>(*w, "actEditPaste")->isEnabled());
        ModalHelper modal;
        Part<QAction>(*w, "actEditPaste")->trigger();
        QVERIFY(modal.Boxes().isEmpty());
        QVERIFY(w->Loaded());
        QCOMPARE(w->windowTitle(), QStringLiteral("Zorvane - [クリップボードより貼り付け]"));
        QCOMPARE(w->StatusText(0), QStringLiteral("画像:300 x 400"));
        QCOMPARE(PanelSize(*w), QSize(300, 400));
        const QImage& bitmap = PaintBox(*w)->Bitmap();
        // Transparency must be gone from the bitmap itself. An alpha channel left in it would make
        // the result depend on what is painted beneath.
        QVERIFY(!bitmap.hasAlphaChannel());
        const QRgb got = bitmap.pixel(0, 0);
        QVERIFY2(qAbs(qRed(got) - qRed(corner)) <= 1 && qAbs(qGreen(got) - qGreen(corner)) <= 1 &&
                     qAbs(qBlue(got) - qBlue(corner)) <= 1,
                 qPrintable(QString::number(got, 16)));
        // This holds for the transparent row alone: the opaque picture has no alpha channel, and
        // the half transparent one has 128 at that pixel.
        if (image.hasAlphaChannel() && qAlpha(image.pixel(1, 1)) == 255)
            QCOMPARE(bitmap.pixel(1, 1), qRgb(255, 0, 0));
    }

    void pasteTooSmall() {
        auto w = MakeWindow();
        QGuiApplication::clipboard()->setImage(Pattern(240, 319));
        QTRY_VERIFY(Part<QAction>(*w, "actEditPaste")->isEnabled());
        ModalHelper modal;
        modal.ExpectBox(QStringLiteral("OK"));
        Part<QAction>(*w, "actEditPaste")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().constFirst().Caption, QStringLiteral("エラー"));
        VerifyEmptyState(*w);
        // As with a file, the panel takes the size of the refused picture, here one row short of
        // the frame's 320.
        QCOMPARE(PanelSize(*w), QSize(240, 319));
    }

    void pasteWithoutImage() {
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("before.jpg"), 480, 640);
        QGuiApplication::clipboard()->setText(QStringLiteral("no picture"));
        QTRY_VERIFY(!Part<QAction>(*w, "actEditPaste")->isEnabled());
        // The clipboard changed after the command was chosen: the handler
        // finds no picture.
        modal.ExpectBox(QStringLiteral("OK"));
        // The handler is called directly, because the command is disabled by now and could not be
        // triggered from the menu.
        Paste(*w);
        QCOMPARE(modal.Pending(), 0);
        const SeenBox box = modal.Boxes().constFirst();
        QCOMPARE(box.Caption, QStringLiteral("Zorvane"));
        QCOMPARE(box.Icon, int(QMessageBox::Critical));
        QCOMPARE(box.Text, QStringLiteral("未対応のクリップボード データです."));
        // A paste that finds no picture clears the window, and the picture that was open before is
        // lost. The panel keeps its 480 x 640, since no new size was ever read.
        VerifyEmptyState(*w);
        QCOMPARE(PanelSize(*w), QSize(480, 640));
    }

    // --- About --------------------------------------------------------------

    void aboutBox() {
        auto w = MakeWindow();
        ModalHelper modal;
        modal.ExpectBox(QStringLiteral("OK"));
        Part<QAction>(*w, "actHelpAbout")->trigger();
        QCOMPARE(modal.Pending(), 0);
        const SeenBox box = modal.Boxes().constFirst();
        QCOMPARE(box.Caption, QStringLiteral("バージョン情報"));
        QCOMPARE(box.Icon, int(QMessageBox::NoIcon));
        QCOMPARE(box.Buttons, QStringList{QStringLiteral("OK")});
        const QStringList lines = box.Text.split(QLatin1Char('\n'));
        // Three lines are expected: the name with its version, an empty one and a last one whose
        // wording is left open. Only the first is fixed in full.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("Zorvane for J-SH010 Ver 0.4"));
        QVERIFY(lines[1].isEmpty());
        QVERIFY(!lines[2].isEmpty());
    }

    void exitClosesWindow() {
        auto w = MakeWindow();
        ModalHelper modal;
        // No answer is planned, so the command has to close the window without asking anything.
        Part<QAction>(*w, "actFileExit")->trigger();
        QVERIFY(!w->isVisible());
        QVERIFY(modal.Boxes().isEmpty());
        QVERIFY(!QFile::exists(SettingsFile())); // nothing written at the end
    }

    // --- Settings -----------------------------------------------------------

    void settingsOk_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("maxFileSize");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("divide");
        // Without a picture the new size goes to the hidden frame, and the selection panel keeps
        // its bare label. Rows of the grid count from 0, so 2 is the third definition.
        QTest::newRow("empty, small definition") << false << 2 << 0 << "J-SH05,SH07～SH09壁紙"
                                                 << QSize(120, 160) << 5783 << "選択:" << false;
        // Row 1 has the same 240 x 320 as the definition in force, and only the name and the limit
        // of 31000 show that it was applied. The four-way save stays off despite the fitting size,
        // because it needs a picture too.
        QTest::newRow("empty, same size, mode 2") << false << 1 << 2 << "J-SH53用QVGA(暫定)"
                                                  << QSize(240, 320) << 31000 << "選択:" << false;
        QTest::newRow("loaded, small definition")
            << true << 2 << 1 << "J-SH05,SH07～SH09壁紙" << QSize(120, 160) << 5783
            << "選択:(0,0)-(119,159)" << false;
        QTest::newRow("loaded, equal size")
            << true << 1 << 0 << "J-SH53用QVGA(暫定)" << QSize(240, 320) << 31000
            << "選択:(0,0)-(239,319)" << true;
    }
    void settingsOk() {
        QFETCH(bool, loaded);
        QFETCH(int, row);
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(QSize, frame);
        QFETCH(int, maxFileSize);
        QFETCH(QString, selection);
        QFETCH(bool, divide);
        // The picture is exactly 240 x 320, the largest frame used in these rows. Each choice
        // therefore fits and is applied without a question.
        const QString path = PictureFile(QStringLiteral("s.jpg"), 240, 320);
        auto w = MakeWindow();
        ModalHelper modal;
        if (loaded)
            Open(*w, modal, path);
        QCOMPARE(w->Loaded(), loaded);
        modal.ExpectModal(Answer([&](QWidget* dialog) {
            ClickDefinition(dialog, row);
            ChooseMode(dialog, mode);
            ClickButton(dialog, "btnOK");
        }));
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(modal.Boxes().isEmpty()); // no question for a fitting size
        QCOMPARE(w->Loaded(), loaded);
        QCOMPARE(Frame(*w)->Width(), frame.width());
        QCOMPARE(Frame(*w)->Height(), frame.height());
        QCOMPARE(w->MaxFileSize(), maxFileSize);
        QCOMPARE(w->DivideFileNames(), mode);
        QCOMPARE(w->StatusText(1), selection);
        QCOMPARE(w->StatusText(2), name);
        // The labels stand in the order of the mode numbers, so the chosen mode is also the index
        // of the text expected in the last panel.
        const QStringList labels = {"J-SH010準拠ファイル名",
                                    "左上・右上・左下・右下の順で連番をつける",
                                    "左上・左下・右上・右下の順で連番をつける"};
        QCOMPARE(w->StatusText(3), labels[mode]);
        QCOMPARE(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled(), divide);
        QCOMPARE(Part<TFileSaveAs>(*w, "actFileSave")->isEnabled(), loaded);
        QVERIFY(QFile::exists(SettingsFile())); // confirmed: written
    }

    void settingsCancel() {
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("c.jpg"), 480, 640);
        modal.ExpectModal(Answer([&](QWidget* dialog) {
            // Both the definition and the mode are changed before Cancel, so a dialog that applied
            // a choice at the click would be caught by one of the values below.
            ClickDefinition(dialog, 2);
            ChooseMode(dialog, 1);
            ClickButton(dialog, "btnCancel");
        }));
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(w->Loaded());
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{0, 0, 240, 320}));
        QCOMPARE(w->MaxFileSize(), 5783);
        QCOMPARE(w->DivideFileNames(), 0);
        QCOMPARE(w->windowTitle(), QStringLiteral("Zorvane - [c.jpg]"));
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(0,0)-(239,319)"));
        QCOMPARE(w->StatusText(2), QStringLiteral("J-0xシリーズ用QVGA"));
        QCOMPARE(w->StatusText(3), QStringLiteral("J-SH010準拠ファイル名"));
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSave")->isEnabled());
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
        QVERIFY(!QFile::exists(SettingsFile()));
    }

    void settingsTooLarge_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes, then cancel") << true;
        QTest::newRow("no") << false;
    }
    void settingsTooLarge() {
        QFETCH(bool, yes);
        // "Big" is wider than the picture of 240 x 320 but lower. One side that is too large is
        // enough to bring up the question.
        const QByteArray ini = "[Setting]\r\nDivideFNames=0\r\nSelectedSize=Q\r\n"
                               "[SizeList]\r\nQ=240,320,5783\r\nBig=300,300,9000\r\n";
        WriteSettings(ini);
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("t.jpg"), 240, 320);
        QVERIFY(w->Loaded());
        int reopenedRow = -1;
        modal.ExpectModal(Answer([&](QWidget* dialog) {
            ClickDefinition(dialog, 1);
            ClickButton(dialog, "btnOK");
        }));
        // The answers are used up in the order in which they are planned: the dialog, the question
        // and, after Yes, the dialog again. The button is named by its full caption including the
        // mark for its access key.
        modal.ExpectBox(yes ? QStringLiteral("はい(&Y)") : QStringLiteral("いいえ(&N)"));
        if (yes)
            modal.ExpectModal(Answer([&](QWidget* dialog) {
                // Back in the dialog, still showing the refused choice.
                reopenedRow =
                    dialog->findChild<QTableWidget*>(QStringLiteral("grdTeigi"))->currentRow();
                ClickButton(dialog, "btnCancel");
            }));
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        const SeenBox box = modal.Boxes().constFirst();
        QCOMPARE(box.Caption, QStringLiteral("確認"));
        QCOMPARE(box.Icon, int(QMessageBox::Question));
        QStringList buttons = box.Buttons;
        // The order of buttons in a message box depends on the platform's style, so both lists are
        // sorted and only their content is compared.
        buttons.sort();
        QStringList expectedButtons = {QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")};
        expectedButtons.sort();
        QCOMPARE(buttons, expectedButtons);
        QCOMPARE(box.Text,
                 BoxText(QStringLiteral(
                     "画像のサイズよりも選択範囲が大きくなりますので処理できません。\r\r"
                     "［はい］をクリックすると、設定画面に戻ります。\r"
                     "［いいえ］をクリックすると、現在読み込み中の画像をクリアします。")));
        if (yes) {
            QCOMPARE(reopenedRow, 1);
            QVERIFY(w->Loaded());
            QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{0, 0, 240, 320}));
            QCOMPARE(w->StatusText(2), QStringLiteral("Q"));
            QVERIFY(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
            // The bytes are compared as a whole, so even rewriting the file with the same meaning
            // would fail.
            QCOMPARE(ReadFileBytes(SettingsFile()), ini); // untouched
        } else {
            VerifyEmptyState(*w);
            // No means that the new definition wins over the picture: it is applied and written,
            // and the picture is cleared.
            QCOMPARE(Frame(*w)->Width(), 300);
            QCOMPARE(Frame(*w)->Height(), 300);
            QCOMPARE(w->MaxFileSize(), 9000);
            QCOMPARE(w->StatusText(2), QStringLiteral("Big"));
            QVERIFY(ReadFileBytes(SettingsFile()).contains("SelectedSize=Big"));
        }
    }

    // A definition wider than the loaded picture: Yes goes back into the
    // dialog, and only the run that ends without a conflict applies and
    // writes anything; No drops the picture and applies the new definition.
    void settingsQuestionForNarrowerPicture_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("yes, then cancel") << "yes, cancel";
        QTest::newRow("yes, then a fitting definition") << "yes, fitting";
        QTest::newRow("no") << "no";
    }
    void settingsQuestionForNarrowerPicture() {
        QFETCH(QString, answer);
        const bool yes = answer.startsWith(QLatin1String("yes"));
        // The loaded picture is 200 x 400. It takes S with ease, is high enough for Q but 40
        // pixels too narrow for it.
        const QByteArray ini = "[Setting]\r\nDivideFNames=0\r\nSelectedSize=S\r\n"
                               "[SizeList]\r\nS=120,160,4000\r\nQ=240,320,5783\r\n";
        WriteSettings(ini);
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("narrow.jpg"), 200, 400);
        QVERIFY(w->Loaded());
        QVERIFY(!Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
        modal.ExpectModal(Answer([&](QWidget* dialog) {
            ClickDefinition(dialog, 1); // Q, 240 x 320: the picture is narrower
            ChooseMode(dialog, 1);
            ClickButton(dialog, "btnOK");
        }));
        modal.ExpectBox(yes ? QStringLiteral("はい(&Y)") : QStringLiteral("いいえ(&N)"));
        if (yes)
            modal.ExpectModal(Answer([&](QWidget* dialog) {
                if (answer.endsWith(QLatin1String("cancel"))) {
                    ClickButton(dialog, "btnCancel");
                    return;
                }
                // Only the definition is chosen again here; the mode is not touched. That it is
                // still 1 in the end shows that the dialog came back with the earlier choices in
                // it.
                ClickDefinition(dialog, 0); // S fits the picture
                ClickButton(dialog, "btnOK");
            }));
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1); // one question, none for the fitting choice
        QCOMPARE(modal.Boxes().constFirst().Caption, QStringLiteral("確認"));

        if (answer == QLatin1String("yes, cancel")) {
            QVERIFY(w->Loaded());
            QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{0, 0, 120, 160}));
            QCOMPARE(w->MaxFileSize(), 4000);
            QCOMPARE(w->DivideFileNames(), 0);
            QCOMPARE(w->StatusText(2), QStringLiteral("S"));
            QCOMPARE(w->StatusText(3), QStringLiteral("J-SH010準拠ファイル名"));
            // Going back and then cancelling must undo the first round too: neither the mode nor
            // the definition from it has reached the window or the file.
            QCOMPARE(ReadFileBytes(SettingsFile()), ini);
        } else if (yes) {
            // The mode chosen before the question is still in the dialog.
            QVERIFY(w->Loaded());
            QCOMPARE(w->windowTitle(), QStringLiteral("Zorvane - [narrow.jpg]"));
            QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{0, 0, 120, 160}));
            QCOMPARE(w->MaxFileSize(), 4000);
            QCOMPARE(w->DivideFileNames(), 1);
            QCOMPARE(w->StatusText(2), QStringLiteral("S"));
            QCOMPARE(w->StatusText(3), QStringLiteral("左上・右上・左下・右下の順で連番をつける"));
            QVERIFY(Part<TFileSaveAs>(*w, "actFileSave")->isEnabled());
            const QByteArray written = ReadFileBytes(SettingsFile());
            QVERIFY(written.contains("SelectedSize=S"));
            QVERIFY(written.contains("DivideFNames=1"));
        } else {
            // Empty state, whatever the new size: the four-way save too.
            VerifyEmptyState(*w);
            QCOMPARE(Frame(*w)->Width(), 240);
            QCOMPARE(Frame(*w)->Height(), 320);
            QCOMPARE(w->MaxFileSize(), 5783);
            QCOMPARE(w->DivideFileNames(), 1);
            QCOMPARE(w->StatusText(2), QStringLiteral("Q"));
            QCOMPARE(PanelSize(*w), QSize(200, 400)); // the view keeps its extent
            QVERIFY(PaintBox(*w)->Bitmap().isNull());
            QVERIFY(ReadFileBytes(SettingsFile()).contains("SelectedSize=Q"));
        }
    }

    // Confirming the definition already in force writes the file and leaves
    // the frame where the user put it.
    void settingsSameDefinitionKeepsFrame() {
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("same.jpg"), 480, 640);
        // The drag gives the frame a place other than the origin. A confirmation that set the
        // frame up afresh would move it to 0,0 and be noticed.
        Drag(*w, QPoint(100, 100), QPoint(150, 130));
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{50, 30, 290, 350}));
        // OK is pressed with nothing changed, so the dialog confirms what it showed when it
        // opened.
        modal.ExpectModal(Answer([&](QWidget* dialog) { ClickButton(dialog, "btnOK"); }));
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(modal.Boxes().isEmpty());
        QVERIFY(QFile::exists(SettingsFile()));
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{50, 30, 290, 350}));
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(50,30)-(289,349)"));
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
    }

    // Definitions of any size a settings file can hold: a frame larger than
    // its area ends flush with the area's right and bottom edges, keeping
    // its size, and a picture is checked against that size.
    void hugeDefinitions_data() {
        QTest::addColumn<QString>("how"); // "no", "yes" (then Cancel), "start-up"
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        const int max = std::numeric_limits<int>::max();
        for (const char* how : {"no", "yes", "start-up"}) {
            QTest::addRow("%s, widest", how) << QString::fromLatin1(how) << max << 100;
            QTest::addRow("%s, highest", how) << QString::fromLatin1(how) << 100 << max;
            QTest::addRow("%s, both", how) << QString::fromLatin1(how) << max << max;
            // 481 is one pixel more than the picture's 480, the smallest size that conflicts; the
            // others are at the top of what an int can hold.
            QTest::addRow("%s, one wider than the picture", how)
                << QString::fromLatin1(how) << 481 << 200;
        }
        QTest::newRow("no, just below the limit") << "no" << max - 1 << max - 2;
    }
    void hugeDefinitions() {
        QFETCH(QString, how);
        QFETCH(int, width);
        QFETCH(int, height);
        const bool startUp = how == QLatin1String("start-up");
        const QByteArray huge = QByteArray::number(width) + ',' + QByteArray::number(height);
        WriteSettings("[Setting]\r\nSelectedSize=" + QByteArray(startUp ? "Huge" : "Q") +
                      "\r\n[SizeList]\r\nQ=240,320,5783\r\nHuge=" + huge + ",5783\r\n");
        const QString path = PictureFile(QStringLiteral("huge.jpg"), 480, 640);
        auto w = MakeWindow();
        ModalHelper modal;
        const QString tooSmall = BoxText(QStringLiteral("画像のサイズが小さすぎます。\r%1 x %2 "
                                                        "ピクセル以上の画像を指定してください。")
                                             .arg(width)
                                             .arg(height));
        // Where the frame ends after its size changed at (left, top) in the
        // picture's area: moved back inside as far as it can go.
        const auto frameFlushAt = [&](qint64 left, qint64 top, qint64 right, qint64 bottom) {
            // The sums are done in 64 bits, as 200 + 2147483647 does not fit an int. With the
            // picture's right edge at 480 the frame is expected to start at 480 - 2147483647 =
            // -2147483167. For 481 it is 200 + 481 = 681, past 480, so the left edge becomes -1,
            // while a height of 200 fits at 300 and the top stays there.
            const auto flush = [](qint64 from, qint64 size, qint64 end) {
                return from + size > end ? end - size : from;
            };
            QCOMPARE(Frame(*w)->Width(), width);
            QCOMPARE(Frame(*w)->Height(), height);
            QCOMPARE(Frame(*w)->Left(), int(flush(left, width, right)));
            QCOMPARE(Frame(*w)->Top(), int(flush(top, height, bottom)));
        };
        if (startUp) {
            // The frame grew in the practically unbounded first area.
            frameFlushAt(0, 0, 1073741823, 1073741823);
            // A failed comparison inside the lambda leaves only the lambda. The test asks for it
            // here, so that it does not go on with a frame in the wrong place.
            if (QTest::currentTestFailed())
                return;
            Open(*w, modal, path, 1);
            QCOMPARE(modal.Pending(), 0);
            QCOMPARE(modal.Boxes().constLast().Text, tooSmall);
            VerifyEmptyState(*w);
        } else {
            Open(*w, modal, path);
            QVERIFY(w->Loaded());
            Drag(*w, QPoint(100, 100), QPoint(300, 400));
            // The drag of (200,300) moves the frame away from the origin. That makes the place
            // after the change of size depend on where it stood, which a frame at 0,0 would not
            // show as well.
            QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{200, 300, 440, 620}));
            modal.ExpectModal(Answer([&](QWidget* dialog) {
                ClickDefinition(dialog, 1);
                ClickButton(dialog, "btnOK");
            }));
            const bool yes = how == QLatin1String("yes");
            modal.ExpectBox(yes ? QStringLiteral("はい(&Y)") : QStringLiteral("いいえ(&N)"));
            if (yes)
                modal.ExpectModal(
                    Answer([&](QWidget* dialog) { ClickButton(dialog, "btnCancel"); }));
            Part<QAction>(*w, "actOptSettings")->trigger();
            QCOMPARE(modal.Pending(), 0);
            QCOMPARE(modal.Boxes().constLast().Caption, QStringLiteral("確認"));
            if (yes) {
                QVERIFY(w->Loaded());
                // Yes and then Cancel leave the frame as it was, to the pixel. Had the huge size
                // been tried on the frame and taken back, the shift to the edge would show here.
                QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{200, 300, 440, 620}));
                QCOMPARE(w->StatusText(2), QStringLiteral("Q"));
                return;
            }
            VerifyEmptyState(*w);
            QCOMPARE(w->StatusText(2), QStringLiteral("Huge"));
            frameFlushAt(200, 300, 480, 640);
            if (QTest::currentTestFailed())
                return;
            // The picture is now too small for the frame.
            Open(*w, modal, path, 1);
            QCOMPARE(modal.Pending(), 0);
            QCOMPARE(modal.Boxes().constLast().Text, tooSmall);
            VerifyEmptyState(*w);
        }
        // Back to a sane definition: the next picture takes the frame inside.
        modal.ExpectModal(Answer([&](QWidget* dialog) {
            ClickDefinition(dialog, 0);
            ClickButton(dialog, "btnOK");
        }));
        // Both ways into this step end with an empty window, so the change back to 240 x 320 is
        // applied without a question.
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(Frame(*w)->Width(), 240);
        QCOMPARE(Frame(*w)->Height(), 320);
        Open(*w, modal, path);
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(w->Loaded());
        const TRect frame = Frame(*w)->GetBoundsRect();
        // The frame must lie inside the picture with its normal size again. Its exact place is
        // left open, as it depends on how far outside the huge definition had pushed it.
        QVERIFY2(frame.Left >= 0 && frame.Top >= 0 && frame.Right <= 480 && frame.Bottom <= 640,
                 qPrintable(w->StatusText(1)));
        QCOMPARE(frame.Width(), 240);
        QCOMPARE(frame.Height(), 320);
    }

    void settingsUnwritable() {
        // A settings path below a plain file can never be created.
        const QString blocker = Path(QStringLiteral("blocker"));
        WriteFile(blocker, "x");
        const QString ini = blocker + QStringLiteral("/zorvane.ini");
        // The path has to be set before the window is made, since the window reads its settings at
        // start. Nothing can be read from there, so it starts with the built-in definition of 240
        // x 320.
        TFSettings::SetDefaultSettingsPathOverride(ini);
        ModalHelper modal;
        auto w = OpenedWindow(modal, QStringLiteral("u.jpg"), 480, 640);
        modal.ExpectModal(Answer([&](QWidget* dialog) {
            ClickDefinition(dialog, 2);
            ClickButton(dialog, "btnOK");
        }));
        // The error box comes after OK in the settings dialog, so its answer is planned second.
        modal.ExpectBox(QStringLiteral("OK"));
        Part<QAction>(*w, "actOptSettings")->trigger();
        QCOMPARE(modal.Pending(), 0);
        QCOMPARE(modal.Boxes().size(), 1);
        const SeenBox box = modal.Boxes().constFirst();
        QCOMPARE(box.Caption, QStringLiteral("Zorvane"));
        QCOMPARE(box.Icon, int(QMessageBox::Critical));
        QCOMPARE(box.Text, QStringLiteral("%1 に書き込めません.").arg(ini));
        // Nothing of the choice applied.
        QVERIFY(w->Loaded());
        QCOMPARE(Frame(*w)->GetBoundsRect(), (TRect{0, 0, 240, 320}));
        QCOMPARE(w->MaxFileSize(), 5783);
        QCOMPARE(w->StatusText(2), QStringLiteral("J-0xシリーズ用QVGA"));
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(0,0)-(239,319)"));
        QVERIFY(Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
    }

    // A larger definition applied with no picture shifts nothing visible, and
    // the next picture loads against the new frame.
    void settingsThenOpenUsesNewFrame() {
        // 200 x 200 is too small for the frame of 240 x 320 set at start but fits 120 x 160. That
        // the picture loads at all proves that the new size is in force.
        const QString path = PictureFile(QStringLiteral("n.jpg"), 200, 200);
        auto w = MakeWindow();
        ModalHelper modal;
        modal.ExpectModal(Answer([&](QWidget* dialog) {
            ClickDefinition(dialog, 2); // 120 x 160
            ClickButton(dialog, "btnOK");
        }));
        Part<QAction>(*w, "actOptSettings")->trigger();
        // Without a picture there is no selection to show, so the label stays bare although the
        // frame has changed.
        QCOMPARE(w->StatusText(1), kSelection);
        Open(*w, modal, path);
        QCOMPARE(modal.Pending(), 0);
        QVERIFY(w->Loaded());
        QCOMPARE(w->StatusText(1), QStringLiteral("選択:(0,0)-(119,159)"));
        // The four-way save is off because the frame is 120 x 160. The picture is loaded, so this
        // cannot come from an empty window.
        QVERIFY(!Part<TFileSaveAs>(*w, "actFileSaveAsDivide")->isEnabled());
    }
};

// The macro supplies main() with an application object and runs the slots of the class. The class
// is declared in a source file and not in a header, so the output of moc has to be included at the
// end, after the full declaration.
QTEST_MAIN(tst_uMain)
#include "tst_uMain.moc"

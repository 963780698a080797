/*
 * Drives the settings dialog with simulated keys and mouse clicks, then compares the grid, the
 * four edit boxes, the public fields and the bytes of the settings file with expected values. A
 * typical test writes an ini text into the temporary folder, loads a new dialog from it, shows it,
 * types and clicks, and reads the result back through GridRows, Boxes, Fields or ReadFileBytes.
 * The dialog and the file path are shared state of the fixture, and cleanup destroys the dialog
 * after a test so that the next one starts from a load of its own. Where a message box is
 * expected, the helper that answers it and the observer that notes the dialog's focus and page
 * must exist before the click, because the box opens and closes inside that click.
 */
#include "ModalHelper.h"
#include "SettingsFile.h"
#include "SettingsTestUtil.h"
#include "UiFont.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sys/stat.h>

namespace {

// The starting point of most expectations here. SelectedSize=B makes row 2 current after a load,
// and DivideFNames=1 selects the second radio button. With the heading as row 0 the four
// definitions give a RowCount of 5, so a definition added here lands in row 5. Changing a value or
// the order breaks the rows and numbers written out in the tests below.
const QString kFourDefinitions = QStringLiteral("[Setting]\r\n"
                                                "DivideFNames=1\r\n"
                                                "SelectedSize=B\r\n"
                                                "[SizeList]\r\n"
                                                "A=240,320,5783\r\n"
                                                "B=120,160,5783\r\n"
                                                "C=100,100,1000\r\n"
                                                "D=200,200,2000\r\n");

// The tests compare these texts in full with what the message box showed, so a change of wording
// in the dialog has to be made here as well. The limits are part of the texts: 10 to 640 for
// pixels and 10 to 1048576 for the file size.
const QString kTooLong = QStringLiteral("定義名が長すぎます。");
const QString kEmpty = QStringLiteral("定義名を入力してください。");
const QString kDuplicate = QStringLiteral("定義名が重複しています。変更してください。");
const QString kPixels = QStringLiteral("ピクセル数は10～640までで指定してください。");
const QString kSize = QStringLiteral("最大ファイルサイズは10～1048576までで指定してください。");
const QString kEquals = QStringLiteral("定義名に「=」は使用できません。");
const QString kLeading = QStringLiteral("定義名の先頭に「;」「#」「[」は使用できません。");
const QString kBlanks = QStringLiteral("定義名の前後に空白は使用できません。");
const QString kUnusable = QStringLiteral("定義名に使用できない文字が含まれています。");
const QString kPendingQuestion =
    QStringLiteral("変更した定義は反映されていませんがよろしいですか？\n"
                   "（このまま［OK］をクリックすると、変更は無視されます）");

// Where the dialog's keyboard focus was and which page it showed when a
// message box appeared, noted as the box is shown. What the box itself
// showed is ModalHelper's record.
class TDialogAtBox : public QObject {
public:
    // The filter goes on the application object because the dialog creates the message box itself,
    // so a test has no pointer on which to install one beforehand. Qt drops the filter when this
    // object is destroyed. Construct it before the click that raises the box, or the show event is
    // missed.
    explicit TDialogAtBox(const TFSettings& dialog) : FDialog(dialog) {
        QCoreApplication::instance()->installEventFilter(this);
    }

    [[nodiscard]] QString Focus() const { return FFocus; }
    [[nodiscard]] int Page() const { return FPage; }

protected:
    // Notes the state and passes the event on, so the box appears as usual. The dialog's
    // focusWidget() is its own focus child, which is remembered even while the message box is the
    // active window; QApplication::focusWidget() would not tell that. If several boxes appear, the
    // last one overwrites the notes of those before.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched) != nullptr) {
            const QWidget* focus = FDialog.focusWidget();
            FFocus = focus != nullptr ? focus->objectName() : QString();
            FPage = FDialog.findChild<QTabWidget*>(QStringLiteral("pagPage"))->currentIndex();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Held by reference, so the dialog must live as long as the observer. Both are used inside one
    // test, and the fixture's dialog is destroyed only in cleanup, after the test's locals are
    // gone.
    const TFSettings& FDialog;
    QString FFocus;
    // Stays at -1 until a box has been shown. The dialog's pages count from 0, so a test that
    // expects page 0 also fails when no box appeared.
    int FPage = -1;
};

} // namespace

// QObject has to come first in the base list because moc requires it. QtTest runs the private
// slots as tests and calls a slot ending in _data first to fill the rows for the test of the same
// name; the body then runs once per row, with cleanup after each run. The helpers above the slots
// are plain private methods, so QtTest does not run them.
class tst_SettingsDialog : public QObject, private SettingsFixture {
    Q_OBJECT

private:
    // A shown dialog loaded from `ini` (no file when empty).
    TFSettings* Open(const QString& ini = kFourDefinitions) {
        // An empty text means that no file exists, which makes the dialog fall back on its
        // built-in definitions. Otherwise the text is stored as CP932, so tests that need a
        // Unicode file or undecodable bytes call LoadBytes directly. A null result means that the
        // file could not be written or the window did not become active, and callers check it with
        // QVERIFY.
        if (!(ini.isEmpty() ? LoadWithoutFile() : LoadBytes(Cp932(ini))))
            return nullptr;
        return Show() ? FDlg.get() : nullptr;
    }

    // The order is that of the grid columns, so the four texts joined with "|" have the form of
    // one GridRows entry. The checks test builds its expected row that way.
    QStringList Boxes() const {
        return {Edit("edtTeigiName")->text(), Edit("edtWidth")->text(), Edit("edtHeight")->text(),
                Edit("edtMaxFileSize")->text()};
    }
    // Add and Replace enabled and the alert shown always change together.
    bool Pending() const {
        // The label is tested with isHidden() because that reports only an explicit hide.
        // isVisible() would also be false while another tab is in front or after the dialog has
        // closed, and cancelReloads asks for the state when the dialog is already closed.
        const bool add = Button("btnAddTeigi")->isEnabled();
        const bool replace = Button("btnReplaceTeigi")->isEnabled();
        const bool alert = !Child<QLabel>("lblTeigiAlert")->isHidden();
        // A mixed state only warns and then counts as not pending. With Add enabled and Replace
        // disabled, for example, !Pending() holds, so tests that expect the idle state add
        // PendingConsistent() to rule out such a mix.
        if (add != replace || add != alert)
            qWarning("pending indicators disagree: add %d replace %d alert %d", add, replace,
                     alert);
        return add && replace && alert;
    }
    // True when all three indicators agree, whichever way they point. Together with !Pending() it
    // proves that both buttons are disabled and the alert is hidden.
    bool PendingConsistent() const {
        const bool add = Button("btnAddTeigi")->isEnabled();
        return add == Button("btnReplaceTeigi")->isEnabled() &&
               add == !Child<QLabel>("lblTeigiAlert")->isHidden();
    }

private slots:
    // The settings files of the tests live in this folder. When initTestCase fails, QtTest runs
    // none of the test functions, so a missing folder gives one clear failure instead of many
    // misleading ones.
    void initTestCase() { QVERIFY(FDir.isValid()); }

    // Runs after every test function and data row. The dialog must go first, since it is a
    // top-level widget itself; what is left then is a window that the test leaked, such as a
    // message box that nobody closed, and the failure is reported against the test that caused it.
    void cleanup() {
        FDlg.reset();
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // One row per widget. The geometry is relative to the parent named in the second column, so
    // the two belong together: moving a control into another container changes its numbers even if
    // it stays at the same place on the screen.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");

        // The object name doubles as the row's tag, so a failure names the widget. A row without a
        // hint is still a check, because the test then expects an empty tooltip.
        const auto row = [](const char* name, const char* parent, QRect geometry,
                            const QString& text, const QString& hint = {}) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent)
                                << geometry << text << hint;
        };
        row("pagPage", "FSettings", {8, 8, 401, 321}, {});
        row("lblMisc1", "tabSize", {16, 8, 329, 33},
            QStringLiteral("切り出しサイズを指定してください。（240x320ピクセル以外では４分割保存が"
                           "できません）"));
        row("grdTeigi", "tabSize", {16, 40, 361, 109}, {});
        row("grpGroup", "tabSize", {16, 152, 361, 137}, {});
        row("lblMisc3", "grpGroup", {8, 16, 73, 17}, QStringLiteral("定義名"));
        row("lblMisc4", "grpGroup", {8, 40, 73, 17}, QStringLiteral("ピクセル"));
        row("lblMisc7", "grpGroup", {8, 64, 113, 17}, QStringLiteral("最大ファイルサイズ"));
        row("lblMisc5", "grpGroup", {112, 40, 17, 17}, QStringLiteral("横"));
        row("lblMisc6", "grpGroup", {176, 40, 17, 17}, QStringLiteral("縦"));
        row("lblMisc8", "grpGroup", {168, 64, 169, 17},
            QStringLiteral("（単位：バイト 1KB=1024バイト）"));
        row("edtTeigiName", "grpGroup", {112, 16, 225, 20}, {},
            QStringLiteral("定義名です。判りやすい名前をつけてください。（重複不可）"));
        row("edtWidth", "grpGroup", {128, 40, 33, 20}, {},
            QStringLiteral("横方向のピクセル数です。"));
        row("edtHeight", "grpGroup", {192, 40, 33, 20}, {},
            QStringLiteral("縦方向のピクセル数です。"));
        row("edtMaxFileSize", "grpGroup", {112, 64, 49, 20}, {},
            QStringLiteral("携帯電話に転送できる画像の最大ファイルサイズです。"));
        row("btnReplaceTeigi", "grpGroup", {96, 88, 75, 25}, QStringLiteral("置換(&R)"),
            QStringLiteral("一覧で選択中の定義をこの定義で置き換えます。"));
        row("btnAddTeigi", "grpGroup", {184, 88, 75, 25}, QStringLiteral("追加(&A)"),
            QStringLiteral("この定義を新しく追加します。"));
        row("btnDeleteTeigi", "grpGroup", {272, 88, 75, 25}, QStringLiteral("削除(&D)"),
            QStringLiteral("選択中の定義を削除します。"));
        // One pixel taller than the original 12: the fallback font's line is
        // 13 pixels high and would lose its descenders.
        row("lblTeigiAlert", "grpGroup", {96, 120, 240, 13},
            QStringLiteral("[置換]または[追加]しないと反映されません"));
        row("rgpDivideFNames", "tabDivideFNames", {16, 16, 329, 105}, {});
        row("btnOK", "FSettings", {256, 336, 75, 25}, QStringLiteral("OK"));
        row("btnCancel", "FSettings", {336, 336, 75, 25}, QStringLiteral("キャンセル"));
    }

    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        QVERIFY(Open());
        auto* w = FDlg->findChild<QWidget*>(name);
        QVERIFY(w != nullptr);
        QVERIFY(w->parentWidget() != nullptr);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        // Only labels and buttons have their text compared. For the tab widget, the grid, the
        // group boxes and the edit boxes the text column is left empty and plays no part in the
        // result.
        if (auto* label = qobject_cast<QLabel*>(w))
            QCOMPARE(label->text(), text);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            QCOMPARE(button->text(), text);
        QCOMPARE(w->toolTip(), hint);
    }

    void form() {
        QVERIFY(Open());
        QCOMPARE(FDlg->windowTitle(), QStringLiteral("設定"));
        QCOMPARE(FDlg->size(), QSize(417, 371));
        // Equal minimum and maximum sizes are what keeps the window from being resized, so this
        // line tests the fixed size and the one before it tests which size that is.
        QCOMPARE(FDlg->minimumSize(), FDlg->maximumSize());
        const Qt::WindowFlags flags = FDlg->windowFlags();
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & Qt::WindowSystemMenuHint));
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(FDlg->font().pixelSize(), 12);
        QCOMPARE(FDlg->font().families(), JapaneseUiFont(12).families());

        auto* tabs = Child<QTabWidget>("pagPage");
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("tabSize"));
        QCOMPARE(tabs->tabText(0), QStringLiteral("切り出しサイズ"));
        QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("tabDivideFNames"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("分割保存ファイル名"));
        QCOMPARE(tabs->widget(2)->objectName(), QStringLiteral("tabEncoding"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("圧縮"));
        auto* optimize = Child<QCheckBox>("chkOptimizeCoding");
        QCOMPARE(optimize->parentWidget(), tabs->widget(2));
        QCOMPARE(optimize->text(), QStringLiteral("ハフマンテーブルを最適化する(&H)"));
        QVERIFY(!optimize->isChecked());
        // The explanation is compared only by its opening words, so the rest of the sentence can
        // be reworded without touching this test. The label still has to wrap, and captionsFit
        // checks that the whole text has room.
        QVERIFY(Child<QLabel>("lblOptimizeCoding")->wordWrap());
        QVERIFY(
            Child<QLabel>("lblOptimizeCoding")->text().startsWith(QStringLiteral("画像ごとに")));
        QCOMPARE(tabs->currentIndex(), 0);

        QVERIFY(Button("btnOK")->isDefault());
        QVERIFY(!Button("btnCancel")->isDefault());
        QVERIFY(Child<QLabel>("lblMisc1")->wordWrap());
        // The caption labels are 17 pixels high while the boxes beside them are 20, so the text is
        // centred vertically to line up with the content of the box.
        for (const char* name :
             {"lblMisc3", "lblMisc4", "lblMisc5", "lblMisc6", "lblMisc7", "lblMisc8"})
            QVERIFY(Child<QLabel>(name)->alignment() & Qt::AlignVCenter);

        auto* alert = Child<QLabel>("lblTeigiAlert");
        QVERIFY(alert->font().bold());
        QCOMPARE(alert->font().pixelSize(), 12);
        QCOMPARE(alert->font().families(), JapaneseUiFont(12, true).families());
        QCOMPARE(alert->palette().color(QPalette::WindowText), QColor(Qt::red));

        auto* group = Child<QGroupBox>("grpGroup");
        QVERIFY(group->title().isEmpty());
        auto* radios = Child<QGroupBox>("rgpDivideFNames");
        QVERIFY(radios->title().isEmpty());
        auto* buttons = radios->findChild<QButtonGroup*>();
        QVERIFY(buttons != nullptr);
        QVERIFY(buttons->exclusive());
        // The index in this list is the button's id in the group and also the value stored as
        // DivideFNames: the file's 1 gives checkedId() 1, the second entry. Without the mnemonic
        // in brackets these captions are the texts that the dialog reports as DivideFNamesLabel,
        // so the expected field strings in other tests depend on them too.
        const QStringList items = {QStringLiteral("J-SH010準拠ファイル名(&1)"),
                                   QStringLiteral("左上・右上・左下・右下の順で連番をつける(&2)"),
                                   QStringLiteral("左上・左下・右上・右下の順で連番をつける(&3)")};
        QCOMPARE(buttons->buttons().size(), 3);
        for (int i = 0; i < 3; ++i) {
            QAbstractButton* item = buttons->button(i);
            QVERIFY(qobject_cast<QRadioButton*>(item) != nullptr);
            QCOMPARE(item->text(), items[i]);
            QCOMPARE(item->parentWidget(), radios);
        }
    }

    void freshDialogState() {
        // Before the first load the edit area is flagged as unapplied.
        TFSettings dlg(nullptr);
        // This dialog is a local object that was neither loaded nor shown, so the checks see what
        // the constructor alone sets up. LoadSettei later clears the pending state, as
        // pendingState shows right after opening.
        QVERIFY(dlg.findChild<QPushButton*>(QStringLiteral("btnAddTeigi"))->isEnabled());
        QVERIFY(dlg.findChild<QPushButton*>(QStringLiteral("btnReplaceTeigi"))->isEnabled());
        // A widget in a window that was not shown is never isVisible(). isVisibleTo(&dlg) asks
        // instead whether the label would appear if the dialog were shown.
        QVERIFY(dlg.findChild<QLabel*>(QStringLiteral("lblTeigiAlert"))->isVisibleTo(&dlg));
        auto* buttons = dlg.findChild<QButtonGroup*>();
        QCOMPARE(buttons->checkedId(), 0);
        // Row 0 of the dialog's numbering is the heading, so a count of 1 means that there are no
        // definitions yet.
        QCOMPARE(dlg.RowCount(), 1);
        QCOMPARE(dlg.Cell(0, 0), QStringLiteral("定義名"));
        QCOMPARE(dlg.Cell(1, 0), QStringLiteral("横"));
        QCOMPARE(dlg.Cell(2, 0), QStringLiteral("縦"));
        QCOMPARE(dlg.Cell(3, 0), QStringLiteral("最大ﾌｧｲﾙｻｲｽﾞ"));
    }

    void grid() {
        QVERIFY(Open());
        QTableWidget* grid = Grid();
        QCOMPARE(grid->columnCount(), 4);
        const int widths[] = {171, 42, 38, 86};
        // The four widths add up to 337 pixels in a grid that is 361 wide. The free strip this
        // leaves to the right of the last column is what oneRowAlwaysSelected clicks on.
        for (int col = 0; col < 4; ++col)
            QCOMPARE(grid->columnWidth(col), widths[col]);
        QStringList header;
        for (int col = 0; col < 4; ++col)
            header << grid->horizontalHeaderItem(col)->text();
        QCOMPARE(header, (QStringList{QStringLiteral("定義名"), QStringLiteral("横"),
                                      QStringLiteral("縦"), QStringLiteral("最大ﾌｧｲﾙｻｲｽﾞ")}));
        QCOMPARE(grid->horizontalHeader()->height(), 18);
        for (int row = 0; row < grid->rowCount(); ++row)
            QCOMPARE(grid->rowHeight(row), 18);
        QVERIFY(grid->verticalHeader()->isHidden());
        QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(grid->showGrid());

        // A click selects the whole row and opens no editor.
        ClickRow(3);
        // The table widget counts its rows from 0 without the heading, while the dialog counts
        // from 1, so item(2, 0) lies in the row that ClickRow(3) selected. The double click would
        // open an editor if the edit triggers allowed one.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                           grid->visualItemRect(grid->item(2, 0)).center());
        QVERIFY(grid->findChild<QLineEdit*>() == nullptr ||
                !grid->findChild<QLineEdit*>()->isVisible());
        // selectedItems() lists cells, not rows. One selected row therefore gives four items, and
        // all of them must report table row 2, which is the dialog's row 3.
        const QList<QTableWidgetItem*> selected = grid->selectedItems();
        QCOMPARE(selected.size(), 4);
        for (QTableWidgetItem* item : selected)
            QCOMPARE(item->row(), 2);
        QCOMPARE(FDlg->CurrentRow(), 3);
        QCOMPARE(Boxes(), (QStringList{"C", "100", "100", "1000"}));
    }

    void tabOrder() {
        QVERIFY(Open());
        const QStringList expected = {"pagPage",           "edtTeigiName",
                                      "edtWidth",          "edtHeight",
                                      "edtMaxFileSize",    "btnReplaceTeigi",
                                      "btnAddTeigi",       "btnDeleteTeigi",
                                      "grdTeigi",          "rgpDivideFNames0",
                                      "rgpDivideFNames1",  "rgpDivideFNames2",
                                      "chkOptimizeCoding", "btnOK",
                                      "btnCancel"};
        // The focus chain also runs through widgets that are not listed, such as labels and inner
        // parts of the grid, so only expected names are collected, each at its first visit. The
        // chain is circular. The guard of 200 steps ends the walk when a name is missing, and the
        // comparison then fails on the shorter list instead of looping for ever.
        QStringList chain;
        QWidget* w = Child<QWidget>("pagPage");
        for (int guard = 0; guard < 200 && chain.size() < expected.size(); ++guard) {
            if (expected.contains(w->objectName()) && !chain.contains(w->objectName()))
                chain << w->objectName();
            w = w->nextInFocusChain();
        }
        QCOMPARE(chain, expected);
    }

    void captionsFit() {
        // No caption may be cut with the fonts installed here.
        QVERIFY(Open());
        // Lets events that are still queued after showing be handled, so that the sizes measured
        // below are the final ones.
        QTest::qWait(10);
        for (QLabel* label : FDlg->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;
            const QFontMetrics fm(label->font());
            const QRect room = label->contentsRect();
            // A wrapped label is laid out in the width it has, so its text can only overflow
            // downwards and the height needed is what counts. A label without wrapping stays on
            // one line and can be cut in both directions, so both its width and its height are
            // checked.
            if (label->wordWrap()) {
                const QRect need =
                    fm.boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft, label->text());
                QVERIFY2(need.height() <= room.height(), qPrintable(label->objectName()));
            } else {
                QVERIFY2(fm.horizontalAdvance(label->text()) <= room.width(),
                         qPrintable(label->objectName()));
                QVERIFY2(fm.height() <= room.height(), qPrintable(label->objectName()));
            }
        }
        for (QAbstractButton* button : FDlg->findChildren<QAbstractButton*>()) {
            if (button->text().isEmpty())
                continue;
            const QFontMetrics fm(button->font());
            // The ampersand only marks the shortcut letter and is not drawn, so counting it would
            // make the caption seem wider than it is.
            QString shown = button->text();
            shown.remove(u'&');
            // Room for the indicator of a radio button.
            const int reserve = qobject_cast<QRadioButton*>(button) != nullptr ? 24 : 8;
            // The reserve is subtracted from the room in effect: OK is 75 pixels wide and keeps 8
            // back, so its caption may take up to 67. A wider fallback font fails here with the
            // name of the button.
            QVERIFY2(fm.horizontalAdvance(shown) + reserve <= button->width(),
                     qPrintable(button->objectName()));
        }
    }

    // Opens without a file, since the texts to measure are the built-in definitions and not those
    // of the test file.
    void gridTextsFit() {
        // Header texts and the built-in names fit their columns.
        QVERIFY(Open(QString()));
        QTableWidget* grid = Grid();
        const QFontMetrics header(grid->horizontalHeader()->font());
        const QFontMetrics cells(grid->font());
        for (int col = 0; col < grid->columnCount(); ++col) {
            // Four pixels are held back from the column, so the one that is 42 wide leaves 38 for
            // text. Heading and cells are measured with their own fonts, and for that reason the
            // inner loop starts at row 1 and leaves the heading to the check above it.
            const int room = grid->columnWidth(col) - 4;
            QVERIFY2(header.horizontalAdvance(FDlg->Cell(col, 0)) <= room,
                     qPrintable(FDlg->Cell(col, 0)));
            for (int row = 1; row < FDlg->RowCount(); ++row)
                QVERIFY2(cells.horizontalAdvance(FDlg->Cell(col, row)) <= room,
                         qPrintable(FDlg->Cell(col, row)));
        }
    }

    void centred() {
        QVERIFY(Open());
        const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint centre = FDlg->frameGeometry().center();
        // A centre in whole pixels can be off by one, depending on whether the sizes are odd or
        // even, so one pixel of difference is accepted. The frame is included in the dialog's
        // position, and the available area of the screen leaves out panels and taskbars.
        QVERIFY(qAbs(centre.x() - desktop.center().x()) <= 1);
        QVERIFY(qAbs(centre.y() - desktop.center().y()) <= 1);
    }

    void checks_data() {
        QTest::addColumn<bool>("add");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");

        // One case: Add or Replace, the four box texts, the expected error
        // (none when empty) and the box that then has the focus.
        const auto rowsFor = [](bool add) {
            // The inner lambda copies the flag because it is called after rowsFor has returned.
            // Calling rowsFor twice gives two row builders that differ only in the button the test
            // will press.
            return
                [add](const char* tag, const QString& name, const QString& w, const QString& h,
                      const QString& size, const QString& message = {}, const QString& focus = {}) {
                    QTest::newRow(tag) << add << name << w << h << size << message << focus;
                };
        };
        const auto add = rowsFor(true);
        const auto replace = rowsFor(false);
        const QString name = QStringLiteral("edtTeigiName");
        const QString width = QStringLiteral("edtWidth");
        const QString height = QStringLiteral("edtHeight");
        const QString size = QStringLiteral("edtMaxFileSize");

        // The current row is B (row 2).
        add("add new", "N", "10", "640", "1048576");
        add("add low bounds", "N", "10", "10", "10");
        add("add high bounds", "N", "640", "640", "1048576");
        // The limits are inclusive. 10 and 640 pass in the rows above, while 9, 641 and an empty
        // box are refused, and the focus column names the box at fault, so width and height can be
        // told apart although they share one message.
        add("width 9", "N", "9", "100", "100", kPixels, width);
        add("width 641", "N", "641", "100", "100", kPixels, width);
        add("width empty", "N", "", "100", "100", kPixels, width);
        add("height 9", "N", "100", "9", "100", kPixels, height);
        add("height 641", "N", "100", "641", "100", kPixels, height);
        add("height empty", "N", "100", "", "100", kPixels, height);
        add("size 9", "N", "100", "100", "9", kSize, size);
        add("size 1048577", "N", "100", "100", "1048577", kSize, size);
        add("size empty", "N", "100", "100", "", kSize, size);
        // 4294967306 is 2 to the power of 32 plus 10. A conversion that kept only the low 32 bits
        // would see 10, the smallest valid size, and accept it.
        add("size beyond 32 bits", "N", "100", "100", "4294967306", kSize, size);
        // The numbers are checked as values but stored as typed, so the grid shows 0240 and not
        // 240.
        add("leading zeros kept", "N", "0240", "0320", "05783");
        add("empty name", "", "100", "100", "100", kEmpty, name);
        // Add creates another row, so even the current row's own name is a duplicate. Replace
        // overwrites that row, so keeping B is allowed there, while A belongs to a different row
        // and is refused.
        add("add with current name", "B", "100", "100", "100", kDuplicate, name);
        add("add with other name", "D", "100", "100", "100", kDuplicate, name);
        replace("replace keeping name", "B", "100", "100", "100");
        replace("replace with other name", "A", "100", "100", "100", kDuplicate, name);
        add("case differs", "b", "100", "100", "100");
        // From here several inputs are wrong at once, which fixes the order of the checks: empty
        // name, length and duplicate come first, then the numbers, and the forbidden characters
        // last. "a=b" with width 1 is therefore reported as a pixel error, and only with valid
        // numbers as an equals sign.
        add("width before height", "N", "5", "5", "5", kPixels, width);
        add("name before numbers", "", "", "", "", kEmpty, name);
        add("length before duplicate", QString(128, u'B'), "1", "1", "1", kTooLong, name);
        add("duplicate before width", "A", "1", "1", "1", kDuplicate, name);
        add("equals sign", "a=b", "100", "100", "100", kEquals, name);
        add("numbers before equals", "a=b", "1", "100", "100", kPixels, width);
        add("semicolon first", ";a", "100", "100", "100", kLeading, name);
        add("hash first", "#a", "100", "100", "100", kLeading, name);
        add("bracket first", "[a", "100", "100", "100", kLeading, name);
        // A semicolon, hash or opening bracket is refused only as the first character, where a
        // line of the settings file could be taken for a comment or a section. Inside a name they
        // are accepted.
        add("semicolon inside", "a;b#c[d]", "100", "100", "100");
        add("blank first", " a", "100", "100", "100", kBlanks, name);
        add("blank last", "a ", "100", "100", "100", kBlanks, name);
        add("blank inside", "a b", "100", "100", "100");
        // The blank rule covers the ASCII space at the ends of a name. The ideographic space
        // U+3000 is accepted there.
        add("full-width blank last", QStringLiteral("a　"), "100", "100", "100");
        add("not in CP932", QStringLiteral("a😀"), "100", "100", "100",
            QStringLiteral("定義名に「😀」は使用できません。"), name);
        // The message names the first character that cannot be stored, not the first one of the
        // name: the omega exists in CP932, so the euro sign is reported.
        add("not in CP932 2", QStringLiteral("Ω€"), "100", "100", "100",
            QStringLiteral("定義名に「€」は使用できません。"), name);
        // CP932 decodes the code for this shape to U+FF5E, not to the wave dash U+301C. A stored
        // name would come back as a different one after the next load, so it is refused although
        // it looks encodable.
        add("reads back as another", QStringLiteral("a〜b"), "100", "100", "100",
            QStringLiteral("定義名に「〜」は使用できません。"), name);
        // The second byte of these characters in CP932 is 0x5C, the code of the backslash. Code
        // that works on single bytes and gives the backslash a meaning would damage such a name.
        add("Shift-JIS name", QStringLiteral("表示ソ能"), "100", "100", "100");
        // The length is counted in CP932 bytes; the numbers are B's own.
        add("127 ascii", QString(127, u'a'), "120", "160", "5783");
        add("128 ascii", QString(128, u'a'), "120", "160", "5783", kTooLong, name);
        // A full-width character takes two bytes: 63 of them plus one letter make 127 and pass,
        // while 64 make 128 and are refused. Half-width kana take one byte, so 127 of them still
        // fit.
        add("63 full + 1 = 127", QString(63, u'あ') + u'a', "120", "160", "5783");
        add("64 full = 128", QString(64, u'漢'), "120", "160", "5783", kTooLong, name);
        add("127 half-width kana", QString(127, u'ｱ'), "120", "160", "5783");
        add("128 half-width kana", QString(128, u'ｱ'), "120", "160", "5783", kTooLong, name);
    }

    void checks() {
        QFETCH(bool, add);
        QFETCH(QString, name);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, size);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        QVERIFY(Open());
        QCOMPARE(FDlg->CurrentRow(), 2);
        // The grid before the click serves both outcomes: after a refusal it must be unchanged,
        // and after a success the expected grid is built from it by adding or replacing one entry.
        const QStringList before = GridRows(*FDlg);
        Retype(Edit("edtTeigiName"), name);
        Retype(Edit("edtWidth"), width);
        Retype(Edit("edtHeight"), height);
        Retype(Edit("edtMaxFileSize"), size);
        const QStringList typed = {name, width, height, size};
        // Proves that the boxes hold what the row describes before anything is pressed. If a key
        // was swallowed on the way, the test stops here rather than blaming the validation.
        QCOMPARE(Boxes(), typed);
        const bool pending = Pending();

        // The expected answer and the observer are set up before the click because the error box
        // is opened and answered while the click is being processed. By the time mouseClick
        // returns, the box is gone and only the records remain.
        ModalHelper helper;
        const TDialogAtBox atBox(*FDlg);
        if (!message.isEmpty())
            helper.ExpectBox(QStringLiteral("OK"));
        QTest::mouseClick(Button(add ? "btnAddTeigi" : "btnReplaceTeigi"), Qt::LeftButton);
        QCOMPARE(helper.Pending(), 0);

        if (!message.isEmpty()) {
            // value(0) yields an empty record when no box was seen, so the comparisons below fail
            // in the normal way instead of reading past the end of the list.
            const SeenBox seen = helper.Boxes().value(0);
            QCOMPARE(seen.Caption, QStringLiteral("エラー"));
            QCOMPARE(seen.Icon, int(QMessageBox::Critical));
            QCOMPARE(seen.Buttons, QStringList{QStringLiteral("OK")});
            QCOMPARE(seen.Text, message);
            // The focus is checked twice. The observer shows that the dialog had already moved it
            // to the faulty box when the message appeared, and the next line shows that it is
            // still there after the message has closed.
            QCOMPARE(atBox.Focus(), focus);
            QCOMPARE(FDlg->focusWidget()->objectName(), focus);
            // Nothing changed.
            QCOMPARE(GridRows(*FDlg), before);
            QCOMPARE(Boxes(), typed);
            QCOMPARE(Pending(), pending);
            QCOMPARE(FDlg->CurrentRow(), 2);
            // The refused text is selected, so the next key replaces it
            // instead of adding to it.
            // The window system hands the activation back once the box has
            // closed; the offscreen platform leaves that to the test.
            QLineEdit* refused = Edit(qPrintable(focus));
            FDlg->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(FDlg.get()));
            QCOMPARE(QApplication::focusWidget(), refused);
            // With "641" refused, for example, the box must read "7" after this key. If the text
            // were not selected, it would read "6417".
            TypeText(refused, QStringLiteral("7"));
            QCOMPARE(refused->text(), QStringLiteral("7"));
            return;
        }
        QStringList after = before;
        // This has the same form as a GridRows entry, so the stored row must match the typed texts
        // character by character.
        const QString stored = typed.join(u'|');
        if (add) {
            // A new definition goes to the end and becomes the current row: four rows before, so
            // row 5 now. After Replace the current row stays 2, which is index 1 in the list.
            after << stored;
            QCOMPARE(FDlg->CurrentRow(), 5);
        } else {
            after[1] = stored;
            QCOMPARE(FDlg->CurrentRow(), 2);
        }
        QCOMPARE(GridRows(*FDlg), after);
        QCOMPARE(Boxes(), typed);
        QVERIFY(!Pending());
        QVERIFY(PendingConsistent());
    }

    void pastedControlCharacter() {
        // Only a paste can bring a tab into the name box.
        QVERIFY(Open());
        QGuiApplication::clipboard()->setText(QStringLiteral("a\tb"));
        QLineEdit* name = Edit("edtTeigiName");
        name->setFocus();
        // Selects the old name first, so that the paste replaces it and the box holds nothing but
        // the pasted text.
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(name->text(), QStringLiteral("a\tb"));
        ModalHelper helper;
        const TDialogAtBox atBox(*FDlg);
        helper.ExpectBox(QStringLiteral("OK"));
        QTest::mouseClick(Button("btnAddTeigi"), Qt::LeftButton);
        QCOMPARE(helper.Boxes().value(0).Text, kUnusable);
        QCOMPARE(atBox.Focus(), QStringLiteral("edtTeigiName"));
        // The heading and the four definitions of the file, so the refused name was not added.
        QCOMPARE(FDlg->RowCount(), 5);
    }

    void addThenOkReportsNew() {
        QVERIFY(Open());
        Retype(Edit("edtTeigiName"), QStringLiteral("新規"));
        Retype(Edit("edtWidth"), QStringLiteral("200"));
        QTest::mouseClick(Button("btnAddTeigi"), Qt::LeftButton);
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        QCOMPARE(FDlg->result(), int(QDialog::Accepted));
        QVERIFY(!FDlg->isVisible());
        // Height and size were not typed and still come from row B, which was loaded into the
        // boxes at the start. Adding made the new row current, and OK takes the fields from the
        // current row, so they describe the new definition and not B.
        QCOMPARE(Fields(*FDlg),
                 QStringLiteral("新規|200|160|5783|1|左上・右上・左下・右下の順で連番をつける"));
    }

    void deleteRows_data() {
        QTest::addColumn<int>("select");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("pending");
        QTest::newRow("last row") << 4 << QStringList{"A", "B", "C"} << 3
                                  << QStringList{"C", "100", "100", "1000"} << false;
        // When a row below the deleted one moves up, the current row number stays the same but now
        // stands for C. The boxes are not reloaded and still show the deleted B. Only deleting the
        // last row moves the current row up and loads it into the boxes, as in the case above.
        QTest::newRow("middle row") << 2 << QStringList{"A", "C", "D"} << 2
                                    << QStringList{"B", "120", "160", "5783"} << false;
        QTest::newRow("first row") << 1 << QStringList{"B", "C", "D"} << 1
                                   << QStringList{"A", "240", "320", "5783"} << false;
    }

    void deleteRows() {
        QFETCH(int, select);
        QFETCH(QStringList, rows);
        QFETCH(int, current);
        QFETCH(QStringList, boxes);
        QFETCH(bool, pending);
        QVERIFY(Open());
        ClickRow(select);
        QCOMPARE(FDlg->CurrentRow(), select);
        QTest::mouseClick(Button("btnDeleteTeigi"), Qt::LeftButton);
        QStringList names;
        for (int row = 1; row < FDlg->RowCount(); ++row)
            names << FDlg->Cell(0, row);
        QCOMPARE(names, rows);
        QCOMPARE(FDlg->CurrentRow(), current);
        QCOMPARE(Boxes(), boxes);
        QCOMPARE(Pending(), pending);
        QVERIFY(PendingConsistent());
        // The highlighted row is the current one.
        QCOMPARE(Grid()->selectedItems().size(), 4);
        // The selected table row is one less than the dialog's row number, because the table does
        // not count the heading.
        QCOMPARE(Grid()->selectedItems().constFirst()->row(), current - 1);
    }

    void deleteKeepsPendingEdits() {
        // Deleting a middle row leaves the boxes and their pending state;
        // the boxes now differ from the row that moved up.
        QVERIFY(Open());
        ClickRow(2);
        Retype(Edit("edtWidth"), QStringLiteral("99"));
        QVERIFY(Pending());
        QTest::mouseClick(Button("btnDeleteTeigi"), Qt::LeftButton);
        QCOMPARE(FDlg->CurrentRow(), 2);
        QCOMPARE(FDlg->Cell(0, 2), QStringLiteral("C"));
        QCOMPARE(Boxes(), (QStringList{"B", "99", "160", "5783"}));
        QVERIFY(Pending());
        // The next change compares against the row now current.
        Retype(Edit("edtTeigiName"), QStringLiteral("C"));
        Retype(Edit("edtWidth"), QStringLiteral("100"));
        Retype(Edit("edtHeight"), QStringLiteral("100"));
        // Name, width and height match C by now, but the size is still 5783 against C's 1000. The
        // state stays pending until the last of the four boxes agrees.
        QVERIFY(Pending());
        Retype(Edit("edtMaxFileSize"), QStringLiteral("1000"));
        QVERIFY(!Pending());
    }

    void deleteDownToOne() {
        QVERIFY(Open());
        // Starting at row 2, this deletes B, then C, then D. After the first two the current row
        // stays 2 because a row moves up into its place; deleting D, by then the last row, moves
        // it to 1, and A is left.
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(Button("btnDeleteTeigi"), Qt::LeftButton);
        QCOMPARE(FDlg->RowCount(), 2);
        const QStringList left = GridRows(*FDlg);
        // One more click with a single definition left must change nothing, so the grid keeps at
        // least one row that can be current.
        QTest::mouseClick(Button("btnDeleteTeigi"), Qt::LeftButton);
        QCOMPARE(FDlg->RowCount(), 2);
        QCOMPARE(GridRows(*FDlg), left);
        QCOMPARE(FDlg->CurrentRow(), 1);
    }

    void returnAfterStoringMeansOk_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("fields");
        // A stored definition disables the button that had the focus; the
        // Return that follows must be the dialog's OK, not another button's.
        const QString mode = QStringLiteral("|1|左上・右上・左下・右下の順で連番をつける");
        // The new row takes its numbers from B, because only the name is typed before Add is
        // pressed.
        const QStringList added = {"A|240|320|5783", "B|120|160|5783", "C|100|100|1000",
                                   "D|200|200|2000", "N|120|160|5783"};
        const QStringList replaced = {"A|240|320|5783", "B|99|160|5783", "C|100|100|1000",
                                      "D|200|200|2000"};
        QTest::newRow("mouse on Add") << "mouse"
                                      << "btnAddTeigi" << added << "N|120|160|5783" + mode;
        QTest::newRow("mouse on Replace")
            << "mouse"
            << "btnReplaceTeigi" << replaced << "B|99|160|5783" + mode;
        QTest::newRow("Return on Add") << "Return"
                                       << "btnAddTeigi" << added << "N|120|160|5783" + mode;
        QTest::newRow("Space on Replace")
            << "Space"
            << "btnReplaceTeigi" << replaced << "B|99|160|5783" + mode;
        // Deleting the last row loads the row above, which clears the pending
        // state and disables the focused Add.
        QTest::newRow("delete key with focus on Add")
            << "Alt+D"
            << "btnAddTeigi" << QStringList{"A|240|320|5783", "B|120|160|5783", "C|100|100|1000"}
            << "C|100|100|1000" + mode;
    }

    void returnAfterStoringMeansOk() {
        QFETCH(QString, press);
        QFETCH(QString, button);
        QFETCH(QStringList, rows);
        QFETCH(QString, fields);
        QVERIFY(Open());
        QPushButton* target = Button(qPrintable(button));
        // In this row the button column names the widget that has the focus, not the one that is
        // triggered: Add is focused while the shortcut presses Delete. Row 4 is the last one, so
        // deleting it loads C. The edit of the width beforehand is needed to enable Add, since a
        // disabled button cannot take the focus.
        if (press == QLatin1String("Alt+D")) {
            ClickRow(4);
            Retype(Edit("edtWidth"), QStringLiteral("99"));
        } else if (button == QLatin1String("btnAddTeigi")) {
            Retype(Edit("edtTeigiName"), QStringLiteral("N"));
        } else {
            Retype(Edit("edtWidth"), QStringLiteral("99"));
        }
        QVERIFY(Pending());

        const auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
            // Where the keyboard goes, not a chosen widget.
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus != nullptr);
            QTest::keyClick(focus, k, mods);
        };
        if (press == QLatin1String("mouse")) {
            QTest::mouseClick(target, Qt::LeftButton);
        } else {
            // Gives the button the focus as the Tab key would, and the next line confirms it.
            // Without that the key below would go to another widget and the row would test
            // something else.
            target->setFocus(Qt::TabFocusReason);
            QCOMPARE(QApplication::focusWidget(), target);
            if (press == QLatin1String("Return"))
                key(Qt::Key_Return);
            else if (press == QLatin1String("Space"))
                key(Qt::Key_Space);
            else
                key(Qt::Key_D, Qt::AltModifier);
        }
        // The comparison retries for a while because a shortcut such as Alt+D presses a button
        // through a short animation, so the click can come after the key event has returned.
        QTRY_COMPARE(GridRows(*FDlg), rows);
        QVERIFY(!Pending());

        // Qt hands the focus of a widget that is being disabled to the next one in the tab order.
        // After Add that is Delete, where a Return would remove a definition instead of closing
        // the dialog. The unchanged rows checked below show that this did not happen.
        key(Qt::Key_Return);
        QVERIFY(!FDlg->isVisible());
        QCOMPARE(FDlg->result(), int(QDialog::Accepted));
        QCOMPARE(GridRows(*FDlg), rows);
        QCOMPARE(Fields(*FDlg), fields);
    }

    void oneRowAlwaysSelected_data() {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("Ctrl+click on the current row") << "ctrl-click";
        QTest::newRow("click below the last row") << "below";
        QTest::newRow("click right of the last column") << "right";
        QTest::newRow("Ctrl+Space") << "ctrl-space";
    }

    void oneRowAlwaysSelected() {
        // No gesture may leave the grid without a highlighted row: OK and
        // Delete act on the current row, which the highlight shows.
        QFETCH(QString, gesture);
        QVERIFY(Open());
        QTableWidget* grid = Grid();
        QWidget* viewport = grid->viewport();
        const int current = FDlg->CurrentRow();
        // The cell of the current row. In a single-selection view Qt lets Ctrl with a click or
        // with Space on the selected row take the selection away, and those are the two gestures
        // that use it.
        const QRect cell = grid->visualItemRect(grid->item(current - 1, 1));
        if (gesture == QLatin1String("ctrl-click")) {
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, cell.center());
        } else if (gesture == QLatin1String("ctrl-space")) {
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Space, Qt::ControlModifier);
        } else {
            const QRect last = grid->visualItemRect(grid->item(grid->rowCount() - 1, 0));
            const QPoint empty =
                gesture == QLatin1String("below")
                    ? QPoint(last.center().x(), last.bottom() + 9)
                    : QPoint(grid->horizontalHeader()->length() + 9, cell.center().y());
            // Without these two checks the gesture could prove nothing: a point outside the
            // viewport hits no widget area, and a point on a cell is an ordinary row click. To the
            // right, the columns end at 171 + 42 + 38 + 86 = 337, so the click goes to x = 346.
            QVERIFY(viewport->rect().contains(empty));
            QVERIFY(!grid->indexAt(empty).isValid());
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
        }
        QCOMPARE(FDlg->CurrentRow(), current);
        const QModelIndexList selected = grid->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.constFirst().row(), current - 1);
        QCOMPARE(grid->selectedItems().size(), 4);
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        // Ties the highlight to the result: the definition OK reports is the one in the
        // highlighted row. The table row needs 1 added to become a row number for Cell.
        QCOMPARE(FDlg->TeigiName, FDlg->Cell(0, selected.constFirst().row() + 1));
    }

    // The pending state is the result of comparing the four boxes with the current row, not a flag
    // set by the first key. Typing a text and then restoring the old one therefore ends it again.
    void pendingState() {
        QVERIFY(Open());
        QVERIFY(!Pending());
        QLineEdit* width = Edit("edtWidth");
        width->setFocus();
        // Setting the focus alone says nothing about the cursor or a selection. End drops a
        // selection and puts the cursor behind the last digit, so the 0 is appended and gives
        // 1200.
        QTest::keyClick(width, Qt::Key_End);
        TypeText(width, QStringLiteral("0"));
        QCOMPARE(width->text(), QStringLiteral("1200"));
        QVERIFY(Pending());
        QTest::keyClick(width, Qt::Key_Backspace);
        QCOMPARE(width->text(), QStringLiteral("120"));
        QVERIFY(!Pending());

        // Letter case counts in the name.
        Retype(Edit("edtTeigiName"), QStringLiteral("b"));
        QVERIFY(Pending());
        Retype(Edit("edtTeigiName"), QStringLiteral("B"));
        QVERIFY(!Pending());

        // A click on the current row drops the edits.
        Retype(Edit("edtMaxFileSize"), QStringLiteral("4000"));
        QVERIFY(Pending());
        ClickRow(2);
        QCOMPARE(Boxes(), (QStringList{"B", "120", "160", "5783"}));
        QVERIFY(!Pending());

        // So does a click on another row, which loads that row.
        Retype(Edit("edtHeight"), QStringLiteral("300"));
        ClickRow(4);
        QCOMPARE(Boxes(), (QStringList{"D", "200", "200", "2000"}));
        QVERIFY(!Pending());

        // And keyboard moves in the grid.
        Retype(Edit("edtHeight"), QStringLiteral("300"));
        Grid()->setFocus();
        // The click before this left row 4 current, so Up leads to row 3 and loads C. The 300
        // typed into the height is dropped by the move.
        QTest::keyClick(Grid(), Qt::Key_Up);
        QCOMPARE(FDlg->CurrentRow(), 3);
        QCOMPARE(Boxes(), (QStringList{"C", "100", "100", "1000"}));
        QVERIFY(!Pending());
    }

    void sideKeysKeepEdits_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("Right") << QList<int>{Qt::Key_Right};
        QTest::newRow("Right, Left") << QList<int>{Qt::Key_Right, Qt::Key_Left};
        QTest::newRow("Right, Right, Right")
            << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right};
    }

    void sideKeysKeepEdits() {
        // Left and Right move within the current row and select no row, so
        // the edits stay; the next key that moves to another row drops them.
        QFETCH(QList<int>, keys);
        QVERIFY(Open());
        Retype(Edit("edtHeight"), QStringLiteral("300"));
        QVERIFY(Pending());
        QTableWidget* grid = Grid();
        grid->setFocus();
        const int column = grid->currentColumn();
        QTest::keyClick(grid, Qt::Key(keys.front()));
        // The key did move: the current cell is another one of the same row.
        QVERIFY(grid->currentColumn() != column);
        // Starts at 1 because the first key was sent above, where its effect was checked on its
        // own. "Right, Left" ends in the column where it began, so a check after the last key
        // could not tell a working key from an ignored one.
        for (qsizetype i = 1; i < keys.size(); ++i)
            QTest::keyClick(grid, Qt::Key(keys[i]));
        QCOMPARE(FDlg->CurrentRow(), 2);
        QCOMPARE(Boxes(), (QStringList{"B", "120", "300", "5783"}));
        QVERIFY(Pending());
        // Down changes the row, and this shows that the grid still loads rows after the sideways
        // moves: the edited height of 300 gives way to C's 100.
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(FDlg->CurrentRow(), 3);
        QCOMPARE(Boxes(), (QStringList{"C", "100", "100", "1000"}));
        QVERIFY(!Pending());
    }

    void dragAcrossRows() {
        // Every row the pointer crosses with the button down becomes current.
        QVERIFY(Open());
        QTableWidget* grid = Grid();
        const auto centre = [grid](int row) {
            return grid->visualItemRect(grid->item(row - 1, 0)).center();
        };
        // An edit is made first so that the drag has something to drop: at row 2 the boxes must
        // show the stored height of 160 and not 300.
        Retype(Edit("edtHeight"), QStringLiteral("300"));
        // The row is already current on the press, before any release. The button stays down over
        // the moves that follow, which makes them a drag and not mere hovering.
        QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, centre(1));
        QCOMPARE(FDlg->CurrentRow(), 1);
        QTest::mouseMove(grid->viewport(), centre(2));
        QCOMPARE(FDlg->CurrentRow(), 2);
        QCOMPARE(Boxes(), (QStringList{"B", "120", "160", "5783"}));
        QTest::mouseMove(grid->viewport(), centre(3));
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, centre(3));
        QCOMPARE(FDlg->CurrentRow(), 3);
        QCOMPARE(Boxes(), (QStringList{"C", "100", "100", "1000"}));
        QVERIFY(!Pending());
    }

    void transferSettei() {
        QVERIFY(Open());
        Retype(Edit("edtTeigiName"), QStringLiteral("x"));
        QVERIFY(Pending());
        // Loads row 4 into the boxes without making it current, and clears the pending state as
        // any other load of a row does.
        FDlg->TransferSettei(4);
        QCOMPARE(Boxes(), (QStringList{"D", "200", "200", "2000"}));
        QVERIFY(!Pending());
        QVERIFY(PendingConsistent());
        // The current row did not move; the boxes now differ from it, but
        // only a change of a box recomputes the state.
        QCOMPARE(FDlg->CurrentRow(), 2);
    }

    void keyFilter_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("width letters") << "edtWidth"
                                       << "1a2b3"
                                       << "123";
        // Signs, the decimal point and the trailing blank are dropped one by one, while the digits
        // around them are kept. A refused key does not discard what was typed before it.
        QTest::newRow("height signs") << "edtHeight"
                                      << "-1+2.3 "
                                      << "123";
        // Only ASCII digits pass. QChar::isDigit() is also true for full-width digits, so a filter
        // built on it would let the first two characters through.
        QTest::newRow("size full-width digits") << "edtMaxFileSize"
                                                << "１２3"
                                                << "3";
        QTest::newRow("size kana") << "edtMaxFileSize"
                                   << "あ4"
                                   << "4";
        QTest::newRow("name not filtered") << "edtTeigiName"
                                           << "1a-あ"
                                           << "1a-あ";
    }

    void keyFilter() {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QVERIFY(Open());
        QLineEdit* edit = FDlg->findChild<QLineEdit*>(box);
        // Empties the box first, so the result holds only what came through the filter and nothing
        // of the value loaded from the file.
        Retype(edit, QString());
        TypeText(edit, typed);
        QCOMPARE(edit->text(), result);
    }

    void keyFilterPassesControlKeys() {
        QVERIFY(Open());
        QLineEdit* width = Edit("edtWidth");
        width->setFocus();
        QTest::keyClick(width, Qt::Key_Home);
        QTest::keyClick(width, Qt::Key_Delete);
        QCOMPARE(width->text(), QStringLiteral("20"));
        QTest::keyClick(width, Qt::Key_End);
        TypeText(width, QStringLiteral("1"));
        QTest::keyClick(width, Qt::Key_Left);
        // Follows the text through the editing keys: 120 becomes 20 by Home and Delete, 201 by End
        // and the typed 1, and then Left puts the cursor before that 1, so Backspace removes the 0
        // and leaves 21.
        QTest::keyClick(width, Qt::Key_Backspace);
        QCOMPARE(width->text(), QStringLiteral("21"));
        Retype(width, QStringLiteral("12"));
        QTest::keyClick(width, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(width->selectedText(), QStringLiteral("12"));
        QTest::keyClick(width, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("12"));
        // Pasted text is not filtered; the range check catches it.
        QGuiApplication::clipboard()->setText(QStringLiteral("3x"));
        // The whole text is still selected from Ctrl+A, so the paste replaces 12 and the box holds
        // exactly "3x". Replace then refuses it as a pixel count, which is where pasted letters
        // are caught.
        QTest::keyClick(width, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(width->text(), QStringLiteral("3x"));
        ModalHelper helper;
        const TDialogAtBox atBox(*FDlg);
        helper.ExpectBox(QStringLiteral("OK"));
        QTest::mouseClick(Button("btnReplaceTeigi"), Qt::LeftButton);
        QCOMPARE(helper.Boxes().value(0).Text, kPixels);
        QCOMPARE(atBox.Focus(), QStringLiteral("edtWidth"));

        // AltGr (Ctrl and Alt together) types characters, which are filtered.
        Retype(width, QStringLiteral("5"));
        // The event carries Ctrl and Alt together with a printable text. A filter that let every
        // key with Ctrl pass as a command would insert the "@" here.
        QTest::sendKeyEvent(QTest::Click, width, Qt::Key_Q, QStringLiteral("@"),
                            Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(width->text(), QStringLiteral("5"));
    }

    void keyFilterWithModifiers_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        // A line edit inserts the text of a key held with Alt or Meta, so
        // those characters are typed ones and go through the filter.
        QTest::newRow("Alt, letter") << int(Qt::AltModifier) << "x"
                                     << "5";
        QTest::newRow("Alt+Shift, letter") << int(Qt::AltModifier | Qt::ShiftModifier) << "X"
                                           << "5";
        QTest::newRow("Meta, letter") << int(Qt::MetaModifier) << "x"
                                      << "5";
        // The counterpart to the letters above: a digit typed with Alt held is accepted. Keys with
        // these modifiers are therefore judged by their text and not dropped as a group.
        QTest::newRow("Alt, digit") << int(Qt::AltModifier) << "7"
                                    << "57";
    }

    void keyFilterWithModifiers() {
        QFETCH(int, modifiers);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QVERIFY(Open());
        for (const char* box : {"edtWidth", "edtHeight", "edtMaxFileSize"}) {
            QLineEdit* edit = Edit(box);
            Retype(edit, QStringLiteral("5"));
            // For digits and Latin letters the Qt key code equals the ASCII code of the digit or
            // capital letter, so "x" becomes Key_X. The text goes along separately and keeps its
            // case.
            const Qt::Key key = typed[0].isDigit() ? Qt::Key(typed[0].unicode())
                                                   : Qt::Key(typed[0].toUpper().unicode());
            QTest::sendKeyEvent(QTest::Click, edit, key, typed, Qt::KeyboardModifiers(modifiers));
            // After Retype the cursor stands behind the 5, so an accepted 7 gives 57, while a
            // refused letter leaves the 5 as it was.
            QCOMPARE(edit->text(), result);
        }
    }

    void cancelReloads_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel button") << "button";
        QTest::newRow("Escape") << "escape";
    }

    void cancelReloads() {
        QFETCH(QString, how);
        QVERIFY(Open());
        // The state right after loading is noted as the target, since cancelling must bring back
        // what the file holds. The edits that follow touch rows, mode, check box and boxes, so a
        // part that is not reloaded shows up in one of the comparisons at the end.
        const QStringList fileRows = GridRows(*FDlg);
        const QString fileFields = Fields(*FDlg);
        const QByteArray fileBytes = ReadFileBytes(Path());
        // Add, replace, delete, another mode, another current row.
        Retype(Edit("edtTeigiName"), QStringLiteral("E"));
        QTest::mouseClick(Button("btnAddTeigi"), Qt::LeftButton);
        ClickRow(1);
        Retype(Edit("edtWidth"), QStringLiteral("64"));
        QTest::mouseClick(Button("btnReplaceTeigi"), Qt::LeftButton);
        ClickRow(3);
        QTest::mouseClick(Button("btnDeleteTeigi"), Qt::LeftButton);
        Child<QTabWidget>("pagPage")->setCurrentIndex(1);
        QTest::mouseClick(FDlg->findChild<QRadioButton*>(QStringLiteral("rgpDivideFNames2")),
                          Qt::LeftButton);
        Child<QTabWidget>("pagPage")->setCurrentIndex(2);
        QTest::mouseClick(Child<QCheckBox>("chkOptimizeCoding"), Qt::LeftButton);
        QVERIFY(Child<QCheckBox>("chkOptimizeCoding")->isChecked());
        Retype(Edit("edtHeight"), QStringLiteral("77"));
        // Makes sure that there is something to undo. At this point E has been added, A has a
        // width of 64 and C is gone.
        QVERIFY(GridRows(*FDlg) != fileRows);

        if (how == QLatin1String("button"))
            QTest::mouseClick(Button("btnCancel"), Qt::LeftButton);
        else
            QTest::keyClick(Edit("edtHeight"), Qt::Key_Escape);
        QVERIFY(!FDlg->isVisible());
        QCOMPARE(FDlg->result(), int(QDialog::Rejected));
        QCOMPARE(GridRows(*FDlg), fileRows);
        QCOMPARE(Fields(*FDlg), fileFields);
        // Row 1 was replaced and row 3 deleted, but the file selects B, so the reload makes row 2
        // current again.
        QCOMPARE(FDlg->CurrentRow(), 2);
        QCOMPARE(Boxes(), (QStringList{"B", "120", "160", "5783"}));
        QCOMPARE(FDlg->findChild<QButtonGroup*>()->checkedId(), 1);
        QVERIFY(!Child<QCheckBox>("chkOptimizeCoding")->isChecked());
        QVERIFY(!FDlg->OptimizeCoding);
        QVERIFY(!Pending());
        // Cancelling reads the file and does not write it, so not one byte may differ.
        QCOMPARE(ReadFileBytes(Path()), fileBytes);
    }

    void execResult_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << "btnOK" << int(QDialog::Accepted);
        QTest::newRow("Enter") << "enter" << int(QDialog::Accepted);
        QTest::newRow("Cancel") << "btnCancel" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    }

    void execResult() {
        QFETCH(QString, press);
        QFETCH(int, result);
        QVERIFY(Open());
        // Open leaves the dialog visible. It is hidden again so that exec() shows it itself and
        // runs it modally from the start.
        FDlg->hide();
        bool ran = false;
        // exec() does not return until the dialog closes, so the key or click has to be queued
        // beforehand and is carried out by the event loop that exec() runs. The captured locals
        // are still alive then, because this function is waiting in exec().
        QTimer::singleShot(0, FDlg.get(), [&] {
            ran = true;
            if (press == QLatin1String("enter"))
                QTest::keyClick(Edit("edtTeigiName"), Qt::Key_Return);
            else if (press == QLatin1String("escape"))
                QTest::keyClick(Edit("edtTeigiName"), Qt::Key_Escape);
            else
                QTest::mouseClick(FDlg->findChild<QPushButton*>(press), Qt::LeftButton);
        });
        // Ends a dialog that the press failed to close. The value -1 is expected by no row, so
        // such a run fails instead of hanging. The dialog is the context object, so a timer that
        // is still running is dropped when cleanup destroys the dialog.
        QTimer::singleShot(5000, FDlg.get(), [&] { static_cast<QDialog*>(FDlg.get())->done(-1); });
        QCOMPARE(FDlg->exec(), result);
        QVERIFY(ran);
    }

    void okWithPending_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Yes") << "はい(&Y)";
        QTest::newRow("No") << "いいえ(&N)";
    }

    void okWithPending() {
        QFETCH(QString, answer);
        const bool yes = answer == QStringLiteral("はい(&Y)");
        QVERIFY(Open());
        ClickRow(3);
        Retype(Edit("edtTeigiName"), QStringLiteral("Z"));
        Retype(Edit("edtWidth"), QStringLiteral("300"));
        auto* tabs = Child<QTabWidget>("pagPage");
        // Leaves the size page on purpose. OK has to bring it back to the front so that the user
        // sees the edits the question is about, and that can only be shown if another page was
        // open before.
        tabs->setCurrentIndex(1);
        QTest::mouseClick(FDlg->findChild<QRadioButton*>(QStringLiteral("rgpDivideFNames2")),
                          Qt::LeftButton);
        const QStringList rows = GridRows(*FDlg);

        ModalHelper helper;
        const TDialogAtBox atBox(*FDlg);
        helper.ExpectBox(answer);
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        QCOMPARE(helper.Pending(), 0);
        const SeenBox box = helper.Boxes().value(0);
        QCOMPARE(box.Pressed, answer);
        QCOMPARE(box.Caption, QStringLiteral("確認"));
        QCOMPARE(box.Icon, int(QMessageBox::Question));
        QCOMPARE(box.Text, kPendingQuestion);
        // The platform's style decides the order of the buttons in a message box, so only their
        // number and captions are compared.
        QCOMPARE(box.Buttons.size(), 2);
        QVERIFY(box.Buttons.contains(QStringLiteral("はい(&Y)")));
        QVERIFY(box.Buttons.contains(QStringLiteral("いいえ(&N)")));
        // The tab must already be switched while the question is up.
        QCOMPARE(atBox.Page(), 0);
        QCOMPARE(tabs->currentIndex(), 0);

        // Either way the fields hold the current row, not the edits.
        QCOMPARE(Fields(*FDlg),
                 QStringLiteral("C|100|100|1000|2|左上・左下・右上・右下の順で連番をつける"));
        QCOMPARE(GridRows(*FDlg), rows);
        // Yes closes the dialog and loads the boxes from the current row, which drops "Z" and 300.
        // No leaves the dialog open with the edits and the pending state, so the user can still
        // apply them.
        if (yes) {
            QVERIFY(!FDlg->isVisible());
            QCOMPARE(FDlg->result(), int(QDialog::Accepted));
            QCOMPARE(Boxes(), (QStringList{"C", "100", "100", "1000"}));
            QVERIFY(!Pending());
        } else {
            QVERIFY(FDlg->isVisible());
            QCOMPARE(Boxes(), (QStringList{"Z", "300", "100", "1000"}));
            QVERIFY(Pending());
        }
    }

    void okWithoutPendingAsksNothing() {
        QVERIFY(Open());
        ClickRow(4);
        ModalHelper helper;
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        // No answer was prepared, so nothing may appear. The short wait gives a box that is opened
        // with a delay time to show up in the helper's record.
        QTest::qWait(60);
        QVERIFY(helper.Boxes().isEmpty());
        QVERIFY(!FDlg->isVisible());
        QCOMPARE(FDlg->result(), int(QDialog::Accepted));
        QCOMPARE(Fields(*FDlg),
                 QStringLiteral("D|200|200|2000|1|左上・右上・左下・右下の順で連番をつける"));
        // The fields are a snapshot: later changes in the grid leave them.
        FDlg->show();
        ClickRow(1);
        QCOMPARE(FDlg->TeigiName, QStringLiteral("D"));
        // Closing with OK does not write the file; SaveSettei does.
        QCOMPARE(ReadFileBytes(Path()), Cp932(kFourDefinitions));
    }

    void optimizeCodingOkSaves_data() {
        QTest::addColumn<bool>("check");
        QTest::newRow("left off") << false;
        QTest::newRow("turned on") << true;
    }

    void optimizeCodingOkSaves() {
        // OK takes the box into the snapshot and SaveSettei writes it; left
        // off, a file that never had the key is written back as it was.
        QFETCH(bool, check);
        QVERIFY(Open());
        const QByteArray before = ReadFileBytes(Path());
        // The file must not contain the key at the start, or the comparison for the row with the
        // box left off would not show that SaveSettei refrains from adding it.
        QVERIFY(!before.contains("OptimizeCoding"));
        Child<QTabWidget>("pagPage")->setCurrentIndex(2);
        if (check)
            QTest::mouseClick(Child<QCheckBox>("chkOptimizeCoding"), Qt::LeftButton);
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        QCOMPARE(FDlg->result(), int(QDialog::Accepted));
        QCOMPARE(FDlg->OptimizeCoding, check);
        FDlg->SaveSettei();
        const QByteArray after = ReadFileBytes(Path());
        if (check)
            QVERIFY(after.contains("\r\nOptimizeCoding=1\r\n"));
        else
            QCOMPARE(after, before);
        // Reading the file back proves that the written key is also understood: both the field and
        // the check box must return to the saved value.
        FDlg->LoadSettei();
        QCOMPARE(FDlg->OptimizeCoding, check);
        QCOMPARE(Child<QCheckBox>("chkOptimizeCoding")->isChecked(), check);
    }

    void keptBetweenShowings() {
        QVERIFY(Open());
        ClickRow(3);
        Retype(Edit("edtTeigiName"), QStringLiteral("C2"));
        QTest::mouseClick(Button("btnReplaceTeigi"), Qt::LeftButton);
        auto* tabs = Child<QTabWidget>("pagPage");
        tabs->setCurrentIndex(1);
        QTest::mouseClick(FDlg->findChild<QRadioButton*>(QStringLiteral("rgpDivideFNames0")),
                          Qt::LeftButton);
        QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
        QVERIFY(!FDlg->isVisible());
        FDlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(FDlg.get()));
        // Nothing was pending when OK was pressed, so the page was not switched back to the first
        // one, unlike in okWithPending. Showing the dialog again does not reload it either: row,
        // boxes and mode are the ones it was closed with.
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(FDlg->CurrentRow(), 3);
        QCOMPARE(FDlg->Cell(0, 3), QStringLiteral("C2"));
        QCOMPARE(Boxes(), (QStringList{"C2", "100", "100", "1000"}));
        QCOMPARE(FDlg->findChild<QButtonGroup*>()->checkedId(), 0);
        QCOMPARE(Fields(*FDlg), QStringLiteral("C2|100|100|1000|0|J-SH010準拠ファイル名"));
    }

    // ---- the settings file through the dialog ----

    void fileKeptAsRead_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("current");
        QTest::addColumn<QByteArray>("saved"); // null: the file as it was
        const QByteArray same;
        // CP932 C3 BD and CF B2, which are also well-formed UTF-8.
        QTest::newRow("half-width kana")
            << Cp932(QStringLiteral("[Setting]\r\nDivideFNames=0\r\nSelectedSize=ﾏｲ\r\n"
                                    "[SizeList]\r\nﾃｽ=240,320,5783\r\nﾏｲ=120,160,5783\r\n"))
            << QStringList{QStringLiteral("ﾃｽ|240|320|5783"), QStringLiteral("ﾏｲ|120|160|5783")}
            << 2 << same;
        // 纊 as NEC ED40 and as IBM FA5C: two definitions, the second selected.
        QTest::newRow("one character in two codes")
            << QByteArray("[Setting]\r\nDivideFNames=0\r\nSelectedSize=\xFA\x5C\r\n"
                          "[SizeList]\r\n\xED\x40=240,320,5783\r\n\xFA\x5C=120,160,5783\r\n")
            << QStringList{QStringLiteral("纊|240|320|5783"), QStringLiteral("纊|120|160|5783")}
            << 2 << same;
        // The first name is a byte that has no character, followed by a plain A, and each
        // undecodable byte is shown as U+FFFD. The replacement character cannot be turned back
        // into the byte, so the file only survives saving if the dialog keeps the bytes that it
        // read beside the displayed name.
        QTest::newRow("bytes CP932 cannot decode")
            << QByteArray("[Setting]\r\nDivideFNames=0\r\nSelectedSize=\xA0\r\n"
                          "[SizeList]\r\n\x80\x41=10,10,10\r\n\xA0=20,20,20\r\n")
            << QStringList{QStringLiteral("\uFFFDA|10|10|10"), QStringLiteral("\uFFFD|20|20|20")}
            << 2 << same;
        // Section and key names are recognised in any letter case and are written back as they
        // were spelled in the file.
        QTest::newRow("names in lower case")
            << QByteArray("[setting]\r\ndividefnames=1\r\nselectedsize=B\r\n"
                          "[sizelist]\r\nA=10,10,10\r\nB=20,20,20\r\n")
            << QStringList{"A|10|10|10", "B|20|20|20"} << 2 << same;
        // The dialog refuses an empty name when one is typed, yet a file may contain one. The line
        // that starts with "=" is a definition with an empty name, and the empty SelectedSize
        // selects it, so row 2 is current.
        QTest::newRow("empty name")
            << QByteArray("[SizeList]\r\nA=10,10,10\r\n=240,320,5783\r\n"
                          "[Setting]\r\nDivideFNames=0\r\nSelectedSize=\r\n")
            << QStringList{"A|10|10|10", "|240|320|5783"} << 2 << same;
        // A line with an opening bracket but no closing one starts no section, so B still belongs
        // to the list before it. Saving drops that line, and this is the one row whose saved file
        // differs from what was read.
        QTest::newRow("no closing bracket")
            << QByteArray("[SizeList]\r\nA=10,10,10\r\n[Setting\r\nB=20,20,20\r\n"
                          "[Setting]\r\nDivideFNames=0\r\nSelectedSize=B\r\n")
            << QStringList{"A|10|10|10", "B|20|20|20"} << 2
            << QByteArray("[SizeList]\r\nA=10,10,10\r\nB=20,20,20\r\n"
                          "[Setting]\r\nDivideFNames=0\r\nSelectedSize=B\r\n");
        // A form feed before a name, before a section or alone on a line does not hide what
        // follows it, and it is still in its place after saving.
        QTest::newRow("form feeds")
            << QByteArray("\f\r\n[SizeList]\r\nA=10,10,10\r\n\fB=20,20,20\r\n\f\r\n"
                          "\f[Setting]\r\nDivideFNames=0\r\nSelectedSize=B\r\n\f\r\n")
            << QStringList{"A|10|10|10", "B|20|20|20"} << 2 << same;
        // One text in three encodings. The rows must come out the same, and saving must return the
        // same bytes, which includes the byte-order mark and the byte order.
        const QString text =
            QStringLiteral("[Setting]\r\nDivideFNames=0\r\nSelectedSize=壁紙\r\n"
                           "[SizeList]\r\nｶﾒﾗ=240,320,5783\r\n壁紙=120,160,5783\r\n");
        const QStringList rows = {QStringLiteral("ｶﾒﾗ|240|320|5783"),
                                  QStringLiteral("壁紙|120|160|5783")};
        QTest::newRow("UTF-16LE") << Utf16LeWithBom(text) << rows << 2 << same;
        QTest::newRow("UTF-16BE") << Utf16BeWithBom(text) << rows << 2 << same;
        QTest::newRow("UTF-8 with BOM") << Utf8WithBom(text) << rows << 2 << same;
    }

    void unicodeFileNames_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // empty: added
        const QByteArray utf8 = Utf8WithBom(kFourDefinitions);
        const QByteArray utf16 = Utf16LeWithBom(kFourDefinitions);
        QTest::newRow("emoji") << utf8 << QStringLiteral("壁紙😀") << QString();
        QTest::newRow("emoji, UTF-16") << utf16 << QStringLiteral("壁紙😀") << QString();
        QTest::newRow("yen sign and wave dash") << utf8 << QStringLiteral("¥〜") << QString();
        // The length stays counted in CP932 bytes, 2 for a character it lacks.
        QTest::newRow("62 full + emoji + 1 = 127")
            << utf8 << QString(62, u'漢') + QStringLiteral("😀a") << QString();
        // 62 full-width characters take 124 bytes, the emoji counts 2 and the two letters 2 more:
        // 128, one over the limit. With a single letter, as in the row above, the sum is 127 and
        // the name is accepted.
        QTest::newRow("62 full + emoji + 2 = 128")
            << utf8 << QString(62, u'漢') + QStringLiteral("😀aa") << kTooLong;
        QTest::newRow("equals") << utf8 << QStringLiteral("😀=") << kEquals;
        // The same name as in the first row, but in a file stored as CP932. The encoding of the
        // loaded file decides whether the emoji is allowed, not the name alone.
        QTest::newRow("emoji in a CP932 file") << Cp932(kFourDefinitions) << QStringLiteral("壁紙😀")
                                               << QStringLiteral("定義名に「😀」は使用できません。");
    }

    void unicodeFileNames() {
        // A Unicode file stores every character, so only the file's own rules
        // and the length refuse a name there; what is added is saved and read
        // back as typed.
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(QString, message);
        // Open would encode its text as CP932, so the prepared bytes are loaded directly. The
        // dialog keeps the encoding of the file it read, and the name check depends on it.
        QVERIFY(LoadBytes(file));
        QVERIFY(Show());
        const QStringList before = GridRows(*FDlg);
        Retype(Edit("edtTeigiName"), name);
        // The numbers are valid, so a refusal can only come from the name.
        Retype(Edit("edtWidth"), QStringLiteral("100"));
        Retype(Edit("edtHeight"), QStringLiteral("100"));
        Retype(Edit("edtMaxFileSize"), QStringLiteral("100"));
        ModalHelper helper;
        if (!message.isEmpty())
            helper.ExpectBox(QStringLiteral("OK"));
        QTest::mouseClick(Button("btnAddTeigi"), Qt::LeftButton);
        QCOMPARE(helper.Pending(), 0);
        if (!message.isEmpty()) {
            QCOMPARE(helper.Boxes().value(0).Text, message);
            QCOMPARE(GridRows(*FDlg), before);
            return;
        }
        const QStringList after = before + QStringList{name + QStringLiteral("|100|100|100")};
        QCOMPARE(GridRows(*FDlg), after);
        FDlg->SaveSettei();
        // Adding a name must not convert the file: it is written in the encoding in which it was
        // read.
        QCOMPARE(EncodingOf(ReadFileBytes(Path())), EncodingOf(file));
        QVERIFY(Load(Path()));
        QCOMPARE(GridRows(*FDlg), after);
        // Adding made the new row current, and the save recorded it as the selected one, so a new
        // dialog reading the file reports it without a click.
        QCOMPARE(FDlg->TeigiName, name);
    }

    void fileKeptAsRead() {
        // Every definition read is in the grid, the selected one by its
        // bytes; an unchanged dialog saves the same file twice over.
        QFETCH(QByteArray, file);
        QFETCH(QStringList, rows);
        QFETCH(int, current);
        QFETCH(QByteArray, saved);
        // isNull() tells a default-constructed array from one that is merely empty, so a row could
        // still ask for an empty file.
        if (saved.isNull())
            saved = file;
        QVERIFY(LoadBytes(file));
        QCOMPARE(GridRows(*FDlg), rows);
        QCOMPARE(FDlg->CurrentRow(), current);
        FDlg->SaveSettei();
        QCOMPARE(ReadFileBytes(Path()), saved);
        // The second round starts from the saved file in a new dialog. It shows that saving is
        // stable: what the first save wrote is read as the same rows and written again without a
        // change.
        QVERIFY(Load(Path()));
        QCOMPARE(GridRows(*FDlg), rows);
        QCOMPARE(FDlg->CurrentRow(), current);
        FDlg->SaveSettei();
        QCOMPARE(ReadFileBytes(Path()), saved);
    }

    void deleteKeepsBytesOfTheRowsBelow() {
        QVERIFY(LoadBytes("[SizeList]\r\nA=10,10,10\r\n\xED\x40=20,20,20\r\n\x80=30,30,30\r\n"
                          "[Setting]\r\nDivideFNames=0\r\nSelectedSize=A\r\n"));
        QVERIFY(Show());
        ClickRow(1);
        QTest::mouseClick(Button("btnDeleteTeigi"), Qt::LeftButton);
        QCOMPARE(GridRows(*FDlg),
                 (QStringList{QStringLiteral("纊|20|20|20"), QStringLiteral("\uFFFD|30|30|30")}));
        FDlg->SaveSettei();
        // The bytes of a name have to move up together with its row. If they stayed behind, the
        // first remaining row would be saved under A, the name that was deleted. The selected name
        // is written with the same two bytes, so the next load finds its row.
        QCOMPARE(ReadFileBytes(Path()),
                 QByteArray("[SizeList]\r\n\xED\x40=20,20,20\r\n\x80=30,30,30\r\n"
                            "[Setting]\r\nDivideFNames=0\r\nSelectedSize=\xED\x40\r\n"));
    }

    void replaceKeepsTheNameBytes() {
        // Typed back unchanged, the name keeps the code it was read in (ED40;
        // typing the character would give FA5C).
        QVERIFY(LoadBytes("[SizeList]\r\n\xED\x40=20,20,20\r\nB=30,30,30\r\n"
                          "[Setting]\r\nDivideFNames=0\r\nSelectedSize=\xED\x40\r\n"));
        QVERIFY(Show());
        // Only the width is typed, so the name box still shows the character as it was decoded.
        // Replace stores the row anew, and because the name text is the same as before, the bytes
        // from the file stay with it.
        Retype(Edit("edtWidth"), QStringLiteral("25"));
        QTest::mouseClick(Button("btnReplaceTeigi"), Qt::LeftButton);
        QCOMPARE(FDlg->Cell(1, 1), QStringLiteral("25"));
        FDlg->SaveSettei();
        QCOMPARE(ReadFileBytes(Path()),
                 QByteArray("[SizeList]\r\n\xED\x40=25,20,20\r\nB=30,30,30\r\n"
                            "[Setting]\r\nDivideFNames=0\r\nSelectedSize=\xED\x40\r\n"));
    }

    void unreadableFileIsNotReplaced_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("link to /dev/zero") << "dev zero";
        QTest::newRow("too large") << "too large";
    }

    void unreadableFileIsNotReplaced() {
        // Start-up neither blocks nor reads without end: the built-in
        // definitions are shown, and OK reports that the file cannot be
        // written instead of putting a new file in its place.
        QFETCH(QString, kind);
        QFile::remove(Path());
        // The fixed parts before the filler take 12 + 14 + 2 = 28 bytes and the line end 2, so
        // with a filler of the limit minus 25 the file is 5 bytes over the limit. It holds a valid
        // definition named Big, and if the file were read in spite of its size, that one would
        // appear instead of the built-in three.
        const QByteArray large = "[SizeList]\r\nBig=10,10,10\r\n; " +
                                 QByteArray(kMaxSettingsFileBytes - 25, 'x') + "\r\n";
        // Opening a pipe for reading normally blocks until something opens it for writing, and
        // nothing does so here. A dialog that simply opened the path would hang in Load.
        if (kind == u"fifo")
            QCOMPARE(mkfifo(QFile::encodeName(Path()).constData(), 0600), 0);
        if (kind == u"dev zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), Path()));
        if (kind == u"too large")
            QVERIFY(WriteFileBytes(Path(), large));
        QVERIFY(Load(Path()));
        QCOMPARE(GridRows(*FDlg).size(), 3);
        QCOMPARE(FDlg->TeigiName, QStringLiteral("J-0xシリーズ用QVGA"));
        // SaveError is empty when saving succeeds, so this comparison demands that SaveSettei
        // raised the error and also that it named this path.
        QCOMPARE(SaveError(), CannotWrite(Path()));
        const QFileInfo after(Path());
        // A pipe exists but is neither a regular file nor a link. If saving had replaced it by a
        // new file, isFile() would be true.
        if (kind == u"fifo")
            QVERIFY(after.exists() && !after.isFile() && !after.isSymLink());
        if (kind == u"dev zero")
            QCOMPARE(after.symLinkTarget(), QStringLiteral("/dev/zero"));
        if (kind == u"too large")
            QVERIFY(ReadFileBytes(Path()) == large);
        // Takes the special file away so that nothing later opens it by mistake. If a check above
        // fails, this line is not reached, but LoadBytes and LoadWithoutFile remove the path
        // before they use it.
        QFile::remove(Path());
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header, so the generated code needs the class definition from here.
QTEST_MAIN(tst_SettingsDialog)
#include "tst_settings_dialog.moc"

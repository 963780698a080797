// The program's own message boxes and the default error display.

#include "ApplicationTitle.h"
#include "ErrorGuard.h"
#include "MessageBoxes.h"
#include "ModalHelper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

// What a box looked like while it was open. The tests compare these copies after the call that
// showed the box has returned, when the box itself may be gone.
struct TSeen {
    // Stays false when no message box came up, so each test that expects one checks this besides
    // the values.
    bool Found = false;
    QString Caption;
    QString Text;
    // -1 is no QMessageBox icon, so an unfilled record cannot pass for a box without an icon,
    // which is 0.
    int Icon = -1;
    QStringList Buttons; // sorted
    QString Default;
    QString Escape;
    QPoint CentreOffset; // box centre minus screen centre

    // Centred on the screen (integer halving may leave a pixel).
    [[nodiscard]] bool Centred() const {
        return std::abs(CentreOffset.x()) <= 1 && std::abs(CentreOffset.y()) <= 1;
    }
    // Text for the failure message of the centring check, so a failed run shows how far off the
    // box was.
    [[nodiscard]] QString Offset() const {
        return QString("off by %1, %2").arg(CentreOffset.x()).arg(CentreOffset.y());
    }
};

// Records the next box, then closes it with `key` (Escape or Return), or,
// when key is 0, by clicking the button named `click`.
void Inspect(ModalHelper& helper, TSeen& seen, int key, const QString& click = {}) {
    // Must be set up before the call that opens the box, because that call does not return until
    // the box is closed. The record is captured by reference and has to outlive the box; the key
    // and the button text are copied.
    helper.ExpectModal([&seen, key, click](QWidget* w) {
        // Any other kind of widget leaves the record untouched, so Found stays false.
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr)
            return;
        // Everything is read before the key or click below, since closing the box may be the end
        // of it.
        seen.Found = true;
        seen.Caption = box->windowTitle();
        seen.Text = box->text();
        seen.Icon = int(box->icon());
        for (QAbstractButton* b : box->buttons())
            seen.Buttons << b->text();
        seen.Buttons.sort();
        // A box may have no default or escape button; that is recorded as an empty string.
        seen.Default = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
        seen.Escape = box->escapeButton() != nullptr ? box->escapeButton()->text() : QString();
        const QRect area = w->screen()->availableGeometry();
        // Measured with the window frame included, against the part of the screen that is free of
        // task bars and the like.
        seen.CentreOffset = box->frameGeometry().center() - area.center();
        if (key != 0) {
            // Sent to the box and not to a button, so the box itself decides which button Escape
            // or Return stands for.
            QTest::keyClick(box, Qt::Key(key));
            return;
        }
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == click) {
                b->click();
                return;
            }
        }
        // No button has the wanted text. The box is closed all the same, because the test would
        // otherwise wait in the modal call for ever.
        box->reject();
    });
}

// The labels exactly as text() returns them. The ampersand marks the shortcut letter and is part
// of the comparison, both in the expected lists and when Inspect looks for the button to click.
const QString kOK = QStringLiteral("OK");
const QString kYes = QStringLiteral("はい(&Y)");
const QString kNo = QStringLiteral("いいえ(&N)");
const QString kCancel = QStringLiteral("キャンセル");

} // namespace

// Lets test columns hold these enums. The declarations have to stand at global scope and before
// the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(TMsgDlgType)
Q_DECLARE_METATYPE(TModalResult)

class tst_PlatformDialogs : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function, and after each row of one that has data.
    void cleanup();
    void messageDlgKinds_data();
    void messageDlgKinds();
    void messageDlgAnswers_data();
    void messageDlgAnswers();
    void lineBreaks_data();
    void lineBreaks();
    void shortcuts_data();
    void shortcuts();
    void errorDisplayText_data();
    void errorDisplayText();
    void applicationErrorBox();
    void guardShowsEveryError_data();
    void guardShowsEveryError();
    void guardQuietWithoutError();
    void plainMessage();
};

void tst_PlatformDialogs::cleanup() {
    // Hidden windows are in this list too, so a box that was closed but never deleted fails the
    // test that left it behind.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_PlatformDialogs::messageDlgKinds_data() {
    QTest::addColumn<TMsgDlgType>("type");
    QTest::addColumn<unsigned>("buttons");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("texts"); // sorted
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<QString>("escapeButton");
    // Copied into ints because the icon column is an int and would not accept the enum type. The
    // unsigned(...) casts in the rows serve the same purpose for the button masks.
    const int critical = QMessageBox::Critical, info = QMessageBox::Information,
              question = QMessageBox::Question;
    // With a single button, OK is both the default and the answer to Escape.
    QTest::newRow("error, OK") << TMsgDlgType::Error << unsigned(mbOK) << "エラー" << critical
                               << QStringList{kOK} << kOK << kOK;
    QTest::newRow("information, OK") << TMsgDlgType::Information << unsigned(mbOK) << "情報" << info
                                     << QStringList{kOK} << kOK << kOK;
    QTest::newRow("confirmation, yes/no")
        << TMsgDlgType::Confirmation << unsigned(mbYes | mbNo) << "確認" << question
        << QStringList{kNo, kYes} << kYes << kNo;
    // OK is the default wherever it is; Cancel answers Escape before No.
    QTest::newRow("confirmation, yes/no/ok")
        << TMsgDlgType::Confirmation << unsigned(mbYes | mbNo | mbOK) << "確認" << question
        << QStringList{kOK, kNo, kYes} << kOK << kNo;
    QTest::newRow("confirmation, yes/no/cancel")
        << TMsgDlgType::Confirmation << unsigned(mbYes | mbNo | mbCancel) << "確認" << question
        << QStringList{kCancel, kNo, kYes} << kYes << kCancel;
    QTest::newRow("error, OK/cancel") << TMsgDlgType::Error << unsigned(mbOK | mbCancel) << "エラー"
                                      << critical << QStringList{kOK, kCancel} << kOK << kCancel;
    // An empty mask must still give a box the user can close, so it falls back to OK.
    QTest::newRow("no buttons asked: OK")
        << TMsgDlgType::Information << 0u << "情報" << info << QStringList{kOK} << kOK << kOK;
}

void tst_PlatformDialogs::messageDlgKinds() {
    QFETCH(TMsgDlgType, type);
    QFETCH(unsigned, buttons);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    QFETCH(QStringList, texts);
    QFETCH(QString, defaultButton);
    QFETCH(QString, escapeButton);
    // Both lists are put in the same code order, so button order is not tested. The rows need not
    // be sorted: Cancel, No, Yes becomes No, Yes, Cancel, as katakana comes after hiragana.
    QStringList sorted = texts;
    sorted.sort();
    ModalHelper helper;
    TSeen seen;
    // Escape can close the box in every row, since each one expects an escape button. The answer
    // is ignored here; messageDlgAnswers checks it.
    Inspect(helper, seen, Qt::Key_Escape);
    (void)MessageDlg(QStringLiteral("本文"), type, buttons);
    QVERIFY(seen.Found);
    QCOMPARE(seen.Caption, caption);
    QCOMPARE(seen.Text, QStringLiteral("本文"));
    QCOMPARE(seen.Icon, icon);
    QCOMPARE(seen.Buttons, sorted);
    QCOMPARE(seen.Default, defaultButton);
    QCOMPARE(seen.Escape, escapeButton);
    QVERIFY2(seen.Centred(), qPrintable(seen.Offset()));
}

void tst_PlatformDialogs::messageDlgAnswers_data() {
    QTest::addColumn<unsigned>("buttons");
    QTest::addColumn<int>("key"); // 0: click `click`
    QTest::addColumn<QString>("click");
    QTest::addColumn<TModalResult>("result");
    const unsigned yn = mbYes | mbNo;
    QTest::newRow("OK clicked") << unsigned(mbOK) << 0 << kOK << TModalResult::OK;
    // Escape on a box with only OK returns OK, so a caller cannot tell dismissing it from
    // accepting it.
    QTest::newRow("OK by Escape") << unsigned(mbOK) << int(Qt::Key_Escape) << QString()
                                  << TModalResult::OK;
    QTest::newRow("OK by Return") << unsigned(mbOK) << int(Qt::Key_Return) << QString()
                                  << TModalResult::OK;
    QTest::newRow("Yes clicked") << yn << 0 << kYes << TModalResult::Yes;
    QTest::newRow("No clicked") << yn << 0 << kNo << TModalResult::No;
    QTest::newRow("Yes by Return") << yn << int(Qt::Key_Return) << QString() << TModalResult::Yes;
    QTest::newRow("No by Escape") << yn << int(Qt::Key_Escape) << QString() << TModalResult::No;
    // With Cancel present Escape no longer means No, so code that asks with all three buttons has
    // to handle a third answer.
    QTest::newRow("Cancel by Escape") << unsigned(mbYes | mbNo | mbCancel) << int(Qt::Key_Escape)
                                      << QString() << TModalResult::Cancel;
    // Return follows the default button, and OK takes that role from Yes when both are there.
    QTest::newRow("OK by Return beside Yes")
        << unsigned(mbYes | mbNo | mbOK) << int(Qt::Key_Return) << QString() << TModalResult::OK;
}

void tst_PlatformDialogs::messageDlgAnswers() {
    QFETCH(unsigned, buttons);
    QFETCH(int, key);
    QFETCH(QString, click);
    QFETCH(TModalResult, result);
    ModalHelper helper;
    TSeen seen;
    Inspect(helper, seen, key, click);
    QCOMPARE(MessageDlg(QStringLiteral("質問"), TMsgDlgType::Confirmation, buttons), result);
    QVERIFY(seen.Found);
}

void tst_PlatformDialogs::lineBreaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("carriage return")
        << QStringLiteral(
               "画像のサイズが小さすぎます。\r240 x 320 ピクセル以上の画像を指定してください。")
        << QStringLiteral(
               "画像のサイズが小さすぎます。\n240 x 320 ピクセル以上の画像を指定してください。");
    QTest::newRow("two returns") << "a\r\rb"
                                 << "a\n\nb";
    // The pair has to be treated as a unit: turning each CR into a line feed by itself would leave
    // "a\n\nb".
    QTest::newRow("CR LF is one break") << "a\r\nb"
                                        << "a\nb";
    // Checks that the text reaches the box unchanged, with the tags neither stripped nor escaped.
    QTest::newRow("plain text, no markup") << "<b>x</b> & y"
                                           << "<b>x</b> & y";
}

void tst_PlatformDialogs::lineBreaks() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    ModalHelper helper;
    TSeen seen;
    Inspect(helper, seen, Qt::Key_Escape);
    ShowError(text);
    QVERIFY(seen.Found);
    QCOMPARE(seen.Text, shown);
}

void tst_PlatformDialogs::shortcuts_data() {
    QTest::addColumn<int>("which"); // 0 ShowError, 1 ShowInformation, 2 AskYesNo
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("caption");
    // False for the first two functions only because they return nothing and the result keeps its
    // starting value.
    QTest::addColumn<bool>("answer");
    QTest::newRow("ShowError") << 0 << kOK << "エラー" << false;
    QTest::newRow("ShowInformation") << 1 << kOK << "情報" << false;
    QTest::newRow("AskYesNo, yes") << 2 << kYes << "確認" << true;
    QTest::newRow("AskYesNo, no") << 2 << kNo << "確認" << false;
}

void tst_PlatformDialogs::shortcuts() {
    QFETCH(int, which);
    QFETCH(QString, press);
    QFETCH(QString, caption);
    QFETCH(bool, answer);
    ModalHelper helper;
    TSeen seen;
    // Key 0 makes Inspect click the button with this text, so a wrong label shows up here as well.
    Inspect(helper, seen, 0, press);
    bool result = false;
    if (which == 0)
        ShowError(QStringLiteral("x"));
    else if (which == 1)
        ShowInformation(QStringLiteral("保存完了しました。"));
    else
        result = AskYesNo(QStringLiteral("よろしいですか？"));
    QVERIFY(seen.Found);
    QCOMPARE(seen.Caption, caption);
    QCOMPARE(result, answer);
}

// A full stop is added when the last character's code is above that of '.', 2E; at or below it the
// text stays as it is. So "#53" ends in 33 and gets one, while "x (1)" ends in 29 and does not.
void tst_PlatformDialogs::errorDisplayText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("JPEG error") << "JPEG エラー #53"
                                << "JPEG エラー #53.";
    QTest::newRow("Japanese last character")
        << "圧縮してもサイズが小さくなりませんので保存できません"
        << "圧縮してもサイズが小さくなりませんので保存できません.";
    // The Japanese full stop is U+3002, far above 2E, so it does not count as an ending and a
    // second stop follows it.
    QTest::newRow("ends with 。") << "保存完了しました。"
                                  << "保存完了しました。.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    // The slash is 2F and the minus in the next row 2D, the two neighbours of '.', so these rows
    // pin the comparison from both sides.
    QTest::newRow("slash, just above") << "a/"
                                       << "a/.";
    QTest::newRow("minus, just below") << "a-"
                                       << "a-";
    QTest::newRow("closing bracket") << "x (1)"
                                     << "x (1)";
    QTest::newRow("space") << "x "
                           << "x ";
    QTest::newRow("digit") << "#1"
                           << "#1.";
    QTest::newRow("half-width katakana") << "ｴﾗｰ"
                                         << "ｴﾗｰ.";
    // There is no last character to look at, and the result must stay empty and not become a lone
    // full stop.
    QTest::newRow("empty") << ""
                           << "";
}

void tst_PlatformDialogs::errorDisplayText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorDisplayText(message), shown);
}

void tst_PlatformDialogs::applicationErrorBox() {
    ModalHelper helper;
    TSeen seen;
    Inspect(helper, seen, Qt::Key_Escape);
    ShowApplicationError(
        QStringLiteral("ファイル \"/x/a.jpg\". No such file or directory は開けません"));
    QVERIFY(seen.Found);
    QCOMPARE(seen.Caption, QStringLiteral("Zorvane"));
    // Compared with the literal and with ApplicationTitle(), so the title is fixed and the box is
    // tied to the function that supplies it.
    QCOMPARE(seen.Caption, ApplicationTitle());
    QCOMPARE(seen.Icon, int(QMessageBox::Critical));
    QCOMPARE(seen.Buttons, QStringList{kOK});
    QCOMPARE(seen.Default, kOK);
    // Only the last character decides: the full stop in the middle of the message does not prevent
    // one at the end.
    QCOMPARE(seen.Text,
             QStringLiteral("ファイル \"/x/a.jpg\". No such file or directory は開けません."));
    QVERIFY2(seen.Centred(), qPrintable(seen.Offset()));
}

void tst_PlatformDialogs::guardShowsEveryError_data() {
    // Selects the throw in the switch of guardShowsEveryError, so the numbers here and the cases
    // there must match.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("AppError") << 0 << "JPEG エラー #42.";
    // The error box applies both text rules: the carriage return becomes a line feed and a full
    // stop is added.
    QTest::newRow("AppError with line break") << 1 << "一行目\n二行目.";
    // Running out of memory has a fixed message of its own, while other standard exceptions show
    // their what() text, as "boom" does in the next row.
    QTest::newRow("out of memory") << 2 << "メモリが不足しています.";
    QTest::newRow("other std::exception") << 3 << "boom.";
    QTest::newRow("anything else") << 4 << "予期しないエラーが発生しました.";
}

void tst_PlatformDialogs::guardShowsEveryError() {
    QFETCH(int, kind);
    QFETCH(QString, shown);
    ModalHelper helper;
    TSeen seen;
    Inspect(helper, seen, 0, kOK);
    // Each case throws, so this must still be false afterwards. Reaching the checks at all shows
    // that Guard let no exception through.
    bool after = false;
    Guard([&] {
        switch (kind) {
        case 0:
            throw AppError(QStringLiteral("JPEG エラー #42"));
        case 1:
            throw AppError(QStringLiteral("一行目\r二行目"));
        case 2:
            throw std::bad_alloc();
        case 3:
            throw std::runtime_error("boom");
        default:
            // An int does not derive from std::exception, so only a handler for everything can
            // stop it.
            throw 42;
        }
        after = true;
    });
    QVERIFY(!after);
    QVERIFY(seen.Found);
    QCOMPARE(seen.Caption, ApplicationTitle());
    QCOMPARE(seen.Icon, int(QMessageBox::Critical));
    QCOMPARE(seen.Text, shown);
}

void tst_PlatformDialogs::guardQuietWithoutError() {
    // A body that does not raise shows nothing.
    ModalHelper quiet;
    TSeen none;
    // Set up as if a box were coming, so that an unwanted one would be recorded and closed.
    Inspect(quiet, none, Qt::Key_Escape);
    bool ran = false;
    Guard([&] { ran = true; });
    QVERIFY(ran);
    // Runs the event loop for a moment, so a box that was only queued by then would still be seen.
    QTest::qWait(50);
    QVERIFY(!none.Found);
}

void tst_PlatformDialogs::plainMessage() {
    ModalHelper helper;
    TSeen seen;
    Inspect(helper, seen, Qt::Key_Return);
    // The caller chooses the caption here, and there is no parent window. Line breaks are
    // converted as in the other boxes, but no full stop is added: "Version" stays as it is, where
    // an error message would get one.
    ShowPlainMessage(nullptr, QStringLiteral("バージョン情報"), QStringLiteral("Zorvane\rVersion"));
    QVERIFY(seen.Found);
    QCOMPARE(seen.Caption, QStringLiteral("バージョン情報"));
    QCOMPARE(seen.Icon, int(QMessageBox::NoIcon));
    QCOMPARE(seen.Buttons, QStringList{kOK});
    QCOMPARE(seen.Text, QStringLiteral("Zorvane\nVersion"));
}

// Message boxes are widgets and need a full QApplication, which this macro creates before running
// the tests.
QTEST_MAIN(tst_PlatformDialogs)
#include "tst_PlatformDialogs.moc"

// The save-as action: its dialog's settings, Cancel, the confirmed and
// remembered name, the default suffix and errors raised by the handler.
#include "AppError.h"
#include "FileSaveAs.h"
#include "ModalHelper.h"
#include "SaveDialogProbe.h"
#include "TestFiles.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

// Each test that shows a dialog queues its answers in a ModalHelper first and then triggers the
// action, which blocks until the dialog has closed. A Pending() count of 0 afterwards proves that
// the expected windows really came up; without that check, a dialog that was not shown could pass
// for a cancelled one.
class tst_FileSaveAs : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() before and cleanup() after each test function, and around each data row
    // of confirmedName(), so no test sees another's files.
    void init();
    void cleanup();
    void dialogSettings();
    void titles();
    void cancelDoesNothing();
    void confirmedName_data();
    void confirmedName();
    void remembersLastName();
    void eachDialogRemembersItsOwn();
    void existingFileNoQuestion();
    void errorGoesToErrorDisplay();

private:
    // An action with a handler that counts its calls and notes the sender. The window must stay
    // declared before the action, since members are initialised in declaration order and the
    // action is constructed from it. The handler captures `this`, so a Fixture has to stay where
    // it was built.
    struct Fixture {
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        TFileSaveAs* action = new TFileSaveAs(window.get());
        int accepted = 0;
        QObject* sender = nullptr;
        Fixture() {
            action->OnAccept = [this](QObject* s) {
                ++accepted;
                sender = s;
            };
        }
    };
    std::unique_ptr<QTemporaryDir> FDir;
    QString Path(const QString& name) const { return FDir->filePath(name); }
};

void tst_FileSaveAs::init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void tst_FileSaveAs::cleanup() {
    FDir.reset();
    // The test's local Fixture is already destroyed here, so a top-level widget still present,
    // even a hidden one, was left behind by the test. The folder is released first because a
    // failed check returns.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_FileSaveAs::dialogSettings() {
    Fixture f;
    QFileDialog* dlg = f.action->Dialog();
    QVERIFY(dlg != nullptr);
    // The answers in these tests look for the name edit as a child widget, which a native platform
    // dialog does not offer.
    QVERIFY(dlg->testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(dlg->testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(dlg->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dlg->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(dlg->defaultSuffix(), QStringLiteral("jpg"));
    QCOMPARE(dlg->nameFilters(), QStringList{QStringLiteral("JPEGファイル(*.jpg)")});
    QVERIFY(dlg->isSizeGripEnabled());
    QVERIFY(!dlg->isVisible());
    // The dialog exists before the first trigger, but there is no file name until one has been
    // confirmed.
    QVERIFY(f.action->FileName().isEmpty());
}

void tst_FileSaveAs::titles() {
    QCOMPARE(SaveDialogTitle(), QStringLiteral("保存"));
    QCOMPARE(SaveAsDivideDialogTitle(),
             QStringLiteral("４分割して保存（先頭ファイル名を入力してください）"));
    Fixture f;
    f.action->SetDialogTitle(SaveAsDivideDialogTitle());
    ModalHelper modal;
    TDialogSeen seen;
    // The title is read while the dialog is up, which shows that a title set after construction
    // reaches the user.
    modal.ExpectModal(SeeAndCancel(seen));
    f.action->trigger();
    QCOMPARE(modal.Pending(), 0);
    QCOMPARE(seen.title, SaveAsDivideDialogTitle());
}

void tst_FileSaveAs::cancelDoesNothing() {
    Fixture f;
    ModalHelper modal;
    modal.ExpectFileDialog(QString()); // cancel
    f.action->trigger();
    QCOMPARE(modal.Pending(), 0);
    QCOMPARE(f.accepted, 0);
    QVERIFY(f.action->FileName().isEmpty());
    QVERIFY(modal.Boxes().isEmpty());
    // Cancelling leaves no trace on disk either: the test's folder is still empty.
    QVERIFY(QDir(FDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // A cancel after a confirmed name keeps that name.
    modal.ExpectFileDialog(Path(QStringLiteral("first.jpg")));
    f.action->trigger();
    modal.ExpectFileDialog(QString());
    f.action->trigger();
    QCOMPARE(modal.Pending(), 0);
    // Three triggers so far, two of them cancelled, so the handler has run once.
    QCOMPARE(f.accepted, 1);
    QCOMPARE(f.action->FileName(), Path(QStringLiteral("first.jpg")));
}

// The default suffix goes to names without an extension: "wall" becomes "wall.jpg", while
// "wall.big.jpeg" and "wall.png" stay as typed. Qt Test converts these char literals to QString as
// UTF-8, which the Japanese row depends on.
void tst_FileSaveAs::confirmedName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("confirmed");
    QTest::newRow("with .jpg") << "wall.jpg"
                               << "wall.jpg";
    QTest::newRow("no extension gets jpg") << "wall"
                                           << "wall.jpg";
    QTest::newRow("other extension kept") << "wall.big.jpeg"
                                          << "wall.big.jpeg";
    QTest::newRow("png stays png") << "wall.png"
                                   << "wall.png";
    QTest::newRow("Japanese name") << "壁紙"
                                   << "壁紙.jpg";
}

void tst_FileSaveAs::confirmedName() {
    QFETCH(QString, typed);
    QFETCH(QString, confirmed);
    Fixture f;
    ModalHelper modal;
    modal.ExpectFileDialog(Path(typed));
    f.action->trigger();
    QCOMPARE(modal.Pending(), 0);
    QCOMPARE(f.accepted, 1);
    // QCOMPARE wants the same type on both sides, hence the cast to the base pointer.
    QCOMPARE(f.sender, static_cast<QObject*>(f.action));
    QCOMPARE(f.action->FileName(), Path(confirmed));
    QVERIFY(!f.action->Dialog()->isVisible());
    // The action only names the file; writing it is the handler's business.
    QVERIFY(!QFileInfo::exists(Path(confirmed)));
}

// Four triggers in a row: look at the empty proposal, confirm a name, look at the new proposal,
// and confirm that one unchanged.
void tst_FileSaveAs::remembersLastName() {
    Fixture f;
    ModalHelper modal;
    TDialogSeen first;
    modal.ExpectModal(SeeAndCancel(first));
    f.action->trigger();
    QCOMPARE(modal.Pending(), 0);
    QVERIFY2(first.name.isEmpty(), qPrintable(first.name));

    // A subfolder makes a remembered folder distinguishable from the test's own folder.
    QDir(FDir->path()).mkdir(QStringLiteral("sub"));
    modal.ExpectFileDialog(Path(QStringLiteral("sub/wall.jpg")));
    f.action->trigger();
    TDialogSeen second;
    modal.ExpectModal(SeeAndCancel(second));
    f.action->trigger();
    QCOMPARE(modal.Pending(), 0);
    // The confirmed path comes back in two parts: "wall.jpg" in the name edit and "sub" as the
    // dialog's folder.
    QCOMPARE(second.name, QStringLiteral("wall.jpg"));
    QCOMPARE(second.folder, QFileInfo(Path(QStringLiteral("sub"))).absoluteFilePath());

    // Confirming the proposal as it stands gives the same full path again.
    modal.ExpectModal([](QWidget* w) {
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        // The direct connection closes the dialog before this answer returns.
        if (auto* dlg = qobject_cast<QFileDialog*>(w))
            QMetaObject::invokeMethod(dlg, "accept", Qt::DirectConnection);
    });
    f.action->trigger();
    QCOMPARE(modal.Pending(), 0);
    // The two confirmations count and the two cancelled looks do not.
    QCOMPARE(f.accepted, 2);
    QCOMPARE(f.action->FileName(), Path(QStringLiteral("sub/wall.jpg")));
}

void tst_FileSaveAs::eachDialogRemembersItsOwn() {
    Fixture f;
    // A second action on the same window, with its own counter, so that a name or a call ending up
    // at the wrong action shows.
    auto* other = new TFileSaveAs(f.window.get());
    int otherAccepted = 0;
    other->OnAccept = [&otherAccepted](QObject*) { ++otherAccepted; };
    QVERIFY(other->Dialog() != f.action->Dialog());

    ModalHelper modal;
    modal.ExpectFileDialog(Path(QStringLiteral("one.jpg")));
    f.action->trigger();
    TDialogSeen seenOther;
    // The first action has a name by now, and the other must still propose nothing.
    modal.ExpectModal(SeeAndCancel(seenOther));
    other->trigger();
    QCOMPARE(modal.Pending(), 0);
    QVERIFY2(seenOther.name.isEmpty(), qPrintable(seenOther.name));
    QVERIFY(other->FileName().isEmpty());
    QCOMPARE(otherAccepted, 0);

    modal.ExpectFileDialog(Path(QStringLiteral("two.jpg")));
    other->trigger();
    TDialogSeen seenFirst;
    // The same check the other way round: confirming "two.jpg" in the other action must leave
    // "one.jpg" as the first one's proposal.
    modal.ExpectModal(SeeAndCancel(seenFirst));
    f.action->trigger();
    QCOMPARE(modal.Pending(), 0);
    QCOMPARE(seenFirst.name, QStringLiteral("one.jpg"));
    QCOMPARE(f.action->FileName(), Path(QStringLiteral("one.jpg")));
    QCOMPARE(other->FileName(), Path(QStringLiteral("two.jpg")));
    QCOMPARE(f.accepted, 1);
    QCOMPARE(otherAccepted, 1);
}

void tst_FileSaveAs::existingFileNoQuestion() {
    const QString name = Path(QStringLiteral("old.jpg"));
    QVERIFY(WriteFileBytes(name, "old"));

    Fixture f;
    ModalHelper modal;
    // The name is confirmed from the dialog's own event loop, so that a
    // question it might ask can still be answered: it is recorded and
    // refused, and the dialog is then cancelled, so the test fails instead of
    // hanging.
    modal.ExpectModal([name](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        if (dlg == nullptr)
            return;
        // As a user types it: the name edit is what the dialog accepts.
        if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(name);
        dlg->selectFile(name);
        QMetaObject::invokeMethod(dlg, "accept", Qt::QueuedConnection);
    });
    QString question;
    modal.ExpectModal([&question](QWidget* w) {
        // The separator makes this text non-empty even for a window without a title, so an empty
        // `question` means that this answer did not run.
        question = w->windowTitle() + QLatin1Char('|') + w->metaObject()->className();
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
    });
    modal.ExpectFileDialog(QString());
    f.action->trigger();
    QVERIFY2(question.isEmpty(), qPrintable(question));
    // Three answers were queued and the first was used. The two left over, for a question and for
    // the cancel, show that no further modal window opened; a question would have used up at least
    // one of them.
    QCOMPARE(modal.Pending(), 2);
    modal.Clear();
    QCOMPARE(f.accepted, 1);
    QCOMPARE(f.action->FileName(), name);
}

void tst_FileSaveAs::errorGoesToErrorDisplay() {
    Fixture f;
    // This replaces the Fixture's handler, so it has to count the call itself, and it does so
    // before throwing.
    f.action->OnAccept = [&f](QObject*) {
        ++f.accepted;
        throw AppError(QStringLiteral("書けません"));
    };
    ModalHelper modal;
    modal.ExpectFileDialog(Path(QStringLiteral("x.jpg")));
    // Queued after the file dialog's answer because the box appears once the name has been
    // confirmed and the handler has thrown.
    modal.ExpectBox(QStringLiteral("OK"));
    f.action->trigger(); // must not let the error escape into Qt
    QCOMPARE(modal.Pending(), 0);
    QCOMPARE(f.accepted, 1);
    QCOMPARE(modal.Boxes().size(), 1);
    const SeenBox& box = modal.Boxes().first();
    QCOMPARE(box.Caption, QStringLiteral("Zorvane"));
    // The display adds a full stop to the message: "書けません" is shown as "書けません.".
    QCOMPARE(box.Text, QStringLiteral("書けません."));
    QCOMPARE(box.Icon, int(QMessageBox::Critical));
    QCOMPARE(box.Pressed, QStringLiteral("OK"));
    // The name was confirmed, so it is proposed next time all the same.
    QCOMPARE(f.action->FileName(), Path(QStringLiteral("x.jpg")));
}

// Supplies main() with the application object the widgets need. The moc output is included below
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_FileSaveAs)
#include "tst_filesaveas.moc"

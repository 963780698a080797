// The watchdog every test program runs (UnansweredModal.cpp): an unexpected
// modal window fails its test within seconds, with caption and text, and a
// window a ModalHelper is answering is left alone. The failing cases run in a
// child process of this program, so that their failure is what is checked.
#include "ModalHelper.h"
#include "UnansweredModal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <map>
#include <memory>

namespace {

const char* const kChildVariable = "ZORVANE_UNANSWERED_MODAL_CHILD";
const QString kCaption = QStringLiteral("監視の試験");
const QString kText = QStringLiteral("誰も答えない箱\n二行目");

// The window each child case shows; its exec() result is logged after it.
void ShowModal(const QString& kind) {
    int result = -1;
    if (kind == QLatin1String("dialog")) {
        QDialog dialog;
        dialog.setWindowTitle(kCaption);
        result = dialog.exec();
    } else {
        QMessageBox box(QMessageBox::Critical, kCaption, kText, QMessageBox::Ok);
        result = box.exec();
    }
    qInfo("after the window: %d", result);
}

} // namespace

class tst_UnansweredModal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void helperTakesItsTime();
    void unexpectedModalFailsFast_data();
    void unexpectedModalFailsFast();
    void unexpectedModalChild_data();
    void unexpectedModalChild();

private:
    bool FChild = false;
    std::map<QString, std::unique_ptr<QProcess>> FChildren; // by row
};

void tst_UnansweredModal::initTestCase() {
    FChild = qEnvironmentVariableIsSet(kChildVariable);
    if (FChild)
        return;
    // The children run side by side; each row then waits for its own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    for (const char* tag : {"no helper", "helper with nothing queued", "helper expects a file",
                            "box inside a helper's action", "dialog"}) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::MergedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("unexpectedModalChild:%1").arg(QLatin1String(tag))});
        FChildren[QString::fromLatin1(tag)] = std::move(child);
    }
}

void tst_UnansweredModal::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_UnansweredModal::helperTakesItsTime() {
    // An action that works on its window for longer than the watchdog
    // lets an unanswered one stay up still gets to press the button itself.
    if (FChild)
        QSKIP("parent only");
    ModalHelper helper;
    bool stillUp = false;
    helper.ExpectModal([&stillUp](QWidget* w) {
        QTest::qWait(kUnansweredModalMs + 1500);
        stillUp = w->isVisible();
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->button(QMessageBox::Yes)->click();
    });
    QMessageBox box(QMessageBox::Question, kCaption, kText, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.exec(), int(QMessageBox::Yes));
    QVERIFY(stillUp);
    QCOMPARE(helper.Pending(), 0);
}

void tst_UnansweredModal::unexpectedModalFailsFast_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("detail");
    const QString box = QStringLiteral("QMessageBox \"%1\": \"%2\"").arg(kCaption, kText);
    QTest::newRow("no helper") << box << "closed after";
    QTest::newRow("helper with nothing queued") << box << "closed after";
    QTest::newRow("helper expects a file")
        << box << "ModalHelper answers queued for other windows: 1";
    // A dialog a helper is answering shows a box nobody expected, as a
    // broken check in the settings dialog would.
    QTest::newRow("box inside a helper's action") << box << "closed after";
    QTest::newRow("dialog") << QStringLiteral("QDialog \"%1\", closed").arg(kCaption) << "";
}

void tst_UnansweredModal::unexpectedModalFailsFast() {
    QFETCH(QString, window);
    QFETCH(QString, detail);
    if (FChild)
        QSKIP("parent only");
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QProcess* child = FChildren.at(tag).get();
    // Far below CTest's time-out: a hang shows here as a failure of its own.
    // (waitForFinished() is false for a child that ended while an earlier row waited.)
    const bool finished = child->state() == QProcess::NotRunning || child->waitForFinished(60'000);
    const QString output = QString::fromUtf8(child->readAll());
    if (!finished)
        child->kill();
    QVERIFY2(finished, qPrintable(output));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    // One failure, named after the test that met the window; the test then
    // went on past the closed window.
    QVERIFY2(child->exitCode() == 1, qPrintable(output));
    const QString failure =
        QStringLiteral(
            "FAIL!  : tst_UnansweredModal::unexpectedModalChild(%1) unexpected modal window %2")
            .arg(tag, window);
    QVERIFY2(output.contains(failure), qPrintable(output));
    QVERIFY2(output.contains(detail), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("after the window: ")), qPrintable(output));
}

void tst_UnansweredModal::unexpectedModalChild_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("no helper") << "none";
    QTest::newRow("helper with nothing queued") << "empty helper";
    QTest::newRow("helper expects a file") << "file expected";
    QTest::newRow("box inside a helper's action") << "inside action";
    QTest::newRow("dialog") << "dialog";
}

void tst_UnansweredModal::unexpectedModalChild() {
    QFETCH(QString, kind);
    if (!FChild)
        QSKIP("runs as a child of unexpectedModalFailsFast, where it must fail");
    if (kind == QLatin1String("none")) {
        ShowModal(QStringLiteral("box"));
        return;
    }
    ModalHelper helper;
    if (kind == QLatin1String("empty helper")) {
        helper.ExpectBox(QStringLiteral("OK"));
        QMessageBox::information(nullptr, QStringLiteral("expected"), QStringLiteral("answered"));
        ShowModal(QStringLiteral("box"));
    } else if (kind == QLatin1String("file expected")) {
        helper.ExpectFileDialog(QStringLiteral("picture.jpg"));
        ShowModal(QStringLiteral("box"));
    } else if (kind == QLatin1String("inside action")) {
        helper.ExpectModal([](QWidget* w) {
            ShowModal(QStringLiteral("box"));
            qobject_cast<QDialog*>(w)->accept();
        });
        QDialog outer;
        outer.setWindowTitle(QStringLiteral("answered"));
        QCOMPARE(outer.exec(), int(QDialog::Accepted));
    } else {
        ShowModal(QStringLiteral("dialog"));
    }
}

QTEST_MAIN(tst_UnansweredModal)
#include "tst_UnansweredModal.moc"

#include "UnansweredModal.h"

#include "ModalHelper.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace {

class TUnansweredModalWatch : public QObject {
public:
    explicit TUnansweredModalWatch(QObject* parent) : QObject(parent) {
        FTimer.setInterval(200);
        connect(&FTimer, &QTimer::timeout, this, &TUnansweredModalWatch::Watch);
        FTimer.start();
    }

private:
    void Watch() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            FSeen = nullptr;
            return;
        }
        // The clock starts when a window comes up, and again whenever a
        // helper's action has been working on it.
        if (modal != FSeen.data() || ModalHelper::Answering(modal)) {
            FSeen = modal;
            FSince.start();
            return;
        }
        const int pending = ModalHelper::PendingInAll();
        if (FSince.elapsed() < (pending == 0 ? kUnansweredModalMs : kMismatchedModalMs))
            return;
        const QString what = Describe(modal, pending, FSince.elapsed());
        FSeen = nullptr;
        Close(modal);
        Fail(what);
    }

    static QString Describe(QWidget* modal, int pending, qint64 ms) {
        QString what =
            QStringLiteral("unexpected modal window %1 \"%2\"")
                .arg(QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle());
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            what += QStringLiteral(": \"%1\"").arg(box->text());
            if (!box->informativeText().isEmpty())
                what += QStringLiteral(" \"%1\"").arg(box->informativeText());
        }
        what += QStringLiteral(", closed after %1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
        if (pending > 0)
            what +=
                QStringLiteral("; ModalHelper answers queued for other windows: %1").arg(pending);
        return what;
    }

    static void Close(QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // A box without an Escape button ignores being closed; hiding a
        // dialog still ends its exec().
        if (modal->isVisible())
            modal->hide();
    }

    // Inside a test function the failure is recorded against it and the
    // program goes on with the next test; anywhere else nothing would report
    // it, so the program stops with the text.
    static void Fail(const QString& what) {
        const QByteArray text = what.toUtf8();
        if (QTest::currentTestFunction() != nullptr)
            QTest::qFail(text.constData(), __FILE__, __LINE__);
        else
            qFatal("%s", text.constData());
    }

    QTimer FTimer;
    QPointer<QWidget> FSeen;
    QElapsedTimer FSince;
};

void StartUnansweredModalWatch() {
    // A test program without widgets has no modal windows to watch.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        new TUnansweredModalWatch(QCoreApplication::instance());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartUnansweredModalWatch)

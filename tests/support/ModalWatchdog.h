#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

// Closes a modal window that nobody answers, so an unexpected box fails the
// test at once instead of hanging it until the time-out. Start() in init(),
// Stop() in cleanup(), then check Unexpected() is empty.
class ModalWatchdog {
public:
    ModalWatchdog() {
        FTimer.setInterval(250);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Watch(); });
    }

    void Start() {
        FUnexpected.clear();
        FSeen = nullptr;
        FTicks = 0;
        FTimer.start();
    }
    void Stop() { FTimer.stop(); }
    // Captions (and texts of message boxes) of the windows it had to close.
    [[nodiscard]] const QString& Unexpected() const { return FUnexpected; }

private:
    void Watch() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != FSeen.data()) {
            FSeen = modal;
            FTicks = 0;
            return;
        }
        if (modal == nullptr || ++FTicks < 16) // 4 s
            return;
        FUnexpected += modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            FUnexpected += QStringLiteral(": ") + box->text();
        FUnexpected += QLatin1Char('\n');
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer FTimer;
    QPointer<QWidget> FSeen;
    int FTicks = 0;
    QString FUnexpected;
};

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// What a modal box looked like when the helper answered it.
struct SeenBox {
    QString Caption;
    QString Text;        // as shown: line breaks are "\n"
    int Icon = 0;        // QMessageBox::Icon
    QStringList Buttons; // button texts in layout order
    QString Pressed;
};

// Answers modal windows as a user would. Each Expect...() queues one answer;
// a timer finds QApplication::activeModalWidget() and handles the next
// queued answer for it. Tests call Verify... to check all were used.
class ModalHelper {
public:
    ModalHelper();
    ~ModalHelper();

    // Press the button whose text is `button` ("OK", "はい(&Y)", ...) in the next message box.
    void ExpectBox(const QString& button);
    // Type `path` into the next file dialog and accept it; empty path = cancel.
    void ExpectFileDialog(const QString& path);
    // Run `action` on the next modal widget of any kind (a custom dialog).
    void ExpectModal(std::function<void(QWidget*)> action);

    // Boxes answered so far, in order.
    [[nodiscard]] const QList<SeenBox>& Boxes() const { return FSeen; }
    // Number of queued answers not yet used.
    [[nodiscard]] int Pending() const;
    void Clear();

    // For the watchdog that every test program runs (UnansweredModal.cpp):
    // answers queued in all live helpers, and whether a helper's ExpectModal()
    // action is working on `window` right now (it may take its time).
    [[nodiscard]] static int PendingInAll();
    [[nodiscard]] static bool Answering(const QWidget* window);

private:
    struct Impl;
    Impl* d;
    QList<SeenBox> FSeen;
    friend struct Impl;
};

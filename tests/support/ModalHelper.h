#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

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
// queued answer for it. Tests check Pending() is 0 afterwards, so that every
// expected window came, and read what the boxes showed from Boxes().
class ModalHelper {
public:
    ModalHelper();
    ~ModalHelper();
    // Registered by its address for PendingInAll(), and its timer calls back
    // into it: neither copied nor moved.
    ModalHelper(const ModalHelper&) = delete;
    ModalHelper& operator=(const ModalHelper&) = delete;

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
    std::unique_ptr<Impl> d;
    QList<SeenBox> FSeen;
    friend struct Impl;
};

/*
 * Answers modal dialogs from a queue while the code under test is blocked in them. A timer polls
 * for the active modal window, which works because a dialog's own event loop still delivers timer
 * events. Expectations have to be queued before the dialog opens and are used strictly in order.
 * Separate lists shared by the helpers let a caller ask what is still pending anywhere and which
 * window a custom action is handling.
 */
#include "ModalHelper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <vector>

namespace {
// Tests run on the GUI thread only, so plain lists do.
std::vector<const ModalHelper*>& LiveHelpers() {
    static std::vector<const ModalHelper*> helpers;
    return helpers;
}
std::vector<QPointer<QWidget>>& Answered() { // innermost last
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}
} // namespace

struct ModalHelper::Impl {
    struct Answer {
        enum Kind { Box, File, Any } kind;
        QString value;
        std::function<void(QWidget*)> action;
    };
    ModalHelper* owner = nullptr;
    std::deque<Answer> queue;
    QTimer timer;
    QPointer<QWidget> lastHandled; // the window being closed; null once it is hidden or gone

    void Tick() {
        AnswerNext();
        // A dialog that is kept and shown again (a save command's own file
        // dialog) is a new question once the answer has closed it.
        if (lastHandled != nullptr && !lastHandled->isVisible())
            lastHandled = nullptr;
    }

    // Only the front answer is tried. If the window is of another kind, the answer stays queued
    // and the next tick tries again.
    void AnswerNext() {
        if (queue.empty())
            return;
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr || !w->isVisible() || w == lastHandled.data())
            return;
        // Copied because pop_front() destroys the queued element while its value or action is
        // still needed.
        Answer a = queue.front();
        if (a.kind == Answer::Box) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr)
                return;
            queue.pop_front();
            lastHandled = w;
            SeenBox seen;
            seen.Caption = box->windowTitle();
            seen.Text = box->text();
            seen.Icon = box->icon();
            QAbstractButton* target = nullptr;
            // Buttons in the order the dialog lays them out.
            auto* bb = box->findChild<QDialogButtonBox*>();
            const QList<QAbstractButton*> buttons = bb != nullptr ? bb->buttons() : box->buttons();
            for (QAbstractButton* b : buttons) {
                seen.Buttons << b->text();
                // The match is exact, including any mnemonic: "Save" does not match "&Save". With
                // duplicate texts the last button wins.
                if (b->text() == a.value)
                    target = b;
            }
            seen.Pressed = target != nullptr ? a.value : QString();
            // Recorded before the click, so the entry exists when code reacting to the button
            // runs.
            owner->FSeen.append(seen);
            if (target != nullptr)
                target->click();
            else
                box->reject(); // the test will see Pressed empty and fail
        } else if (a.kind == Answer::File) {
            auto* dlg = qobject_cast<QFileDialog*>(w);
            if (dlg == nullptr)
                return;
            queue.pop_front();
            lastHandled = w;
            // An empty path means cancel the dialog.
            if (a.value.isEmpty()) {
                dlg->reject();
                return;
            }
            auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (edit != nullptr)
                edit->setText(a.value);
            // selectFile() as well, so a typed path with a folder works too.
            dlg->selectFile(a.value);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dlg, "accept", Qt::DirectConnection);
        } else {
            queue.pop_front();
            lastHandled = w;
            Answered().emplace_back(w);
            // Pops even if the action throws, which keeps the stack matched to the actions still
            // running.
            const auto pop = qScopeGuard([] { Answered().pop_back(); });
            a.action(w);
        }
    }
};

ModalHelper::ModalHelper() : d(std::make_unique<Impl>()) {
    d->owner = this;
    d->timer.setInterval(20);
    QObject::connect(&d->timer, &QTimer::timeout, [this] { d->Tick(); });
    d->timer.start();
    LiveHelpers().push_back(this);
}

ModalHelper::~ModalHelper() {
    // Without this, PendingInAll() would follow a dangling pointer.
    std::erase(LiveHelpers(), this);
}

void ModalHelper::ExpectBox(const QString& button) {
    d->queue.push_back({Impl::Answer::Box, button, {}});
}

void ModalHelper::ExpectFileDialog(const QString& path) {
    d->queue.push_back({Impl::Answer::File, path, {}});
}

void ModalHelper::ExpectModal(std::function<void(QWidget*)> action) {
    d->queue.push_back({Impl::Answer::Any, {}, std::move(action)});
}

int ModalHelper::Pending() const {
    return static_cast<int>(d->queue.size());
}

void ModalHelper::Clear() {
    d->queue.clear();
    FSeen.clear();
    // Lets a window that is still open be answered again by a later expectation.
    d->lastHandled = nullptr;
}

int ModalHelper::PendingInAll() {
    int pending = 0;
    for (const ModalHelper* helper : LiveHelpers())
        pending += helper->Pending();
    return pending;
}

// True only while an ExpectModal() action runs for the window; boxes and file dialogs are not
// tracked. The null check matters because a window deleted during its action leaves a null entry,
// which would equal a null argument.
bool ModalHelper::Answering(const QWidget* window) {
    const auto& answered = Answered();
    return window != nullptr &&
           std::any_of(answered.begin(), answered.end(),
                       [window](const QPointer<QWidget>& w) { return w.data() == window; });
}

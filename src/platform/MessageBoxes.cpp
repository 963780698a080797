/*
 * Builds modal message boxes on the stack, runs them and turns the button clicked into a result.
 * Each box goes through the same preparation (caption, icon, plain text with line breaks
 * normalised) before its buttons are added, and exec() then blocks until the user answers. Nothing
 * is kept between calls, so one box cannot affect the next.
 */
#include "MessageBoxes.h"

#include "WindowHelpers.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString BoxText(QString text) {
    // Messages use a lone carriage return as the line break.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Must follow the CRLF pass: "a\r\nb" becomes "a\nb", whereas replacing lone "\r" first would
    // give "a\n\nb", a blank line too many.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// QMessageBox fixes its size only while it is being shown, so a box moved
// before exec() ends up off centre; this one centres itself once its size is
// final and before its window appears.
class TCentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        // Only after the base handler has run is the size final enough to centre by.
        CentreOnScreen(this);
    }
};

// Caption, icon and plain text, with "\r" as the line break.
void Prepare(QMessageBox& box, const QString& caption, QMessageBox::Icon icon,
             const QString& text) {
    box.setWindowTitle(caption);
    box.setIcon(icon);
    // Qt's default format guesses, and would render a message that happens to contain tags as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    box.setText(BoxText(text));
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::Error:
        return QMessageBox::Critical;
    case TMsgDlgType::Information:
        return QMessageBox::Information;
    case TMsgDlgType::Confirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QString CaptionOf(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::Error:
        return QStringLiteral("エラー");
    case TMsgDlgType::Information:
        return QStringLiteral("情報");
    case TMsgDlgType::Confirmation:
        return QStringLiteral("確認");
    }
    return {};
}

// One OK button that is both the default and the Escape answer.
void ExecWithOk(QMessageBox& box) {
    QAbstractButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(qobject_cast<QPushButton*>(ok));
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace

TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    TCentredBox box;
    Prepare(box, CaptionOf(type), IconOf(type), text);

    // A pointer left null means that button was not asked for; the choices below rely on it.
    QAbstractButton* ok = nullptr;
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    QAbstractButton* cancel = nullptr;
    if (buttons & mbYes)
        yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    if (buttons & mbNo)
        no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    if (buttons & mbOK)
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    if (buttons & mbCancel)
        cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    // With no known flag set, as for buttons == 0, the box still gets an OK to answer with.
    if (ok == nullptr && yes == nullptr && no == nullptr && cancel == nullptr)
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);

    QAbstractButton* def = ok != nullptr ? ok : yes;
    if (auto* push = qobject_cast<QPushButton*>(def))
        box.setDefaultButton(push);
    // For mbYes | mbNo, Enter gives Yes and Escape gives No.
    QAbstractButton* esc = cancel != nullptr ? cancel : (no != nullptr ? no : ok);
    if (esc != nullptr)
        box.setEscapeButton(esc);

    box.exec();

    QAbstractButton* clicked = box.clickedButton();
    // Closed with no button recorded: an OK-only box reports OK, while a Yes/No box reports None,
    // which AskYesNo takes as false.
    if (clicked == nullptr)
        return esc == ok ? TModalResult::OK : TModalResult::None;
    // clicked is not null from here on, so buttons that were never added cannot match.
    if (clicked == ok)
        return TModalResult::OK;
    if (clicked == yes)
        return TModalResult::Yes;
    if (clicked == no)
        return TModalResult::No;
    if (clicked == cancel)
        return TModalResult::Cancel;
    return TModalResult::None;
}

void ShowOkBox(const QString& caption, TMsgDlgType type, const QString& text) {
    TCentredBox box;
    Prepare(box, caption, IconOf(type), text);
    ExecWithOk(box);
}

void ShowPlainMessage(QWidget* owner, const QString& caption, const QString& text) {
    // Not the self-centring class: with an owner, Qt places the dialog relative to it.
    QMessageBox box(owner);
    Prepare(box, caption, QMessageBox::NoIcon, text);
    ExecWithOk(box);
}

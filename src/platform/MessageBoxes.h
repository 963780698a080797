#pragma once

#include <QString>

class QWidget;

enum class TMsgDlgType { Error, Information, Confirmation };

enum TMsgDlgBtn : unsigned { mbOK = 1, mbYes = 2, mbNo = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;

enum class TModalResult { None, OK, Yes, No, Cancel };

// The program's own message box: caption and icon from the kind, buttons
// "OK", "はい(&Y)", "いいえ(&N)"; default OK if present else Yes; Escape answers
// Cancel if present, else No, else OK. "\r" in the text is a line break.
// Centred on the screen.
TModalResult MessageDlg(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);

inline void ShowError(const QString& text) {
    MessageDlg(text, TMsgDlgType::Error, mbOK);
}
inline void ShowInformation(const QString& text) {
    MessageDlg(text, TMsgDlgType::Information, mbOK);
}
// Confirmation with Yes (default) and No (Escape); true for Yes.
inline bool AskYesNo(const QString& text) {
    return MessageDlg(text, TMsgDlgType::Confirmation, mbYes | mbNo) == TModalResult::Yes;
}

// A box with a caption of its own, the kind's icon and one OK button that is
// both the default and the Escape answer, centred on the screen (the default
// error display).
void ShowOkBox(const QString& caption, TMsgDlgType type, const QString& text);

// A box with a caption of its own, no icon and one OK button (the About box).
void ShowPlainMessage(QWidget* owner, const QString& caption, const QString& text);

#pragma once

#include <QFont>
#include <QString>

class QWidget;

// The application title: the whole caption in the empty state, the start of
// it otherwise, and the caption of the default error display.
inline constexpr char16_t kApplicationTitle[] = u"Zorvane";
[[nodiscard]] QString ApplicationTitle();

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

// A box with a caption of its own, no icon and one OK button (the About box).
void ShowPlainMessage(QWidget* owner, const QString& caption, const QString& text);

// The text the default error display shows: a full stop is appended when the
// last character's code is above that of ".".
[[nodiscard]] QString ErrorDisplayText(const QString& message);

// The application's default error display: caption = application title,
// error icon, one OK button.
void ShowApplicationError(const QString& message);

// Runs an entry point that Qt calls. Qt forbids exceptions through its event
// loop, so every error ends up in the default error display here.
template <class F> void Guard(F&& body) noexcept;

// Closes popups left open after a modal file dialog has ended. Return typed
// while the file name's completion list is open accepts the dialog but can
// leave that list as the active popup (Qt 6.4 on X11), which would swallow
// the next click on the window. Call right after the dialog's exec().
void CloseLeftoverPopups();

// The interface font: MS PGothic where installed, else a close Japanese gothic.
[[nodiscard]] QFont JapaneseUiFont(int pixelSize = 12, bool bold = false);

// Text conversion for the code page the settings and name lengths are counted
// in (CP932, Windows-31J).
[[nodiscard]] QByteArray ToCp932(const QString& text, bool* ok = nullptr);
[[nodiscard]] QString FromCp932(const QByteArray& bytes);
// Number of CP932 bytes of a text; characters CP932 cannot encode count as 2.
[[nodiscard]] qsizetype Cp932Length(const QString& text);

#include "Dialogs_impl.h"

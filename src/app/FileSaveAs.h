// Save commands: the save-as action that owns its dialog.
#pragma once

#include <QAction>
#include <QFileDialog>
#include <QPointer>
#include <QString>

#include <functional>

// Dialog titles of the two save commands.
[[nodiscard]] QString SaveDialogTitle(); // "保存"
[[nodiscard]] QString
SaveAsDivideDialogTitle(); // "４分割して保存（先頭ファイル名を入力してください）"

// Qt's own file dialog, used by the open and the save commands. A new name
// longer than its folder allows is taken like any other name: Qt's dialog
// would keep silent and stay open on it (Return does nothing), while the
// command's file operation reports the system's own error for it, as for any
// name it cannot open or create.
class TFileDialog : public QFileDialog {
    Q_OBJECT

public:
    using QFileDialog::QFileDialog;
    void accept() override;
};

// Shows a file dialog modally and closes any popup it leaves behind (a
// completion list), so none swallows the next click. The first chosen path,
// or empty when the dialog was cancelled.
[[nodiscard]] QString ExecFileDialog(QFileDialog* dialog);

// A save-as command with its own save dialog. Triggering the action shows the
// dialog modally; Cancel does nothing; a confirmed name is remembered (and
// proposed the next time this action's dialog opens) and OnAccept runs through
// the error guard, so an error it raises reaches the default error display.
//
// The dialog is Qt's own (not the platform's), in save mode, asks no question
// before an existing file is chosen, appends the default suffix "jpg" only to
// a name typed without one, and offers the one filter "JPEGファイル(*.jpg)".
// Only the title differs between commands: set it with SetDialogTitle().
class TFileSaveAs : public QAction {
    Q_OBJECT

public:
    explicit TFileSaveAs(QObject* parent);
    ~TFileSaveAs() override;

    [[nodiscard]] QFileDialog* Dialog() const;
    void SetDialogTitle(const QString& title);

    // The full path last confirmed in the dialog; empty before the first one.
    [[nodiscard]] const QString& FileName() const { return FFileName; }

    // Shows the dialog and, when a name is confirmed, runs OnAccept; errors
    // end in the default error display. This is what triggering the action
    // does.
    void Execute();

    std::function<void(QObject* Sender)> OnAccept;

private:
    void Run();

    QPointer<QFileDialog> FDialog;
    QString FFileName;
};

// The set-up the main-window tests share: a fresh folder for each test, the
// settings file the window reads, a window shown as the program shows it,
// and pictures brought in through the open dialog or the clipboard.
#pragma once

#include "TRect.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class ModalHelper;
class QTemporaryDir;
class QWidget;
class TfMain;

// A picture whose JPEG has real image data to cut into.
[[nodiscard]] QImage Pattern(int width, int height);

// A message as its box shows it: "\r" is the box's line break.
[[nodiscard]] QString BoxText(const QString& message);

class TMainWindowFixture {
public:
    TMainWindowFixture();
    ~TMainWindowFixture();
    TMainWindowFixture(const TMainWindowFixture&) = delete;
    TMainWindowFixture& operator=(const TMainWindowFixture&) = delete;

    // From the test's init(): a new empty folder, no settings file yet (the
    // window starts with the built-in definitions) and an empty clipboard.
    void Init();
    // From the test's cleanup(): the folder and the settings file go, and
    // the test fails if it left a window open.
    void Cleanup();

    // The test's folder, and a path in it. The settings file lies outside
    // it, so the folder holds only what the test or a command put there.
    [[nodiscard]] QString Folder() const;
    [[nodiscard]] QString Path(const QString& name) const;
    [[nodiscard]] const QString& SettingsFile() const { return FSettingsFile; }

    // Writes a whole file; the test fails when it cannot.
    static void WriteFile(const QString& path, const QByteArray& bytes);
    // Writes the settings file the next window reads.
    void WriteSettings(const QByteArray& ini) const;
    // A JPEG file of Pattern(width, height) in the folder; its path.
    QString PictureFile(const QString& name, int width, int height) const;

    // The main window, shown and exposed; it has read the settings file.
    [[nodiscard]] static std::unique_ptr<TfMain> MakeWindow();
    // Opens `path` through the open dialog and answers the `boxAnswers`
    // boxes that follow with OK.
    static void Open(TfMain& window, ModalHelper& modal, const QString& path, int boxAnswers = 0);
    // A window that has opened a JPEG file of Pattern(width, height) named
    // `name` in the folder; a box that the opening shows is left to `modal`.
    [[nodiscard]] std::unique_ptr<TfMain> OpenedWindow(ModalHelper& modal, const QString& name,
                                                       int width, int height) const;
    // A window in the loaded state holding `picture`, pasted from the
    // clipboard, with the frame at `frame`, the byte cap and the naming mode.
    [[nodiscard]] static std::unique_ptr<TfMain>
    LoadedWindow(const QImage& picture, const TRect& frame, qint32 cap, qint32 mode);
    // An answer for ModalHelper::ExpectModal(): in a file dialog on the
    // folder, types `name` into the name box and presses Return; `closed`
    // tells whether that closed the dialog. It is closed on every way out.
    [[nodiscard]] std::function<void(QWidget*)> TypeNameAndReturn(const QString& name,
                                                                  bool& closed) const;
    // Drags on the paint box with the left button, through the midpoint.
    static void Drag(const TfMain& window, QPoint from, QPoint to);

private:
    std::unique_ptr<QTemporaryDir> FDir;
    QString FSettingsFile;
};

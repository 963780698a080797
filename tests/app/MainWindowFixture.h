// The set-up the main-window tests share: a fresh folder for each test, the
// settings file the window reads, a window shown as the program shows it,
// and pictures brought in through the open dialog or the clipboard.
#pragma once

#include "TRect.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class ModalHelper;
class QLabel;
class QScrollArea;
class QTemporaryDir;
class QWidget;
class TExPaintBox;
class TGRectRange;
class TQualityReadout;
class TViewNavigator;
class TfMain;

// A part of the window by its object name; the test program stops with the
// name when there is none of that type, rather than crashing on it later.
[[noreturn]] void NoPart(const char* name);
template <typename T> [[nodiscard]] T* Part(const QObject& window, const char* name) {
    T* part = window.findChild<T*>(QLatin1String(name));
    if (part == nullptr)
        NoPart(name);
    return part;
}

// The parts most tests use.
[[nodiscard]] TExPaintBox* PaintBox(const TfMain& window);
[[nodiscard]] QScrollArea* Scroll(const TfMain& window);
[[nodiscard]] QWidget* Panel(const TfMain& window); // the paint box's panel in the view
[[nodiscard]] TViewNavigator* Navigator(const TfMain& window);
[[nodiscard]] TQualityReadout* Readout(const TfMain& window);
// Status panel `index` (0..3), and the four in order.
[[nodiscard]] QLabel* StatusPanel(const TfMain& window, int index);
[[nodiscard]] QList<QLabel*> StatusPanels(const TfMain& window);
// The selection frame: the one frame on the paint box.
[[nodiscard]] TGRectRange* Frame(const TfMain& window);
// Runs the paste command on the clipboard's content, enabled or not.
void Paste(TfMain& window);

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
    // clipboard, with the frame at `frame`; the settings file it reads gives
    // the frame's size under the first built-in definition's name, the byte
    // cap (at least 10, as a definition needs) and the naming mode.
    [[nodiscard]] std::unique_ptr<TfMain> LoadedWindow(const QImage& picture, const TRect& frame,
                                                       qint32 cap, qint32 mode) const;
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

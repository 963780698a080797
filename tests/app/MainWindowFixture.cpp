/*
 * Gives the main-window tests a real TfMain to work on, together with the settings file, pictures
 * and mouse input that bring it into a known state. Init() has to run first, because the folder
 * behind Path() and PictureFile() exists only from there until Cleanup(). Settings reach a window
 * through the path override in TFSettings, so they must be written before MakeWindow() constructs
 * it. The free functions then find the window's parts by object name or type and stop the program
 * when one is absent.
 */
#include "MainWindowFixture.h"

#include "ModalHelper.h"
#include "QualityReadout.h"
#include "TaviImgLib.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "ViewNavigation.h"
#include "uMain.h"
#include "uSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

QImage Pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The masks wrap each channel into 0..255 at its own rate. Pixel (40, 60) gives red 280 & 255
    // = 24, green 300 & 255 = 44 and blue (40 ^ 60) * 3 = 60.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255));
    return image;
}

QString BoxText(const QString& message) {
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// qFatal() ends the process, so Part() and Frame() need no null result for their callers to check.
void NoPart(const char* name) {
    qFatal("the main window has no part named %s", name);
}

TExPaintBox* PaintBox(const TfMain& window) {
    return Part<TExPaintBox>(window, "pntPaint");
}

QScrollArea* Scroll(const TfMain& window) {
    return Part<QScrollArea>(window, "scrScroll");
}

QWidget* Panel(const TfMain& window) {
    return Part<QWidget>(window, "pnlPanel");
}

TViewNavigator* Navigator(const TfMain& window) {
    return Part<TViewNavigator>(window, "navView");
}

TQualityReadout* Readout(const TfMain& window) {
    return Part<TQualityReadout>(window, "pnlReadout");
}

QLabel* StatusPanel(const TfMain& window, int index) {
    return Part<QLabel>(window, qPrintable(QStringLiteral("stsPanel%1").arg(index)));
}

QList<QLabel*> StatusPanels(const TfMain& window) {
    QList<QLabel*> panels;
    for (int i = 0; i < 4; ++i)
        panels.append(StatusPanel(window, i));
    return panels;
}

TGRectRange* Frame(const TfMain& window) {
    // The object list holds base pointers, so the frame is recognised by its dynamic type, and the
    // first match is returned.
    for (TGObject* object : PaintBox(window)->Objects())
        if (auto* frame = dynamic_cast<TGRectRange*>(object))
            return frame;
    NoPart("frame");
}

void Paste(TfMain& window) {
    // Calls the handler directly, because QAction::trigger() does nothing while the action is
    // disabled.
    window.actEditPasteExecute(Part<QAction>(window, "actEditPaste"));
}

TMainWindowFixture::TMainWindowFixture() {
    // One name per test program, outside every test's folder.
    FSettingsFile = QDir::temp().filePath(QStringLiteral("zorvane-%1-%2.ini")
                                              .arg(QCoreApplication::applicationName())
                                              .arg(QCoreApplication::applicationPid()));
}

TMainWindowFixture::~TMainWindowFixture() = default;

void TMainWindowFixture::Init() {
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    QFile::remove(FSettingsFile);
    // A dialog takes its path when it is created, so this has to precede the first window of the
    // test.
    TFSettings::SetDefaultSettingsPathOverride(FSettingsFile);
    QGuiApplication::clipboard()->clear();
}

// The check for open windows comes last: a failed QVERIFY returns at once, and the override, the
// settings file and the folder must be gone by then.
void TMainWindowFixture::Cleanup() {
    TFSettings::SetDefaultSettingsPathOverride(QString());
    QFile::remove(FSettingsFile);
    FDir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QString TMainWindowFixture::Folder() const {
    return FDir->path();
}

QString TMainWindowFixture::Path(const QString& name) const {
    return FDir->filePath(name);
}

void TMainWindowFixture::WriteFile(const QString& path, const QByteArray& bytes) {
    // A failure returns from this function alone. The caller runs on, so PictureFile() still
    // returns its path after a failed write.
    QVERIFY2(WriteFileBytes(path, bytes), qPrintable(path));
}

void TMainWindowFixture::WriteSettings(const QByteArray& ini) const {
    WriteFile(FSettingsFile, ini);
}

QString TMainWindowFixture::PictureFile(const QString& name, int width, int height) const {
    const QString path = Path(name);
    WriteFile(path, EncodeJpeg(Pattern(width, height)));
    return path;
}

std::unique_ptr<TfMain> TMainWindowFixture::MakeWindow() {
    auto window = std::make_unique<TfMain>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("main window not exposed");
    return window;
}

void TMainWindowFixture::Open(TfMain& window, ModalHelper& modal, const QString& path,
                              int boxAnswers) {
    // The answers are queued before the trigger, because the dialog runs modally inside it and
    // control comes back once it has closed.
    modal.ExpectFileDialog(path);
    for (int i = 0; i < boxAnswers; ++i)
        modal.ExpectBox(QStringLiteral("OK"));
    Part<QAction>(window, "actFileOpen")->trigger();
}

std::unique_ptr<TfMain> TMainWindowFixture::OpenedWindow(ModalHelper& modal, const QString& name,
                                                         int width, int height) const {
    const QString path = PictureFile(name, width, height);
    auto window = MakeWindow();
    Open(*window, modal, path);
    return window;
}

std::unique_ptr<TfMain> TMainWindowFixture::LoadedWindow(const QImage& picture, const TRect& frame,
                                                         qint32 cap, qint32 mode) const {
    // UTF-8 with its mark, so that the name is the built-in one and the
    // status bar reads as with no settings file.
    WriteSettings(QStringLiteral("\xFEFF[Setting]\r\nSelectedSize=%1\r\nDivideFNames=%2\r\n"
                                 "[SizeList]\r\n%1=%3,%4,%5\r\n")
                      .arg(QStringLiteral("J-0xシリーズ用QVGA"))
                      .arg(mode)
                      .arg(frame.Width())
                      .arg(frame.Height())
                      .arg(cap)
                      .toUtf8());
    auto window = MakeWindow();
    // Reading the values back catches settings the window did not take over. qFail() records the
    // failure without leaving the function, so the window is still returned.
    if (window->MaxFileSize() != cap || window->DivideFileNames() != mode)
        QTest::qFail("the settings file gave another cap or naming mode", __FILE__, __LINE__);
    QGuiApplication::clipboard()->setImage(picture);
    Paste(*window);
    // Placed after the paste, so the caller's bounds are the last ones set.
    Frame(*window)->SetBounds(frame.Left, frame.Top, frame.Width(), frame.Height());
    return window;
}

std::function<void(QWidget*)> TMainWindowFixture::TypeNameAndReturn(const QString& name,
                                                                    bool& closed) const {
    // The folder and name are copied into the answer, but `closed` is a reference and must outlive
    // it. A check that fails early leaves `closed` unwritten.
    return [folder = Folder(), name, &closed](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        QVERIFY(dialog != nullptr);
        // Closed on every way out, so a failed check ends the test.
        const auto close = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        dialog->setDirectory(folder);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit != nullptr);
        edit->setFocus();
        edit->setText(name);
        QTest::keyClick(edit, Qt::Key_Return);
        // Read before the guard runs, so a dialog that Return left open gives false even though
        // the guard then closes it.
        closed = !dialog->isVisible();
    };
}

void TMainWindowFixture::Drag(const TfMain& window, QPoint from, QPoint to) {
    TExPaintBox* paint = PaintBox(window);
    QTest::mousePress(paint, Qt::LeftButton, {}, from);
    // The points are in the paint box's coordinates, and the division rounds: from (10, 10) to
    // (21, 30) the first move goes to (16, 20).
    QTest::mouseMove(paint, (from + to) / 2);
    QTest::mouseMove(paint, to);
    QTest::mouseRelease(paint, Qt::LeftButton, {}, to);
}

#include "MainWindowFixture.h"

#include "ModalHelper.h"
#include "TaviImgLib.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "uMain.h"
#include "uSettings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

QImage Pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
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
    TFSettings::SetDefaultSettingsPathOverride(FSettingsFile);
    QGuiApplication::clipboard()->clear();
}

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
    modal.ExpectFileDialog(path);
    for (int i = 0; i < boxAnswers; ++i)
        modal.ExpectBox(QStringLiteral("OK"));
    window.actFileOpen->trigger();
}

std::unique_ptr<TfMain> TMainWindowFixture::OpenedWindow(ModalHelper& modal, const QString& name,
                                                         int width, int height) const {
    const QString path = PictureFile(name, width, height);
    auto window = MakeWindow();
    Open(*window, modal, path);
    return window;
}

std::unique_ptr<TfMain> TMainWindowFixture::LoadedWindow(const QImage& picture, const TRect& frame,
                                                         qint32 cap, qint32 mode) {
    auto window = MakeWindow();
    window->FRange->SetWidth(frame.Width());
    window->FRange->SetHeight(frame.Height());
    QGuiApplication::clipboard()->setImage(picture);
    window->actEditPasteExecute(window->actEditPaste);
    window->FRange->SetBounds(frame.Left, frame.Top, frame.Width(), frame.Height());
    window->FMaxFileSize = cap;
    window->FDivideFNames = mode;
    return window;
}

std::function<void(QWidget*)> TMainWindowFixture::TypeNameAndReturn(const QString& name,
                                                                    bool& closed) const {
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
        closed = !dialog->isVisible();
    };
}

void TMainWindowFixture::Drag(const TfMain& window, QPoint from, QPoint to) {
    QTest::mousePress(window.pntPaint, Qt::LeftButton, {}, from);
    QTest::mouseMove(window.pntPaint, (from + to) / 2);
    QTest::mouseMove(window.pntPaint, to);
    QTest::mouseRelease(window.pntPaint, Qt::LeftButton, {}, to);
}

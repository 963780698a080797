#include "ClipboardImage.h"
#include "MemoryReuse.h"
#include "uMain.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {

// Platforms that draw without a display server (headless runs, frame buffer).
bool PlatformNeedsNoDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(':').constFirst();
    return platform == "offscreen" || platform == "minimal" || platform == "vnc" ||
           platform == "linuxfb" || platform == "eglfs" || platform == "vkkhrdisplay";
}

} // namespace

int main(int argc, char* argv[]) {
    KeepWorkingMemoryForReuse();
    // Without a display Qt would print a long platform-plugin trace; one
    // clear line says what is wrong.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !PlatformNeedsNoDisplay()) {
        std::fprintf(stderr, "zorvane: no display found (neither DISPLAY nor WAYLAND_DISPLAY is "
                             "set); start it inside a desktop session.\n");
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(ZORVANE_VERSION));
    // A pasted picture may be as large as an opened one.
    QImageReader::setAllocationLimit(kPictureReaderLimitMB);
    // The title lives in ApplicationTitle(); the display name stays unset so
    // the window system shows the caption exactly as the window sets it.
    QGuiApplication::setDesktopFileName(QStringLiteral("zorvane"));
    // The interface is Japanese whatever the desktop's language; Qt's own
    // parts (the file dialogs' buttons and columns) follow it where Qt's
    // translation is installed.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    TfMain fMain; // the creation handler runs inside, before the first show
    QApplication::setWindowIcon(fMain.windowIcon());
    fMain.show();
    return QApplication::exec();
}

#include "Dialogs.h"

#include <QApplication>
#include <QMainWindow>
#include <QScrollArea>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    // Without a display Qt would print a long platform-plugin trace; one
    // clear line says what is wrong.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "zorvane: no display found (neither DISPLAY nor WAYLAND_DISPLAY is "
                             "set); start it inside a desktop session.\n");
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(ApplicationTitle());
    window.setCentralWidget(new QScrollArea);
    window.resize(534, 619);
    window.show();
    return app.exec();
}

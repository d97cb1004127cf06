/*
 * Names the application, starts its delegate, then runs the event loop unless launch yields an
 * exit code.
 */
#include "app/AppDelegate.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("glimra"));
    QApplication::setApplicationDisplayName(QStringLiteral("Glimra"));
    QApplication::setApplicationVersion(QStringLiteral(GLIMRA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("glimra"));
    QApplication::setQuitOnLastWindowClosed(false);
    glimra::AppDelegate delegate;
    // A negative code means carry on; mid(1) drops the program name.
    if (const int code = delegate.applicationDidFinishLaunching(QApplication::arguments().mid(1)); code >= 0)
        return code;
    return QApplication::exec();
}

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("glimra"));
    QApplication::setApplicationDisplayName(QStringLiteral("Glimra"));
    QApplication::setApplicationVersion(QStringLiteral(GLIMRA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("glimra"));
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}

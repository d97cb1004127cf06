/*
 * Starts an Xvfb server and turns the display number it prints into a display name. The name is
 * set only after a whole line has come from a server that is still running; otherwise why holds
 * the reason. A test may call stop itself, as the destructor's later call finds nothing left to
 * end.
 */
#include "support/PrivateScreen.h"

#include "support/TestUtil.h"

#include <QStandardPaths>

namespace glimra::test {

PrivateScreen::PrivateScreen(QSize size) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        why = QStringLiteral("Xvfb is not installed");
        return;
    }
    // The server picks a free display itself and says which on its standard output.
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray said;
    if (!server.waitForStarted(5000) ||
        !waitFor(
            [&] {
                // Gathered over the polls, since the number counts as complete only with its
                // newline.
                said += server.readAllStandardOutput();
                return server.state() != QProcess::Running || said.contains('\n');
            },
            10000) ||
        server.state() != QProcess::Running) {
        why = QStringLiteral("Xvfb did not start: ") +
              QString::fromLocal8Bit(server.readAllStandardError()).right(400);
        return;
    }
    // Output of "7\n" becomes ":7".
    display = QStringLiteral(":") + QString::fromLatin1(said.trimmed());
}

PrivateScreen::~PrivateScreen() {
    stop();
}

// True when the server had already ended or ended on request, false when it had to be killed.
bool PrivateScreen::stop() {
    if (server.state() == QProcess::NotRunning) return true;
    server.terminate();
    if (server.waitForFinished(5000)) return true;
    server.kill();
    server.waitForFinished(3000);
    return false;
}

} // namespace glimra::test

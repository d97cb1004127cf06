#include "support/OtherWindowManager.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace glimra::test {

namespace {

// Whether a window manager has announced itself on the display (the EWMH check window).
bool managed(const QString& display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    return p.readAllStandardOutput().contains("window id");
}

void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) p.kill();
    p.waitForFinished(3000);
}

} // namespace

OtherWindowManager::OtherWindowManager(const QString& program) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString wm = QStandardPaths::findExecutable(program);
    if (xvfb.isEmpty() || wm.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        why = QStringLiteral("Xvfb, xprop or ") + program + QStringLiteral(" is not installed");
        return;
    }
    // The server picks a free display itself and says which on its standard output.
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray said;
    if (!server.waitForStarted(5000) ||
        !waitFor(
            [&] {
                said += server.readAllStandardOutput();
                return server.state() != QProcess::Running || said.contains('\n');
            },
            10000) ||
        server.state() != QProcess::Running) {
        why = QStringLiteral("Xvfb did not start: ") +
              QString::fromLocal8Bit(server.readAllStandardError()).right(400);
        return;
    }
    const QString name = QStringLiteral(":") + QString::fromLatin1(said.trimmed());
    // The window manager reads its configuration from a home of its own: its defaults.
    const QString home = sandbox() + QStringLiteral("/") + program + QStringLiteral("-home");
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::MergedChannels);
    manager.start(wm, {});
    if (!manager.waitForStarted(5000) ||
        !waitFor([&] { return manager.state() != QProcess::Running || managed(name); }, 10000) ||
        manager.state() != QProcess::Running) {
        why = program + QStringLiteral(" did not start: ") +
              QString::fromLocal8Bit(manager.readAll()).right(400);
        return;
    }
    display = name;
}

OtherWindowManager::~OtherWindowManager() {
    stop(manager);
    stop(server);
}

} // namespace glimra::test

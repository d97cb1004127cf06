/*
 * Starts the named window manager on a private X screen and gives out the display's name only once
 * the manager has announced itself there. The constructor does this in order: find the programs,
 * check the screen, start the manager, then poll managed. Each early return leaves display empty
 * and a reason in why.
 */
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
    // An xprop that does not finish counts as no manager yet; the constructor's polling asks
    // again.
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
    const QString wm = QStandardPaths::findExecutable(program);
    if (wm.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        why = QStringLiteral("xprop or ") + program + QStringLiteral(" is not installed");
        return;
    }
    if (screen.display.isEmpty()) {
        why = screen.why;
        return;
    }
    const QString name = screen.display;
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
    // The wait also ends when the manager exits, so a crash is reported without sitting out the 10
    // seconds. The state check after it tells that exit apart from success.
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
    // Runs in the destructor's body, so the manager is asked to end while the server in screen is
    // still up.
    stop(manager);
}

} // namespace glimra::test

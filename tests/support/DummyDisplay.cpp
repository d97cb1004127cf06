/*
 * Runs a private Xorg server on the dummy video driver, with two monitors side by side. The
 * constructor does all the work in order: it looks for the tools, picks a display number, writes
 * the configuration, starts the server and places the monitors through xrandr. A step that fails
 * leaves its reason in why and returns, and display is assigned only after the last step has
 * succeeded. The destructor stops the server, also when the setup gave up after starting it.
 */
#include "support/DummyDisplay.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace glimra::test {

namespace {

// The virtual screen has to hold both monitors: 1920 + 1280 = 3200 wide, and 1080 high for the
// taller one.
constexpr const char* config = R"(Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 3200 1080
    EndSubSection
EndSection
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AllowMouseOpenFail" "true"
EndSection
)";

// DISPLAY is changed for the child only, not for this process. A timeout, a crash or a failed
// start gives -1, so 0 means that xrandr ran and succeeded.
int xrandr(const QString& display, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xrandr"), args);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

DummyDisplay::DummyDisplay() {
    const QString xorg = QStandardPaths::findExecutable(QStringLiteral("Xorg"));
    if (xorg.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xrandr")).isEmpty() ||
        !QFileInfo::exists(QStringLiteral("/usr/lib/xorg/modules/drivers/dummy_drv.so"))) {
        why = QStringLiteral("Xorg, its dummy driver or xrandr is not installed");
        return;
    }
    int number = 70;
    // A socket or a lock file marks a number as taken: with 70 and 71 in use the search ends at
    // 72.
    while (number < 100 && (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
                            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))))
        ++number;
    const QString name = QStringLiteral(":%1").arg(number);
    const QString dir = sandbox() + QStringLiteral("/xorg");
    QDir().mkpath(dir + QStringLiteral("/conf.d"));
    QFile file(dir + QStringLiteral("/xorg.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) < 0) {
        why = QStringLiteral("cannot write the server's configuration");
        return;
    }
    // Closing flushes the text to disk before the server reads it.
    file.close();
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(xorg, {name, QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-config"), file.fileName(), QStringLiteral("-configdir"),
                        dir + QStringLiteral("/conf.d"), QStringLiteral("-logfile"),
                        dir + QStringLiteral("/xorg.log")});
    // The wait also ends when the server exits, so that a failed start does not cost the full ten
    // seconds; the state is therefore checked once more afterwards. A successful query shows that
    // the server accepts clients.
    if (!server.waitForStarted(5000) ||
        !waitFor([&] { return server.state() != QProcess::Running || xrandr(name, {"--query"}) == 0; },
                 10000) ||
        server.state() != QProcess::Running) {
        why = QStringLiteral("Xorg did not start: ") + QString::fromLocal8Bit(server.readAll()).right(400);
        return;
    }
    // The second monitor: the dummy driver's second output with a mode of its own.
    xrandr(name, {"--addmode", "DUMMY1", "1280x1024"});
    // The second monitor starts at x 1920, where the first one ends.
    if (xrandr(name, {"--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0", "--primary", "--output",
                      "DUMMY1", "--mode", "1280x1024", "--pos", "1920x0"}) != 0) {
        why = QStringLiteral("xrandr could not place the two monitors");
        return;
    }
    display = name;
}

DummyDisplay::~DummyDisplay() {
    if (server.state() == QProcess::NotRunning) return;
    // A server that is asked to end can remove its socket and lock file, which a killed one
    // cannot; the kill is only for one that ignores the request.
    server.terminate();
    if (!server.waitForFinished(5000)) server.kill();
    server.waitForFinished(3000);
}

} // namespace glimra::test

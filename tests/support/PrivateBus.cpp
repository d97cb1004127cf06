/*
 * Runs a dbus-daemon from a configuration written into the sandbox, and points this process's
 * DBUS_SESSION_BUS_ADDRESS at it until the destructor puts the earlier state back. A non-empty
 * address is the sign that the bus came up, and the environment is changed only then. Queries go
 * through run, which starts a command-line tool on this bus and returns what it printed; notices
 * reads the history of the dunst that startDunst launched.
 */
#include "support/PrivateBus.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

namespace glimra::test {

PrivateBus::PrivateBus() {
    const QString dir = sandbox() + QStringLiteral("/bus");
    QDir().mkpath(dir);
    const QString config = dir + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    // The configuration names no service directories, so the bus starts nothing on demand. With
    // tmpdir the daemon picks the socket's name itself, which is why its address has to be read
    // back.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=" +
               QFile::encodeName(dir) +
               "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    daemon.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking, the daemon stays this QProcess's own child, so its state and terminate
    // apply to the bus itself.
    daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
    daemon.start();
    if (!daemon.waitForStarted(5000)) return;
    // The result is not needed: if no line came, the read below gives an empty address and the bus
    // counts as not ready.
    waitFor([&] { return daemon.canReadLine(); }, 5000);
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    if (address.isEmpty()) return;
    // Kept apart from the value, so the destructor can unset a variable that did not exist instead
    // of leaving it empty.
    hadPrevious = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
}

PrivateBus::~PrivateBus() {
    if (!address.isEmpty()) {
        if (hadPrevious)
            qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // dunst goes first, while the bus it is connected to still runs.
    for (QProcess* p : {&dunst, &daemon}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(3000)) p->kill();
        p->waitForFinished(3000);
    }
}

QString PrivateBus::run(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Waiting through waitFor keeps this process's own events handled while the tool runs. A
    // program that cannot be started is not running either, so it ends the wait and yields an
    // empty string.
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool PrivateBus::owned(const QString& name) {
    return run(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name})
        .contains(QLatin1String("boolean true"));
}

bool PrivateBus::startDunst() {
    if (!ready()) return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    dunst.setProcessEnvironment(env);
    dunst.setProgram(QStringLiteral("dunst"));
    dunst.start();
    if (!dunst.waitForStarted(5000)) return false;
    // A started process has not yet claimed its name, so the name is polled until it has an owner.
    return waitFor([&] { return owned(QStringLiteral("org.freedesktop.Notifications")); }, 5000);
}

QString PrivateBus::notices() {
    run(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
    const QJsonDocument doc =
        QJsonDocument::fromJson(run(QStringLiteral("dunstctl"), {QStringLiteral("history")}).toUtf8());
    QStringList lines;
    // The history nests groups of notices under "data", and each field has a "data" of its own:
    // {"data":[[{"summary":{"data":"A"},"body":{"data":"B"}}]]} becomes "A: B". Output that is not
    // JSON gives an empty string.
    for (const QJsonValue& group : doc.object().value(QStringLiteral("data")).toArray())
        for (const QJsonValue& n : group.toArray()) {
            const QJsonObject o = n.toObject();
            lines << o.value(QStringLiteral("summary")).toObject().value(QStringLiteral("data")).toString() +
                         QStringLiteral(": ") +
                         o.value(QStringLiteral("body")).toObject().value(QStringLiteral("data")).toString();
        }
    return lines.join(QLatin1Char('\n'));
}

} // namespace glimra::test

/*
 * Gives tests a private D-Bus session bus with a dunst on it, so that desktop notices can be read
 * back. The constructor writes the bus configuration, starts the bus, learns its address and
 * starts dunst there, in that order, as each step needs the one before. All reading goes through
 * dunstctl(), which runs the control program against the same bus; history(), notices() and
 * shown() build on it.
 */
#include "support/NoticeDaemon.h"

#include "support/TestUtil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

namespace glimra::test {

NoticeDaemon::NoticeDaemon() {
    // No service activation on this bus, so nothing but this dunst answers for notices.
    const QString config = sandbox() + QStringLiteral("/notice-bus.conf");
    QFile file(config);
    // This and the later early returns leave `dunstReady` unset by this constructor.
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=" +
        QFile::encodeName(sandbox()) +
        "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n");
    // Closed first, so that the whole text is on disk when the bus reads it.
    file.close();
    // --nofork keeps the bus a direct child, so the destructor can end it. The address goes to
    // standard output, where the first line is read.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000) || !waitFor([&] { return daemon.canReadLine(); }, 5000)) return;
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    // The address is set for dunst alone; the test process's own environment is left as it was.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    dunst.setProcessEnvironment(env);
    dunst.start(QStringLiteral("dunst"), {});
    if (!dunst.waitForStarted(5000)) return;
    // dunst answers its control interface once it owns the notification name.
    dunstReady = waitFor([&] { return !dunstctl({QStringLiteral("is-paused")}).isEmpty(); }, 10000);
}

NoticeDaemon::~NoticeDaemon() {
    // dunst goes first, while the bus it is connected to still runs.
    for (QProcess* p : {&dunst, &daemon}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(3000)) p->kill();
        p->waitForFinished(3000);
    }
}

QString NoticeDaemon::dunstctl(const QStringList& args) {
    QProcess ctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    ctl.setProcessEnvironment(env);
    ctl.start(QStringLiteral("dunstctl"), args);
    if (!waitFor([&] { return ctl.state() == QProcess::NotRunning; }, 5000)) {
        ctl.kill();
        ctl.waitForFinished(1000);
        // Empty stands for no answer, which is what the constructor's readiness check relies on.
        return {};
    }
    return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
}

QString NoticeDaemon::history() {
    // A notice still on screen is not in the history yet.
    dunstctl({QStringLiteral("close-all")});
    return dunstctl({QStringLiteral("history")});
}

QList<QPair<QString, QString>> NoticeDaemon::notices() {
    QList<QPair<QString, QString>> out;
    const QJsonArray data = QJsonDocument::fromJson(history().toUtf8()).object().value(u"data").toArray();
    // The entries sit in an array inside the `data` array, and each text under a `data` key of its
    // own. A reply that isn't JSON gives an empty list.
    for (const QJsonValue& n : data.at(0).toArray()) {
        const QJsonObject o = n.toObject();
        // prepend turns dunst's order round.
        out.prepend({o.value(u"summary").toObject().value(u"data").toString(),
                     o.value(u"body").toObject().value(u"data").toString()});
    }
    return out;
}

bool NoticeDaemon::shown(const QString& text, int ms) {
    // Searches the raw JSON, so a match in any field counts, and a quote or line break in a notice
    // stands there escaped. Each round closes the notices on screen.
    return waitFor([&] { return history().contains(text); }, ms);
}

} // namespace glimra::test

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace glimra::test {

// A session bus of the test's own (no service activation), for the glimra processes a test
// starts: notices go to a real dunst on it, and services that misbehave can be put there.
// While it lives, DBUS_SESSION_BUS_ADDRESS names it, so processes started meanwhile use it.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return !address.isEmpty(); }
    // Starts dunst on the bus and waits until it answers for the notification service.
    bool startDunst();
    // Summaries and bodies of every notice the daemon has shown so far (shown ones are closed
    // into its history first).
    QString notices();
    // Whether a name is owned on the bus now.
    bool owned(const QString& name);

    QString address;

private:
    QString run(const QString& program, const QStringList& args);

    QProcess daemon;
    QProcess dunst;
    QByteArray previous;
    bool hadPrevious = false;
};

} // namespace glimra::test

#pragma once

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace glimra::test {

// A notification daemon (dunst) on a session bus of its own, for glimra processes that show
// their notices as "system" ones: what the user was told is read back from its history.
class NoticeDaemon {
public:
    NoticeDaemon();
    ~NoticeDaemon();
    NoticeDaemon(const NoticeDaemon&) = delete;
    NoticeDaemon& operator=(const NoticeDaemon&) = delete;

    // The bus's address, for DBUS_SESSION_BUS_ADDRESS; empty when it did not start.
    QString address;
    bool ready() const { return dunstReady; }
    // Waits until a notice holding `text` in its summary or body was shown (or is showing).
    bool shown(const QString& text, int ms = 10000);
    // Every notice shown so far, as dunstctl's history gives it.
    QString history();
    // The notices shown so far, oldest first, each as its summary and body.
    QList<QPair<QString, QString>> notices();

private:
    QString dunstctl(const QStringList& args);
    QProcess daemon;
    QProcess dunst;
    bool dunstReady = false;
};

} // namespace glimra::test

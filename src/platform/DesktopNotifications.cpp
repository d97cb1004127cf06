/*
 * Sends each notification as an asynchronous Notify call and remembers the id the service assigns.
 * The same bus connection delivers ActionInvoked signals, which are matched against those ids
 * before onClicked runs. Set onClicked before a click can arrive, or the click is dropped.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace glimra {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent), bus(std::move(connection)) {
    if (bus.isConnected())
        bus.connect(service, objectPath, interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
}

void DesktopNotifications::post(const QString& title, const QString& body, bool critical,
                                std::function<void(std::optional<uint> id)> done) {
    // Without a bus the callback runs right here, before post() returns, and not later from the
    // event loop.
    if (!bus.isConnected()) {
        if (done) done(std::nullopt);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("glimra"));
    if (critical) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("dialog-warning"));
        // The notification specification types urgency as a byte, so the cast to uchar matters: a
        // plain int would travel as another D-Bus type.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    }
    // "default" is the action of a click on the notification's body.
    const QStringList actions{QStringLiteral("default"), QStringLiteral("Open")};
    // The 0 asks for a new notification instead of replacing an earlier one, and -1 leaves the
    // display time to the service.
    call << QStringLiteral("Glimra") << uint(0) << QStringLiteral("glimra") << title << body << actions
         << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, done] {
        // The watcher is still emitting its signal, so it is deleted later from the event loop.
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        // A timeout also lands here, and its id is never recorded, so clicks on a notification
        // that shows up after that are ignored.
        if (reply.isError()) {
            if (done) done(std::nullopt);
            return;
        }
        // Recorded before the callback, so the id is already known when the caller receives it.
        ours.insert(reply.value());
        if (done) done(reply.value());
    });
}

void DesktopNotifications::actionInvoked(uint id, const QString& actionKey) {
    // The service may broadcast the signal for other programs' notifications too, so unknown ids
    // are dropped.
    if (!ours.contains(id) || actionKey != QLatin1String("default")) return;
    if (onClicked) onClicked(id);
}

} // namespace glimra

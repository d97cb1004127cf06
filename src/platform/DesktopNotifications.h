#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace glimra {

// Desktop notifications over org.freedesktop.Notifications. Calls are asynchronous: a
// desktop without a notification service answers with an error (or not at all), which
// `post` reports as nothing.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);

    // `done` runs on the main thread with the notification id, or nothing when no
    // service accepted it.
    void post(const QString& title, const QString& body, bool critical,
              std::function<void(std::optional<uint> id)> done);

    // The user clicked one of our notifications.
    std::function<void(uint id)> onClicked;

    static constexpr int replyTimeoutMs = 3000;

public Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);

private:
    QDBusConnection bus;
    QSet<uint> ours;
};

} // namespace glimra

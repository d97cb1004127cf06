/*
 * Asks the desktop's file manager over the session bus to show a file, without waiting for the
 * reply. With no bus, or on an error reply, it opens the containing folder instead.
 */
#include "platform/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace glimra {

void FileManager::revealFile(const QString& path) {
    const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // Captures the folder by value, as the reply arrives after revealFile() has returned.
    auto openFolder = [folder] { QDesktopServices::openUrl(folder); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString()} << QString();
    // No answer within 3000 ms counts as an error and so leads to the fallback.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder] {
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError()) openFolder();
        // Deferred, because the watcher is still emitting the signal that runs this.
        watcher->deleteLater();
    });
}

} // namespace glimra

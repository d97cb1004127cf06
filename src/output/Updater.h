#pragma once

#include "output/FileDownloader.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace glimra {

// Keeps Glimra informed of its newest version: asks the service's "/api/version.json" at most
// once per check period, stores what it says, and hands the reply's announcement on. On the
// user's request it downloads the update package from the product's site and shows it in the
// file manager for the user to install; nothing downloaded is ever run by Glimra itself.
class Updater : public QObject {
    Q_OBJECT
public:
    static Updater& shared();
    // Deletes the shared one; the next shared() makes a new one, as a new process would (tests).
    static void dropShared();
    Updater();
    ~Updater() override;

    double lastVersionCheck = 0;
    double vercheckPeriod = 259200;
    std::unique_ptr<FileDownloader> downloader;

    void scheduleVersionCheck();
    void checkVersion();
    // The reply of a version request, or nothing when none arrived.
    void handleReply(const std::optional<QByteArray>& bytes);
    bool canAutoupdate();
    static int versionCode(const QString& version);
    bool isUpdateAvailable();
    void suggestAutoupdate(const QString& method);
    bool autoupdate();
    void progress(int percentage, const std::optional<QString>& path, const std::optional<QString>& error);

    // "Total size: 5.0mb, progress: 40%".
    static QString progressText(qint64 expectedBytes, int percentage);
    // The anticache query value: random base 36, "U", the installation id, "L", the event counter.
    static QString cacheBuster(int random, const QString& uid, qint64 localEventCounter);
    static QString userAgent();

    // This build's version; "99.0.0" when unknown, so that nothing is ever offered.
    QString runningVersion;

    // What the updater needs of the rest of Glimra; each defaults to the real thing.
    struct Hooks {
        std::function<void(const QString& latestVersion)> newVersionFound;
        std::function<void(const QMap<QString, QString>& reply)> loadAnnouncement;
        std::function<void()> hideMainWindow;
        std::function<void(const QString& title, const QString& message)> alert;
        std::function<void(const QString& title, const QString& message, std::function<void(bool)>)> confirm;
        // The downloaded package: shown to the user, never run.
        std::function<void(const QString& path)> packageReady;
    };
    Hooks hooks;
    // Seconds since 1970; tests install their own.
    std::function<double()> clock;

    // The wait before a scheduled check.
    int scheduleDelayMs = 300 * 1000;
    static constexpr auto cancelledText = "Download Stopped: cancelled";
    // The version reply is a small document; anything longer is not read.
    static constexpr qint64 maxReplyBytes = 1 << 20;
    // However slowly its bytes come, a check ends after this long.
    static constexpr int versionDeadlineMs = 60000;
    static constexpr qsizetype maxValueChars = 4096;
    // Set once the user was told that this build has no service to ask.
    static constexpr auto noServiceToldKey = "updater:noServiceTold";

private:
    double now() const;
    void problemOccurred(const QString& function);
};

} // namespace glimra

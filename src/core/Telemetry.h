#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>

namespace glimra {

class Settings;
class UserDefaults;

using EventRecord = QVariantMap;

// Usage events: queued with common fields, kept across restarts under "GATelemetry",
// sent in batches of 36.
class Telemetry {
public:
    static Telemetry& shared();
    Telemetry(Settings& settings, UserDefaults& defaults);

    void event(const QString& type, EventRecord data = {});
    void eventRep(const QString& type, EventRecord data = {});
    void eventUnlessLast(const QString& notAfter, const QString& type, EventRecord data = {});
    void setPreset(const QString& type, const EventRecord& data);
    void newSession();
    void loadQueue();
    void storeQueue();
    void flush(bool force);
    // Starts as a new process does with today's settings: the stored queue, no presets, no
    // recent failure, the stored uid, a new session, a damaged settings file reported; clock
    // and address back to their defaults. A batch still on its way is forgotten when it
    // returns. The zoom and ratio sources stay.
    void restart();

    // The error log: four console lines and the event "oops", unless five are queued in a row.
    void oops(const QString& function, const QString& message);
    void dump();

    QVariantList events() const;
    QString sid() const;
    QString uid() const { return uidValue; }
    bool flushingInProgress() const;

    int vc = 0;
    static int versionCode(const QString& shortVersion, const QString& buildVersion);
    static QString osVersion();

    // Read for every event; the editor installs its zoom and device pixel ratio.
    std::function<double()> zoomSource;
    std::function<double()> dprSource;
    // Seconds since 1970; tests install their own.
    std::function<double()> clock;
    // Where batches go; by default the service's "/telemetry.php", nothing when no service is set.
    std::function<std::optional<QString>()> address;

    static constexpr int psize = 36;
    // Longest text an event field or an error line keeps.
    static constexpr qsizetype maxTextChars = 400;
    static constexpr int failurePauseSeconds = 1800;

private:
    struct Batch {
        QVariantList events;
        QString url;
    };
    std::optional<Batch> takeBatch(bool force);
    void send(Batch batch);
    void sendFinished(const QVariantList& batch, const std::optional<QString>& error, int sentIn);
    qint64 nowMs() const;
    double nowSeconds() const;

    Settings& settings;
    UserDefaults& defaults;
    QVariantList queue;
    QString uidValue = QStringLiteral("0");
    QString sidValue = QStringLiteral("0");
    EventRecord commonData;
    static constexpr double neverFailed = 978307200.0; // 2001-01-01 00:00:00 UTC
    double lastFail = neverFailed;
    QMap<QString, EventRecord> presets;
    mutable std::mutex lock;
    bool flushing = false;
    int generation = 0;
};

// POSTs `payload` as compact sorted-key JSON; `whenReady` gets an error text or nothing, on the main thread.
void postJSON(const QString& url, const QVariantList& payload,
              std::function<void(std::optional<QString> error)> whenReady);

} // namespace glimra

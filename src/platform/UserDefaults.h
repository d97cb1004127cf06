#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace glimra {

// The application's persistent key-value store: $XDG_CONFIG_HOME/glimra/defaults.json.
// Several processes may share the file; each sync merges this process's changes into
// what is on disk, so no process loses another's keys.
class UserDefaults {
public:
    static UserDefaults& standard();
    // Writes what is pending, then serves the file standard() would open now (after the
    // configuration folder changed: tests give each case a fresh home).
    void reopenStandard();

    // A store over an explicit file (tests, tools).
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    bool hasObject(const QString& key) const;
    QVariant object(const QString& key) const;

    // Typed reads follow the usual conversions: a number read as text gives its decimal
    // text; a boolean or integer read of something that is not a number gives 0/false.
    std::optional<QString> string(const QString& key) const;
    qint64 integer(const QString& key) const;
    double doubleValue(const QString& key) const;
    bool boolean(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    QStringList allKeys() const;

    void setObject(const QString& key, const QVariant& value);
    void setString(const QString& key, const QString& value) { setObject(key, value); }
    void setInteger(const QString& key, qint64 value) { setObject(key, value); }
    void setDouble(const QString& key, double value) { setObject(key, value); }
    void setBool(const QString& key, bool value) { setObject(key, value); }
    void setData(const QString& key, const QByteArray& value) { setObject(key, value); }
    void remove(const QString& key);
    void removeAll();

    // Writes pending changes now (also done on a short timer after each change and at exit).
    void synchronize();
    QString filePath() const { return path; }

    // Where a damaged file was moved aside when this store opened it; empty when it was sound.
    QString movedAside() const { return aside; }
    // Also told of every damaged file moved aside (tests, tools).
    static void setCorruptionReporter(std::function<void(const QString& movedTo)> reporter);

private:
    void scheduleSync();

    QString path;
    QString aside;
    mutable std::mutex mutex;
    std::unique_ptr<QSettings> settings;
    bool syncScheduled = false;
    // The receiver of the delayed writes and of the write at exit: a store that goes first
    // takes them with it.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
};

} // namespace glimra

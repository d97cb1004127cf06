/*
 * Serves typed settings from an in-memory cache in front of UserDefaults. A getter looks in the
 * cache, then in storage, and writes the default there when the key is absent; put updates both
 * together. The GLIMRA_SETTINGS table expands into the getters and plain setters, while setters
 * with side effects are written by hand. The token shares the cache but is kept in SecretStore,
 * and the folder bookmark goes straight to storage. getterLock is not recursive, so code holding
 * it must not call a getter or put.
 */
#include "core/Settings.h"

#include "core/Telemetry.h"
#include "platform/SecretStore.h"
#include "platform/ServiceUrl.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QVariant>

#include <algorithm>
#include <random>

namespace glimra {

namespace {

constexpr qint64 epoch2019Ms = 1576800000000LL;
const QString bookmarkKey = QStringLiteral("defaultFolderBookmark");
const QString tokenSecret = QStringLiteral("token");

// Both ends are included. The engine is shared by all callers and is not thread-safe by itself, so
// each draw takes the lock.
int uniform(int lo, int hi) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::scoped_lock lock(m);
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

} // namespace

Settings& Settings::shared() {
    static Settings settings(UserDefaults::standard());
    return settings;
}

Settings::Settings(UserDefaults& storage) : storage(storage) {}

void Settings::forgetCache() {
    std::scoped_lock lock(getterLock);
    cache.clear();
}

QString Settings::newVersionPage() {
    const auto url = ServiceUrl::endpoint(QStringLiteral("/newversion.html"));
    return url ? url->toString() : QString();
}

// Joins two base-36 numbers: the milliseconds since epoch2019Ms and a random part that separates
// ids made in the same millisecond. 1600000 is below 36^4 = 1679616, so the random part has at
// most four digits.
QString Settings::newUid() {
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() - epoch2019Ms;
    return QString::number(ms, 36) + QLatin1Char('-') + QString::number(uniform(1, 1600000), 36);
}

// A cached entry of another type is passed over and replaced by what storage gives. The lock is
// held through the storage calls, so two first reads of a key cannot both write a default.
QString Settings::getString(const QString& key, const QString& defaultValue) {
    std::scoped_lock lock(getterLock);
    if (auto it = cache.find(key); it != cache.end()) {
        if (auto* s = std::get_if<QString>(&it->second)) return *s;
    }
    if (!storage.hasObject(key)) storage.setString(key, defaultValue);
    // Something that is neither text nor a number (data written from outside) reads as the default.
    const QString value = storage.string(key).value_or(defaultValue);
    cache[key] = value;
    return value;
}

// Unlike in the other two getters, a cached entry of another type gives the default at once,
// without touching storage.
int Settings::getInt(const QString& key, int defaultValue) {
    std::scoped_lock lock(getterLock);
    if (auto it = cache.find(key); it != cache.end()) {
        if (auto* i = std::get_if<int>(&it->second)) return *i;
        return defaultValue;
    }
    if (!storage.hasObject(key)) storage.setInteger(key, defaultValue);
    const QVariant raw = storage.object(key);
    const bool numeric = raw.typeId() == QMetaType::LongLong || raw.typeId() == QMetaType::Int ||
                         raw.typeId() == QMetaType::Double || raw.typeId() == QMetaType::Bool;
    const qint64 wide = storage.integer(key);
    // Stored text reads as the default, whatever integer() returns for it. Numbers are clamped
    // before narrowing: 3000000000 becomes 2147483647 instead of wrapping.
    const int value = numeric ? int(std::clamp<qint64>(wide, INT_MIN, INT_MAX)) : defaultValue;
    cache[key] = value;
    return value;
}

bool Settings::getBool(const QString& key, bool defaultValue) {
    std::scoped_lock lock(getterLock);
    if (auto it = cache.find(key); it != cache.end()) {
        if (auto* b = std::get_if<bool>(&it->second)) return *b;
    }
    if (!storage.hasObject(key)) storage.setBool(key, defaultValue);
    const bool value = storage.boolean(key);
    cache[key] = value;
    return value;
}

// Cache and storage change under one lock, so a getter cannot cache an old value over a new one.
// The type held by the variant picks the storage call, with bool as the remaining case.
void Settings::put(const QString& key, const Value& value) {
    std::scoped_lock lock(getterLock);
    cache[key] = value;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                storage.setString(key, v);
            else if constexpr (std::is_same_v<T, int>)
                storage.setInteger(key, v);
            else
                storage.setBool(key, v);
        },
        value);
}

void Settings::report(const QString& key, const QVariant& value) {
    Telemetry::shared().event(QStringLiteral("setting-") + key, {{QStringLiteral("setting"), value}});
}

// Getters, and the setters of the quiet and reporting keys, from the table.
#define GLIMRA_GETTER_String getString
#define GLIMRA_GETTER_Int getInt
#define GLIMRA_GETTER_Bool getBool
#define GLIMRA_SETTER_Quiet(key, value) put(QStringLiteral(#key), value);
#define GLIMRA_SETTER_Report(key, value)                                                                   \
    put(QStringLiteral(#key), value);                                                                      \
    report(QStringLiteral(#key), QVariant::fromValue(value));
// def is passed as an argument, so an expression such as newVersionPage() runs even when the value
// is already cached.
#define GLIMRA_DEFINE_GETTER_Quiet(key, type, def)                                                         \
    GLIMRA_SETTING_TYPE_##type Settings::key() { return GLIMRA_GETTER_##type(QStringLiteral(#key), def); }
#define GLIMRA_DEFINE_GETTER_Report GLIMRA_DEFINE_GETTER_Quiet
#define GLIMRA_DEFINE_GETTER_Custom GLIMRA_DEFINE_GETTER_Quiet
#define GLIMRA_DEFINE_GETTER_None GLIMRA_DEFINE_GETTER_Quiet
// Expands to nothing because token() is defined by hand below; a generated getter would be a
// second definition.
#define GLIMRA_DEFINE_GETTER_Secret(key, type, def)
#define GLIMRA_DEFINE_SETTER_Quiet(key, Key, type)                                                         \
    void Settings::set##Key(GLIMRA_SETTING_TYPE_##type value) { GLIMRA_SETTER_Quiet(key, value) }
#define GLIMRA_DEFINE_SETTER_Report(key, Key, type)                                                        \
    void Settings::set##Key(GLIMRA_SETTING_TYPE_##type value) { GLIMRA_SETTER_Report(key, value) }
#define GLIMRA_DEFINE_SETTER_None(key, Key, type)
#define GLIMRA_DEFINE_SETTER_Custom(key, Key, type)
#define GLIMRA_DEFINE_SETTER_Secret(key, Key, type)
#define GLIMRA_DEFINE(key, Key, type, def, kind)                                                           \
    GLIMRA_DEFINE_GETTER_##kind(key, type, def) GLIMRA_DEFINE_SETTER_##kind(key, Key, type)
// For afterGrabCopy this yields a getter calling getBool with false, and a setter that calls put
// and then report.
GLIMRA_SETTINGS(GLIMRA_DEFINE)
#undef GLIMRA_DEFINE

void Settings::setAllowDeeplinks(bool value) {
    report(QStringLiteral("allowDeeplinks"), value);
    put(QStringLiteral("allowDeeplinks"), value);
}

void Settings::setAllowTelemetry(bool value) {
    // The event that switches sending off still goes out, in a last forced batch that sees the old value.
    report(QStringLiteral("allowTelemetry"), value);
    if (!value) Telemetry::shared().flush(true);
    put(QStringLiteral("allowTelemetry"), value);
}

void Settings::setDefaultFolder(QString value) {
    put(QStringLiteral("defaultFolder"), value);
    Telemetry::shared().event(QStringLiteral("setting-defaultFolder"));
}

void Settings::setLibLimit(int value) {
    // The hook gets at most 50 while the full number is stored: 10000 passes on 50 and keeps
    // 10000.
    if (galleryCacheLimitHook) galleryCacheLimitHook(std::min(value, 50));
    put(QStringLiteral("libLimit"), value);
    report(QStringLiteral("libLimit"), value);
}

void Settings::setLocalEventCounter(int value) { put(QStringLiteral("localEventCounter"), value); }

void Settings::setShowIntro(int value) {
    const int stored = value != 0 ? 1 : 0;
    put(QStringLiteral("showIntro"), stored);
    report(QStringLiteral("showIntro"), stored);
}

void Settings::setShowMenubarIcon(int value) {
    const int stored = value != 0 ? 1 : 0;
    // Runs before put, so a hook that reads showMenubarIcon here still gets the previous value;
    // its argument is the new one.
    if (statusBarIconHook) statusBarIconHook(stored == 1);
    put(QStringLiteral("showMenubarIcon"), stored);
    report(QStringLiteral("showMenubarIcon"), stored);
}

void Settings::setWindowShadow(QString value) {
    put(QStringLiteral("windowShadow"), value);
    Telemetry::shared().eventRep(QStringLiteral("setting-windowShadow"), {{QStringLiteral("setting"), value}});
}

QString Settings::token() {
    std::scoped_lock lock(getterLock);
    if (auto it = cache.find(tokenSecret); it != cache.end()) {
        if (auto* s = std::get_if<QString>(&it->second)) return *s;
    }
    const QString value = SecretStore::read(tokenSecret);
    cache[tokenSecret] = value;
    return value;
}

void Settings::setToken(QString value) {
    {
        // The lock covers the cache alone and is released before the write, so getters do not wait
        // for the secret store and token() already gives the new value.
        std::scoped_lock lock(getterLock);
        cache[tokenSecret] = value;
    }
    SecretStore::write(tokenSecret, value);
}

// A candidate id is generated on every call, but getString stores it only when none exists, so the
// first one stays.
QString Settings::uid() { return getString(QStringLiteral("uid"), newUid()); }

void Settings::setUid(const QString& value) { put(QStringLiteral("uid"), value); }

bool Settings::ever(const QString& name) const { return storage.hasObject(QStringLiteral("ever") + name); }

std::optional<QString> Settings::defaultFolderURL() const {
    const auto data = storage.data(bookmarkKey);
    if (!data) return std::nullopt;
    const QString path = QString::fromUtf8(*data);
    // A bookmark whose folder is gone counts as stale: the caller asks for a new folder.
    if (path.isEmpty() || !QFileInfo(path).isDir()) return std::nullopt;
    return path;
}

QString Settings::storedFolderPath() const {
    const auto data = storage.data(bookmarkKey);
    return data ? QString::fromUtf8(*data) : QString();
}

// Passing nothing removes the bookmark. A path that is not an existing folder is reported and
// leaves the earlier bookmark in place.
void Settings::setDefaultFolderURL(const std::optional<QString>& folder) {
    if (!folder) {
        storage.remove(bookmarkKey);
        return;
    }
    const QFileInfo info(*folder);
    if (!info.isDir()) {
        Telemetry::shared().oops(QStringLiteral("defaultFolderURL"),
                                 QStringLiteral("Failed to get bookmarkData: ") + QStringLiteral("not a folder: ") +
                                     *folder);
        return;
    }
    storage.setData(bookmarkKey, info.absoluteFilePath().toUtf8());
}

void Settings::resetAll() {
    // All three are read before removeAll, which would wipe the counter and uid from storage.
    // uid() creates an id if there was none, so one exists after the reset.
    const QString savedToken = token();
    const QString savedUid = uid();
    const int savedCounter = getInt(QStringLiteral("localEventCounter"), 0);
    storage.removeAll();
    setLocalEventCounter(savedCounter);
    setUid(savedUid);
    setToken(savedToken);
}

} // namespace glimra

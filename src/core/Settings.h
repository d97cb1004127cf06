#pragma once

#include "core/SettingsKeys.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

namespace glimra {

class UserDefaults;

// The one settings store: every key is read with its table default, the first read of an
// absent key stores that default, and each key is fetched from disk once per run.
class Settings {
public:
    static Settings& shared();

    // A store over other defaults (tests).
    explicit Settings(UserDefaults& storage);

    QString getString(const QString& key, const QString& defaultValue);
    int getInt(const QString& key, int defaultValue);
    bool getBool(const QString& key, bool defaultValue);

#define GLIMRA_SETTING_TYPE_String QString
#define GLIMRA_SETTING_TYPE_Int int
#define GLIMRA_SETTING_TYPE_Bool bool
#define GLIMRA_SETTING_SETTER_Quiet(Key, T) void set##Key(T value);
#define GLIMRA_SETTING_SETTER_Report(Key, T) void set##Key(T value);
#define GLIMRA_SETTING_SETTER_Custom(Key, T) void set##Key(T value);
#define GLIMRA_SETTING_SETTER_Secret(Key, T) void set##Key(T value);
#define GLIMRA_SETTING_SETTER_None(Key, T)
#define GLIMRA_SETTING_DECLARE(key, Key, type, def, kind)                                                  \
    GLIMRA_SETTING_TYPE_##type key();                                                                      \
    GLIMRA_SETTING_SETTER_##kind(Key, GLIMRA_SETTING_TYPE_##type)
    GLIMRA_SETTINGS(GLIMRA_SETTING_DECLARE)
#undef GLIMRA_SETTING_DECLARE

    // True when anything is stored under "ever" + name.
    bool ever(const QString& name) const;

    QString uid();
    void setUid(const QString& value);

    // The screenshot folder, kept as its path under "defaultFolderBookmark"; nothing when
    // none is stored or the folder no longer exists.
    std::optional<QString> defaultFolderURL() const;
    // The stored screenshot folder's path, also when it is gone; empty when none is stored.
    QString storedFolderPath() const;
    void setDefaultFolderURL(const std::optional<QString>& folder);

    // Removes every stored setting but localEventCounter, uid and token.
    void resetAll();
    // Forgets every value read so far: the next reads fetch from the store again.
    void forgetCache();

    UserDefaults& defaults() { return storage; }

    static QString newVersionPage();
    static QString newUid();

    // Effects on later subsystems, installed by their owners at start-up.
    std::function<void(bool visible)> statusBarIconHook;
    std::function<void(int countLimit)> galleryCacheLimitHook;

private:
    using Value = std::variant<QString, int, bool>;
    void put(const QString& key, const Value& value);
    void report(const QString& key, const QVariant& value);

    UserDefaults& storage;
    std::unordered_map<QString, Value> cache;
    std::mutex getterLock;
};

} // namespace glimra

#pragma once

#include <QString>

namespace glimra {

class UserDefaults;

// Start at login through the XDG autostart folder: $XDG_CONFIG_HOME/autostart/glimra.desktop.
class Autostart {
public:
    static QString filePath();
    static bool isEnabled();
    // Writes or removes the autostart entry; false when the file cannot be written or removed.
    static bool setEnabled(bool enabled, const QString& executable);
    // The one-time migration: an XDG entry needs none, so it only records that it ran.
    // True on the run that recorded it.
    static bool migrate(UserDefaults& defaults);

    static constexpr const char* migratedKey = "everMigratedLaunchAtLogin";
};

} // namespace glimra

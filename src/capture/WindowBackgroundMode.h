#pragma once

#include <QString>

#include <optional>

namespace glimra {

// What goes behind a captured window's transparent margin; stored as its raw text.
enum class WindowBackgroundMode { transparent, trimmed, wallpaper, solid };

// The exact lower-case text of a mode; anything else gives nothing.
inline std::optional<WindowBackgroundMode> windowBackgroundModeFromRawValue(const QString& raw) {
    if (raw == QLatin1String("transparent")) return WindowBackgroundMode::transparent;
    if (raw == QLatin1String("trimmed")) return WindowBackgroundMode::trimmed;
    if (raw == QLatin1String("wallpaper")) return WindowBackgroundMode::wallpaper;
    if (raw == QLatin1String("solid")) return WindowBackgroundMode::solid;
    return std::nullopt;
}

inline QString rawValue(WindowBackgroundMode mode) {
    switch (mode) {
    case WindowBackgroundMode::transparent:
        return QStringLiteral("transparent");
    case WindowBackgroundMode::trimmed:
        return QStringLiteral("trimmed");
    case WindowBackgroundMode::wallpaper:
        return QStringLiteral("wallpaper");
    case WindowBackgroundMode::solid:
        return QStringLiteral("solid");
    }
    return QStringLiteral("transparent");
}

} // namespace glimra

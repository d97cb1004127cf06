#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace glimra {

// User extended attributes of a file ("user." names).
class ExtendedAttribute {
public:
    // The whole value; nothing when the file or the attribute is missing or unreadable.
    static std::optional<QByteArray> get(const QString& path, const QString& name);
    static bool set(const QString& path, const QString& name, const QByteArray& value);
};

} // namespace glimra

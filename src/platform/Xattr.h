#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace glimra {

// Extended attributes in the user namespace ("user." is put in front of the name given).
class Xattr {
public:
    static bool set(const QString& path, const QString& name, const QByteArray& value,
                    QString* error = nullptr);
    static bool set(int fd, const QString& name, const QByteArray& value, QString* error = nullptr);
    static std::optional<QByteArray> get(const QString& path, const QString& name);
};

} // namespace glimra

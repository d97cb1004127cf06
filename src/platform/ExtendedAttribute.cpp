/*
 * Reads and writes extended attributes with the Linux xattr calls, passing paths in the file
 * system's encoding and names as UTF-8.
 */
#include "platform/ExtendedAttribute.h"

#include <QFile>

#include <sys/xattr.h>

namespace glimra {

std::optional<QByteArray> ExtendedAttribute::get(const QString& path, const QString& name) {
    const QByteArray file = QFile::encodeName(path);
    const QByteArray key = name.toUtf8();
    // The value may change between the size query and the read; retry a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // With a null buffer and size 0 the call only reports the value's length.
        const ssize_t size = ::getxattr(file.constData(), key.constData(), nullptr, 0);
        if (size < 0) return std::nullopt;
        QByteArray value(size, '\0');
        const ssize_t read = ::getxattr(file.constData(), key.constData(), value.data(), size_t(size));
        if (read >= 0) {
            // The value may have shrunk since the query: 10 bytes expected and 6 read leaves 6.
            value.truncate(read);
            return value;
        }
        // ERANGE means the value outgrew the buffer, so ask for the size again.
        if (errno != ERANGE) return std::nullopt;
    }
    return std::nullopt;
}

bool ExtendedAttribute::set(const QString& path, const QString& name, const QByteArray& value) {
    const QByteArray file = QFile::encodeName(path);
    return ::setxattr(file.constData(), name.toUtf8().constData(), value.constData(), size_t(value.size()),
                      0) == 0;
}

} // namespace glimra

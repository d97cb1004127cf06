/*
 * Stores and reads byte values as extended attributes of a file through the Linux xattr calls.
 * Each method passes its name through fullName, and both setters hand the call's result to answer,
 * which turns a failure into false and an error text.
 */
#include "platform/Xattr.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/xattr.h>

namespace glimra {

namespace {

QByteArray fullName(const QString& name) {
    return QByteArrayLiteral("user.") + name.toUtf8();
}

// Must be given the result straight from the system call, since errno may be overwritten by any
// later one.
bool answer(int rc, QString* error) {
    if (rc == 0) return true;
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

bool Xattr::set(const QString& path, const QString& name, const QByteArray& value, QString* error) {
    return answer(::setxattr(QFile::encodeName(path).constData(), fullName(name).constData(),
                             value.constData(), size_t(value.size()), 0),
                  error);
}

bool Xattr::set(int fd, const QString& name, const QByteArray& value, QString* error) {
    return answer(::fsetxattr(fd, fullName(name).constData(), value.constData(), size_t(value.size()), 0),
                  error);
}

// Asks for the size first, with a null buffer, then reads into a buffer of that size; a missing
// attribute ends at the first step.
std::optional<QByteArray> Xattr::get(const QString& path, const QString& name) {
    const QByteArray file = QFile::encodeName(path), key = fullName(name);
    const ssize_t size = ::getxattr(file.constData(), key.constData(), nullptr, 0);
    if (size < 0) return std::nullopt;
    QByteArray value(qsizetype(size), Qt::Uninitialized);
    const ssize_t read = ::getxattr(file.constData(), key.constData(), value.data(), size_t(value.size()));
    if (read < 0) return std::nullopt;
    // The value may have shrunk between the two calls, so the uninitialised tail is cut off.
    value.truncate(qsizetype(read));
    return value;
}

} // namespace glimra

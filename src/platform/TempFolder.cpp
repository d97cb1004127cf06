/*
 * Settles on one per-user temporary folder, creates it on demand and checks that it is private.
 * ensure() takes the location from path(), makes the folder and lets isPrivateFolder() accept or
 * refuse it; problem() repeats ensure() and, on failure, examines the folder to word the reason.
 * Nothing is cached, so each call looks at the environment and disk again.
 */
#include "platform/TempFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

bool usableRuntimeDir(const QByteArray& dir) {
    struct stat st {};
    // lstat does not follow a link, so a runtime folder that is itself a symlink is refused and
    // path() falls back.
    return !dir.isEmpty() && lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

} // namespace

QString TempFolder::path() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (usableRuntimeDir(runtime)) return QFile::decodeName(runtime) + QStringLiteral("/glimra");
    return QDir::tempPath() + QStringLiteral("/glimra-") + QString::number(getuid());
}

bool TempFolder::isPrivateFolder(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if (lstat(native.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    // Any group or other bit triggers the chmod: 0755 & 077 is 055, while 0700 gives 0 and is left
    // alone.
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) return false;
    return true;
}

QString TempFolder::problem() {
    if (ensure()) return {};
    const QString dir = path();
    struct stat st {};
    if (lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return QStringLiteral("The temporary folder ") + dir + QStringLiteral(" can't be created.");
    // Tested before S_ISDIR, which is false for a link too and would report it as a file.
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("The temporary folder ") + dir +
               QStringLiteral(" is a link; Glimra writes nothing through it.");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("The temporary folder ") + dir + QStringLiteral(" is a file, not a folder.");
    if (st.st_uid != getuid())
        return QStringLiteral("The temporary folder ") + dir + QStringLiteral(" belongs to another user.");
    return QStringLiteral("The temporary folder ") + dir + QStringLiteral(" can't be made private.");
}

std::optional<QString> TempFolder::ensure() {
    const QString dir = path();
    const QByteArray native = QFile::encodeName(dir);
    // EEXIST is no failure: whatever already has the name is judged by the next check.
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!isPrivateFolder(dir)) return std::nullopt;
    return dir;
}

} // namespace glimra

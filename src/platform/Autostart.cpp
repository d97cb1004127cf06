/*
 * Turns start at login on and off by writing or deleting one desktop entry, and answers whether it
 * is on by reading that same file back, so no separate setting can disagree with it. The migration
 * flag is kept apart, in the defaults, and has no effect on the entry.
 */
#include "platform/Autostart.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace glimra {

QString Autostart::filePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/glimra.desktop");
}

bool Autostart::isEnabled() {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    // A desktop can switch an entry off and leave the file in place, so existence alone is not
    // enough. A file with neither of these lines counts as enabled.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.compare(QLatin1String("Hidden=true"), Qt::CaseInsensitive) == 0) return false;
        if (line.compare(QLatin1String("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

bool Autostart::setEnabled(bool enabled, const QString& executable) {
    const QString path = filePath();
    // An entry that is already gone counts as success, so switching off twice returns true both
    // times.
    if (!enabled) return !QFile::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // Exec takes the path quoted, with the desktop-entry escapes for quote, backslash, dollar, backtick.
    QString quoted = executable;
    // The backslash must come first: handled later, it would double the backslashes just added
    // before the other characters.
    for (const char* ch : {"\\", "\"", "`", "$"})
        quoted.replace(QLatin1String(ch), QLatin1String("\\") + QLatin1String(ch));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Glimra\nExec=\"%1\"\n"
                                        "Icon=glimra\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
                             .arg(quoted);
    // The result of write() needs no check here, because commit() fails after a write error and
    // leaves an earlier entry as it was.
    file.write(text.toUtf8());
    return file.commit();
}

bool Autostart::migrate(UserDefaults& defaults) {
    const QString key = QString::fromLatin1(migratedKey);
    if (defaults.boolean(key)) return false;
    defaults.setBool(key, true);
    return true;
}

} // namespace glimra

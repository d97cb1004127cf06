#include "output/Exporter.h"

#include "platform/TempFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

double now() {
    auto& c = Exporter::clock();
    return c ? c() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString listing(const QStringList& names) {
    QStringList quoted;
    for (const QString& n : names)
        quoted << QLatin1Char('"') + n + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

std::function<double()>& Exporter::clock() {
    static std::function<double()> c;
    return c;
}

QString Exporter::tempFolderPath() {
    return TempFolder::path();
}

std::optional<QString> Exporter::ensureTempFolder() {
    return TempFolder::ensure();
}

void Exporter::cleanupTempFolder(const std::optional<QString>& url) {
    const QString folder = url.value_or(tempFolderPath());
    struct stat st {};
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0) return;
    // Our own folder must be ours: never clean through a planted link or another user's folder.
    if (!url && !TempFolder::isPrivateFolder(folder)) {
        console(QStringLiteral("OOPS: Can't cleanup test folder"));
        return;
    }
    QDir dir(folder);
    if (!dir.exists()) return;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    console(listing(names));
    const double current = now();
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QByteArray native = QFile::encodeName(path);
        struct stat entry {};
        if (lstat(native.constData(), &entry) != 0) {
            console(QStringLiteral("OOPS: Can't cleanup test folder"));
            return;
        }
        // The age counts from the last write: birth times are missing on many file
        // systems, and these files are written once.
        const double written = double(entry.st_mtim.tv_sec) + double(entry.st_mtim.tv_nsec) / 1e9;
        if (current - written <= maxTempAge) continue;
        const bool removed =
            S_ISDIR(entry.st_mode) ? QDir(path).removeRecursively() : unlink(native.constData()) == 0;
        if (!removed) {
            console(QStringLiteral("OOPS: Can't cleanup test folder"));
            return;
        }
    }
}

} // namespace glimra

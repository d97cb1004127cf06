#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFile;

namespace glimra {

// Opens files that must be ordinary files on disk, in folders other programs and users can
// write to: a FIFO, a device, a folder or (where asked) a link is refused without ever waiting
// on it, so no reader can hang the program or be fed without end.
class PlainFile {
public:
    enum class Refusal {
        None,
        Missing,  // nothing at the path
        Link,     // a symbolic link where links are not followed
        Folder,   // a folder
        Special,  // a FIFO, socket or device
        NotOwned, // someone else's file where only the user's own is taken
        TooLarge, // larger than the caller's bound
        Failed,   // the system refused (see error)
    };

    struct Options {
        bool followLinks = true;
        bool ownOnly = false;
        qint64 maxBytes = -1; // no bound
    };

    struct Opened {
        std::unique_ptr<QFile> file; // open for reading (or appending), blocking as usual
        Refusal refusal = Refusal::Failed;
        QString error; // the system's description of a failure
        qint64 size = 0;
    };

    static Opened openForReading(const QString& path, const Options& options);
    // Opens the user's own regular file for appending, never through a link.
    static Opened openForAppend(const QString& path);
    // The whole file, at most options.maxBytes; refused like openForReading, and too large also
    // when the file grows while it is read.
    static std::optional<QByteArray> readAll(const QString& path, const Options& options, Refusal* refusal,
                                             QString* error);
    // Whether the last byte of an open file is a line feed (true for an empty file).
    static bool endsWithLineFeed(QFile& file);
    // What the file system says of the entry and, for a link, of what it points to: equal
    // stamps mean an unchanged file. Empty when there is nothing at the path.
    static QByteArray stamp(const QString& path);
    // Replaces the entry at `path` with a new regular file (mode 0600) holding `bytes`: written
    // beside it under a fresh name and renamed over it, so a link at `path` is replaced rather
    // than followed and readers see the old or the new file, never half of one.
    static bool replace(const QString& path, const QByteArray& bytes, QString* error);
    // Removes what replacements of `path` that never reached their rename left beside it: the
    // user's own regular files named exactly as `replace` names its new files, last written
    // before `beforeMsecs` (milliseconds since 1970). Gives the names removed.
    static QStringList removeLeftovers(const QString& path, qint64 beforeMsecs);
};

} // namespace glimra

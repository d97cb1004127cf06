#pragma once

#include "library/GrabData.h"
#include "library/StoreMerge.h"
#include "platform/FileLock.h"
#include "platform/PlainFile.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace glimra {

// The library's records on disk: "imagelib.gldb" in the library folder, one line per record,
// each the record's JSON sealed with AES-256-GCM and written in base64 (or the JSON itself when
// sealing is impossible).
class DataLayer {
public:
    DataLayer(QString url, QString key);

    static constexpr const char* fileName = "imagelib.gldb";
    // Far more than the records of any library take (some 3 kB each); a larger file is refused
    // rather than read into memory.
    static constexpr qint64 maxBytes = qint64(256) << 20;

    // A hidden file beside the store: copies of Glimra on the same folder take turns with the
    // store through a lock on it, held for every append, every read and every read, merge and
    // rewrite.
    static QString lockPathFor(const QString& storePath);
    // How long a read or write waits for another copy to finish with the file.
    static constexpr int lockWaitMs = 30000;

    // One line, line feed included; "" when the record cannot be written.
    QString encodeRec(const LibRecord& record) const;
    // Appends to the file, or replaces it atomically when not appending or when it is missing.
    // An append that cannot go into the user's own regular file writes nothing and gives false:
    // the caller then rewrites the whole store.
    bool write(const QString& str, bool append);
    // Appends one record's line, as write() does.
    bool appendRecord(const LibRecord& record);
    // Rewrites the file with `ours` (the model's records, in order) and whatever other copies
    // put in the file since this one last read or wrote it, less the names in `dropped` (what
    // the model removed). Gives what the model lacks of the file, or nothing when the file
    // could not be written.
    std::optional<StoreMerge::Result> rewrite(const std::vector<LibRecord>& ours,
                                              const QSet<QString>& dropped);
    // Whether the file may have changed since this copy last read or wrote it.
    bool changedElsewhere();
    // What other copies changed in the file since this one last read or wrote it, merged as a
    // rewrite would; nothing when the file is as this copy left it or cannot be read.
    std::optional<StoreMerge::Result> refresh(const std::vector<LibRecord>& ours,
                                              const QSet<QString>& dropped);
    // Replaces `records` with the file's records; a missing, refused or unreadable file changes
    // nothing.
    void read();
    // The file's records; nothing for a missing, refused or unreadable file. Only the user's own
    // regular file is read, never through a link, and never more than maxBytes. First removes
    // what rewrites of the file that never finished left beside it (a crash between writing a
    // new file and putting it in place), when they are older than this process.
    std::optional<std::vector<LibRecord>> readRecords();

    void setUrl(const QString& path);
    QString currentUrl();

    // Why the store cannot be read or written, for the user; "" while it works.
    QString problem();
    // Called once with each new problem (title, message), on the thread that met it.
    std::function<void(const QString& title, const QString& message)> onProblem;

    // The compact JSON text of a record, with "/" escaped too.
    static QString recordJSON(const LibRecord& record);
    // A JSON object whose members are all texts; nothing for other JSON; `valid` tells the
    // difference between other JSON and no JSON at all.
    static std::optional<LibRecord> parseRecord(const QByteArray& json, bool* valid);

    QString url; // guarded by lock
    std::mutex lock;
    QString key;
    std::vector<LibRecord> records;

private:
    // The file's lines that hold records, each with its record; as readRecords() refuses, and
    // at load with the stopwatches and the refusal told. `whole`: whether every line was read.
    // Takes no lock.
    std::optional<std::vector<StoreMerge::Entry>> readEntries(const QString& path, bool keepLines,
                                                              bool atLoad,
                                                              PlainFile::Refusal* refused = nullptr,
                                                              bool* whole = nullptr);
    std::optional<LibRecord> decodeLine(const QByteArray& piece,
                                        const std::optional<QByteArray>& sealingKey) const;
    // Under `lock`, with the lock file taken as `fileLock` says.
    bool writeLocked(const QByteArray& bytes, bool append, FileLock::State fileLock);
    // encodeRec() as the file's bytes.
    QByteArray encodeLine(const LibRecord& record) const;
    std::unique_ptr<FileLock> takeFileLock(FileLock::Mode mode);
    // The file's records by name as this copy last read or wrote them.
    QHash<QString, LibRecord> indexed(const std::vector<StoreMerge::Entry>& entries) const;
    void report(const QString& title, const QString& message);
    void clearProblem();

    std::mutex problemLock;
    QString problemText;
    // The file lacks records the model holds (its read was refused, or a write failed): an
    // append would not bring it up to date, only a full rewrite does.
    bool behind = false;
    // What the file held when this copy last read or wrote it (guarded by lock), and the
    // file's stamp then; no stamp: not known, the next merge reads the file.
    QHash<QString, LibRecord> onDisk;
    std::optional<QByteArray> knownStamp;
};

} // namespace glimra

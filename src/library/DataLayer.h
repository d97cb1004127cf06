#pragma once

#include "library/GrabData.h"

#include <QString>

#include <functional>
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

    // One line, line feed included; "" when the record cannot be written.
    QString encodeRec(const LibRecord& record) const;
    // Appends to the file, or replaces it atomically when not appending or when it is missing.
    // An append that cannot go into the user's own regular file writes nothing and gives false:
    // the caller then rewrites the whole store.
    bool write(const QString& str, bool append);
    // Replaces `records` with the file's records; a missing, refused or unreadable file changes
    // nothing.
    void read();
    // The file's records; nothing for a missing, refused or unreadable file. Only the user's own
    // regular file is read, never through a link, and never more than maxBytes.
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
    void decodeLine(const QByteArray& piece, const std::optional<QByteArray>& sealingKey,
                    std::vector<LibRecord>& into) const;
    void report(const QString& title, const QString& message);
    void clearProblem();

    std::mutex problemLock;
    QString problemText;
    // The file lacks records the model holds (its read was refused, or a write failed): an
    // append would not bring it up to date, only a full rewrite does.
    bool behind = false;
};

} // namespace glimra

#pragma once

#include "library/GrabData.h"

#include <QString>

#include <mutex>
#include <vector>

namespace glimra {

// The library's records on disk: "imagelib.gldb" in the library folder, one line per record,
// each the record's JSON sealed with AES-256-GCM and written in base64 (or the JSON itself when
// sealing is impossible).
class DataLayer {
public:
    DataLayer(QString url, QString key);

    static constexpr const char* fileName = "imagelib.gldb";

    // One line, line feed included; "" when the record cannot be written.
    QString encodeRec(const LibRecord& record) const;
    // Appends to the file, or replaces it atomically when not appending or when it is missing.
    void write(const QString& str, bool append);
    // Replaces `records` with the file's records; a missing or unreadable file changes nothing.
    void read();

    // The compact JSON text of a record, with "/" escaped too.
    static QString recordJSON(const LibRecord& record);
    // A JSON object whose members are all texts; nothing for other JSON; `valid` tells the
    // difference between other JSON and no JSON at all.
    static std::optional<LibRecord> parseRecord(const QByteArray& json, bool* valid);

    QString url;
    std::mutex lock;
    QString key;
    std::vector<LibRecord> records;

private:
    void decodeLine(const QByteArray& piece, const std::optional<QByteArray>& sealingKey);
};

} // namespace glimra

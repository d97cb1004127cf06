#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace glimra {

using LibRecord = QMap<QString, QString>;

// What a gallery cell needs to draw a thumbnail.
struct LibObject {
    QString fileURL; // absolute path of the image file
    int width = 0;
    int height = 0;
    QColor baseColor;
    bool operator==(const LibObject&) const = default;
};

// The library folder every record's file name is resolved against ("" before a library exists).
QString libFolder();
void setLibFolder(const QString& folder);

// One record of the library: a flat map of texts, plus caches of the values read often.
class GrabData {
public:
    explicit GrabData(LibRecord content = {});

    LibRecord content;
    bool deleteMePlease = false;

    // The text of a key: "" when absent.
    QString text(const QString& key) const { return content.value(key); }
    // A decimal integer with an optional sign; 0 for anything else (and for values beyond 64 bits).
    qint64 getInt(const QString& key) const;
    qint64 ts();
    qint64 gone();
    // The file inside the library folder; nothing without a folder or for a name that would
    // lead outside it.
    std::optional<QString> fileURL();
    QStringList colors() const;

    std::optional<LibObject> libObject();
    void updateLibObject();

    // Writers that change ts or gone keep the caches in step through these.
    void setTs(qint64 value);
    void setGone(qint64 value);
    // After a merge: every cache from the map again, and the gallery object rebuilt.
    void refreshCaches();

    static qint64 parseInt(const QString& text);
    // True for a plain file name: no folder separator, not "." or "..", not empty.
    static bool isPlainFileName(const QString& name);

private:
    std::optional<LibObject> makeLibObject();

    std::optional<QString> _fileURL;
    std::optional<qint64> _ts;
    std::optional<qint64> _gone;
    std::optional<LibObject> _libObject;
};

} // namespace glimra

/*
 * Reads a library record's flat text map as typed values and builds the object a gallery cell
 * draws. Numbers go through parseInt and are cached on first read, so code that writes ts or gone
 * straight into content must call refreshCaches afterwards. The file path joins the library
 * folder, one value for the whole process behind a lock, with the record's file name. When either
 * fails its check there is no path, and so no gallery object.
 */
#include "library/GrabData.h"

#include "core/ColorMagic.h"

#include <QDir>

#include <algorithm>
#include <limits>
#include <mutex>

namespace glimra {

namespace {

std::mutex folderLock;
QString& folderText() {
    static QString folder;
    return folder;
}

} // namespace

QString libFolder() {
    std::scoped_lock guard(folderLock);
    return folderText();
}

void setLibFolder(const QString& folder) {
    std::scoped_lock guard(folderLock);
    folderText() = folder;
}

GrabData::GrabData(LibRecord content) : content(std::move(content)) {}

qint64 GrabData::parseInt(const QString& text) {
    if (text.isEmpty()) return 0;
    qsizetype start = (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) ? 1 : 0;
    if (start == text.size()) return 0;
    // Every character is checked because toLongLong alone would accept surrounding spaces. "-7"
    // gives -7 and "+42" gives 42, while " 5", "4.2" and a lone "-" give 0.
    for (qsizetype i = start; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) return 0;
    bool ok = false;
    // QString::toLongLong refuses a leading "+", so it is dropped first.
    const qint64 value =
        (start == 1 && text.front() == QLatin1Char('+') ? text.mid(1) : text).toLongLong(&ok);
    return ok ? value : 0;
}

qint64 GrabData::getInt(const QString& key) const {
    return parseInt(content.value(key));
}

qint64 GrabData::ts() {
    if (!_ts) _ts = getInt(QStringLiteral("ts"));
    return *_ts;
}

qint64 GrabData::gone() {
    if (!_gone) _gone = getInt(QStringLiteral("gone"));
    return *_gone;
}

void GrabData::setTs(qint64 value) {
    content.insert(QStringLiteral("ts"), QString::number(value));
    _ts = value;
}

void GrabData::setGone(qint64 value) {
    content.insert(QStringLiteral("gone"), QString::number(value));
    _gone = value;
}

bool GrabData::isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::optional<QString> GrabData::fileURL() {
    // A path once built is kept even if the library folder is set anew; refreshCaches drops it. A
    // failed attempt is not cached and is tried again at the next call.
    if (_fileURL) return _fileURL;
    const QString folder = libFolder();
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return std::nullopt;
    // Names come from the store file, which anyone with write access to the folder can edit.
    const QString name = text(QStringLiteral("filename"));
    if (!isPlainFileName(name)) return std::nullopt;
    _fileURL = QDir(folder).filePath(name);
    return _fileURL;
}

QStringList GrabData::colors() const {
    const QString value = text(QStringLiteral("colors"));
    if (value.isEmpty()) return {};
    return value.split(QLatin1Char(','));
}

std::optional<LibObject> GrabData::makeLibObject() {
    const auto url = fileURL();
    if (!url) return std::nullopt;
    const auto size = [this](const char* key) {
        // Stored sizes are 64-bit and are brought into the range of int: -5 becomes 0 and
        // 3000000000 becomes 2147483647.
        return int(std::clamp<qint64>(getInt(QLatin1String(key)), 0, std::numeric_limits<int>::max()));
    };
    return LibObject{*url, size("width"), size("height"),
                     ColorMagic::hex2cg(text(QStringLiteral("basecolor")), 1.0)};
}

std::optional<LibObject> GrabData::libObject() {
    // Looked at before the cache, so a record marked gone gives nothing although its object is
    // still held.
    if (gone() >= 1) return std::nullopt;
    if (_libObject) return _libObject;
    _libObject = makeLibObject();
    return _libObject;
}

void GrabData::updateLibObject() {
    // When no object can be built, the earlier one stays.
    if (auto item = makeLibObject()) _libObject = item;
}

void GrabData::refreshCaches() {
    _ts = getInt(QStringLiteral("ts"));
    _gone = getInt(QStringLiteral("gone"));
    // Must come before updateLibObject, which would otherwise build the object with the old path.
    _fileURL.reset();
    updateLibObject();
}

} // namespace glimra

/*
 * Keeps screenshot records in a line-based file that several running copies may share. Records go
 * out through encodeLine() and come back through decodeLine(), and both appends and full rewrites
 * end in writeLocked(), which also raises the problem shown to the user. The mutex `lock` guards
 * this process's state and a lock file holds off other copies; where both are held, the mutex is
 * taken first. `onDisk` and `knownStamp` remember the file as last read or written, so rewrite()
 * and refresh() can skip an unchanged file and otherwise merge the model, that remembered base and
 * the file. After a failed write `behind` turns appends away, which leaves a full rewrite to bring
 * the file up to date.
 */
#include "library/DataLayer.h"

#include "core/Crypti.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/CryptoBox.h"
#include "platform/PlainFile.h"
#include "platform/ProcessStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace glimra {

namespace {

void appendEscaped(QString& out, const QString& text) {
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '/':
            out += QLatin1String("\\/");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

const QString writeFunction = QStringLiteral("write(str:append:)");
const QString unwritableTitle = QStringLiteral("Glimra: the library can't be saved");

// The same words whether the folder was met reading or writing: the user hears of it once.
QString folderMessage(const QString& path) {
    return QStringLiteral("The screenshot library cannot be read or written: \"%1\" is a folder. Move it "
                          "away to keep a library.")
        .arg(QDir::toNativeSeparators(path));
}
const QString readFunction = QStringLiteral("read()");

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

} // namespace

DataLayer::DataLayer(QString url, QString key) : url(std::move(url)), key(std::move(key)) {}

// Writes the members in the record's own iteration order with no spaces. The output must stay
// readable by parseRecord(), which accepts text values only, so each value is quoted even when it
// looks like a number.
QString DataLayer::recordJSON(const LibRecord& record) {
    QString out = QStringLiteral("{");
    bool first = true;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!first) out += QLatin1Char(',');
        first = false;
        appendEscaped(out, it.key());
        out += QLatin1Char(':');
        appendEscaped(out, it.value());
    }
    out += QLatin1Char('}');
    return out;
}

// Two failures look alike in the result and are told apart by `valid`: for {"a":1} or [] it is
// true with no record, for a truncated text it is false. decodeLine() uses this to send telemetry
// only for text that is not JSON. `valid` must not be null.
std::optional<LibRecord> DataLayer::parseRecord(const QByteArray& json, bool* valid) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    *valid = error.error == QJsonParseError::NoError;
    if (!*valid || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    LibRecord record;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One member that is not a text rejects the whole record, so no half-filled record reaches
        // the model.
        if (!it.value().isString()) return std::nullopt;
        record.insert(it.key(), it.value().toString());
    }
    return record;
}

QString DataLayer::encodeRec(const LibRecord& record) const {
    return QString::fromUtf8(encodeLine(record));
}

// Gives one of three results: an empty array for a record that cannot be encoded, base64 of the
// sealed JSON, or the plain JSON when no key can be derived or sealing fails. The last two end in
// a line feed. decodeLine() tries both forms, so sealed and plain lines can stand in the same
// file.
QByteArray DataLayer::encodeLine(const LibRecord& record) const {
    // Lone surrogates cannot be written as UTF-8 and would not read back as the same record.
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!it.key().isValidUtf16() || !it.value().isValidUtf16()) {
            Telemetry::shared().oops(QStringLiteral("encodeRec(_:)"), QStringLiteral("JSON Encoding Error"));
            return QByteArray();
        }
    }
    const QByteArray json = recordJSON(record).toUtf8();
    const auto sealingKey = Crypti::deriveKey(key);
    if (!sealingKey) return json + '\n';
    const auto box = CryptoBox::seal(*sealingKey, json);
    if (!box) return json + '\n';
    return box->toBase64() + '\n';
}

// Everything remembered belongs to the old path, so it is forgotten together with it. With no
// stamp, the next rewrite() or refresh() reads the new file instead of taking the old one's
// records as its base. Nothing is read or written here.
void DataLayer::setUrl(const QString& path) {
    std::scoped_lock guard(lock);
    url = path;
    behind = false;
    onDisk.clear();
    knownStamp.reset();
}

QString DataLayer::currentUrl() {
    std::scoped_lock guard(lock);
    return url;
}

QString DataLayer::problem() {
    std::scoped_lock guard(problemLock);
    return problemText;
}

// Repeats of the current message are dropped, so a save that keeps failing tells the user once
// until clearProblem() runs or a different message comes. The callback runs after problemLock is
// released and may call problem(). On the write path `lock` is still held, so a handler must not
// call currentUrl() or another method that takes it on the same thread.
void DataLayer::report(const QString& title, const QString& message) {
    {
        std::scoped_lock guard(problemLock);
        if (problemText == message) return;
        problemText = message;
    }
    if (onProblem) onProblem(title, message);
}

void DataLayer::clearProblem() {
    std::scoped_lock guard(problemLock);
    problemText.clear();
}

// For example, a store at lib/imagelib.gldb gets the lock file lib/.imagelib.gldb.lock. Copies
// exclude each other only while they derive the same name here, so changing the pattern would let
// differing copies write at once.
QString DataLayer::lockPathFor(const QString& storePath) {
    const QFileInfo info(storePath);
    return QDir(info.path()).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".lock"));
}

// Reads `url`, so the caller must hold `lock`. The returned lock may be in any state, Busy
// included, and is released when the pointer goes; callers keep it in a local until their last
// access to the file and pass its state on.
std::unique_ptr<FileLock> DataLayer::takeFileLock(FileLock::Mode mode) {
    return std::make_unique<FileLock>(lockPathFor(url), mode, lockWaitMs, [] {
        console(QStringLiteral("Waiting for another copy of Glimra to finish with the library file"));
    });
}

// Returns false in two ways: through `failed`, which marks the file as behind and tells the user,
// or silently, when an append is not possible but a full rewrite may still work. A success clears
// the current problem.
bool DataLayer::writeLocked(const QByteArray& bytes, bool append, FileLock::State fileLock) {
    // Sets `behind` first, because a failed append may have left part of a line and the record is
    // not in the file. Later appends are then refused until the state is cleared.
    const auto failed = [&](const QString& reason) {
        behind = true;
        Telemetry::shared().oops(writeFunction, QStringLiteral("File Writing Error ") + reason);
        if (QFileInfo(url).isDir()) {
            report(unwritableTitle, folderMessage(url));
            return;
        }
        report(unwritableTitle, QStringLiteral("The screenshot library cannot be written to \"%1\": %2. New "
                                               "screenshots stay in the library only until Glimra quits.")
                                    .arg(QDir::toNativeSeparators(url), reason));
    };
    // Without a lock file to be had (a folder others write to may hold anything under its
    // name) the copies go on as a single copy would; a lock another copy held for the whole
    // wait is a write that fails.
    if (fileLock == FileLock::State::Busy) {
        failed(QStringLiteral("another copy of Glimra kept the library file busy"));
        return false;
    }
    // Appending to a file that already lacks records would hide the gap, so it is refused before
    // the file is opened.
    if (append) {
        if (behind) return false;
        const PlainFile::Opened opened = PlainFile::openForAppend(url);
        if (opened.file) {
            // A line cut short (a crash or a full disk during an append) must not swallow this one.
            const QByteArray out = PlainFile::endsWithLineFeed(*opened.file) ? bytes : '\n' + bytes;
            if (opened.file->write(out) != out.size() || !opened.file->flush()) {
                failed(opened.file->errorString());
                return false;
            }
            clearProblem();
            return true;
        }
        // Only a missing file falls through to the replacement below, where the line becomes the
        // whole new file. Any other refusal returns silently, leaving it to a rewrite to put a new
        // file in place.
        if (opened.refusal != PlainFile::Refusal::Missing) return false;
    }
    QString error;
    if (!PlainFile::replace(url, bytes, &error)) {
        failed(error);
        return false;
    }
    behind = false;
    clearProblem();
    return true;
}

// The text is taken as it is, without parsing, so the remembered contents cannot be updated from
// it and are dropped, even when the write failed.
bool DataLayer::write(const QString& str, bool append) {
    std::scoped_lock guard(lock);
    const auto fileLock = takeFileLock(FileLock::Mode::Exclusive);
    const bool ok = writeLocked(str.toUtf8(), append, fileLock->state());
    // Lines of unknown records: the next merge reads the file again.
    onDisk.clear();
    knownStamp.reset();
    return ok;
}

bool DataLayer::appendRecord(const LibRecord& record) {
    const QByteArray line = encodeLine(record);
    // A record that cannot be encoded counts as done. Giving false would call for a full rewrite,
    // which could not encode it either.
    if (line.isEmpty()) return true;
    std::scoped_lock guard(lock);
    const auto fileLock = takeFileLock(FileLock::Mode::Exclusive);
    // Taken under the file lock and before the append, so it shows whether another copy has
    // written since `knownStamp` was set.
    const QByteArray before = PlainFile::stamp(url);
    if (!writeLocked(line, true, fileLock->state())) return false;
    // The first record of a name wins, the same rule as in indexed(), so the remembered contents
    // match what a fresh read of the file would give.
    const QString name = StoreMerge::nameOf(record);
    if (!onDisk.contains(name)) onDisk.insert(name, record);
    // Only when no one else wrote since does the file stay as this copy knows it.
    if (knownStamp && *knownStamp == before) knownStamp = PlainFile::stamp(url);
    return true;
}

// When a name occurs on several lines, the first one is kept. rewrite() follows the same rule when
// it builds its index by hand; the two must agree, since either result becomes `onDisk`, the base
// of the next merge.
QHash<QString, LibRecord> DataLayer::indexed(const std::vector<StoreMerge::Entry>& entries) const {
    QHash<QString, LibRecord> out;
    out.reserve(qsizetype(entries.size()));
    for (const StoreMerge::Entry& e : entries) {
        const QString name = StoreMerge::nameOf(e.record);
        if (!out.contains(name)) out.insert(name, e.record);
    }
    return out;
}

// Works in two ways under one exclusive file lock. If the file's stamp is not the known one, the
// file is read and merged with `ours` and `onDisk`. Otherwise, or when it cannot be read, the new
// contents are `ours` plus what `onDisk` holds beyond them. The remembered state changes only
// after the write has succeeded.
std::optional<StoreMerge::Result> DataLayer::rewrite(const std::vector<LibRecord>& ours,
                                                     const QSet<QString>& dropped) {
    // Sealing every record is the slow part, so it happens before either lock is taken. lines[i]
    // belongs to ours[i], and an entry is empty when its record cannot be encoded.
    std::vector<QByteArray> lines;
    lines.reserve(ours.size());
    qsizetype size = 0;
    for (const LibRecord& record : ours) {
        lines.push_back(encodeLine(record));
        size += lines.back().size();
    }

    std::scoped_lock guard(lock);
    // Held from the read of what others wrote to the rename of the new file, so that no append
    // or rewrite of another copy falls in between.
    const auto fileLock = takeFileLock(FileLock::Mode::Exclusive);
    if (fileLock->state() == FileLock::State::Busy) {
        // The empty bytes are not written: with a Busy state writeLocked() only records the
        // failure, tells the user and returns.
        writeLocked({}, false, fileLock->state());
        return std::nullopt;
    }
    std::optional<std::vector<StoreMerge::Entry>> theirs;
    bool whole = true;
    // `theirs` stays empty both when the stamp matches and when the read fails; the branch below
    // treats the two alike. `whole` turns false if a line could not be decoded, which the merge is
    // told.
    if (!knownStamp || *knownStamp != PlainFile::stamp(url))
        theirs = readEntries(url, true, false, nullptr, &whole);

    StoreMerge::Result merged;
    QByteArray bytes;
    QHash<QString, LibRecord> next;
    if (theirs) {
        std::vector<StoreMerge::Entry> mine;
        mine.reserve(ours.size());
        // The lines already sealed move along with their records, so the merge result can be
        // written without encoding them again.
        for (size_t i = 0; i < ours.size(); ++i)
            mine.push_back({ours[i], std::move(lines[i])});
        lines.clear();
        merged = StoreMerge::merge(mine, onDisk, *theirs, dropped, whole);
        mine.clear();
        theirs.reset();
        bytes.reserve(size);
        for (const StoreMerge::Entry& e : merged.file) {
            bytes += e.line;
            // Guards the one-record-per-line format, since two lines run together could not be
            // decoded. An empty line, from a record that could not be encoded, adds nothing at
            // all.
            if (!e.line.isEmpty() && !e.line.endsWith('\n')) bytes += '\n';
        }
        next = indexed(merged.file);
        merged.file.clear();
    } else {
        // As this copy left it (or unreadable: then it is replaced, as it always was). Only
        // what this copy appended after handing its records over can be missing from them.
        bytes.reserve(size);
        next.reserve(qsizetype(ours.size()));
        for (size_t i = 0; i < ours.size(); ++i) {
            const QString name = StoreMerge::nameOf(ours[i]);
            if (!next.contains(name)) next.insert(name, ours[i]);
            bytes += lines[i];
        }
        lines.clear();
        // For example, with A and B in `ours` and A, B and C in `onDisk`, C is written after the
        // others and returned in `added` so that the model can take it in. If C is in `dropped`,
        // it is left out of the file instead.
        for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it) {
            if (next.contains(it.key()) || dropped.contains(it.key())) continue;
            bytes += encodeLine(it.value());
            next.insert(it.key(), it.value());
            merged.added.push_back(it.value());
        }
    }
    if (!writeLocked(bytes, false, fileLock->state())) return std::nullopt;
    // The stamp is taken while the file lock is still held, so when that lock was obtained it
    // belongs to the file just written and not to a later write of another copy.
    onDisk = std::move(next);
    knownStamp = PlainFile::stamp(url);
    return merged;
}

// Compares stamps only, without reading the file or waiting for the file lock, so it is cheap
// enough to ask before a refresh(). An unknown stamp counts as changed.
bool DataLayer::changedElsewhere() {
    std::scoped_lock guard(lock);
    return !knownStamp || *knownStamp != PlainFile::stamp(url);
}

// Merges without writing. `lock` is held only to copy the state and later to store it, not during
// the wait for the file lock or the read, so other threads can go on using this object. Gives
// nothing when the file is unchanged, busy or unreadable.
std::optional<StoreMerge::Result> DataLayer::refresh(const std::vector<LibRecord>& ours,
                                                     const QSet<QString>& dropped) {
    QString path;
    QHash<QString, LibRecord> base;
    std::optional<QByteArray> stamp;
    {
        std::scoped_lock guard(lock);
        path = url;
        base = onDisk;
        stamp = knownStamp;
    }
    if (stamp && *stamp == PlainFile::stamp(path)) return std::nullopt;
    std::optional<std::vector<StoreMerge::Entry>> theirs;
    QByteArray readStamp;
    bool whole = true;
    {
        const FileLock fileLock(lockPathFor(path), FileLock::Mode::Shared, lockWaitMs);
        if (fileLock.state() == FileLock::State::Busy) return std::nullopt;
        theirs = readEntries(path, false, false, nullptr, &whole);
        // Taken before the shared lock is released, so the stamp and the entries describe the same
        // file.
        readStamp = PlainFile::stamp(path);
    }
    if (!theirs) return std::nullopt;
    std::vector<StoreMerge::Entry> mine;
    mine.reserve(ours.size());
    // No line text is needed, because nothing is written here; for the same reason the merged file
    // contents are thrown away below.
    for (const LibRecord& record : ours)
        mine.push_back({record, {}});
    StoreMerge::Result merged = StoreMerge::merge(mine, base, *theirs, dropped, whole);
    merged.file.clear();
    {
        std::scoped_lock guard(lock);
        // Unless this copy wrote meanwhile: then it knows a newer file.
        if (url == path && knownStamp == stamp) {
            onDisk = indexed(*theirs);
            knownStamp = readStamp;
        }
    }
    return merged;
}

void DataLayer::read() {
    // A failed read leaves the earlier records standing, while an existing file without records
    // gives an empty list and does replace them.
    if (auto list = readRecords()) records = std::move(*list);
}

// Works on a copy of the path, because waiting and reading happen without `lock`. Afterwards it
// sets up what later writes rely on: `behind`, `onDisk` and `knownStamp`.
std::optional<std::vector<LibRecord>> DataLayer::readRecords() {
    const QString path = currentUrl();
    std::optional<std::vector<StoreMerge::Entry>> entries;
    std::optional<QByteArray> stamp;
    PlainFile::Refusal refusal = PlainFile::Refusal::None;
    {
        const FileLock fileLock(lockPathFor(path), FileLock::Mode::Shared, lockWaitMs, [] {
            console(QStringLiteral("Waiting for another copy of Glimra to finish with the library file"));
        });
        // With the lock no copy is writing a new file: what is there was left by a crash. Without
        // one, nothing is removed: it may be a rewrite under way.
        if (fileLock.state() == FileLock::State::Held)
            for (const QString& name : PlainFile::removeLeftovers(path, processStartMsecs()))
                console(QStringLiteral("Removed the leftover of an unfinished library save: ") + name);
        entries = readEntries(path, false, true, &refusal);
        // The file is read even when the wait ran out, but then another copy may be about to
        // replace it. Without a stamp, the next rewrite() or refresh() reads it again.
        if (fileLock.state() != FileLock::State::Busy) stamp = PlainFile::stamp(path);
    }
    std::vector<LibRecord> list;
    {
        std::scoped_lock guard(lock);
        if (refusal == PlainFile::Refusal::Missing) behind = false;
        // Refused (a link, a folder, another user's file, ...): only a full rewrite makes it ours.
        else if (refusal != PlainFile::Refusal::None && refusal != PlainFile::Refusal::Failed)
            behind = true;
        // setUrl() may have run during the read; these contents must not then become the base for
        // a different file.
        if (path == url) {
            onDisk = entries ? indexed(*entries) : QHash<QString, LibRecord>();
            // No file is known too; a file that could not be read is not.
            if (entries || refusal == PlainFile::Refusal::Missing)
                knownStamp = stamp;
            else
                knownStamp.reset();
        }
    }
    if (!entries) return std::nullopt;
    list.reserve(entries->size());
    for (StoreMerge::Entry& e : *entries)
        list.push_back(std::move(e.record));
    return list;
}

// Reads and decodes the file without touching `onDisk`, `knownStamp` or `behind`, which are left
// to the callers. `keepLines` keeps each original line, so that rewrite() can write it back
// unsealed and unchanged; refresh() and loading save that memory.
std::optional<std::vector<StoreMerge::Entry>> DataLayer::readEntries(const QString& path, bool keepLines,
                                                                     bool atLoad, PlainFile::Refusal* refused,
                                                                     bool* whole) {
    if (atLoad) timerStart(QStringLiteral("Read File"));
    PlainFile::Options options;
    options.followLinks = false;
    options.ownOnly = true;
    options.maxBytes = maxBytes;
    PlainFile::Refusal refusal = PlainFile::Refusal::None;
    QString error;
    const std::optional<QByteArray> text = PlainFile::readAll(path, options, &refusal, &error);
    if (refused) *refused = text ? PlainFile::Refusal::None : refusal;
    if (!text && refusal == PlainFile::Refusal::Missing) {
        if (atLoad) timerRemove(QStringLiteral("Read File"));
        return std::nullopt;
    }
    if (atLoad) timerEnd(QStringLiteral("Read File"));
    if (!text) {
        if (!atLoad) return std::nullopt;
        QString why;
        switch (refusal) {
        case PlainFile::Refusal::Link:
            why = QStringLiteral("is a link to another file");
            break;
        case PlainFile::Refusal::Folder:
            why = QStringLiteral("is a folder");
            break;
        case PlainFile::Refusal::Special:
            why = QStringLiteral("is not a regular file (a pipe, socket or device)");
            break;
        case PlainFile::Refusal::NotOwned:
            why = QStringLiteral("belongs to another user");
            break;
        case PlainFile::Refusal::TooLarge:
            // The shift turns bytes back into megabytes: 256 << 20 bytes are shown as 256.
            why = QStringLiteral("is larger than any library can be (over %1 MB)").arg(maxBytes >> 20);
            break;
        default:
            // The file is the user's own and could not be read (an input/output error): it is
            // left as it is, and written again only after a change.
            Telemetry::shared().oops(readFunction, QStringLiteral("JSON Parsing Error"));
            return std::nullopt;
        }
        Telemetry::shared().oops(readFunction, QStringLiteral("Library File Refused: ") + why);
        if (refusal == PlainFile::Refusal::Folder) {
            report(unwritableTitle, folderMessage(path));
            return std::nullopt;
        }
        const QString message =
            QStringLiteral("The library file \"%1\" %2, so Glimra did not read it. The library "
                           "starts empty, and its next save puts a file of Glimra's own in its "
                           "place, leaving whatever it pointed to untouched.")
                .arg(QDir::toNativeSeparators(path), why);
        report(QStringLiteral("Glimra: the library file was not read"), message);
        return std::nullopt;
    }

    if (atLoad) timerStart(QStringLiteral("Split File"));
    // A file ending in a line feed yields an empty last piece. Empty pieces are skipped below and
    // do not count as unreadable, so they leave `whole` alone.
    const QList<QByteArray> pieces = text->split('\n');
    if (atLoad) timerEnd(QStringLiteral("Split File"));

    std::vector<StoreMerge::Entry> list;
    list.reserve(size_t(pieces.size()));
    if (atLoad) timerStart(QStringLiteral("Decode JSON"));
    for (const QByteArray& piece : pieces) {
        if (piece.isEmpty()) continue;
        // A line that cannot be decoded is skipped and the rest still load. `whole` is only ever
        // lowered, so the caller must set it to true first.
        if (auto record = decodeLine(piece, Crypti::deriveKey(key)))
            list.push_back({std::move(*record), keepLines ? piece + '\n' : QByteArray()});
        else if (whole)
            *whole = false;
    }
    if (atLoad) timerEnd(QStringLiteral("Decode JSON"));
    return list;
}

// Tries the sealed form first, then plain JSON. The strict base64 decoding stops at a brace, so a
// plain line goes straight to the second form.
std::optional<LibRecord> DataLayer::decodeLine(const QByteArray& piece,
                                               const std::optional<QByteArray>& sealingKey) const {
    const auto take = [](const QByteArray& json) -> std::optional<LibRecord> {
        bool valid = false;
        auto record = parseRecord(json, &valid);
        if (!record && !valid) Telemetry::shared().oops(readFunction, QStringLiteral("JSON Parsing Error"));
        return record;
    };
    const auto decoded = QByteArray::fromBase64Encoding(piece, QByteArray::AbortOnBase64DecodingErrors);
    // Anything shorter than a nonce and a tag together cannot be a sealed record, so it is not
    // handed to the cipher.
    if (decoded && sealingKey && decoded.decoded.size() >= CryptoBox::nonceSize + CryptoBox::tagSize) {
        if (const auto plain = CryptoBox::open(*sealingKey, decoded.decoded)) return take(*plain);
    }
    if (piece.startsWith('{') && piece.endsWith('}')) return take(piece);
    return std::nullopt;
}

} // namespace glimra

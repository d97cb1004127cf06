#include "library/DataLayer.h"

#include "core/Crypti.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/CryptoBox.h"
#include "platform/PlainFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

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

} // namespace

DataLayer::DataLayer(QString url, QString key) : url(std::move(url)), key(std::move(key)) {}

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

std::optional<LibRecord> DataLayer::parseRecord(const QByteArray& json, bool* valid) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    *valid = error.error == QJsonParseError::NoError;
    if (!*valid || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    LibRecord record;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        record.insert(it.key(), it.value().toString());
    }
    return record;
}

QString DataLayer::encodeRec(const LibRecord& record) const {
    // Lone surrogates cannot be written as UTF-8 and would not read back as the same record.
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!it.key().isValidUtf16() || !it.value().isValidUtf16()) {
            Telemetry::shared().oops(QStringLiteral("encodeRec(_:)"), QStringLiteral("JSON Encoding Error"));
            return QString();
        }
    }
    const QString json = recordJSON(record);
    const auto sealingKey = Crypti::deriveKey(key);
    if (!sealingKey) return json + QLatin1Char('\n');
    const auto box = CryptoBox::seal(*sealingKey, json.toUtf8());
    if (!box) return json + QLatin1Char('\n');
    return QString::fromLatin1(box->toBase64()) + QLatin1Char('\n');
}

void DataLayer::setUrl(const QString& path) {
    std::scoped_lock guard(lock);
    url = path;
    behind = false;
}

QString DataLayer::currentUrl() {
    std::scoped_lock guard(lock);
    return url;
}

QString DataLayer::problem() {
    std::scoped_lock guard(problemLock);
    return problemText;
}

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

bool DataLayer::write(const QString& str, bool append) {
    std::scoped_lock guard(lock);
    const QByteArray bytes = str.toUtf8();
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

void DataLayer::read() {
    if (auto list = readRecords()) records = std::move(*list);
}

std::optional<std::vector<LibRecord>> DataLayer::readRecords() {
    const QString path = currentUrl();
    timerStart(QStringLiteral("Read File"));
    PlainFile::Options options;
    options.followLinks = false;
    options.ownOnly = true;
    options.maxBytes = maxBytes;
    PlainFile::Refusal refusal = PlainFile::Refusal::None;
    QString error;
    const std::optional<QByteArray> text = PlainFile::readAll(path, options, &refusal, &error);
    if (!text && refusal == PlainFile::Refusal::Missing) {
        timerRemove(QStringLiteral("Read File"));
        std::scoped_lock guard(lock);
        behind = false;
        return std::nullopt;
    }
    timerEnd(QStringLiteral("Read File"));
    if (!text) {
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
            why = QStringLiteral("is larger than any library can be (over %1 MB)").arg(maxBytes >> 20);
            break;
        default:
            // The file is the user's own and could not be read (an input/output error): it is
            // left as it is, and written again only after a change.
            Telemetry::shared().oops(readFunction, QStringLiteral("JSON Parsing Error"));
            return std::nullopt;
        }
        Telemetry::shared().oops(readFunction, QStringLiteral("Library File Refused: ") + why);
        {
            std::scoped_lock guard(lock);
            behind = true;
        }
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

    timerStart(QStringLiteral("Split File"));
    const QList<QByteArray> pieces = text->split('\n');
    timerEnd(QStringLiteral("Split File"));

    std::vector<LibRecord> list;
    list.reserve(size_t(pieces.size()));
    timerStart(QStringLiteral("Decode JSON"));
    for (const QByteArray& piece : pieces)
        if (!piece.isEmpty()) decodeLine(piece, Crypti::deriveKey(key), list);
    timerEnd(QStringLiteral("Decode JSON"));
    return list;
}

void DataLayer::decodeLine(const QByteArray& piece, const std::optional<QByteArray>& sealingKey,
                           std::vector<LibRecord>& into) const {
    const auto take = [&into](const QByteArray& json) {
        bool valid = false;
        if (auto record = parseRecord(json, &valid))
            into.push_back(std::move(*record));
        else if (!valid)
            Telemetry::shared().oops(readFunction, QStringLiteral("JSON Parsing Error"));
    };
    const auto decoded = QByteArray::fromBase64Encoding(piece, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && sealingKey && decoded.decoded.size() >= CryptoBox::nonceSize + CryptoBox::tagSize) {
        if (const auto plain = CryptoBox::open(*sealingKey, decoded.decoded)) {
            take(*plain);
            return;
        }
    }
    if (piece.startsWith('{') && piece.endsWith('}')) take(piece);
}

} // namespace glimra

#include "library/DataLayer.h"

#include "core/Crypti.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/CryptoBox.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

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

void DataLayer::write(const QString& str, bool append) {
    std::scoped_lock guard(lock);
    const QByteArray bytes = str.toUtf8();
    if (append && QFileInfo::exists(url)) {
        QFile file(url);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            Telemetry::shared().oops(writeFunction,
                                     QStringLiteral("File Writing Error ") + file.errorString());
            return;
        }
        if (file.write(bytes) != bytes.size() || !file.flush())
            Telemetry::shared().oops(writeFunction,
                                     QStringLiteral("File Writing Error ") + file.errorString());
        return;
    }
    QSaveFile file(url);
    if (!file.open(QIODevice::WriteOnly)) {
        Telemetry::shared().oops(writeFunction, QStringLiteral("File Writing Error ") + file.errorString());
        return;
    }
    // The records hold the text read from every screenshot, and the sealing key ships with the
    // program: only the owner may read the file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        Telemetry::shared().oops(writeFunction, QStringLiteral("File Writing Error ") + file.errorString());
}

void DataLayer::read() {
    if (!QFileInfo::exists(url)) return;
    timerStart(QStringLiteral("Read File"));
    QFile file(url);
    if (!file.open(QIODevice::ReadOnly)) {
        timerEnd(QStringLiteral("Read File"));
        Telemetry::shared().oops(readFunction, QStringLiteral("JSON Parsing Error"));
        return;
    }
    const QByteArray text = file.readAll();
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    timerEnd(QStringLiteral("Read File"));
    if (failed) {
        Telemetry::shared().oops(readFunction, QStringLiteral("JSON Parsing Error"));
        return;
    }

    timerStart(QStringLiteral("Split File"));
    const QList<QByteArray> pieces = text.split('\n');
    timerEnd(QStringLiteral("Split File"));

    records.clear();
    timerStart(QStringLiteral("Decode JSON"));
    for (const QByteArray& piece : pieces)
        if (!piece.isEmpty()) decodeLine(piece, Crypti::deriveKey(key));
    timerEnd(QStringLiteral("Decode JSON"));
}

void DataLayer::decodeLine(const QByteArray& piece, const std::optional<QByteArray>& sealingKey) {
    const auto take = [this](const QByteArray& json) {
        bool valid = false;
        if (auto record = parseRecord(json, &valid))
            records.push_back(std::move(*record));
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

/*
 * Holds the JSON steps that need no template: turning a QVariant into a value, writing and reading
 * text, and reporting a failed encode. Writer::variant calls itself for list items and map values,
 * and signals failure through the writer's ok flag. compact and parse both wrap a value in an
 * array, because a QJsonDocument holds only an object or an array.
 */
#include "core/Json.h"

#include "core/Telemetry.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace glimra::json {

QJsonValue Writer::variant(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        // Goes through value() so that a NaN or an infinity clears ok here too.
        return value(v.toDouble());
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const auto& item : v.toList()) a.append(variant(item));
        return a;
    }
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const auto map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) o.insert(it.key(), variant(it.value()));
        return o;
    }
    case QMetaType::QJsonValue:
        return v.toJsonValue();
    case QMetaType::QJsonObject:
        return v.toJsonObject();
    case QMetaType::QJsonArray:
        return v.toJsonArray();
    default:
        // An empty variant is a valid null; a filled one of an unlisted type clears ok, and the
        // null only fills its place.
        if (!v.isValid() || v.isNull()) return QJsonValue();
        ok = false;
        return QJsonValue();
    }
}

QString compact(const QJsonValue& value) {
    // QJsonObject keeps its keys sorted, so every object comes out in key order.
    if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // The string hi is written as ["hi"], and cutting the first and last byte leaves "hi" with its
    // quotes.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

void reportEncodeFailure() {
    Telemetry::shared().oops(QStringLiteral("encode(_:)"), QStringLiteral("Can't encode into JSON"));
}

std::optional<QJsonValue> parse(const QString& text) {
    QJsonParseError error{};
    const QByteArray bytes = QStringLiteral("[%1]").arg(text).toUtf8();
    const auto doc = QJsonDocument::fromJson(bytes, &error);
    // The size check refuses text that is valid only inside the brackets: "1,2" gives two
    // elements, an empty text none.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) return std::nullopt;
    return doc.array().at(0);
}

} // namespace glimra::json

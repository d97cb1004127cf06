#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace glimra {

// Property lists in the two forms other tools write: binary ("bplist00") and XML.
// Values map to QVariant: integer (qint64), real (double), boolean, string, data
// (QByteArray), date (QDateTime), array (QVariantList) and dictionary (QVariantMap).
class PropertyList {
public:
    // Binary form of an array of reals, the shape of a stored rectangle.
    static QByteArray binaryArrayOfReals(const QList<double>& values);
    // Binary form of a boolean (a one-value list).
    static QByteArray binaryBoolean(bool value);

    // Either form; nothing when the bytes are not a property list.
    static std::optional<QVariant> parse(const QByteArray& bytes);
    static std::optional<QVariant> parseBinary(const QByteArray& bytes);
    static std::optional<QVariant> parseXml(const QByteArray& bytes);
};

} // namespace glimra

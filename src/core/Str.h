#pragma once

#include <QByteArray>
#include <QString>

namespace glimra {

// Small text and byte helpers.
class Str {
public:
    static QByteArray sha256(const QByteArray& bytes);
    // Two lower-case hex digits per byte.
    static QString hexString(const QByteArray& bytes);
    // n in base 26 with the digits "a" to "z"; "" below 1.
    static QString numberToLetters(qint64 n);
    // The number left after removing every non-digit; 0 when empty or too large.
    static qint64 intFromDigits(const QString& text);
    // Characters (as the user sees them) from `start`, `length` of them; the whole text when
    // the range does not fit.
    static QString substring(const QString& text, qint64 start, qint64 length);
    // The text when it has at most `maxChars` UTF-16 units, else its start and "…" (never
    // splitting a surrogate pair), `maxChars` units in all.
    static QString clipped(const QString& text, qsizetype maxChars);
};

} // namespace glimra

/*
 * Helpers that hash bytes, turn bytes and numbers into text, and cut strings without breaking
 * characters; they keep no state between calls.
 */
#include "core/Str.h"

#include "platform/CryptoBox.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <vector>

namespace glimra {

QByteArray Str::sha256(const QByteArray& bytes) {
    return CryptoBox::sha256(bytes);
}

QString Str::hexString(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

QString Str::numberToLetters(qint64 n) {
    if (n < 1) return {};
    QString out;
    while (n > 0) {
        // Digits come lowest first, hence prepend: 27 gives "b" for the remainder 1, then "b" for
        // the quotient 1, so "bb".
        out.prepend(QLatin1Char(char('a' + n % 26)));
        n /= 26;
    }
    return out;
}

qint64 Str::intFromDigits(const QString& text) {
    static const QRegularExpression nonDigits(QStringLiteral("[^0-9]+"));
    QString digits = text;
    // Signs and points go too: "-1.5" becomes 15.
    digits.remove(nonDigits);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? value : 0;
}

QString Str::substring(const QString& text, qint64 start, qint64 length) {
    std::vector<qsizetype> bounds; // start offsets of each character, then the end
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    bounds.push_back(0);
    while (finder.toNextBoundary() >= 0)
        bounds.push_back(finder.position());
    // Drops a repeated end offset, which would count one character too many.
    if (bounds.size() >= 2 && bounds[bounds.size() - 1] == bounds[bounds.size() - 2]) bounds.pop_back();
    const qint64 count = qint64(bounds.size()) - 1;
    if (start < 0 || length < 0 || start + length > count) return text;
    const qsizetype from = bounds[size_t(start)];
    const qsizetype to = bounds[size_t(start + length)];
    return text.mid(from, to - from);
}

QString Str::clipped(const QString& text, qsizetype maxChars) {
    if (text.size() <= maxChars) return text;
    if (maxChars < 1) return QString();
    qsizetype keep = maxChars - 1;
    // Without this step a cut inside a pair would leave half a character before the ellipsis.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

} // namespace glimra

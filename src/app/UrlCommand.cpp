/*
 * Turns the text of a glimra: URL into a command, its parameters, a single value and the host.
 * QUrl checks the scheme and supplies the query, while host, value and command are cut from the
 * original text. Empty text and a missing scheme are reported to Telemetry; another scheme is
 * refused quietly.
 */
#include "app/UrlCommand.h"

#include "core/Telemetry.h"

#include <QUrl>

namespace glimra {

namespace {

const QString parseFunction = QStringLiteral("handleGetURLEvent(_:withReplyEvent:)");

// Percent-decoding that fails on a malformed escape instead of passing it through.
std::optional<QString> percentDecoded(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') continue;
        // Two hex digits must follow: "%41" passes, "%4" at the end and "%zz" fail.
        if (i + 2 >= bytes.size() || !isxdigit(uchar(bytes[i + 1])) || !isxdigit(uchar(bytes[i + 2])))
            return std::nullopt;
        i += 2;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(bytes);
    const QString out = QString::fromUtf8(decoded);
    // Invalid bytes decode to a replacement character, which encodes differently, so "%FF" fails
    // this comparison.
    if (out.toUtf8() != decoded) return std::nullopt; // not UTF-8
    return out;
}

} // namespace

std::optional<UrlCommand> UrlCommand::parse(const QString& urlText) {
    if (urlText.isEmpty()) {
        Telemetry::shared().oops(parseFunction, QStringLiteral("Failed to get urlString"));
        return std::nullopt;
    }
    const QUrl url(urlText, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        Telemetry::shared().oops(parseFunction, QStringLiteral("Failed to unpack url.scheme"));
        return std::nullopt;
    }
    if (url.scheme().compare(QLatin1String("glimra"), Qt::CaseInsensitive) != 0) return std::nullopt;
    // Components are read tolerantly: a malformed escape only costs the value, not the command.

    UrlCommand out;
    // The host as written: the companion family is recognised case-sensitively.
    if (const qsizetype sep = urlText.indexOf(QLatin1String("://")); sep >= 0 && !url.host().isEmpty()) {
        // QUrl lowercases the host, so it is cut from the text instead: "Me@Box:80/x" becomes
        // "Me@Box:80", then "Box:80", then "Box".
        QString authority = urlText.mid(sep + 3);
        for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')})
            if (const qsizetype at = authority.indexOf(stop); at >= 0) authority.truncate(at);
        if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
            authority = authority.mid(at + 1);
        if (const qsizetype colon = authority.indexOf(QLatin1Char(':')); colon >= 0)
            authority.truncate(colon);
        out.host = QUrl::fromPercentEncoding(authority.toUtf8());
    }

    // Query items in order; a later one of the same name wins, a name without "=" removes it.
    if (url.hasQuery()) {
        // Splitting the encoded form keeps an escaped "%26" inside its value; decoding comes after
        // the split.
        const QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
        for (const QString& item : items) {
            if (item.isEmpty()) continue;
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            const QString name =
                QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8().replace('+', ' '));
            if (eq < 0) {
                out.parameters.remove(name);
                continue;
            }
            // Only the first "=" separates, so "a=b=c" stores "b=c" under "a". A plus sign becomes
            // a space in names but stays in values.
            out.parameters.insert(name, QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8()));
        }
    }

    // The value is everything after the first "=" of the whole text, later items included:
    // "?a=1&b=2" gives "1&b=2". A malformed escape leaves it unset.
    if (const qsizetype eq = urlText.indexOf(QLatin1Char('=')); eq >= 0)
        out.value = percentDecoded(urlText.mid(eq + 1));

    QString command = urlText;
    // Query and value are cut before "://" is searched, so a URL inside a value cannot be taken
    // for the separator.
    if (const qsizetype q = command.indexOf(QLatin1Char('?')); q >= 0) command.truncate(q);
    if (const qsizetype eq = command.indexOf(QLatin1Char('=')); eq >= 0) command.truncate(eq);
    if (const qsizetype sep = command.indexOf(QLatin1String("://")); sep >= 0) command = command.mid(sep + 3);
    // Trims slashes at both ends but keeps inner ones: "/Open/File/" becomes "open/file", and
    // slashes alone give an empty command.
    qsizetype start = 0, end = command.size();
    while (start < end && command[start] == QLatin1Char('/'))
        ++start;
    while (end > start && command[end - 1] == QLatin1Char('/'))
        --end;
    out.command = command.mid(start, end - start).toLower();
    return out;
}

} // namespace glimra

/*
 * Appends UTF-16 text to a string as a quoted JSON literal in two passes: the first counts the
 * extra room the escapes take, the second writes through a raw pointer into the buffer grown once
 * to that size.
 */
#include "core/JsonText.h"

namespace glimra {

void JsonText::appendQuoted(QString& out, QStringView s) {
    static constexpr char hex[] = "0123456789abcdef";
    // Size first, then one pass into the buffer: scenes are escaped at every snapshot.
    qsizetype extra = 0;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\' || u == u'\b' || u == u'\f' || u == u'\n' || u == u'\r' || u == u'\t')
            extra += 1;
        else if (u < 0x20)
            extra += 5;
    }
    const qsizetype start = out.size();
    // Both passes must agree on every escape, as the writes below are unchecked. For a, a quote
    // and U+0001: 3 + (1 + 5) + 2 = 11 units.
    out.resize(start + s.size() + extra + 2);
    QChar* w = out.data() + start;
    *w++ = u'"';
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != u'"' && u != u'\\') {
            *w++ = c;
            continue;
        }
        *w++ = u'\\';
        switch (u) {
        case u'"':
            *w++ = u'"';
            break;
        case u'\\':
            *w++ = u'\\';
            break;
        case u'\b':
            *w++ = u'b';
            break;
        case u'\f':
            *w++ = u'f';
            break;
        case u'\n':
            *w++ = u'n';
            break;
        case u'\r':
            *w++ = u'r';
            break;
        case u'\t':
            *w++ = u't';
            break;
        default:
            *w++ = u'u';
            *w++ = u'0';
            *w++ = u'0';
            *w++ = QLatin1Char(hex[(u >> 4) & 0xf]);
            *w++ = QLatin1Char(hex[u & 0xf]);
            break;
        }
    }
    *w++ = u'"';
}

QString JsonText::quoted(QStringView s) {
    QString out;
    appendQuoted(out, s);
    return out;
}

} // namespace glimra

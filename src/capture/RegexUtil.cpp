/*
 * Cuts texts out by match offsets, so the text passed in must be the one the matches were made on.
 */
#include "capture/RegexUtil.h"

namespace glimra {

QList<std::optional<QString>> RegexUtil::captureGroups(const QRegularExpressionMatch& match,
                                                       const QString& text) {
    QList<std::optional<QString>> groups;
    if (!match.hasMatch()) return groups;
    // lastCapturedIndex() stops at the last group that took part, while captureCount() carries the
    // list on over trailing groups that did not: (a)(b)? on "a" gives "a", "a", nothing.
    for (int i = 0; i <= match.lastCapturedIndex() || i <= match.regularExpression().captureCount(); ++i) {
        const qsizetype start = match.capturedStart(i);
        // A group that matched empty text has a valid start and stays an empty string.
        if (start < 0)
            groups.append(std::nullopt);
        else
            groups.append(text.mid(start, match.capturedLength(i)));
    }
    return groups;
}

QStringList RegexUtil::matchedStrings(const QList<QRegularExpressionMatch>& matches, const QString& text) {
    QStringList out;
    for (const auto& m : matches)
        out.append(text.mid(m.capturedStart(0), m.capturedLength(0)));
    return out;
}

QList<QRegularExpressionMatch> RegexUtil::matches(const QRegularExpression& re, const QString& text) {
    QList<QRegularExpressionMatch> out;
    auto it = re.globalMatch(text);
    while (it.hasNext())
        out.append(it.next());
    return out;
}

} // namespace glimra

#pragma once

#include <QList>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>

#include <optional>

namespace glimra {

// Texts out of regular-expression matches.
class RegexUtil {
public:
    // Group 0 (the whole match) to the last group; nothing for a group that took no part.
    static QList<std::optional<QString>> captureGroups(const QRegularExpressionMatch& match,
                                                       const QString& text);
    // The whole-match text of each match, in order.
    static QStringList matchedStrings(const QList<QRegularExpressionMatch>& matches, const QString& text);
    // Every match of `re` in `text`, in order.
    static QList<QRegularExpressionMatch> matches(const QRegularExpression& re, const QString& text);
};

} // namespace glimra

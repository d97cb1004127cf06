/*
 * Works out a date for an image file from its name, as seconds since the epoch. A compact date
 * between dashes is tried first, with four letters after it read as a time of day, then a date
 * with dashes inside. The file's creation date replaces the result when the two lie less than a
 * day apart, or when the name gave nothing.
 */
#include "library/IndexMachine.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

namespace glimra {

namespace {

// Group 1 of the first match, when it took part.
std::optional<QString> firstGroup(const QRegularExpression& re, const QString& name) {
    const auto match = re.match(name);
    if (!match.hasMatch() || re.captureCount() < 1 || match.capturedStart(1) < 0) return std::nullopt;
    return match.captured(1);
}

std::optional<QDateTime> readLocal(const QString& text, const QString& format) {
    // QDateTime::fromString reads local time and is reentrant, so calls need no guard.
    const QDateTime date = QDateTime::fromString(text, format);
    // The patterns check digits only, so a name can yield month 13 or hour 27; such text fails
    // here and counts as no date.
    if (!date.isValid()) return std::nullopt;
    return date;
}

} // namespace

qint64 IndexMachine::dateFromName(const QString& name, std::optional<qint64> created) {
    static const QRegularExpression day(QStringLiteral("\\-(20[0-9]{6})\\-"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression code(QStringLiteral("\\-20[0-9]{6}\\-([a-z]{4})"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dashed(QStringLiteral("(20[0-9]{2}\\-[0-9]{2}\\-[0-9]{2})"),
                                           QRegularExpression::CaseInsensitiveOption);

    std::optional<qint64> date;
    if (const auto dayText = firstGroup(day, name)) {
        if (const auto codeText = firstGroup(code, name)) {
            // The letters are digits of base 26, a being 0, and 17576 (26 cubed) is the value of
            // baaa, which gives midnight. The rest counts quarter seconds: bbbb is 18279, less
            // 17576 is 703, so 175 whole seconds, or 00:02:55.
            qint64 value = 0;
            for (const QChar letter : *codeText)
                value = value * 26 + (letter.unicode() - u'a');
            const qint64 q = value - 17576;
            const qint64 s = qint64(std::trunc(double(q) * 0.25));
            const qint64 hours = qint64(std::floor(double(s) / 3600.0));
            const qint64 minutes = qint64(std::floor(double(s % 3600) / 60.0));
            const qint64 seconds = s % 60;
            const QString time = QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, seconds);
            if (const auto d =
                    readLocal(*dayText + QLatin1Char(' ') + time, QStringLiteral("yyyyMMdd HH:mm:ss")))
                date = d->toSecsSinceEpoch();
        } else if (const auto d = readLocal(*dayText, QStringLiteral("yyyyMMdd"))) {
            date = d->toSecsSinceEpoch();
        }
    }
    if (!date) {
        if (const auto dashedText = firstGroup(dashed, name))
            if (const auto d = readLocal(*dashedText, QStringLiteral("yyyy-MM-dd")))
                date = d->toSecsSinceEpoch();
    }
    // The creation date is more precise when the two agree to within a day.
    if (!date)
        date = created;
    else if (created && std::llabs(*date - *created) < 86400)
        date = created;
    // Without a date in the name and without a creation date the result is 0.
    return date.value_or(0);
}

qint64 IndexMachine::dateFromFileName(const QString& url) {
    return dateFromName(QFileInfo(url).fileName(), creationDate ? creationDate(url) : std::nullopt);
}

} // namespace glimra

/*
 * Turns a name template and a moment into one file name. fileName takes the template from its
 * caller or from the settings, expand puts in the date, time and application values, and
 * safeComponent then drops or replaces characters and limits the length. If nothing is left,
 * safeComponent goes back to expand with the default template. Apart from that stored setting, a
 * result depends on the arguments alone.
 */
#include "output/FileNameTemplate.h"

#include "core/Settings.h"

#include <QRegularExpression>

#include <cmath>

namespace glimra {

namespace {

const char* const monthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const monthsLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
// Qt numbers weekdays from Monday = 1.
const char* const daysShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const daysLong[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

QString pad(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString base36(qint64 n) {
    return QString::number(n, 36).toLower();
}

} // namespace

// Prepends each remainder, so the highest digit ends up in front: 27 leaves 1 ("b"), then 1 leaves
// 1 again, giving "bb". Zero and negative numbers give an empty string, and nothing is padded, so
// a caller that needs a fixed length must add an offset.
QString FileNameTemplate::numberToLetters(qint64 number) {
    QString out;
    while (number >= 1) {
        out.prepend(QChar(u'a' + int(number % 26)));
        number /= 26;
    }
    return out;
}

// The offset fixes the length at four letters: midnight is 17576, "baaa", and the last quarter
// second is 345599 + 17576 = 363175, still below 26⁴ = 456976.
QString FileNameTemplate::quarterSecondCode(const QTime& time) {
    const qint64 s = time.hour() * 3600 + time.minute() * 60 + time.second();
    const qint64 q = s * 4 + time.msec() / 250;
    return numberToLetters(q + 17576);
}

// Halves round up, so seconds 1 and 2 of the day share a code. Midnight gives 1296, "100", and
// 23:59:59 gives 43200 + 1296 = 44496, "yc0", so the length stays at three.
QString FileNameTemplate::halfSecondCode(const QTime& time) {
    const qint64 s = time.hour() * 3600 + time.minute() * 60 + time.second();
    return base36(qint64(std::llround(double(s) / 2.0)) + 1296);
}

int FileNameTemplate::weekOfYear(const QDate& date) {
    const int dow = date.dayOfWeek() % 7; // Sunday 0
    const QDate saturday = date.addDays(6 - dow);
    // The Saturday that closes the week decides: Sunday 29 December is week 1 when its Saturday is
    // 4 January.
    if (saturday.year() > date.year()) return 1;
    const int jan1 = QDate(date.year(), 1, 1).dayOfWeek() % 7;
    // Adding the weekday of 1 January aligns the count to Sundays. In a year that starts on a
    // Monday, Saturday the 6th gives (5 + 1) / 7 + 1 = 1 and Sunday the 7th gives (6 + 1) / 7 + 1
    // = 2.
    return (date.dayOfYear() - 1 + jan1) / 7 + 1;
}

QString FileNameTemplate::expand(const QString& templ, const QDateTime& moment, const QString& app) {
    const QDate d = moment.date();
    const QTime t = moment.time();
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    const QString ampm = t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
    // The moment must be valid: month and weekday, less one, index the name arrays, and an invalid
    // date reports 0 for both.
    const std::pair<const char*, QString> table[] = {
        {"%Y", pad(d.year(), 4)},
        {"%y", pad(d.year() % 100, 2)},
        {"%m", pad(d.month(), 2)},
        {"%b", QString::fromLatin1(monthsShort[d.month() - 1])},
        {"%B", QString::fromLatin1(monthsLong[d.month() - 1])},
        {"%d", pad(d.day(), 2)},
        {"%j", pad(d.dayOfYear(), 3)},
        {"%A", QString::fromLatin1(daysLong[d.dayOfWeek() - 1])},
        {"%a", QString::fromLatin1(daysShort[d.dayOfWeek() - 1])},
        {"%W", pad(weekOfYear(d), 2)},
        {"%Q", QString::number((d.month() - 1) / 3 + 1)},
        {"%H", pad(t.hour(), 2)},
        {"%I", pad(hour12, 2)},
        {"%p", ampm},
        {"%P", ampm.toLower()},
        {"%M", pad(t.minute(), 2)},
        {"%S", pad(t.second(), 2)},
        {"%n", app},
        {"%t", quarterSecondCode(t)},
        {"%T", halfSecondCode(t)},
    };
    QString text = templ;
    // Each key is replaced in the whole text, case-sensitively because %m and %M differ. Keys that
    // are not in the table stay as written.
    for (const auto& [key, value] : table)
        text.replace(QLatin1String(key), value, Qt::CaseSensitive);
    static const QRegularExpression reserved(QStringLiteral(R"([\\\/\:\*\?\"\<\>\|]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    text.replace(reserved, QStringLiteral("-"));
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString FileNameTemplate::safeComponent(const QString& name, const QDateTime& moment) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // Control characters (NUL, line breaks, DEL, C1) vanish; a slash cannot survive
        // expansion, but a caller's own text might hold one.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0)) continue;
        // Bidirectional overrides could make "gpj.exe" read as something else.
        if ((c.unicode() >= 0x202a && c.unicode() <= 0x202e) ||
            (c.unicode() >= 0x2066 && c.unicode() <= 0x2069))
            continue;
        out.append(c == u'/' ? QChar(u'-') : c);
    }
    out = out.trimmed();
    // A leading dot would hide the file, and "." or ".." would name a folder.
    while (out.startsWith(u'.'))
        out.remove(0, 1);
    out = out.trimmed();
    // The limit counts UTF-8 bytes, not characters: 67 euro signs take 201 bytes, so one goes and
    // 198 remain. A surrogate pair is cut as a whole, since half of one is not a valid character.
    if (out.toUtf8().size() > maxNameBytes) {
        while (out.toUtf8().size() > maxNameBytes)
            out.chop(out.size() >= 2 && out[out.size() - 1].isLowSurrogate() ? 2 : 1);
        out = out.trimmed();
    }
    if (out.isEmpty()) return expand(QString::fromLatin1(defaultTemplate), moment);
    return out;
}

QString FileNameTemplate::fileName(const std::optional<QString>& templ, const QDateTime& moment,
                                   const QString& app) {
    // A template that is given but empty does not fall back to the setting; it expands to nothing
    // and safeComponent then uses the default.
    const QString text = templ ? *templ
                               : Settings::shared().getString(QStringLiteral("fileNameTemplate"),
                                                              QString::fromLatin1(defaultTemplate));
    return safeComponent(expand(text, moment, app), moment);
}

QString FileNameTemplate::fileName(const QDateTime& moment, const QString& app) {
    return fileName(std::nullopt, moment, app);
}

QString FileNameTemplate::placeholders(const QString& templ) {
    static const QRegularExpression placeholder(QStringLiteral("%[A-Za-z]"),
                                                QRegularExpression::CaseInsensitiveOption);
    QString out;
    for (auto it = placeholder.globalMatch(templ); it.hasNext();)
        out += it.next().captured(0);
    return out.remove(u'%');
}

} // namespace glimra

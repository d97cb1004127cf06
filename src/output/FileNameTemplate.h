#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace glimra {

// File names from templates such as "SCR-%Y%m%d-%t": date parts, the captured application
// (%n) and the two compact time-of-day codes %t (four letters) and %T (three characters).
class FileNameTemplate {
public:
    static constexpr auto defaultTemplate = "SCR-%Y%m%d-%t";
    // Room for a collision suffix, an extension and the temporary name beside the 255-byte limit.
    static constexpr int maxNameBytes = 200;

    // The template expanded for the moment (in its own time zone), as the user wrote it.
    static QString expand(const QString& templ, const QDateTime& moment, const QString& app = {});

    // The expansion made safe to use as one file name inside a folder: no path separators,
    // no control characters, no leading dot, bounded length; when nothing is left, the default
    // template's expansion.
    static QString fileName(const std::optional<QString>& templ, const QDateTime& moment,
                            const QString& app = {});
    // The same with the fileNameTemplate setting.
    static QString fileName(const QDateTime& moment, const QString& app = {});

    static QString safeComponent(const QString& name, const QDateTime& moment);

    // The letters of every %-placeholder in the template, in order ("Ymdt" for the default).
    static QString placeholders(const QString& templ);

    // %t: quarter seconds of the day + 26³ in base 26 with the digits a..z.
    static QString quarterSecondCode(const QTime& time);
    // %T: half seconds of the day (rounded) + 36² in base 36.
    static QString halfSecondCode(const QTime& time);
    // Week of the year as Unicode's "ww" in the en_US_POSIX locale: weeks start on Sunday and
    // week 1 is the week holding 1 January, so the last days of December can be week 1.
    static int weekOfYear(const QDate& date);
    static QString numberToLetters(qint64 number);
};

} // namespace glimra

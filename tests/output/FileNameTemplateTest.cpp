/*
 * Checks how a file name is made from a template and a moment. The cases run from plain expansion
 * of the % codes, through the two compact time codes and the week number, to the cleaning that
 * turns any template into one usable name. Expected values are written out for fixed moments, so
 * no test depends on the clock. The last test covers the template stored in the settings, which is
 * used when the caller passes none.
 */
#include "output/FileNameTemplate.h"

#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// The default date is a Sunday, the seventh day of its year, which the expected Sun, 007 and
// quarter 1 rely on.
QDateTime at(int h, int m, int s, int ms, QDate date = QDate(2024, 1, 7)) {
    return QDateTime(date, QTime(h, m, s, ms));
}

} // namespace

// For %t at 15:04:09.600 the day has run 54249 seconds, so 54249 * 4 + 2 = 216998 quarter seconds;
// adding 17576 gives 234574, in base 26 njac. %T counts steps of two seconds, rounded, plus 1296
// in base 36: 27125 + 1296 = 28421 gives lxh, and one second already rounds up to 101. Unknown
// codes, and %% too, stay as written, while %n without an application name vanishes.
TEST(FileNameTemplate, WorkedExamples) {
    const struct {
        const char* templ;
        QDateTime moment;
        const char* name;
    } cases[] = {
        {"SCR-%Y%m%d-%t", at(15, 4, 9, 600), "SCR-20240107-njac"},
        {"SCR-%Y%m%d-%T", at(15, 4, 9, 600), "SCR-20240107-lxh"},
        {"%t %T", at(0, 0, 0, 0), "baaa 100"},
        {"%t %T", at(12, 0, 0, 0), "kvqe ho0"},
        {"%t %T", at(23, 59, 59, 999), "urgh yc0"},
        {"%T", at(0, 0, 1, 0), "101"},
        {"Shot %H:%M", at(15, 4, 0, 0), "Shot 15-04"},
        {"a//b", at(1, 0, 0, 0), "a-b"},
        {"  x  ", at(1, 0, 0, 0), "x"},
        {"SCR-%n", at(1, 0, 0, 0), "SCR-"},
        {"%y %Y %% %Z", at(1, 0, 0, 0), "24 2024 %% %Z"},
        {"%b %B %a %A %j %Q", at(1, 0, 0, 0), "Jan January Sun Sunday 007 1"},
        {"%I%p %I%P %H", at(0, 5, 0, 0), "12AM 12am 00"},
        {"%I%p %S", at(13, 5, 42, 0), "01PM 42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNameTemplate::expand(QString::fromUtf8(c.templ), c.moment), QString::fromUtf8(c.name))
            << c.templ;
    EXPECT_EQ(FileNameTemplate::expand(QStringLiteral("%n-x"), at(1, 0, 0, 0), QStringLiteral("Files")),
              QStringLiteral("Files-x"));
}

TEST(FileNameTemplate, QuarterSecondsAreReadBack) {
    // The library dates files by reading %t back: base-26 value minus 26³.
    for (const QTime t : {QTime(0, 0, 0), QTime(9, 30, 15, 750), QTime(23, 59, 59, 999)}) {
        const QString code = FileNameTemplate::quarterSecondCode(t);
        // Adding 26³ keeps the length at four letters: midnight gives 17576, the smallest number
        // with four digits in base 26, and the last quarter second of a day gives 363175, still
        // below 26⁴ = 456976.
        ASSERT_EQ(code.size(), 4);
        qint64 value = 0;
        for (const QChar c : code)
            value = value * 26 + (c.unicode() - u'a');
        EXPECT_EQ(value - 17576, (t.msecsSinceStartOfDay() / 1000) * 4 + t.msec() / 250)
            << code.toStdString();
    }
}

// Week 1 is the one that holds 1 January, even if most of it lies in the old year. So 29 December
// 2024, a Sunday, already opens week 1 of 2025. In 2022 the first of January was a Saturday, a
// week 1 of a single day, which is how 31 December reaches 53.
TEST(FileNameTemplate, WeekStartsOnSundayWithTheWeekOfFirstJanuary) {
    const struct {
        QDate date;
        int week;
    } cases[] = {
        {QDate(2023, 1, 1), 1},    {QDate(2023, 1, 7), 1},   {QDate(2023, 1, 8), 2},
        {QDate(2021, 1, 1), 1},    {QDate(2021, 1, 3), 2}, // ISO says 53 for both
        {QDate(2024, 12, 28), 52}, {QDate(2024, 12, 29), 1}, {QDate(2024, 12, 31), 1},
        {QDate(2022, 12, 31), 53},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNameTemplate::weekOfYear(c.date), c.week) << c.date.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(FileNameTemplate::expand(QStringLiteral("%W"), QDateTime(QDate(2023, 1, 3), QTime(1, 0))),
              QStringLiteral("01"));
}

// Slashes become dashes first and leading dots go afterwards: ../../x turns into ..-..-x and then
// into -..-x. Control characters and the mark that reverses the direction of text are removed. If
// nothing is left, the name comes from the default template.
TEST(FileNameTemplate, HostileTemplatesGiveOneSafeName) {
    const QDateTime moment = at(15, 4, 9, 600);
    const struct {
        QString templ;
        QString name;
    } cases[] = {
        {QStringLiteral("../../x"), QStringLiteral("-..-x")},
        {QStringLiteral("a/b"), QStringLiteral("a-b")},
        {QString(), QStringLiteral("SCR-20240107-njac")},
        {QStringLiteral("\n"), QStringLiteral("SCR-20240107-njac")},
        {QStringLiteral(".."), QStringLiteral("SCR-20240107-njac")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("a\nb\tc\x01"), QStringLiteral("abc")},
        {QString::fromUtf8("photo\u202Egpj.exe"), QStringLiteral("photogpj.exe")},
    };
    for (const auto& c : cases) {
        const QString name = FileNameTemplate::fileName(c.templ, moment);
        EXPECT_EQ(name, c.name) << c.templ.toStdString();
        EXPECT_FALSE(name.contains(u'/'));
        EXPECT_FALSE(name.startsWith(u'.'));
    }
    // The limit counts UTF-8 bytes, not characters: ä takes two, so this template is 2000 bytes
    // long.
    const QString longName = FileNameTemplate::fileName(QString(1000, u'ä'), moment);
    EXPECT_LE(longName.toUtf8().size(), FileNameTemplate::maxNameBytes);
    EXPECT_FALSE(longName.isEmpty());
    // The application's name is outside input too.
    EXPECT_EQ(FileNameTemplate::fileName(QStringLiteral("%n"), moment, QStringLiteral("../etc/passwd")),
              QStringLiteral("-etc-passwd"));
}

// Calling fileName with a moment alone reads the stored template. The placeholder report lists the
// letters after each % in their order, including ones that expand does not know, such as Z.
TEST(FileNameTemplate, UsesTheSettingAndReportsPlaceholders) {
    Settings::shared().defaults().setString(QStringLiteral("fileNameTemplate"), QStringLiteral("Cap %H-%M"));
    EXPECT_EQ(FileNameTemplate::fileName(at(9, 5, 0, 0)), QStringLiteral("Cap 09-05"));
    EXPECT_EQ(FileNameTemplate::placeholders(QStringLiteral("SCR-%Y%m%d-%t")), QStringLiteral("Ymdt"));
    EXPECT_EQ(FileNameTemplate::placeholders(QStringLiteral("plain")), QString());
    EXPECT_EQ(FileNameTemplate::placeholders(QStringLiteral("%H-%M-%Z")), QStringLiteral("HMZ"));
}

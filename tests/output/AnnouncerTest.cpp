/*
 * Drives an Announcer with a settable clock, a recorded link opener and a real host widget, then
 * reads back its widgets, fields, telemetry events and stored marks. Announcements go in through
 * load as key and value pairs, shouldShow decides whether one is due, and showBanner puts it on
 * the host after a short delay. Showing, closing and acting are tied together by the
 * announcement's code, under which a closed banner leaves its mark in UserDefaults. The tests
 * share a fixture whose standard announcement is due, so each one changes only the condition it is
 * about.
 */
#include "output/Announcer.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"
#include "support/TestUtil.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

using namespace glimra;
using test::lastEvent;

namespace {

// Builds the field map that load takes. Values are read as UTF-8 and keys as Latin-1; a key given
// twice keeps its last value, since insert replaces.
QMap<QString, QString> reply(std::initializer_list<std::pair<const char*, const char*>> fields) {
    QMap<QString, QString> out;
    for (const auto& [k, v] : fields)
        out.insert(QLatin1String(k), QString::fromUtf8(v));
    return out;
}

// The host is declared after the announcer, so it is destroyed first and takes its child banner
// with it.
struct Banner : ::testing::Test {
    Announcer announcer;
    QWidget host;
    // Noon on the only day loadDue allows. The clock reads this member at each call, so a test
    // moves time by assigning to it.
    QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
    QList<QUrl> opened;
    void SetUp() override {
        announcer.clock = [this] { return now; };
        // Links are collected instead of reaching a browser; returning true tells the announcer
        // that opening worked.
        announcer.openURL = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        host.resize(900, 600);
        host.show();
        // The counter of local events decides when an announcement is due.
        Settings::shared().setLocalEventCounter(50);
    }
    // First and last day are the same and the counter of 50 is above the minimum of 10, so this is
    // due at the fixture's time. The code can be chosen because marks are stored per code, which
    // keeps one test's closed banner from silencing another's.
    void loadDue(const char* code = "spring") {
        announcer.load(reply({{"psa_code", code},
                              {"psa_firstDate", "2026-03-10"},
                              {"psa_lastDate", "2026-03-10"},
                              {"psa_minLec", "10"},
                              {"psa_message", "Glimra 2 is out"},
                              {"psa_cta", "Read more"},
                              {"psa_link", "https://glimra.example/news"}}));
    }
    // The pointer is tested first, because there may be no view yet.
    bool shown() const { return announcer.theView && announcer.theView->isVisible(); }
};

} // namespace

TEST_F(Banner, ADueAnnouncementAppearsAtTheTopAndClosesForGood) {
    loadDue();
    announcer.showBanner(&host);
    ASSERT_TRUE(announcer.theView);
    // The view already exists after showBanner but is still hidden; the wait below leaves ample
    // room for the delay.
    EXPECT_FALSE(shown()); // 0.4 s later
    ASSERT_TRUE(test::waitFor([&] { return shown(); }, 2000));
    EXPECT_EQ(lastEvent(QStringLiteral("announcer:show")).value(QStringLiteral("code")).toString(),
              QStringLiteral("spring"));
    EXPECT_EQ(announcer.theView->parentWidget(), &host);
    EXPECT_EQ(announcer.theView->y(), 20);
    // Positions are whole pixels, so the centre may be off by a half: a width of 301 in 900 leaves
    // 599 to share, 299.5 on each side.
    EXPECT_NEAR(announcer.theView->x() + announcer.theView->width() / 2.0, host.width() / 2.0, 1);
    EXPECT_EQ(announcer.labelMessage->text(), QStringLiteral("Glimra 2 is out"));
    EXPECT_EQ(announcer.btnCTA->text(), QStringLiteral("Read more"));
    // showBanner isn't called again, so the banner has to follow the host's new width by itself:
    // the middle of 1200 is 600.
    host.resize(1200, 600);
    EXPECT_NEAR(announcer.theView->x() + announcer.theView->width() / 2.0, 600, 1);

    announcer.btnClose->click();
    EXPECT_FALSE(shown());
    EXPECT_EQ(lastEvent(QStringLiteral("announcer:close")).value(QStringLiteral("code")).toString(),
              QStringLiteral("spring"));
    // This stored mark outlives the announcer and is what the second one finds below.
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("announcer:spring")), 1);
    // A later run with the same code never shows it; a new code is shown.
    Announcer later;
    later.clock = announcer.clock;
    // The dates include the clock's day, so the mark for this code is what keeps the announcement
    // back.
    later.load(
        reply({{"psa_code", "spring"}, {"psa_firstDate", "2026-03-10"}, {"psa_lastDate", "2026-03-10"}}));
    EXPECT_FALSE(later.shouldShow());
    // Only the code is sent. The dates of the previous load stay in force, which shows that the
    // window was fine and the old code alone was the obstacle.
    later.load(reply({{"psa_code", "summer"}}));
    EXPECT_TRUE(later.shouldShow());
}

TEST_F(Banner, TheCallToActionOpensItsLinkOnce) {
    loadDue("cta");
    announcer.showBanner(&host);
    ASSERT_TRUE(test::waitFor([&] { return shown(); }, 2000));
    // One click has three effects, checked in turn: the link opens, the banner hides and the code
    // is marked as done.
    announcer.btnCTA->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://glimra.example/news"))});
    EXPECT_FALSE(shown());
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("announcer:cta")), 1);

    // Without a usable link the button only reports, and the banner stays.
    Announcer plain;
    plain.openURL = announcer.openURL;
    plain.clock = announcer.clock;
    // The window covers all of March, so the announcement is due on the 10th. Its link is http
    // rather than https, and load leaves the field empty for it.
    plain.load(reply({{"psa_code", "nolink"},
                      {"psa_firstDate", "2026-03-01"},
                      {"psa_lastDate", "2026-03-31"},
                      {"psa_link", "http://glimra.example/plain"}}));
    EXPECT_TRUE(plain.link.isEmpty());
    plain.showBanner(&host);
    ASSERT_TRUE(test::waitFor([&] { return plain.theView && plain.theView->isVisible(); }, 2000));
    plain.btnCTA->click();
    // The action is reported even though there is nothing to open.
    EXPECT_EQ(lastEvent(QStringLiteral("announcer:action")).value(QStringLiteral("code")).toString(),
              QStringLiteral("nolink"));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(plain.theView->isVisible());
    // Zero means no mark was stored, so this announcement isn't used up by the click.
    EXPECT_EQ(UserDefaults::standard().integer(QStringLiteral("announcer:nolink")), 0);
}

TEST_F(Banner, DueOnlyWithinItsDaysAndAboveTheEventCount) {
    loadDue("days");
    // Both limits are inclusive and count whole days: with 2026-03-10 as first and last day, one
    // second after midnight and one second before the next midnight are both in, while 23:59 on
    // the 9th is out.
    const struct {
        const char* label;
        QDateTime at;
        bool due;
    } cases[] = {
        {"the day itself, early", QDateTime(QDate(2026, 3, 10), QTime(0, 0, 1)), true},
        {"the day itself, late", QDateTime(QDate(2026, 3, 10), QTime(23, 59, 59)), true},
        {"the day before", QDateTime(QDate(2026, 3, 9), QTime(23, 59)), false},
        {"the next day", QDateTime(QDate(2026, 3, 11), QTime(0, 0, 1)), false},
    };
    for (const auto& c : cases) {
        now = c.at;
        EXPECT_EQ(announcer.shouldShow(), c.due) << c.label;
    }
    // Back inside the window, so that the counter alone decides the next two checks.
    now = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
    Settings::shared().setLocalEventCounter(10);
    EXPECT_FALSE(announcer.shouldShow()); // 10 is not above 10
    Settings::shared().setLocalEventCounter(11);
    EXPECT_TRUE(announcer.shouldShow());
}

TEST_F(Banner, FieldsThatDontLookRightKeepTheirEarlierValues) {
    loadDue();
    // Each field but the code is refused for its own reason: a date without leading zeros, a
    // well-formed date from 1999, a negative count, texts of three and two letters, and a link
    // that is not https. A refused field doesn't stop the code from being taken.
    announcer.load(reply({{"psa_code", "next"},
                          {"psa_firstDate", "2026-3-1"},
                          {"psa_lastDate", "1999-01-01"},
                          {"psa_minLec", "-5"},
                          {"psa_message", "Hey"},
                          {"psa_cta", "Go"},
                          {"psa_link", "ftp://glimra.example"}}));
    EXPECT_EQ(announcer.code, QStringLiteral("next"));
    EXPECT_EQ(announcer.firstDate, QStringLiteral("2026-03-10"));
    EXPECT_EQ(announcer.lastDate, QStringLiteral("2026-03-10"));
    EXPECT_EQ(announcer.minLec, 10);
    EXPECT_EQ(announcer.message, QStringLiteral("Glimra 2 is out"));
    EXPECT_EQ(announcer.cta, QStringLiteral("Read more"));
    EXPECT_EQ(announcer.link, QStringLiteral("https://glimra.example/news"));
    announcer.load(reply({{"psa_code", "x"}, {"psa_minLec", "abc"}}));
    EXPECT_EQ(announcer.minLec, 10);

    // A fresh announcer with a date of the wrong form is never due.
    Announcer fresh;
    fresh.clock = announcer.clock;
    fresh.load(reply({{"psa_code", "odd"}, {"psa_firstDate", "2026-03-1"}}));
    // This is the starting value of the first day. It lies far after the clock's 2026, so an
    // announcer that never got a valid date stays silent.
    EXPECT_EQ(fresh.firstDate, QStringLiteral("2099-01-01"));
    EXPECT_FALSE(fresh.shouldShow());
}

TEST_F(Banner, AShortCodeEndsTheAnnouncement) {
    loadDue("short");
    announcer.showBanner(&host);
    ASSERT_TRUE(test::waitFor([&] { return shown(); }, 2000));
    // A two-letter code is taken as an end signal: code and message are emptied and the first day
    // returns to its far-off start value. The message sent along is not taken over.
    announcer.load(reply({{"psa_code", "ab"}, {"psa_message", "ignored"}}));
    EXPECT_EQ(announcer.code, QString());
    EXPECT_EQ(announcer.message, QString());
    EXPECT_EQ(announcer.firstDate, QStringLiteral("2099-01-01"));
    EXPECT_EQ(announcer.cta, QStringLiteral("Read more")); // kept
    // The banner was on screen before the load; with nothing due any more, it must be gone after
    // this call.
    announcer.showBanner(&host);
    EXPECT_FALSE(shown());
}

// The tray icon on the window manager's tray, and its minimal menu.
#include "app/StatusMenu.h"
#include "app/TrayConfetti.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/Autostart.h"
#include "platform/GlobalHotkeys.h"

#include "support/TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>

using namespace glimra;
using glimra::test::waitFor;

namespace {

// Compares the whole text, so an item whose title carries a hotkey after a tab is not found by its
// bare name. Submenus are not searched, and a missing item gives nullptr.
QAction* item(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

} // namespace

TEST(StatusMenu, TrayIconWithAMenuThatQuits) {
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    // The same shared instance serves every test here, so a test that needs a fresh menu and icon
    // builds them again first.
    StatusMenu& status = StatusMenu::shared();
    status.buildStatusMenu();
    ASSERT_TRUE(status.statusBarIcon);
    EXPECT_TRUE(status.statusBarIcon->isVisible());
    EXPECT_EQ(status.statusBarIcon->contextMenu(), status.menu.get());
    // The icon has no width until the tray has taken it in, hence the wait.
    EXPECT_TRUE(waitFor([&] { return status.statusBarIcon->geometry().width() > 0; }, 3000));

    // Launch at startup writes and removes the autostart entry.
    ASSERT_TRUE(status.itemAutostart);
    // The two triggers below each flip the state, so the check needs a start without an autostart
    // entry. The second one also leaves none behind.
    EXPECT_FALSE(status.itemAutostart->isChecked());
    status.itemAutostart->trigger();
    EXPECT_TRUE(Autostart::isEnabled());
    EXPECT_TRUE(status.itemAutostart->isChecked());
    status.itemAutostart->trigger();
    EXPECT_FALSE(Autostart::isEnabled());

    QAction* quit = item(status.menu.get(), QStringLiteral("Quit"));
    ASSERT_NE(quit, nullptr);
    // Declared before the scope object, so the connection that writes to it is cut before it goes.
    bool quitting = false;
    // Both end with the test: the tests after it run in the same event loop.
    QObject scope;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &scope, [&] { quitting = true; });
    // Delayed so that the event loop below is already running: a quit asked for before exec()
    // would have no loop to end.
    QTimer::singleShot(50, quit, &QAction::trigger);
    // If Quit does nothing, the loop still ends after 5 s with code 7, and the check for 0 fails
    // instead of the test hanging.
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(quitting);
}

namespace {

// Flattens one menu level into strings, so order, separators, hidden items and hotkeys are all
// checked by a single list comparison.
QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        QString t = a->isSeparator() ? QStringLiteral("-") : a->text();
        if (!a->isSeparator() && !a->isVisible()) t += QStringLiteral(" (hidden)");
        out << t;
    }
    return out;
}

// Both sides of a comparison are drawn at one size and in one pixel format, so equal images mean
// equal drawings. A null icon gives a null image.
QImage iconImage(const QIcon& icon) {
    return icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(StatusMenu, FullAndCompactMenusInOrderWithTheHotkeysShown) {
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    // The keys are grabbed for this test process: let go after it, or the apps the later tests
    // start could not have them.
    const auto release = qScopeGuard([&] {
        // Runs on a failed ASSERT too, since that returns from the test early.
        for (const char* name : {"fullscreen", "ocr"})
            hotkeys.define(QLatin1String(name), std::nullopt);
    });
    // Expected in the menu as "Shift+Ctrl+1": the command flag is shown as Ctrl.
    hotkeys.define(QStringLiteral("fullscreen"),
                   GlobalHotkeys::Shortcut{18, GlobalHotkeys::shiftFlag | GlobalHotkeys::commandFlag});
    // Expected as "Super+Alt+Ctrl+O": control is shown as Super, option as Alt and command as
    // Ctrl.
    hotkeys.define(QStringLiteral("ocr"),
                   GlobalHotkeys::Shortcut{31, GlobalHotkeys::controlFlag | GlobalHotkeys::optionFlag |
                                                   GlobalHotkeys::commandFlag});
    // Cleared so that "Capture Area" is listed without a tab and a hotkey.
    hotkeys.define(QStringLiteral("area"), std::nullopt);
    StatusMenu& status = StatusMenu::shared();
    status.buildStatusMenu();
    // "Manage Uploads" is hidden as long as no token is set; the compact menu further down is
    // built with one and shows it.
    EXPECT_EQ(titles(status.menu.get()),
              QStringList({"Update the app (hidden)", "Reopen Glimra", "-", "Capture Screen\tShift+Ctrl+1",
                           "Capture Area", "Scrolling Capture", "Manual Scrolling Capture (hidden)",
                           "Recognize Text/QR\tSuper+Alt+Ctrl+O", "more", "-", "Manage Uploads (hidden)",
                           "Glimra on Twitter", "Report a Bug", "-", "Start at login", "Settings", "Quit"}));
    QMenu* more = nullptr;
    for (QAction* a : status.menu->actions())
        if (a->menu()) more = a->menu();
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(titles(more), QStringList({"Repeat Area Capture", "Capture Active Window", "Capture Any Window",
                                         "Delayed Capture (3s)", "Scrolling (Up)", "-", "Open File",
                                         "Load From Clipboard"}));
    // Every capture and command item shows its own drawing; the links and settings none.
    const auto iconOf = [](const char* name) {
        // The first folder that has the file wins; a name found in neither gives a null image,
        // which checkIcons reports.
        for (const char* folder : {":/icons/", ":/images/"}) {
            const QString path = QLatin1String(folder) + QLatin1String(name) + QStringLiteral(".svg");
            if (QFile::exists(path)) return iconImage(QIcon(path));
        }
        return QImage();
    };
    // Keyed by the title without its hotkey. A title left out of this table must have no icon at
    // all.
    const std::map<QString, const char*> icons = {
        {"Update the app", "16-menu-update"},         {"Reopen Glimra", "16-menu-glimra"},
        {"Capture Screen", "16-menu-screen"},         {"Capture Area", "16-menu-area"},
        {"Scrolling Capture", "16-menu-scrolling"},   {"Manual Scrolling Capture", "16-menu-scrolling"},
        {"Recognize Text/QR", "16-menu-ocr"},         {"more", "16-menu-more"},
        {"Repeat Area Capture", "16-menu-area"},      {"Capture Active Window", "16-menu-window"},
        {"Capture Any Window", "16-menu-window"},     {"Delayed Capture (3s)", "16-menu-timer"},
        {"Scrolling (Up)", "16-menu-scrolling-up"},   {"Open File", "16-menu-file"},
        {"Load From Clipboard", "16-menu-clipboard"},
    };
    const auto checkIcons = [&](const QMenu* m) {
        // Goes through this menu's own items only, so the submenu needs a call of its own.
        for (const QAction* a : m->actions()) {
            if (a->isSeparator()) continue;
            // Cuts the hotkey off: "Capture Screen\tShift+Ctrl+1" becomes "Capture Screen".
            const QString title = a->text().section(QLatin1Char('\t'), 0, 0);
            const auto want = icons.find(title);
            if (want == icons.end()) {
                EXPECT_TRUE(a->icon().isNull()) << title.toStdString();
                continue;
            }
            const QImage expected = iconOf(want->second);
            // Without this, a missing drawing would equal an item's missing icon, as both are null
            // images. The ASSERT leaves only this lambda; the test goes on.
            ASSERT_FALSE(expected.isNull()) << want->second;
            EXPECT_EQ(iconImage(a->icon()), expected) << title.toStdString();
        }
    };
    checkIcons(status.menu.get());
    checkIcons(more);
    Settings::shared().setToken(QStringLiteral("abcdefghijkl"));
    const auto compact = status.buildCompactMenu();
    checkIcons(compact.get());
    EXPECT_EQ(titles(compact.get()),
              QStringList({"Update the app (hidden)", "Capture Active Window", "Delayed Capture (3s)",
                           "Open File", "-", "Manage Uploads", "Glimra on Twitter", "Report a Bug", "-",
                           "Start at login", "Settings", "Quit"}));
}

TEST(StatusMenu, SuccessFlashLastsUntilOneAndAHalfSecondsAfterTheLatest) {
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    StatusMenu& status = StatusMenu::shared();
    status.buildStatusMenu();
    const QImage normal = iconImage(QIcon(QStringLiteral(":/icons/glimra-22.svg")));
    const QImage ok = iconImage(QIcon(QStringLiteral(":/icons/glimra-22-ok.svg")));
    // If the two drawings were alike, the comparisons below would prove nothing.
    ASSERT_NE(normal, ok);
    EXPECT_EQ(iconImage(status.statusBarIcon->icon()), normal);
    QElapsedTimer clock;
    clock.start();
    status.flashSuccess();
    EXPECT_EQ(iconImage(status.statusBarIcon->icon()), ok);
    test::spin(1000);
    // Read before the second flash, so the time counted from here is never shorter than the time
    // since that flash.
    const qint64 second = clock.elapsed();
    status.flashSuccess();
    // Used as a delay. With flashes at about 0 and 1000 ms this ends near 2000 ms, when a timer
    // left over from the first flash would have restored the icon at 1500.
    waitFor([&] { return clock.elapsed() >= second + 1000; }, 3000);
    EXPECT_EQ(iconImage(status.statusBarIcon->icon()), ok);
    EXPECT_TRUE(waitFor([&] { return iconImage(status.statusBarIcon->icon()) == normal; }, 2000));
    // The normal icon is due near 2500 ms; 50 ms of slack allow for a timer firing slightly early.
    EXPECT_GE(clock.elapsed(), second + 1450);
}

TEST(StatusMenu, ConfettiBurstsAroundTheIconWithoutTakingTheFocus) {
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    StatusMenu& status = StatusMenu::shared();
    status.buildStatusMenu();
    // The burst is centred on the icon, so the icon needs its place on the screen first.
    ASSERT_TRUE(waitFor([&] { return status.statusBarIcon->geometry().isValid(); }, 3000));
    QWidget other;
    other.setGeometry(200, 200, 300, 200);
    other.show();
    other.activateWindow();
    // The focus must be here before the burst, or the later check that it stayed would mean
    // nothing.
    ASSERT_TRUE(waitFor([&] { return other.isActiveWindow(); }, 3000));

    QElapsedTimer clock;
    clock.start();
    status.flashSuccess();
    ASSERT_TRUE(status.lconfetti);
    // Borrowed from the menu object, which drops the burst later; it must not be used once
    // lconfetti is empty.
    TrayConfetti* confetti = status.lconfetti.get();
    const QRect icon = status.statusBarIcon->geometry();
    // Two pixels of tolerance cover the rounding of the centres of rectangles with even sides.
    EXPECT_LE((confetti->geometry().center() - icon.center()).manhattanLength(), 2);
    EXPECT_TRUE(confetti->isVisible());
    // Births stop after a tenth of a second: a dot per cell.
    waitFor([&] { return clock.elapsed() >= 150; }, 1000);
    const int born = confetti->born();
    EXPECT_EQ(born, TrayConfetti::cells);
    EXPECT_GT(confetti->alive(), 0);
    test::spin(100);
    // Another 100 ms add no dot, so births have really stopped.
    EXPECT_EQ(confetti->born(), born);
    EXPECT_TRUE(other.isActiveWindow());
    EXPECT_FALSE(confetti->isActiveWindow());
    // The dots fade out; the burst is gone 3.0 s after the flash.
    EXPECT_TRUE(waitFor([&] { return !confetti->isVisible(); }, 1500));
    EXPECT_EQ(confetti->alive(), 0);
    // The end comes in two steps: the window hides once the dots are gone, while the object lives
    // on until confettiMs has passed.
    EXPECT_TRUE(status.lconfetti);
    EXPECT_TRUE(waitFor([&] { return !status.lconfetti; }, 3500));
    EXPECT_GE(clock.elapsed(), StatusMenu::confettiMs - 50);
}

TEST(StatusMenu, BugReportLinkCarriesTheVersionAndCounter) {
    qputenv("GLIMRA_SERVICE_URL", "http://127.0.0.1:9/site/");
    // 1295 is "zz" in base 36, so the count of one more event also shows the carry to a third
    // digit.
    Settings::shared().setLocalEventCounter(1295);
    StatusMenu& status = StatusMenu::shared();
    QList<QUrl> opened;
    // Takes the place of opening a page, so the link is recorded here instead.
    status.openPage = [&](const QUrl& url) { opened << url; };
    // The link's own event counts first: 1296 is "100" in base 36.
    status.gotoBug();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString().toStdString(),
              (QStringLiteral("http://127.0.0.1:9/site/bugreport.html?utm_source=App&v=") +
               QString::number(Telemetry::shared().vc) + QStringLiteral("-100"))
                  .toStdString());
    // The tests that follow in this process must not inherit the address.
    qunsetenv("GLIMRA_SERVICE_URL");
}

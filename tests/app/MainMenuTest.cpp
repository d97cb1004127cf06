// The editor's main menu items that need no window focus: the help pages and the settings
// toggles, on a real editor window (offscreen).
#include "app/MainMenu.h"

#include "app/AppLogic.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QUrl>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// An editor window with its controller, made known to AppLogic for the length of one test. The
// destructor's body runs before the members are destroyed, so winMain is cleared while the window
// still exists.
struct Editor {
    MainWindowController window;
    ViewController* c;
    MainMenu* menu;
    Editor() {
        // Drops a notice window left by an earlier test, so that one found later was made during
        // this test.
        Notifier::shared().winNotifier.reset();
        c = new ViewController(window);
        menu = c->mainMenu;
        AppLogic::shared().winMain = &window;
    }
    ~Editor() { AppLogic::shared().winMain = nullptr; }
};

// Adds 1 for each queued event of the type. The queue is shared by the whole process, so callers
// should compare counts from before and after an action and not expect an absolute number.
int eventsOfType(const QString& type) {
    int n = 0;
    for (const QVariant& event : Telemetry::shared().events())
        n += event.toMap().value(QStringLiteral("type")).toString() == type;
    return n;
}

// Gives an empty string if the event carries no method, so a comparison with "menu" then fails.
QString method(const QString& type) {
    return test::lastEvent(type).value(QStringLiteral("method")).toString();
}

} // namespace

TEST(MainMenu, HelpPagesOpenOnTheProductSite) {
    // The address ends in a slash, and the expected pages below show that it is joined without
    // doubling it. It has to be read when an item is triggered, because unsetting it further down
    // must affect this same editor.
    qputenv("GLIMRA_SERVICE_URL", "http://127.0.0.1:9/");
    Editor e;
    QList<QUrl> opened;
    // Replaces the step that would open a browser, and records the addresses instead.
    e.menu->openPage = [&](const QUrl& url) { opened << url; };
    const struct {
        const char* name;
        const char* url;
        const char* event;
    } cases[] = {
        {"menuHelpReleases", "http://127.0.0.1:9/newversion.html", "help:Releases"},
        {"menuHelpPrecision", "http://127.0.0.1:9/kb/precision", "help:Precision"},
        {"menuHelpUpload", "http://127.0.0.1:9/kb/upload", "help:Upload"},
        {"menuHelpFAQ", "http://127.0.0.1:9/kb/faq", "help:FAQ"},
    };
    for (const auto& k : cases) {
        opened.clear();
        e.menu->action(QLatin1String(k.name))->trigger();
        // Exactly one page per trigger, and a stop if there is none, since front() must not be
        // called on an empty list.
        ASSERT_EQ(opened.size(), 1) << k.name;
        EXPECT_EQ(opened.front(), QUrl(QLatin1String(k.url))) << k.name;
        EXPECT_EQ(method(QLatin1String(k.event)), QStringLiteral("menu")) << k.name;
    }
    // Without a configured site no page opens, and the event is still queued.
    qunsetenv("GLIMRA_SERVICE_URL");
    // The loop above has already queued one help:FAQ event, so the check is for one more than this
    // count.
    const int before = eventsOfType(QStringLiteral("help:FAQ"));
    opened.clear();
    e.menu->action(QStringLiteral("menuHelpFAQ"))->trigger();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(eventsOfType(QStringLiteral("help:FAQ")), before + 1);
    // ... and the user is told why.
    ASSERT_TRUE(Notifier::shared().winNotifier);
    EXPECT_TRUE(Notifier::shared().winNotifier->isVisible());
    ASSERT_TRUE(Notifier::shared().customHeader);
    EXPECT_EQ(Notifier::shared().customHeader->text(), QStringLiteral("Can't open the page"));
}

TEST(MainMenu, SettingsTogglesFlipTheirSettingAndSayTheMenuDidIt) {
    Editor e;
    Settings& s = Settings::shared();
    // The toggles work from the current value, so both settings start from a known one.
    s.setRealPixels(false);
    s.setAltZoomDirection(false);

    e.menu->action(QStringLiteral("changeRealPixels"))->trigger();
    EXPECT_TRUE(s.realPixels());
    EXPECT_EQ(method(QStringLiteral("setting-realPixels")), QStringLiteral("menu"));
    EXPECT_FALSE(e.c->swPixelsPoints->isChecked()) << "the editor's switch shows points when on";
    // The second trigger must bring the old value back; an item that only switched the setting on
    // would pass the first half and fail here. The switch goes the opposite way to the setting:
    // unchecked for true, checked for false.
    e.menu->action(QStringLiteral("changeRealPixels"))->trigger();
    EXPECT_FALSE(s.realPixels());
    EXPECT_TRUE(e.c->swPixelsPoints->isChecked());

    e.menu->action(QStringLiteral("changeAltZoom"))->trigger();
    EXPECT_TRUE(s.altZoomDirection());
    EXPECT_EQ(method(QStringLiteral("setting-altZoomDirection")), QStringLiteral("menu"));
    e.menu->action(QStringLiteral("changeAltZoom"))->trigger();
    EXPECT_FALSE(s.altZoomDirection());
}

TEST(MainMenu, ZoomAndDrawItemsLiveUnderMenusNamedForThem) {
    Editor e;
    // Validation finds these items by the titles of their menus.
    EXPECT_TRUE(e.menu->zoomMenu->title().contains(QLatin1String("Zoom")));
    EXPECT_TRUE(e.menu->drawMenu->title().contains(QLatin1String("Draw")));
    const char* drawing[] = {"menuRectangle", "menuOval",        "menuText", "menuLine",      "menuArrow",
                             "menuFreehand",  "menuHighlighter", "menuBlur", "menuSpotlight", "menuCounter"};
    // Looks for the very same QAction in the menu, so an item that merely has a matching title
    // elsewhere does not count.
    for (const char* name : drawing)
        EXPECT_TRUE(e.menu->drawMenu->actions().contains(e.menu->action(QLatin1String(name)))) << name;
    // The editor is not shown, so not active: everything under Zoom and Draw is off.
    e.menu->validateAll();
    // Separators are skipped here but not in the loop for Draw, so a separator added to that menu
    // would be held to the same check.
    for (QAction* item : e.menu->zoomMenu->actions())
        if (!item->isSeparator()) EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    for (QAction* item : e.menu->drawMenu->actions())
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
}

TEST(MainMenu, PreferencesOpenFromTheSettingsMenu) {
    Editor e;
    int opened = 0;
    AppLogic::shared().openPreferencesHook = [&] { ++opened; };
    // The shortcut is only compared as a value, since no key can reach a window that is not shown;
    // trigger() then runs the item directly.
    QAction* item = e.menu->action(QStringLiteral("showPreferences"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    item->trigger();
    EXPECT_EQ(opened, 1);
    // The hook refers to a local counter while AppLogic is shared, so it must not outlive this
    // test.
    AppLogic::shared().openPreferencesHook = nullptr;
}

// Recording global shortcuts in the preferences with real key presses on the X server.
#include "ui/PrefShortcutRecorder.h"

#include "app/AppDelegate.h"
#include "app/StatusMenu.h"
#include "core/Settings.h"
#include "platform/GlobalHotkeys.h"
#include "platform/UserDefaults.h"
#include "support/TestUtil.h"
#include "ui/PrefHotkeyViewController.h"
#include "ui/PrefWindowController.h"

#include <QAction>
#include <QKeySequenceEdit>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace glimra;
using Shortcut = GlobalHotkeys::Shortcut;
using glimra::test::waitFor;

namespace {

// In these tests commandFlag stands for Ctrl and optionFlag for Alt. So Shortcut{19, shiftCmd} is
// Shift+Ctrl+2, Shortcut{18, shiftCmd} is Shift+Ctrl+1 and Shortcut{0, altCmd} is Alt+Ctrl+A.
constexpr unsigned shiftCmd = GlobalHotkeys::shiftFlag | GlobalHotkeys::commandFlag;
constexpr unsigned altCmd = GlobalHotkeys::optionFlag | GlobalHotkeys::commandFlag;

// The keys come from a separate program through the X server, so they take the same way as real
// typing, global hotkeys included. A failed assertion in here returns from this helper and not
// from the calling test.
void pressKeys(const QString& keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    ASSERT_TRUE(waitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 5000));
    ASSERT_EQ(xdotool.exitCode(), 0);
}

// The preferences on their hotkeys tab, with the recorder of `name` listening.
PrefShortcutRecorder* startRecording(AppDelegate& delegate, const QString& name) {
    delegate.openPreferencesTab(QStringLiteral("hotkeys"));
    PrefWindowController* window = delegate.wcPreferences.get();
    // The X server sends keys to the window that has the focus, so nothing may be pressed before
    // this window is active.
    EXPECT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    PrefShortcutRecorder* recorder = window->hotkeys()->recorder(name);
    // The mouse reason makes this look like a click on the field, which is what starts a
    // recording.
    recorder->field()->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(waitFor([&] { return recorder->field()->hasFocus(); }));
    // While a field records, the global hotkeys are suspended, so the pressed keys reach the field
    // instead of starting their commands.
    EXPECT_TRUE(GlobalHotkeys::shared().isSuspended());
    return recorder;
}

// Brings up the hotkeys and preferences as the application does, then puts three shortcuts into a
// known state: fullscreen on Shift+Ctrl+1, area on Shift+Ctrl+2 and window on nothing. The hotkeys
// object is shared, so a test could otherwise start with shortcuts recorded by an earlier one.
struct Launched {
    AppDelegate delegate;
    Launched() {
        delegate.installGlobalHotkeys();
        delegate.installPreferences();
        GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
        hotkeys.setShortcut(QStringLiteral("fullscreen"), Shortcut{18, shiftCmd});
        hotkeys.setShortcut(QStringLiteral("area"), Shortcut{19, shiftCmd});
        hotkeys.setShortcut(QStringLiteral("window"), std::nullopt);
    }
    ~Launched() {
        // A test that did not open the preferences has no window to close. This runs before the
        // delegate member is destroyed, so the delegate is still whole here.
        if (delegate.wcPreferences) delegate.wcPreferences->close();
    }
};

} // namespace

TEST(PrefShortcutRecorder, RecordedShortcutReplacesTheDefaultAtOnce) {
    Launched app;
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    ASSERT_TRUE(hotkeys.connected());
    // The menu is built while the old shortcut is in force, so the check at the end shows that
    // recording updates an existing menu.
    StatusMenu::shared().buildStatusMenu();
    int area = 0, fullscreen = 0;
    hotkeys.onKeyDown(QStringLiteral("area"), [&] { ++area; });
    hotkeys.onKeyDown(QStringLiteral("fullscreen"), [&] { ++fullscreen; });
    pressKeys(QStringLiteral("shift+ctrl+2"));
    // Proves that the default keys work to begin with. Without this, their silence after the
    // change would mean nothing.
    ASSERT_TRUE(waitFor([&] { return area == 1; }));

    PrefShortcutRecorder* recorder = startRecording(app.delegate, QStringLiteral("area"));
    // The field empties as soon as it starts listening, although the old shortcut is still stored.
    EXPECT_EQ(recorder->displayText(), QString());

    // Keys another command uses are refused, and while recording they start nothing.
    pressKeys(QStringLiteral("shift+ctrl+1"));
    ASSERT_TRUE(waitFor([&] { return !recorder->conflictText().isEmpty(); }));
    EXPECT_EQ(recorder->conflictText(), QStringLiteral("Shift+Ctrl+1 already starts “Capture Screen”."));
    EXPECT_EQ(fullscreen, 0);
    // A refused combination does not end the recording, so the user can try other keys straight
    // away.
    EXPECT_TRUE(recorder->field()->hasFocus());

    // A plain letter would stop typing everywhere.
    pressKeys(QStringLiteral("shift+a"));
    ASSERT_TRUE(waitFor(
        [&] { return recorder->conflictText().startsWith(QStringLiteral("Add Ctrl, Alt or Super")); }));

    pressKeys(QStringLiteral("alt+ctrl+a"));
    ASSERT_TRUE(waitFor([&] { return hotkeys.shortcut(QStringLiteral("area")) == Shortcut{0, altCmd}; }));
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Alt+Ctrl+A"));
    EXPECT_EQ(recorder->conflictText(), QString());
    // An accepted combination ends the recording: the field gives up the focus and the global
    // hotkeys are active again.
    EXPECT_FALSE(recorder->field()->hasFocus());
    EXPECT_FALSE(hotkeys.isSuspended());
    // The count is still 1, so the press that recorded the shortcut did not also start a capture.
    EXPECT_EQ(area, 1);

    // The new keys start the area capture at once; the default no longer does.
    pressKeys(QStringLiteral("alt+ctrl+a"));
    ASSERT_TRUE(waitFor([&] { return area == 2; }));
    pressKeys(QStringLiteral("shift+ctrl+2"));
    // Something that must not happen cannot be waited for, so the old keys get a fixed time in
    // which to show up.
    test::spin(200);
    EXPECT_EQ(area, 2);
    pressKeys(QStringLiteral("shift+ctrl+1"));
    // The keys refused for the area still start the fullscreen capture, so the failed attempt took
    // nothing away from it.
    EXPECT_TRUE(waitFor([&] { return fullscreen == 1; }));

    // The tray menu names the new keys.
    bool listed = false;
    // In a menu item's text the part after the tab is what Qt shows in the shortcut column.
    for (const QAction* a : StatusMenu::shared().menu->actions())
        listed |= a->text() == QStringLiteral("Capture Area\tAlt+Ctrl+A");
    EXPECT_TRUE(listed);
}

TEST(PrefShortcutRecorder, EscapeKeepsAndBackspaceRemovesTheShortcut) {
    Launched app;
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    PrefShortcutRecorder* recorder = startRecording(app.delegate, QStringLiteral("area"));
    pressKeys(QStringLiteral("Escape"));
    ASSERT_TRUE(waitFor([&] { return !recorder->field()->hasFocus(); }));
    EXPECT_EQ(hotkeys.shortcut(QStringLiteral("area")), (Shortcut{19, shiftCmd}));
    // Leaving with Escape brings the old keys back into the field, which was empty while it
    // listened.
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Shift+Ctrl+2"));

    recorder = startRecording(app.delegate, QStringLiteral("area"));
    pressKeys(QStringLiteral("BackSpace"));
    ASSERT_TRUE(waitFor([&] { return !hotkeys.shortcut(QStringLiteral("area")).has_value(); }));
    EXPECT_EQ(recorder->displayText(), QString());
    // With no shortcut left there is nothing to clear, so the button is disabled.
    EXPECT_FALSE(recorder->clearButton()->isEnabled());
    int area = 0;
    hotkeys.onKeyDown(QStringLiteral("area"), [&] { ++area; });
    // The removed keys must also be let go on the X server, not just deleted from the settings.
    pressKeys(QStringLiteral("shift+ctrl+2"));
    test::spin(200);
    EXPECT_EQ(area, 0);
}

TEST(PrefShortcutRecorder, AShortcutAnotherProgramHoldsIsShownAsAConflict) {
    // The second hotkeys object gets its own defaults file, so its entries do not mix with those
    // of the application.
    UserDefaults separate(test::sandbox() + QStringLiteral("/other/defaults.json"));
    GlobalHotkeys other(separate);
    other.define(QStringLiteral("taken"), Shortcut{40, altCmd});     // Alt+Ctrl+K
    other.define(QStringLiteral("desktop"), Shortcut{19, shiftCmd}); // the area default
    // The X server gives a key combination to whoever asks first. This object must really hold
    // both combinations before the application starts, or there would be no conflict to show.
    ASSERT_TRUE(other.refused().isEmpty());
    Launched app;
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    ASSERT_TRUE(hotkeys.refused().contains(QStringLiteral("area")));

    // Taken before the preferences opened: the recorder says so.
    app.delegate.openPreferencesTab(QStringLiteral("hotkeys"));
    PrefShortcutRecorder* areaRecorder =
        app.delegate.wcPreferences->hotkeys()->recorder(QStringLiteral("area"));
    EXPECT_TRUE(areaRecorder->conflictText().startsWith(QStringLiteral("Another program holds Shift+Ctrl+2")))
        << areaRecorder->conflictText().toStdString();
    // The conflict belongs to the recorder concerned; a neighbour whose keys were granted shows no
    // message.
    EXPECT_TRUE(app.delegate.wcPreferences->hotkeys()
                    ->recorder(QStringLiteral("fullscreen"))
                    ->conflictText()
                    .isEmpty());

    // Recorded while another program holds it: the keys still reach the recorder.
    PrefShortcutRecorder* recorder = startRecording(app.delegate, QStringLiteral("window"));
    pressKeys(QStringLiteral("alt+ctrl+k"));
    // The shortcut is stored even though the X server refuses it, so choice and refusal stand side
    // by side: the next line finds the same command among the refused.
    ASSERT_TRUE(waitFor([&] { return hotkeys.shortcut(QStringLiteral("window")) == Shortcut{40, altCmd}; }));
    EXPECT_TRUE(hotkeys.refused().contains(QStringLiteral("window")));
    EXPECT_TRUE(recorder->conflictText().startsWith(QStringLiteral("Another program holds Alt+Ctrl+K")))
        << recorder->conflictText().toStdString();

    // Shown again when the pane is opened later.
    app.delegate.wcPreferences->close();
    app.delegate.openPreferencesTab(QStringLiteral("hotkeys"));
    // The recorder pointer from before is still good, because closing the preferences keeps the
    // window and its panes.
    EXPECT_TRUE(recorder->conflictText().startsWith(QStringLiteral("Another program holds Alt+Ctrl+K")));

    // Removing the shortcut ends the conflict.
    recorder->clearButton()->click();
    EXPECT_FALSE(hotkeys.shortcut(QStringLiteral("window")).has_value());
    EXPECT_EQ(recorder->conflictText(), QString());
}

TEST(PrefShortcutRecorder, HidingTheTrayIconTakesEffectAtOnce) {
    Launched app;
    // The tray belongs to the desktop and may come up later than this program, so the test waits
    // up to three seconds for it.
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 3000));
    Settings::shared().setShowMenubarIcon(1);
    StatusMenu& status = StatusMenu::shared();
    status.buildStatusMenu();
    ASSERT_TRUE(status.statusBarIcon);
    EXPECT_TRUE(status.statusBarIcon->isVisible());
    // The setting alone must hide the icon; the menu is not built again in between.
    Settings::shared().setShowMenubarIcon(0);
    EXPECT_FALSE(status.statusBarIcon->isVisible());
    Settings::shared().setShowMenubarIcon(1);
    EXPECT_TRUE(status.statusBarIcon->isVisible());
    // Hiding and showing must not cost the icon its context menu.
    EXPECT_EQ(status.statusBarIcon->contextMenu(), status.menu.get());
}

TEST(PrefShortcutRecorder, OpeningTheTabRecordsNothing) {
    Launched app;
    GlobalHotkeys& hotkeys = GlobalHotkeys::shared();
    ASSERT_TRUE(hotkeys.connected());
    int area = 0;
    hotkeys.onKeyDown(QStringLiteral("area"), [&] { ++area; });
    // The preferences open on another tab; the user clicks the hotkeys tab.
    app.delegate.openPreferencesTab(QStringLiteral("general"));
    PrefWindowController* window = app.delegate.wcPreferences.get();
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    QTabBar* bar = window->tabs()->tabBar();
    // The tab is looked up by title, so the test does not depend on the order of the tabs. The
    // value stays -1 when no title matches, and the assertion after the loop stops there.
    int tab = -1;
    for (int i = 0; i < bar->count(); ++i)
        if (bar->tabText(i).contains(QStringLiteral("Hotkeys"), Qt::CaseInsensitive)) tab = i;
    ASSERT_GE(tab, 0);
    // With the focus in the general pane, as after ticking one of its boxes, the hotkeys
    // tab is asked for (the intro's "Set up hotkeys", the tray).
    QWidget* general = window->tabs()->widget(0);
    QWidget* box = general->nextInFocusChain();
    // The focus chain is a ring, so coming back to the page itself ends the walk. Otherwise it
    // stops at the first widget that takes the focus by the Tab key.
    while (box != general && !(box->focusPolicy() & Qt::TabFocus))
        box = box->nextInFocusChain();
    box->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitFor([&] { return box->hasFocus(); }));
    // Changing tabs hides the widget that has the focus, and Qt then passes the focus on. If it
    // lands in a recorder field, that must not begin a recording.
    app.delegate.openPreferencesTab(QStringLiteral("hotkeys"));
    ASSERT_TRUE(waitFor([&] { return window->tabs()->currentIndex() == tab; }));
    // Focus changes can arrive late, so they get time to happen before the state is checked.
    test::spin(200);
    EXPECT_FALSE(hotkeys.isSuspended());
    for (const char* name : {"fullscreen", "area"}) {
        PrefShortcutRecorder* recorder = window->hotkeys()->recorder(QLatin1String(name));
        ASSERT_TRUE(recorder) << name;
        // A listening field is empty, so a visible shortcut is a second sign that nothing is being
        // recorded.
        EXPECT_FALSE(recorder->displayText().isEmpty()) << name;
    }
    // The next key is the hotkey it always was, not a recording.
    pressKeys(QStringLiteral("shift+ctrl+2"));
    EXPECT_TRUE(waitFor([&] { return area == 1; }));
    EXPECT_EQ(hotkeys.shortcut(QStringLiteral("area")), (Shortcut{19, shiftCmd}));
    // A click on a field still starts recording it.
    PrefShortcutRecorder* recorder = window->hotkeys()->recorder(QStringLiteral("area"));
    // xdotool moves the pointer in screen coordinates, so the middle of the field is converted
    // from the widget's own.
    const QPoint at = recorder->field()->mapToGlobal(recorder->field()->rect().center());
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                       QStringLiteral("click"), QStringLiteral("1")});
    // execute() has waited for xdotool to finish, but the click itself is handled later by the
    // event loop, hence the wait.
    EXPECT_TRUE(waitFor([&] { return hotkeys.isSuspended(); }));
    EXPECT_EQ(recorder->displayText(), QString());
}

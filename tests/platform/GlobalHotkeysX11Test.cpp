/*
 * Registers shortcuts with GlobalHotkeys, presses them with the xdotool program and checks which
 * handlers ran and how often. The key tests define a name with a shortcut, attach a handler under
 * the same name and wait until a counter or list changes. commandFlag answers to the Ctrl key here
 * and optionFlag to Alt, while key codes 18, 19, 31 and 0 stand for 1, 2, O and A. Where nothing
 * is meant to happen, a test spins for a fixed time, since there is no event to wait for.
 */
#include "platform/GlobalHotkeys.h"
#include "platform/UserDefaults.h"

#include "support/TestUtil.h"

#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

using namespace glimra;
using Shortcut = GlobalHotkeys::Shortcut;

namespace {

constexpr unsigned shiftCmd = GlobalHotkeys::shiftFlag | GlobalHotkeys::commandFlag;

// Returns once xdotool has exited, which does not mean that a handler has run; callers wait for
// that themselves. A failed ASSERT leaves only this function, and the calling test goes on.
void pressKeys(const QString& keys) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    ASSERT_TRUE(test::waitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 5000));
    ASSERT_EQ(xdotool.exitCode(), 0);
}

} // namespace

TEST(GlobalHotkeys, DescriptionsAndMethodTexts) {
    EXPECT_EQ((Shortcut{18, shiftCmd}.description()), QStringLiteral("⇧⌘1"));
    EXPECT_EQ((Shortcut{31, GlobalHotkeys::controlFlag | GlobalHotkeys::optionFlag | GlobalHotkeys::commandFlag}
                   .description()),
              QStringLiteral("⌃⌥⌘O"));
    // A key code with no text to show comes out as the replacement character U+FFFD, behind its
    // modifiers.
    EXPECT_EQ((Shortcut{122, GlobalHotkeys::optionFlag}.description()), QStringLiteral("⌥\uFFFD"));
    GlobalHotkeys hotkeys(UserDefaults::standard());
    // Without a shortcut the text keeps its prefix, with nothing behind it.
    hotkeys.define(QStringLiteral("window"), std::nullopt);
    EXPECT_EQ(hotkeys.methodText(QStringLiteral("window")), QStringLiteral("hotkey:"));
}

TEST(GlobalHotkeys, PressingTheShortcutRunsItsHandlerOnceAndRebindingWorksAtOnce) {
    GlobalHotkeys hotkeys(UserDefaults::standard());
    ASSERT_TRUE(hotkeys.connected());
    int fullscreen = 0, area = 0;
    hotkeys.define(QStringLiteral("fullscreen"), Shortcut{18, shiftCmd});
    hotkeys.define(QStringLiteral("area"), Shortcut{19, shiftCmd});
    hotkeys.onKeyDown(QStringLiteral("fullscreen"), [&] { ++fullscreen; });
    hotkeys.onKeyDown(QStringLiteral("area"), [&] { ++area; });
    EXPECT_TRUE(hotkeys.refused().isEmpty());

    pressKeys(QStringLiteral("shift+ctrl+1"));
    ASSERT_TRUE(test::waitFor([&] { return fullscreen == 1; }));
    pressKeys(QStringLiteral("shift+ctrl+2"));
    ASSERT_TRUE(test::waitFor([&] { return area == 1; }));
    // Gives a second, unwanted call time to arrive before the count is checked.
    test::spin(100);
    EXPECT_EQ(fullscreen, 1);

    // Caps Lock on does not stop it.
    pressKeys(QStringLiteral("Caps_Lock"));
    // The Caps Lock press before this turns it on and the one after turns it off again, so the
    // later keys are pressed with it off.
    pressKeys(QStringLiteral("shift+ctrl+2"));
    pressKeys(QStringLiteral("Caps_Lock"));
    ASSERT_TRUE(test::waitFor([&] { return area == 2; }));

    // ⌥⌘A replaces ⇧⌘2 without a restart, and the old combination no longer fires.
    hotkeys.setShortcut(QStringLiteral("area"), Shortcut{0, GlobalHotkeys::optionFlag | GlobalHotkeys::commandFlag});
    EXPECT_EQ(hotkeys.methodText(QStringLiteral("area")), QStringLiteral("hotkey:⌥⌘A"));
    pressKeys(QStringLiteral("alt+ctrl+a"));
    ASSERT_TRUE(test::waitFor([&] { return area == 3; }));
    // If the old combination were still bound, this would take area to 4.
    pressKeys(QStringLiteral("shift+ctrl+2"));
    test::spin(200);
    EXPECT_EQ(area, 3);

    // Setting no shortcut unbinds the name: its handler is still attached, but the keys no longer
    // reach it.
    hotkeys.setShortcut(QStringLiteral("area"), std::nullopt);
    EXPECT_FALSE(hotkeys.shortcut(QStringLiteral("area")).has_value());
    pressKeys(QStringLiteral("alt+ctrl+a"));
    test::spin(200);
    EXPECT_EQ(area, 3);
}

TEST(GlobalHotkeys, AShortcutHeldByAnotherClientIsReportedAndTheOthersStillWork) {
    GlobalHotkeys other(UserDefaults::standard());
    // Takes ⌃⌥⌘O first and holds it until the test ends, so the same combination defined below is
    // refused.
    other.define(QStringLiteral("taken"), Shortcut{31, GlobalHotkeys::controlFlag | GlobalHotkeys::optionFlag |
                                                          GlobalHotkeys::commandFlag});
    ASSERT_TRUE(other.refused().isEmpty());

    // A defaults file of its own keeps what is stored for these names apart from the first
    // object's.
    UserDefaults separate(test::sandbox() + QStringLiteral("/other/defaults.json"));
    GlobalHotkeys hotkeys(separate);
    QStringList reported;
    // Connected before the names are defined, because the list is compared below with no wait in
    // between.
    QObject::connect(&hotkeys, &GlobalHotkeys::grabRefused,
                     [&](const QString& name, const QString& text) { reported << name + QLatin1Char(' ') + text; });
    int fullscreen = 0;
    hotkeys.define(QStringLiteral("fullscreen"), Shortcut{18, shiftCmd});
    hotkeys.define(QStringLiteral("ocr"), Shortcut{31, GlobalHotkeys::controlFlag | GlobalHotkeys::optionFlag |
                                                         GlobalHotkeys::commandFlag});
    hotkeys.onKeyDown(QStringLiteral("fullscreen"), [&] { ++fullscreen; });
    EXPECT_EQ(reported, QStringList{QStringLiteral("ocr ⌃⌥⌘O")});
    EXPECT_EQ(hotkeys.refused(), QStringList{QStringLiteral("ocr")});
    pressKeys(QStringLiteral("shift+ctrl+1"));
    EXPECT_TRUE(test::waitFor([&] { return fullscreen == 1; }));
}

// A handler that waits on the user in a loop of its own, as a capture's selection does, does not
// hold up the keys read from the display with its own: the next one reaches its handler while
// the first still waits.
TEST(GlobalHotkeys, AKeyPressedRightAfterReachesItsHandlerWhileTheFirstWaits) {
    GlobalHotkeys hotkeys(UserDefaults::standard());
    ASSERT_TRUE(hotkeys.connected());
    hotkeys.define(QStringLiteral("fullscreen"), Shortcut{18, shiftCmd});
    hotkeys.define(QStringLiteral("area"), Shortcut{19, shiftCmd});
    QStringList order;
    bool secondWhileWaiting = false;
    // Clears itself when the loop is destroyed, which happens as the area handler returns; the
    // wait at the end uses that to tell that the handler is done.
    QPointer<QEventLoop> waiting;
    hotkeys.onKeyDown(QStringLiteral("area"), [&] {
        order << QStringLiteral("area");
        QEventLoop loop;
        waiting = &loop;
        // Ends the loop if the second key does not arrive, so the test fails instead of hanging.
        QTimer::singleShot(4000, &loop, &QEventLoop::quit);
        loop.exec();
        secondWhileWaiting = order.contains(QStringLiteral("fullscreen"));
    });
    hotkeys.onKeyDown(QStringLiteral("fullscreen"), [&] {
        order << QStringLiteral("fullscreen");
        if (waiting) waiting->quit();
    });
    // Both are pressed while this thread is busy (as the app's is, starting a capture), so the
    // display's events for them arrive together and are read at once.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0"),
                   QStringLiteral("shift+ctrl+2"), QStringLiteral("shift+ctrl+1")});
    // Blocks without running this thread's event loop, so no handler runs before both keys are
    // sent.
    ASSERT_TRUE(xdotool.waitForFinished(5000));
    ASSERT_EQ(xdotool.exitCode(), 0);
    // The 8000 ms outlast the 4000 ms fallback. A second key handled only after the first handler
    // gave up still fills the list, and secondWhileWaiting then tells the difference.
    ASSERT_TRUE(test::waitFor([&] { return order.size() == 2 && !waiting; }, 8000))
        << order.join(' ').toStdString();
    EXPECT_EQ(order, QStringList({QStringLiteral("area"), QStringLiteral("fullscreen")}));
    EXPECT_TRUE(secondWhileWaiting);
}

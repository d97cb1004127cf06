/*
 * Checks which keys count as held down, and how Qt key events become the editor's key codes,
 * modifiers and characters. In the held-key test an event passes through keyEvtFromQt into a
 * router's keyDown or keyUp, and the outcome is read from PressedKeys::shared(). That set is one
 * object for the whole process, so a key left in it by one test is there for the next until it is
 * removed or expires. The description test compares the full list and so needs the earlier tests
 * to have let go of their keys.
 */
#include "canvas/PressedKeys.h"
#include "canvas/Handlers.h"
#include "canvas/QtKeys.h"
#include "support/TestUtil.h"

#include <QElapsedTimer>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

QKeyEvent key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers mods = {}, bool autoRepeat = false,
              const QString& text = {}) {
    // QKeyEvent takes the text before the auto-repeat flag, the reverse of this helper's order.
    return QKeyEvent(type, qtKey, mods, text, autoRepeat);
}

// Feeds a Qt key event through the translation into the router, as the canvas view does.
void deliver(Handlers& h, const QKeyEvent& e) {
    const auto evt = keyEvtFromQt(e);
    // Alt, Super and Caps Lock give no record, so such events end here without reaching the
    // router.
    if (!evt) return;
    if (e.type() == QEvent::KeyPress)
        h.keyDown(*evt);
    else
        h.keyUp(*evt);
}

} // namespace

TEST(PressedKeys, HeldKeySurvivesX11AutoRepeat) {
    Handlers h;
    auto& keys = PressedKeys::shared();
    deliver(h, key(QEvent::KeyPress, Qt::Key_Space, {}, false, QStringLiteral(" ")));
    EXPECT_TRUE(keys.contains(49));
    // X11 auto-repeat: a release and a press for every repeat while the key stays down.
    for (int i = 0; i < 5; ++i) {
        // A release flagged as a repeat must leave the key in the set; only the unflagged one
        // after the loop takes it out.
        deliver(h, key(QEvent::KeyRelease, Qt::Key_Space, {}, true));
        EXPECT_TRUE(keys.contains(49)) << "repeat " << i;
        deliver(h, key(QEvent::KeyPress, Qt::Key_Space, {}, true, QStringLiteral(" ")));
    }
    deliver(h, key(QEvent::KeyRelease, Qt::Key_Space));
    EXPECT_FALSE(keys.contains(49));
}

TEST(PressedKeys, ExpiresAfterItsLastPress) {
    auto& keys = PressedKeys::shared();
    QElapsedTimer clock;
    clock.start();
    keys.keyPressed(49);
    // Half a second separates the two presses. Had the second not renewed the key, it would go
    // about 500 ms too early by the renewed clock, far beyond the 50 ms of slack allowed below.
    test::spin(500);
    keys.keyPressed(49); // a repeat renews it
    const qint64 renewed = clock.elapsed();
    ASSERT_TRUE(test::waitFor([&] { return !keys.contains(49); }, 3000));
    EXPECT_GE(clock.elapsed() - renewed, PressedKeys::expiryMs - 50);
}

TEST(PressedKeys, Description) {
    auto& keys = PressedKeys::shared();
    keys.keyPressed(6);
    keys.keyPressed(49);
    // Pressed in the order 6, 49, 16 but listed by number; sorting as text would have put 16
    // first.
    keys.keyPressed(16);
    EXPECT_EQ(keys.description(), QStringLiteral("6, 16, 49"));
    keys.remove(16);
    EXPECT_EQ(keys.description(), QStringLiteral("6, 49"));
}

// The code names the key and not the character: ! with Shift and plain 1 both give 18. The keypad
// modifier picks another code for the same Qt key, 83 for 1 and 69 for +. A key with no code gives
// -1.
TEST(QtKeys, KeyCodes) {
    const struct {
        int qtKey;
        Qt::KeyboardModifiers mods;
        int code;
    } cases[] = {
        {Qt::Key_A, {}, 0},
        {Qt::Key_Z, {}, 6},
        {Qt::Key_Y, {}, 16},
        {Qt::Key_Space, {}, 49},
        {Qt::Key_Escape, {}, 53},
        {Qt::Key_Backspace, {}, 51},
        {Qt::Key_Delete, {}, 117},
        {Qt::Key_F2, {}, 120},
        {Qt::Key_Left, {}, 123},
        {Qt::Key_Up, {}, 126},
        {Qt::Key_Exclam, Qt::ShiftModifier, 18},
        {Qt::Key_1, {}, 18},
        {Qt::Key_1, Qt::KeypadModifier, 83},
        {Qt::Key_Enter, Qt::KeypadModifier, 76},
        {Qt::Key_Return, {}, 36},
        {Qt::Key_BracketRight, {}, 30},
        {Qt::Key_Backtab, Qt::ShiftModifier, 48},
        {Qt::Key_Plus, {}, 24},
        {Qt::Key_Plus, Qt::KeypadModifier, 69},
        {Qt::Key_Shift, {}, 56},
        {Qt::Key_Control, {}, 54},
        {Qt::Key_Launch0, {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyCodeFromQt(c.qtKey, c.mods), c.code) << c.qtKey;
}

// Qt's Control modifier becomes Command: Ctrl+Shift+D is named Cmd+Shift+D, while the characters
// stay the typed D.
TEST(QtKeys, ModifiersUseTheEditorNames) {
    const KeyModifiers m =
        modifiersFromQt(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    EXPECT_TRUE(m.testFlag(KeyModifier::Command));
    EXPECT_TRUE(m.testFlag(KeyModifier::Shift));
    EXPECT_TRUE(m.testFlag(KeyModifier::Option));
    EXPECT_TRUE(m.testFlag(KeyModifier::Control));
    const auto evt = keyEvtFromQt(key(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier,
                                      false, QStringLiteral("D")));
    ASSERT_TRUE(evt);
    EXPECT_EQ(keyName(*evt), QStringLiteral("Cmd+Shift+D"));
    EXPECT_EQ(evt->characters, QStringLiteral("D"));
}

TEST(QtKeys, ModifierKeysOfTheirOwn) {
    // Shift and Ctrl (Command) become key events with no characters; Alt, Super and Caps Lock none.
    // As X11 delivers them: the state before the event, which Qt turns into the state after it.
    const auto down = keyEvtFromQt(key(QEvent::KeyPress, Qt::Key_Shift, {}));
    const auto up = keyEvtFromQt(key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier));
    ASSERT_TRUE(down && up);
    EXPECT_EQ(down->keyCode, 56);
    EXPECT_TRUE(down->modifierFlags.testFlag(KeyModifier::Shift));
    EXPECT_EQ(up->keyCode, 56);
    EXPECT_FALSE(up->modifierFlags.testFlag(KeyModifier::Shift));
    EXPECT_TRUE(down->characters.isEmpty());
    EXPECT_EQ(keyEvtFromQt(key(QEvent::KeyPress, Qt::Key_Control, {}))->keyCode, 54);
    EXPECT_FALSE(keyEvtFromQt(key(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier)));
    EXPECT_FALSE(keyEvtFromQt(key(QEvent::KeyPress, Qt::Key_Meta, Qt::MetaModifier)));
    EXPECT_FALSE(keyEvtFromQt(key(QEvent::KeyPress, Qt::Key_CapsLock)));
}

/*
 * Checks the colour picker from the click on a swatch or in the colour dialog to the callback, the
 * launcher button and the stored setting. Each test builds a `Picker`, whose `open` gives the
 * launcher its current colour, loads the palette for one kind of object and then shows the
 * popover, or the dialog directly. Chosen colours collect in `picked`, in order of arrival. Custom
 * colours live in the shared `Settings`, which outlast a single `Picker`, so the dialog test sets
 * them anew for each case.
 */
#include "ui/ColorPicker.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "ui/CtrlColorButton.h"

#include "support/TestUtil.h"

#include <QColorDialog>
#include <QFrame>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// The window is declared first because the launcher is created as its child, and so it is also
// destroyed last: the picker is gone before the window its `editorWindow` returns. The launcher
// belongs to the window, which deletes it.
struct Picker {
    QWidget window;
    CtrlColorButton* launcher = new CtrlColorButton(&window);
    ColorPicker picker;
    QList<QColor> picked;
    Picker() {
        window.resize(400, 300);
        window.show();
        picker.editorWindow = [this] { return &window; };
    }
    // The launcher's colour is set before `show`, since the tests expect the ring on the swatch of
    // that colour. The palette is loaded for the same consumer that is shown, so that the custom
    // swatch fits it.
    void open(const QString& consumer, const QColor& current, bool direct = false) {
        launcher->backgroundColor = current;
        picker.setColors(ColorPicker::builtInPalette(), consumer);
        picker.show(launcher, consumer, direct, [this](const QColor& c) { picked << c; });
    }
    // `name` gives lowercase hex digits, so they are raised to match the way the tests write
    // colours. An empty list means no swatch has a ring.
    QStringList ringed() const {
        QStringList on;
        for (const CtrlColorButton* s : picker.swatches)
            if (s->ringShown()) on << s->backgroundColor.name(QColor::HexRgb).toUpper();
        return on;
    }
};

} // namespace

// Only the exact name "ObjHighlighter" gets the highlighter's colour: the empty name and the
// longer "ObjHighlighterX" both fall back to the drawing colour. The swatch after it is checked
// too, as it must be the same for each consumer.
TEST(ColorPicker, TheFourthSwatchIsTheCustomColourOfTheObjectKind) {
    Picker p;
    const struct {
        const char* consumer;
        const char* fourth;
    } cases[] = {{"ObjArrow", "#F6F4E7"},
                 {"", "#F6F4E7"},
                 {"ObjHighlighter", "#FFDAEF"},
                 {"ObjHighlighterX", "#F6F4E7"}};
    for (const auto& c : cases) {
        p.picker.setColors(ColorPicker::builtInPalette(), QLatin1String(c.consumer));
        EXPECT_EQ(p.picker.swatches[3]->backgroundColor, QColor::fromString(QLatin1String(c.fourth)))
            << c.consumer;
        EXPECT_EQ(p.picker.swatches[4]->backgroundColor, QColor(0xF4, 0x47, 0x23)) << c.consumer;
    }
    // The popover is sized for two rows of four above the "Custom" button.
    EXPECT_EQ(p.picker.popover->size(), QSize(140, 108));
}

TEST(ColorPicker, OpeningRingsTheSwatchOfTheCurrentColourOnly) {
    Picker p;
    p.open(QStringLiteral("ObjArrow"), QColor(0x77, 0x58, 0xEF));
    EXPECT_TRUE(p.picker.popover->isVisible());
    EXPECT_EQ(p.ringed(), QStringList{QStringLiteral("#7758EF")});
    p.picker.popover->hide();
    // This colour is on no swatch, so the ring from the first opening has to be cleared and none
    // set.
    p.open(QStringLiteral("ObjArrow"), QColor(1, 2, 3));
    EXPECT_TRUE(p.ringed().isEmpty());
}

TEST(ColorPicker, AShortPaletteRecoloursOnlyTheFirstSwatches) {
    Picker p;
    // Fills all swatches first, so that the third one has a known colour which the two-entry
    // palette below must leave alone.
    p.picker.setColors(ColorPicker::builtInPalette(), QString());
    p.picker.setColors({QStringLiteral("#111111"), QStringLiteral("not a colour")}, QString());
    EXPECT_EQ(p.picker.swatches[0]->backgroundColor, QColor(0x11, 0x11, 0x11));
    EXPECT_EQ(p.picker.swatches[1]->backgroundColor, QColor(Qt::black)); // unreadable text is black
    EXPECT_EQ(p.picker.swatches[2]->backgroundColor, QColor(0x1C, 0x2B, 0x41));
}

TEST(ColorPicker, ASwatchClickColoursTheLauncherAndCloses) {
    Picker p;
    p.open(QStringLiteral("ObjRectangle"), QColor(Qt::white));
    // No event loop runs between the click and the checks, so closing, reporting and recolouring
    // must all happen within the click itself.
    p.picker.swatches[6]->click();
    EXPECT_FALSE(p.picker.popover->isVisible());
    ASSERT_EQ(p.picked.size(), 1);
    EXPECT_EQ(p.picked[0], QColor(0xFF, 0xDC, 0x2C));
    EXPECT_EQ(p.launcher->backgroundColor, QColor(0xFF, 0xDC, 0x2C));
}

TEST(ColorPicker, TheColourDialogReportsEveryChangeAndKeepsItAsTheCustomColour) {
    const struct {
        const char* consumer;
        const char* setting;
        const char* untouched;
    } cases[] = {{"ObjArrow", "customDrawingColor", "customHighlighterColor"},
                 {"ObjHighlighter", "customHighlighterColor", "customDrawingColor"}};
    for (const auto& c : cases) {
        Picker p;
        Settings& s = Settings::shared();
        // Both colours are reset for each case because the settings are shared. After the first
        // case the drawing colour is #C86432, which would fail the second case's check that it is
        // untouched.
        s.setCustomDrawingColor(QStringLiteral("#F6F4E7"));
        s.setCustomHighlighterColor(QStringLiteral("#FFDAEF"));
        // Direct mode skips the popover.
        p.open(QLatin1String(c.consumer), QColor(Qt::white), true);
        EXPECT_FALSE(p.picker.popover->isVisible());
        ASSERT_TRUE(p.picker.macColorPanel);
        EXPECT_TRUE(p.picker.macColorPanel->isVisible());
        EXPECT_FALSE(p.picker.macColorPanel->testOption(QColorDialog::ShowAlphaChannel));
        // The newest event must name this case's consumer, so the second case cannot pass on the
        // event left by the first.
        EXPECT_EQ(test::lastEvent(QStringLiteral("customColor")).value(QStringLiteral("object")),
                  QLatin1String(c.consumer));
        // Dragging through colours: each one arrives and is stored.
        for (const QColor& colour : {QColor(10, 20, 30), QColor(200, 100, 50)})
            p.picker.macColorPanel->setCurrentColor(colour);
        // Exactly two: opening the dialog on white must not count as a pick. It is an assertion
        // because the next lines index the list.
        ASSERT_EQ(p.picked.size(), 2) << c.consumer;
        EXPECT_EQ(p.picked[0], QColor(10, 20, 30));
        EXPECT_EQ(p.picked[1], QColor(200, 100, 50));
        // The last colour wins: 200, 100, 50 is C8, 64, 32 in hex.
        EXPECT_EQ(s.getString(QLatin1String(c.setting), QString()), QStringLiteral("#C86432")) << c.consumer;
        EXPECT_NE(s.getString(QLatin1String(c.untouched), QString()), QStringLiteral("#C86432"))
            << c.consumer;
        EXPECT_EQ(p.launcher->backgroundColor, QColor(200, 100, 50));
        p.picker.macColorPanel->close();
    }
}

TEST(ColorPicker, TheCustomButtonOpensTheDialogFromThePopover) {
    Picker p;
    p.open(QStringLiteral("ObjOval"), QColor(Qt::white));
    p.picker.customButton->click();
    EXPECT_FALSE(p.picker.popover->isVisible());
    ASSERT_TRUE(p.picker.macColorPanel);
    EXPECT_TRUE(p.picker.macColorPanel->isVisible());
    // A child of the editor window: hiding the editor closes it too.
    EXPECT_EQ(p.picker.macColorPanel->parentWidget(), &p.window);
}

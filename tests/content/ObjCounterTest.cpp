/*
 * Drives a numbered badge through a live canvas with simulated clicks, keys and property writes,
 * then checks its geometry, numbering, stored defaults, dump text and rendered pixels. A test
 * usually gets its badge from place(), whose pointer is borrowed from oh.objects and is good only
 * while the list keeps that object. Positions are image pixels with y pointing up, and rect is
 * used unusually: x1 and y1 are the disc's centre, width and height the vector from there to the
 * tip. New badges take style, angle and size from the shared UserDefaults, so a test writes those
 * before it places one.
 */
#include "annotations/CanvasFixture.h"

#include "annotations/ArrHelper.h"
#include "content/ObjCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;
using namespace glimra::test;

namespace {
constexpr double pi = 3.141592653589793;

// Arms creation, clicks without moving, and returns the last object in the list, or null when the
// list is empty or that object is of another class.
ObjCounter* place(Canvas& c, double x, double y) {
    c.oh.createOnClick = QStringLiteral("ObjCounter");
    c.press(x, y);
    c.release(x, y);
    // Disarmed again so that later presses in the same test can reach existing objects, such as
    // the rotation knob.
    c.oh.createOnClick.clear();
    return c.oh.objects.empty() ? nullptr : dynamic_cast<ObjCounter*>(c.oh.objects.back().get());
}

// hitTest works in view coordinates while the tests reckon in image pixels, so the point is
// converted first.
QString hitAt(ObjCounter& o, double ix, double iy) {
    const QPointF v = Framer::shared().imageToView(ix, iy);
    return o.hitTest(v.x(), v.y());
}

// Marks a redraw as pending and flushes it at once, so that the caller can read knob positions,
// font sizes or pixels without running the event loop.
void redrawCanvas() {
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
}

// removeObject takes an index, and indexes shift with each removal, so look the object up just
// before removing it. An object that is not in the list gives -1.
int indexOf(Canvas& c, ObjCounter* o) {
    for (std::size_t i = 0; i < c.oh.objects.size(); ++i)
        if (c.oh.objects[i].get() == o) return int(i);
    return -1;
}

// The key code and the typed text are set separately, which lets a test send the code of the 2 key
// with the text "@".
KeyEvt digit(int code, const QString& chars, KeyModifiers mods = {}) {
    return KeyEvt{code, mods, chars};
}
} // namespace

// With r = 14 the centre is 1.65 * 14 = 23.1 from the click and the tip reaches 1.5 * 14 = 21 from
// the centre, which leaves a gap of 2.1 pixels before the pointer.
TEST(ObjCounter, ClickPlacesAPinWhoseTipEndsJustShortOfThePointer) {
    Canvas c;
    ObjCounter* o = place(c, 200, 150);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, "selected");
    EXPECT_EQ(o->style, 1);
    EXPECT_EQ(o->count, 1);
    EXPECT_EQ(c.oh.counterCount, 1);
    const double r = o->radius();
    EXPECT_DOUBLE_EQ(r, 14);
    // Default angle -135°: the disc sits up and to the right of the click, 1.65 r away.
    EXPECT_NEAR(std::hypot(o->rect.x1 - 200, o->rect.y1 - 150), 1.65 * r, 1.5);
    EXPECT_GT(o->rect.x1, 200);
    EXPECT_GT(o->rect.y1, 150);
    EXPECT_NEAR(std::hypot(o->rect.width, o->rect.height), 1.5 * r, 1e-9);
    // Both parts of the tip vector are negative at -135°, so atan2 is needed to get the right
    // quadrant.
    EXPECT_NEAR(std::atan2(o->rect.height, o->rect.width), ObjCounter::defaultAngle, 1e-9);
    // The reported box covers the disc alone, 28 by 28 pixels about the centre, without the tip.
    EXPECT_EQ(o->getRect(), Rect(o->rect.x1 - r, o->rect.y1 - r, 2 * r, 2 * r));
}

// The press already creates the counter, so the moves have to come between press and release; that
// is why place() is not used here.
TEST(ObjCounter, DragWhilePlacingMovesTheWholeCounter) {
    Canvas c;
    c.oh.createOnClick = QStringLiteral("ObjCounter");
    c.press(100, 100);
    ASSERT_EQ(c.oh.objects.size(), 1u);
    auto* o = dynamic_cast<ObjCounter*>(c.oh.objects.back().get());
    // A copy taken right after the press, since the drags below change the object's own rect.
    const Rect placed = o->rect;
    c.drag(130, 120);
    c.drag(160, 140);
    c.release(160, 140);
    c.oh.createOnClick.clear();
    EXPECT_EQ(o->state, "selected");
    EXPECT_NEAR(o->rect.x1 - placed.x1, 60, 1);
    EXPECT_NEAR(o->rect.y1 - placed.y1, 40, 1);
    // Only the centre travels. The tip vector is relative to it and must not change by even a
    // rounding error.
    EXPECT_DOUBLE_EQ(o->rect.width, placed.width);
    EXPECT_DOUBLE_EQ(o->rect.height, placed.height);
    EXPECT_EQ(o->count, 1);
}

// counterCount follows the highest number still on the canvas, not how many counters there are,
// and a new counter takes that plus one.
TEST(ObjCounter, NumbersContinueFromTheHighestLeftAndFollowUndo) {
    Canvas c;
    ObjCounter* one = place(c, 60, 100);
    ObjCounter* two = place(c, 160, 100);
    ObjCounter* three = place(c, 260, 100);
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(one->count, 1);
    EXPECT_EQ(two->count, 2);
    EXPECT_EQ(three->count, 3);

    // Deleting the 3 gives the next one 3 again.
    c.oh.removeObject(indexOf(c, three));
    EXPECT_EQ(c.oh.counterCount, 2);
    ObjCounter* again = place(c, 260, 200);
    EXPECT_EQ(again->count, 3);

    // Deleting the 2 leaves the count at the highest number: the next is 4.
    c.oh.removeObject(indexOf(c, two));
    // Counters 1 and 3 are left, so the highest number is 3 although only two remain.
    EXPECT_EQ(c.oh.counterCount, 3);
    EXPECT_EQ(place(c, 160, 200)->count, 4);

    // Snapshots carry the running count; undo puts back the count of that moment.
    Undo& u = Undo::shared();
    // Undo steps from the latest snapshot to the one before it, so the state with 4 and the state
    // with 5 are both saved.
    u.saveState(QStringLiteral("four"));
    place(c, 60, 200);
    EXPECT_EQ(c.oh.counterCount, 5);
    u.saveState(QStringLiteral("five"));
    u.undo();
    EXPECT_EQ(c.oh.counterCount, 4);
    EXPECT_EQ(place(c, 300, 250)->count, 5);

    // With every counter gone the numbering starts at 1 again.
    while (!c.oh.objects.empty())
        c.oh.removeObject(0);
    EXPECT_EQ(c.oh.counterCount, 0);
    EXPECT_EQ(place(c, 100, 100)->count, 1);
}

// Calls keyDown directly to control the timing between digits. At most two digits join into one
// number, and the running count rises with a higher number but does not fall while another counter
// still holds it.
TEST(ObjCounter, TypedDigitsRenumberAndRaiseTheRunningCount) {
    Canvas c;
    ObjCounter* o = place(c, 100, 100);
    ASSERT_NE(o, nullptr);
    // 1 then 2 within half a second join to 12 (top-row key codes 18 and 19).
    o->keyDown(digit(18, "1"));
    o->keyDown(digit(19, "2"));
    EXPECT_EQ(o->count, 12);
    EXPECT_EQ(c.oh.counterCount, 12);
    EXPECT_EQ(place(c, 250, 100)->count, 13);

    // A third quick digit starts again: 1, 2, 3 gives 3.
    o->keyDown(digit(18, "1"));
    o->keyDown(digit(19, "2"));
    o->keyDown(digit(20, "3"));
    EXPECT_EQ(o->count, 3);
    // This counter dropped from 12 to 3, but the one placed above still carries 13.
    EXPECT_EQ(c.oh.counterCount, 13);

    // A slow second digit replaces the first.
    o->keyDown(digit(18, "1"));
    // Moves the last key press one second into the past instead of sleeping, which puts it outside
    // the half-second window.
    o->prevDigitHit -= 1;
    o->keyDown(digit(19, "2"));
    EXPECT_EQ(o->count, 2);

    // A shifted digit types a symbol and changes nothing; a keypad digit works like the top row.
    o->keyDown(digit(19, "@", KeyModifier::Shift));
    EXPECT_EQ(o->count, 2);
    // Puts the last key press far in the past, so the 7 replaces the 2 and does not make 27.
    o->prevDigitHit = 0;
    o->keyDown(digit(89, "7"));
    EXPECT_EQ(o->count, 7);
    EXPECT_GE(countEvents(QStringLiteral("edit")), 6);
}

// Sends a Qt key event through the canvas, which has to pass it on to the counter that placing
// left selected.
TEST(ObjCounter, DigitTypedOnTheCanvasRenumbersTheActiveCounter) {
    Canvas c;
    ObjCounter* o = place(c, 100, 100);
    ASSERT_NE(o, nullptr);
    c.key(Qt::Key_8, {}, QStringLiteral("8"));
    EXPECT_EQ(o->count, 8);
    EXPECT_EQ(c.oh.counterCount, 8);
}

// The property steps the style 1, 2, 0, 1 and the empty value passed with it plays no part. Each
// step is also stored, which is how the next counter gets its style.
TEST(ObjCounter, StylesCycleAndTheChoiceBecomesTheDefault) {
    Canvas c;
    ObjCounter* o = place(c, 100, 100);
    EXPECT_EQ(o->style, 1);
    const int expected[] = {2, 0, 1};
    for (int want : expected) {
        o->setProperty(QStringLiteral("changeStyle"), QString());
        EXPECT_EQ(o->style, want);
        EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("Glimra.ObjCounter: counterStyle")),
                  QString::number(want));
    }
    // One step on from style 1, so a new counter must start with 2 and not with the first pin.
    o->setProperty(QStringLiteral("changeStyle"), QString());
    EXPECT_EQ(place(c, 250, 100)->style, 2);

    // A stored style that does not read, or names no shape, gives the first pin.
    for (const char* stored : {"", "x", "7", "-1"}) {
        // Stored before each placement because the style is taken when the counter is created. The
        // first two texts are not numbers; 7 and -1 are numbers without a shape.
        UserDefaults::standard().setString(QStringLiteral("Glimra.ObjCounter: counterStyle"),
                                           QLatin1String(stored));
        EXPECT_EQ(place(c, 300, 200)->style, 1) << stored;
    }
}

// Style 0 has no tip to keep clear of the pointer, so its centre lies exactly on the click.
TEST(ObjCounter, CircleIsPlacedOnThePointerAndHitOnlyOnTheDisc) {
    Canvas c;
    UserDefaults::standard().setString(QStringLiteral("Glimra.ObjCounter: counterStyle"), QStringLiteral("0"));
    ObjCounter* o = place(c, 200, 150);
    ASSERT_EQ(o->style, 0);
    EXPECT_DOUBLE_EQ(o->rect.x1, 200);
    EXPECT_DOUBLE_EQ(o->rect.y1, 150);
    // Deselected first, so that the selection's knob cannot answer the hit tests.
    c.oh.deactivate();
    // The radius is 14 and the hit area reaches a little past it: 18 and 18.5 pixels still hit, 20
    // does not. The diagonal case is 21.2 pixels out, inside a square of that reach but outside
    // the circle.
    const struct {
        double x, y;
        const char* hit;
    } cases[] = {{200, 150, "move"}, {200 + 18, 150, "move"}, {200, 150 - 18.5, "move"},
                 {200 + 20, 150, "default"}, {200 + 15, 150 + 15, "default"}};
    for (const auto& k : cases)
        EXPECT_EQ(hitAt(*o, k.x, k.y), k.hit) << k.x << "," << k.y;
}

TEST(ObjCounter, KnobTurnsTheTipAndNewPinsFollow) {
    Canvas c;
    ObjCounter* o = place(c, 150, 150);
    ASSERT_EQ(o->state, "selected");
    // The knob is read only after a redraw, so that its position belongs to the counter as placed.
    redrawCanvas();
    const Knob& k = *o->knobs[0];
    // Knob offsets are in view points; multiplied by the device pixel ratio they become the
    // coordinates hitTest takes.
    const double d = Framer::shared().dpr.get();
    const QPointF kv(k.dx * d, k.dy * d);
    EXPECT_EQ(o->hitTest(kv.x(), kv.y()), "point-rotate");
    EXPECT_EQ(o->getCursor(kv.x(), kv.y()), "point");

    // Drag the knob to straight right of the centre, a little off: Shift snaps to 0°.
    const QPointF ki = Framer::shared().viewToImage(kv.x(), kv.y());
    const double cx = o->rect.x1, cy = o->rect.y1;
    c.press(ki.x(), ki.y(), Qt::ShiftModifier);
    EXPECT_EQ(o->state, "point-rotate");
    // The pointer is at atan2(8, 60), about 7.6° from the centre, and Shift has to bring that to
    // exactly 0.
    c.drag(cx + 60, cy + 8, Qt::ShiftModifier);
    c.release(cx + 60, cy + 8, Qt::ShiftModifier);
    EXPECT_EQ(o->state, "selected");
    EXPECT_NEAR(std::atan2(o->rect.height, o->rect.width), 0, 1e-9);
    // The pointer is 60 pixels away, yet the tip keeps its length of 21: the drag sets only the
    // direction.
    EXPECT_NEAR(o->rect.width, 1.5 * o->radius(), 1e-9);
    EXPECT_DOUBLE_EQ(o->rect.x1, cx);
    bool ok = false;
    EXPECT_NEAR(UserDefaults::standard().string(QStringLiteral("Glimra.ObjCounter: counterAngle"))->toDouble(&ok), 0,
                1e-9);

    // The next pin points right too: its disc sits left of the click.
    ObjCounter* next = place(c, 300, 250);
    EXPECT_NEAR(next->rect.y1, 250, 1);
    EXPECT_NEAR(300 - next->rect.x1, 1.65 * next->radius(), 1);

    // Command-right turns by 3°, Command-Shift-right by 15°, keeping the length.
    next->keyDown(KeyEvt{124, KeyModifier::Command, {}});
    // The steps add up from 0°: 3, then 3 + 15 = 18, then back 3 to 15. Codes 124 and 123 are the
    // right and left arrows.
    EXPECT_NEAR(std::atan2(next->rect.height, next->rect.width), 3 * pi / 180, 1e-9);
    next->keyDown(KeyEvt{124, KeyModifiers(KeyModifier::Command) | KeyModifier::Shift, {}});
    EXPECT_NEAR(std::atan2(next->rect.height, next->rect.width), 18 * pi / 180, 1e-9);
    next->keyDown(KeyEvt{123, KeyModifier::Command, {}});
    EXPECT_NEAR(std::atan2(next->rect.height, next->rect.width), 15 * pi / 180, 1e-9);
    EXPECT_NEAR(std::hypot(next->rect.width, next->rect.height), 1.5 * next->radius(), 1e-9);
}

TEST(ObjCounter, UnreadableSavedAngleFallsBackToTheDefault) {
    Canvas c;
    for (const char* stored : {"", "down", "nan", "inf"}) {
        UserDefaults::standard().setString(QStringLiteral("Glimra.ObjCounter: counterAngle"), QLatin1String(stored));
        ObjCounter* o = place(c, 200, 150);
        EXPECT_NEAR(std::atan2(o->rect.height, o->rect.width), ObjCounter::defaultAngle, 1e-9) << stored;
        EXPECT_TRUE(std::isfinite(o->rect.x1)) << stored;
    }
}

// A device pixel ratio of 2 doubles the radii in image pixels, so size 1 gives 28 here and 14
// elsewhere.
TEST(ObjCounter, SizeStepsScaleRadiusAndTip) {
    Canvas c(2);
    ObjCounter* o = place(c, 300, 300);
    ASSERT_NE(o, nullptr);
    EXPECT_DOUBLE_EQ(o->radius(), 28);
    redrawCanvas();
    // One digit is set at 1.1 * 28 = 30.8; two digits shrink to nine tenths of that, 27.72, to fit
    // the disc.
    EXPECT_NEAR(o->ltext->fontSize(), 30.8, 1e-9);
    o->count = 10;
    o->draw();
    EXPECT_NEAR(o->ltext->fontSize(), 27.72, 1e-9);

    o->changeSize(1);
    EXPECT_EQ(o->size, 2);
    EXPECT_DOUBLE_EQ(o->radius(), 36);
    // The tip vector has to be rescaled with the radius, from 42 to 54 here, or the pin would look
    // blunt after growing.
    EXPECT_NEAR(std::hypot(o->rect.width, o->rect.height), 1.5 * 36, 1e-9);
    o->setProperty(QStringLiteral("size"), QStringLiteral("0"));
    EXPECT_NEAR(std::hypot(o->rect.width, o->rect.height), 1.5 * 22, 1e-9);
    // A size past the table is clamped rather than read past it.
    o->size = 99;
    EXPECT_DOUBLE_EQ(o->radius(), 266);
    o->size = -5;
    EXPECT_DOUBLE_EQ(o->radius(), 22);
}

TEST(ObjCounter, DumpRestoresByteIdenticallyAndRejectsPartialRecords) {
    Canvas c;
    ObjCounter* o = place(c, 120, 140);
    o->setProperty(QStringLiteral("color"), QStringLiteral("#FFDC2C"));
    o->keyDown(digit(25, "9"));
    const QString text = o->dump();
    EXPECT_TRUE(text.startsWith(QStringLiteral("{\"color\":\"#FFDC2C\",\"count\":9,\"rect\":"))) << text.toStdString();

    // Built without a canvas or handler, which shows that restore and dump need neither.
    ObjCounter copy(nullptr, nullptr, nullptr);
    ASSERT_TRUE(copy.restore(text));
    EXPECT_EQ(copy.dump(), text);
    EXPECT_EQ(copy.count, 9);
    EXPECT_EQ(copy.rect, o->rect);

    // Every key is required; a failed restore changes nothing.
    const QString before = copy.dump();
    // The first record is valid JSON and lacks only "count".
    for (const char* bad : {"{\"rect\":{\"x1\":1,\"y1\":2,\"width\":3,\"height\":4},\"size\":1,\"color\":\"#000000\","
                            "\"style\":1}",
                            "not json", "{}"})
        EXPECT_FALSE(copy.restore(QLatin1String(bad))) << bad;
    EXPECT_EQ(copy.dump(), before);

    // A style naming no shape is not kept.
    QString odd = text;
    odd.replace(QStringLiteral("\"style\":1"), QStringLiteral("\"style\":5"));
    // Unlike a missing key, an unknown style does not fail the restore; it is replaced by the
    // first pin.
    ASSERT_TRUE(copy.restore(odd));
    EXPECT_EQ(copy.style, 1);
}

// Style and size are stored before placing because they are read at creation. The selection is
// dropped and the canvas redrawn before the grab, so that no knob appears among the sampled
// pixels.
TEST(ObjCounter, BadgeDrawsTheNumberInContrastToTheFill) {
    Canvas c;
    UserDefaults::standard().setString(QStringLiteral("Glimra.ObjCounter: counterStyle"), QStringLiteral("0"));
    UserDefaults::standard().setString(QStringLiteral("Glimra.ObjCounter: size"), QStringLiteral("4"));
    ObjCounter* dark = place(c, 100, 150);
    ObjCounter* light = place(c, 260, 150);
    dark->setProperty(QStringLiteral("color"), QStringLiteral("#F44723"));
    light->setProperty(QStringLiteral("color"), QStringLiteral("#FFDC2C"));
    c.oh.deactivate();
    redrawCanvas();
    EXPECT_EQ(dark->ltext->fontWeight(), 500);
    EXPECT_EQ(light->ltext->fontWeight(), 400);
    const QImage shot = c.view.grab().toImage();
    const double r = dark->radius();
    // The sample points below rely on this radius: 24 pixels from the centre is inside the disc,
    // 40 is outside.
    ASSERT_DOUBLE_EQ(r, 32);

    // Counts matching pixels in a 25 by 25 square about a centre. The canvas is 300 high and
    // QImage counts rows from the top, hence 300 minus y.
    auto countNear = [&](double cx, double cy, auto pred) {
        int n = 0;
        for (int dy = -12; dy <= 12; ++dy)
            for (int dx = -12; dx <= 12; ++dx)
                n += pred(shot.pixelColor(QPoint(int(cx) + dx, 300 - int(cy) + dy)));
        return n;
    };
    // Inside the disc but away from the digit: the fill.
    EXPECT_EQ(shot.pixelColor(QPoint(100 + 24, 300 - 150)), QColor(0xF4, 0x47, 0x23));
    EXPECT_EQ(shot.pixelColor(QPoint(260 - 24, 300 - 150)), QColor(0xFF, 0xDC, 0x2C));
    // Outside: the white image.
    EXPECT_EQ(shot.pixelColor(QPoint(100 + 40, 300 - 150)), QColor(Qt::white));
    // The digit: white strokes on the dark fill, black on the light one.
    const int whiteOnDark =
        countNear(100, 150, [](const QColor& p) { return p.red() > 230 && p.green() > 230 && p.blue() > 230; });
    const int blackOnLight =
        countNear(260, 150, [](const QColor& p) { return p.red() < 40 && p.green() < 40 && p.blue() < 40; });
    EXPECT_GT(whiteOnDark, 15);
    EXPECT_GT(blackOnLight, 15);
    // The light fill has a blue of only 0x2C, so a pixel with high red and high blue could come
    // only from a white digit.
    EXPECT_EQ(countNear(260, 150, [](const QColor& p) { return p.red() > 240 && p.blue() > 240; }), 0);
}

// A broken tip can be rebuilt from the radius, but a centre at infinity leaves nowhere to draw, so
// the layer is hidden.
TEST(ObjCounter, NonFiniteGeometryIsNotDrawnAndDumpsFinite) {
    Canvas c;
    ObjCounter* o = place(c, 100, 100);
    o->rect.width = std::nan("");
    o->normalizeTip(false);
    EXPECT_TRUE(std::isfinite(o->rect.width));
    o->rect.x1 = INFINITY;
    o->draw();
    EXPECT_TRUE(o->layer->isHidden());
    // JSON has no notation for infinity, so the dump must still produce text with such a centre in
    // place.
    EXPECT_FALSE(o->dump().isEmpty());
}

/*
 * Exercises one shape at a time: creating, moving and resizing it by pointer and keys, its
 * properties and stored defaults, its dump and restore, and the Knob handles around it. Some tests
 * send events through the canvas in image pixels; others build a free-standing ObjRectangle with
 * null layers and call its handlers directly, with positions in view device pixels from dev().
 * Image y grows upwards, so a negative height means a drag downwards. Knob positions are in view
 * points and are set by drawing, so they can be used only after a draw.
 */
#include "annotations/CanvasFixture.h"
#include "canvas/PressedKeys.h"
#include "core/Settings.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace glimra;
using namespace glimra::test;

namespace {

// An event that carries nothing but modifiers; the handlers receive the position as a separate
// argument.
MouseEvt withMods(KeyModifiers m) {
    MouseEvt e;
    e.modifierFlags = m;
    return e;
}

// View device pixels of image pixel (x, y) under the current viewport.
QPointF dev(double x, double y) {
    return Framer::shared().imageToView(x, y);
}

} // namespace

TEST(ProtoObject, CreatingByDragRoundsOutwardFromTheNearCorner) {
    Canvas c;
    c.oh.createOnClick = QStringLiteral("ObjRectangle");
    c.press(10.4, 20.6);
    c.drag(30.2, 5.1);
    ASSERT_EQ(c.oh.objects.size(), 1u);
    // The start becomes (10, 21) and the far corner (31, 5), so the width is 31 - 10 = 21 and the
    // height 5 - 21 = -16. The signs stay during the drag because they tell which way the pointer
    // went.
    EXPECT_EQ(c.oh.objects[0]->rect, Rect(10, 21, 21, -16));
    EXPECT_EQ(c.oh.objects[0]->state, "creating");
    c.release(30.2, 5.1);
    // Released: normalised and selected, with the tool armed again for the next box.
    EXPECT_EQ(c.oh.objects[0]->rect, Rect(10, 5, 21, 16));
    EXPECT_EQ(c.oh.objects[0]->state, "selected");
    EXPECT_EQ(c.oh.active, 0);
    EXPECT_EQ(c.oh.createOnClick, "ObjRectangle");
    EXPECT_EQ(lastEvent("draw").value("object"), "ObjRectangle");
    EXPECT_EQ(lastEvent("draw").value("color"), "#F44723");
}

TEST(ProtoObject, CreatingAtRatioTwoUsesTheRoutersPointerShift) {
    Canvas c(2);
    auto* r = c.drawRect(10.4, 20.6, 30.2, 5.1);
    ASSERT_NE(r, nullptr);
    // The same drag as at ratio 1 must cover the same image pixels, so a press and release at
    // ratio 2 may not shift the result.
    EXPECT_EQ(r->rect, Rect(10, 5, 21, 16));
}

// The longer side sets the length of both, and each side keeps its own sign: -5 x 40 becomes -40 x
// 40. A side of exactly 0 has no sign and is taken as negative.
TEST(ProtoObject, ShiftMakesASquareAndZeroSidesGoNegative) {
    Canvas c;
    const struct {
        double toX, toY;
        Rect expected;
    } cases[] = {
        {130, 90, Rect(100, 100, 30, -30)},  // 30 x -10 becomes 30 x -30
        {112, 100, Rect(100, 100, 12, -12)}, // height exactly 0
        {95, 140, Rect(100, 100, -40, 40)},
    };
    for (const auto& k : cases) {
        // This object is never added to oh.objects, so neither selection nor sweeping can
        // interfere with the pure geometry.
        ObjRectangle o(&c.oh, nullptr, nullptr);
        o.mouseDown(MouseEvt{}, dev(100, 100), 0);
        o.mouseDrag(withMods(KeyModifier::Shift), dev(k.toX, k.toY), 0);
        EXPECT_EQ(o.rect, k.expected) << k.toX << "," << k.toY;
    }
}

TEST(ProtoObject, HeldSpaceMovesTheBoxWhileCreating) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    o.mouseDown(MouseEvt{}, dev(100, 100), 0);
    o.mouseDrag(MouseEvt{}, dev(120, 130), 0);
    // While space is held the drag shifts the whole box: the pointer goes from (120, 130) to (150,
    // 140), so the origin moves by (30, 10) and the size stays 20 x 30.
    PressedKeys::shared().keyPressed(49);
    o.mouseDrag(MouseEvt{}, dev(150, 140), 0);
    EXPECT_EQ(o.rect, Rect(130, 110, 20, 30));
    // The drag goes back to sizing from the shifted origin: (160 - 130, 160 - 110) gives 30 x 50.
    // Pressed keys are shared state, so the key must be taken out again.
    PressedKeys::shared().remove(49);
    o.mouseDrag(MouseEvt{}, dev(160, 160), 0);
    EXPECT_EQ(o.rect, Rect(130, 110, 30, 50));
}

// The travel is rounded to whole pixels, with 2.5 going to 3 and -2.5 to -3. Shift keeps only the
// axis with the longer travel; on a tie, as with (5, -5), the vertical one wins.
TEST(ProtoObject, MoveDragRoundsHalvesAwayFromZero) {
    const struct {
        double dx, dy;
        Qt::KeyboardModifiers mods;
        double ex, ey;
    } cases[] = {
        {2.5, -2.5, {}, 3, -3},
        {2.4, 1.6, {}, 2, 2},
        {5, -5, Qt::ShiftModifier, 0, -5},
        {-7, 3, Qt::ShiftModifier, -7, 0},
    };
    for (const auto& k : cases) {
        Canvas c;
        c.oh.removeAll();
        auto* r = c.drawRect(100, 100, 200, 160);
        ASSERT_NE(r, nullptr);
        // Grab the bottom border between two handles.
        c.press(125, 100.25);
        EXPECT_EQ(r->state, "move");
        c.drag(125 + k.dx, 100.25 + k.dy, k.mods);
        c.release(125 + k.dx, 100.25 + k.dy, k.mods);
        EXPECT_EQ(r->rect, Rect(100 + k.ex, 100 + k.ey, 100, 60)) << k.dx << "," << k.dy;
        EXPECT_EQ(lastEvent("edit").value("editType"), "move");
    }
}

// A handle moves only the edges it names while the opposite ones stay put. The drag is 10 right
// and 5 down: a left edge goes from 100 to 110 and the width shrinks to 90, a bottom edge goes to
// 95 and the height grows to 65, and a top edge lowers the height to 55.
TEST(ProtoObject, HandlesResizeTheirEdges) {
    const struct {
        int knob; // index in creation order
        const char* name;
        Rect expected;
    } cases[] = {
        {0, "bl-resize", Rect(110, 95, 90, 65)},  {1, "tl-resize", Rect(110, 100, 90, 55)},
        {2, "br-resize", Rect(100, 95, 110, 65)}, {3, "tr-resize", Rect(100, 100, 110, 55)},
        {4, "l-resize", Rect(110, 100, 90, 60)},  {5, "t-resize", Rect(100, 100, 100, 55)},
        {6, "r-resize", Rect(100, 100, 110, 60)}, {7, "b-resize", Rect(100, 95, 100, 65)},
    };
    for (const auto& k : cases) {
        Canvas c;
        c.oh.removeAll();
        auto* r = c.drawRect(100, 100, 200, 160);
        ASSERT_NE(r, nullptr);
        const Knob& knob = *r->knobs[std::size_t(k.knob)];
        // Ties the index to the handle name, so a changed creation order stops here instead of
        // showing up as a wrong rect.
        ASSERT_EQ(knob.cursor, k.name);
        // Handle centres are view points; at zoom 1 and dpr 1 the image pixel is one less in x.
        const double ix = knob.dx - 1, iy = knob.dy;
        c.press(ix, iy);
        EXPECT_EQ(r->state, k.name);
        c.drag(ix + 10, iy - 5);
        c.release(ix + 10, iy - 5);
        EXPECT_EQ(r->rect, k.expected) << k.name;
    }
}

TEST(ProtoObject, DraggingAnEdgePastTheOtherNormalisesOnRelease) {
    Canvas c;
    auto* r = c.drawRect(100, 100, 200, 160);
    // Index 6 is the right-edge handle in creation order.
    const Knob& right = *r->knobs[6];
    c.press(right.dx - 1, right.dy);
    c.drag(right.dx - 1 - 150, right.dy);
    EXPECT_LT(r->rect.width, 0);
    c.release(right.dx - 1 - 150, right.dy);
    // The right edge went from 200 to 50, which made the width 50 - 100 = -50. On release the
    // origin becomes the smaller x, 50, and the width turns positive.
    EXPECT_EQ(r->rect, Rect(50, 100, 50, 60));
}

TEST(ProtoObject, HandleToleranceIsTenPointsAlongEachAxisStrictly) {
    Canvas c(2);
    auto* r = c.drawRect(100, 100, 200, 160);
    ASSERT_EQ(r->state, "selected");
    const Knob& k = *r->knobs[2]; // br-resize
    const double d = 2;
    // The reach is a square and not a circle: (9.9, 9.9) is about 14 points from the centre and
    // still hits, while (10, 0) is nearer and misses.
    const struct {
        double ox, oy; // offset in view points
        bool hits;
    } cases[] = {{9.9, 9.9, true}, {-9.9, 9.9, true}, {10, 0, false}, {0, -10, false}, {9.9, 10, false}};
    for (const auto& t : cases) {
        // hitTest takes device pixels, so the positions in points are multiplied by the ratio of
        // 2.
        const QString h = r->hitTest((k.dx + t.ox) * d, (k.dy + t.oy) * d);
        EXPECT_EQ(h == "br-resize", t.hits) << t.ox << "," << t.oy << " -> " << h.toStdString();
    }
    // The layer is made visible while shown is false, to prove that hit testing goes by the flag
    // and not by the layer.
    k.layer->setHidden(false);
    r->knobs[2]->shown = false;
    EXPECT_NE(r->hitTest(k.dx * d, k.dy * d), "br-resize");
}

TEST(ProtoObject, PressOnAnUnselectedObjectAlwaysStartsAMove) {
    Canvas c;
    auto* r = c.drawRect(100, 100, 200, 160);
    // Drawing leaves the object selected, and at this corner a selected object would answer with
    // its resize handle.
    c.oh.deactivate();
    // The corner is on the border band; unselected, it moves rather than resizes.
    c.press(200, 100);
    EXPECT_EQ(r->state, "move");
    c.drag(210, 100);
    c.release(210, 100);
    EXPECT_EQ(r->rect, Rect(110, 100, 100, 60));
}

TEST(ProtoObject, ArrowKeyStepsFollowRealPixels) {
    Canvas c(2);
    auto* r = c.drawRect(100, 100, 200, 160);
    const Rect start = r->rect;
    // A plain step is one point, which is 2 image pixels at ratio 2. With Shift it is ten points,
    // 20 pixels, which brings the total to 22.
    c.key(Qt::Key_Right);
    EXPECT_EQ(r->rect.x1, start.x1 + 2);
    c.key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(r->rect.x1, start.x1 + 22);
    c.key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(r->rect.width, start.width + 2);
    // Growing downwards lowers the origin by 2 and adds 2 to the height, so the top edge stays
    // where it was.
    c.key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(r->rect.y1, start.y1 - 2);
    EXPECT_EQ(r->rect.height, start.height + 2);
    // With real pixels on, a step is one image pixel whatever the ratio: 22 - 1 = 21.
    Settings::shared().setRealPixels(true);
    c.key(Qt::Key_Left);
    EXPECT_EQ(r->rect.x1, start.x1 + 21);
}

TEST(ProtoObject, ArrowKeysActOnlyWhenSelectedButEscapeAlways) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    o.rect = Rect(10, 10, 20, 20);
    o.state = QStringLiteral("unselected");
    o.keyDown(KeyEvt{124, {}, {}});
    EXPECT_EQ(o.rect.x1, 10);
    auto* r = c.drawRect(100, 100, 200, 160);
    ASSERT_EQ(c.oh.active, 0);
    // Set by hand to something other than "selected", to show that Escape does not depend on the
    // state.
    r->state = QStringLiteral("creating");
    // The qualified call runs the base class handler directly, past any override in the rectangle.
    r->ProtoObject::keyDown(KeyEvt{53, {}, {}});
    EXPECT_FALSE(c.oh.active);
}

TEST(ProtoObject, SizeStepsAndPropertiesStayInRange) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    // Numbers are clamped to 0 to 7, and text that is not a number falls back to 1 instead of
    // keeping the previous size.
    const struct {
        const char* value;
        int size;
    } cases[] = {{"12", 7}, {"-3", 0}, {"abc", 1}, {"", 1}, {"4", 4}};
    for (const auto& k : cases) {
        o.setProperty(QStringLiteral("size"), QLatin1String(k.value));
        EXPECT_EQ(o.size, k.size) << k.value;
        EXPECT_EQ(*o.getProperty(QStringLiteral("size")), QString::number(k.size));
    }
    o.size = 7;
    o.changeSize(1);
    EXPECT_EQ(o.size, 7);
    // The size is written to the preferences under the class's own key even though the step could
    // not change it.
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("Glimra.ObjRectangle: size")),
              QStringLiteral("7"));
    o.size = 0;
    o.changeSize(0);
    EXPECT_EQ(o.size, 0);
    o.setProperty(QStringLiteral("color"), QStringLiteral("not a colour"));
    // Text that cannot be read as a colour gives black. Below, surrounding spaces are dropped and
    // hex digits come back in upper case.
    EXPECT_EQ(*o.getProperty(QStringLiteral("color")), "#000000");
    o.setProperty(QStringLiteral("color"), QStringLiteral(" #00afee "));
    EXPECT_EQ(*o.getProperty(QStringLiteral("color")), "#00AFEE");
}

TEST(ProtoObject, StoredSizeDefaultsAreClamped) {
    Canvas c;
    const struct {
        const char* stored;
        int size;
    } cases[] = {{"99", 7}, {"-5", 0}, {"3", 3}, {"", 1}, {"x", 1}};
    for (const auto& k : cases) {
        // Must come before the object is built, since the constructor is what reads the stored
        // size.
        UserDefaults::standard().setString(QStringLiteral("Glimra.ObjRectangle: size"),
                                           QLatin1String(k.stored));
        ObjRectangle o(&c.oh, nullptr, nullptr);
        EXPECT_EQ(o.size, k.size) << k.stored;
        o.rect = Rect(0, 0, 10, 10);
        // Drawing uses the size as an index into widths, so a stored 99 taken unclamped would read
        // past the end of the table.
        o.draw(); // indexes the width table
        EXPECT_EQ(o.layer->borderWidth(),
                  ObjRectangle::widths[std::size_t(k.size)] * Framer::shared().dpr.get());
    }
}

TEST(ProtoObject, RestoreNeedsAllBaseKeys) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    o.rect = Rect(1, 2, 3, 4);
    // The full dump exposes a partial restore: the refused text carries a different rect and size,
    // and neither may be taken over when the colour is missing.
    const QString before = o.dump();
    EXPECT_FALSE(
        o.ProtoObject::restore(QStringLiteral(R"({"rect":{"x1":0,"y1":0,"width":5,"height":5},"size":2})")));
    EXPECT_EQ(o.dump(), before);
    EXPECT_TRUE(o.ProtoObject::restore(
        QStringLiteral(R"({"color":"#00AFEE","rect":{"height":40,"width":120,"x1":10,"y1":20},"size":2})")));
    EXPECT_EQ(o.rect, Rect(10, 20, 120, 40));
    // The base class writes only colour, rect and size. The rectangle's own dump adds its fill and
    // border keys, which is why the base versions are called by name here.
    EXPECT_EQ(o.ProtoObject::dump(),
              R"({"color":"#00AFEE","rect":{"height":40,"width":120,"x1":10,"y1":20},"size":2})");
}

TEST(ProtoObject, DumpsNeverCarryNonFiniteNumbersAndLeaveTheObjectAlone) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    // JSON has no form for NaN or infinity, so the dump writes 0 in their place for the rect and 1
    // for the alpha. The finite y1 and height pass through unchanged.
    o.rect = Rect(std::numeric_limits<double>::quiet_NaN(), 5, std::numeric_limits<double>::infinity(), 7);
    o.backgroundAlpha = std::numeric_limits<double>::quiet_NaN();
    const QString text = o.dump();
    EXPECT_EQ(
        text,
        R"({"backgroundAlpha":1,"color":"#F44723","rect":{"height":7,"width":0,"x1":0,"y1":5},"showBackground":false,"showBorder":true,"size":1})");
    EXPECT_TRUE(std::isnan(o.rect.x1)); // the dump did not repair the object behind its back
    // Non-finite input never gets in: a NaN move is refused, "inf" fill stays a fraction.
    o.rect = Rect(1, 1, 1, 1);
    o.moveBy(std::numeric_limits<double>::quiet_NaN(), 1);
    EXPECT_EQ(o.rect, Rect(1, 1, 1, 1));
    o.setProperty(QStringLiteral("fill"), QStringLiteral("inf"));
    EXPECT_TRUE(std::isfinite(o.backgroundAlpha));
    EXPECT_FALSE(o.dump().isEmpty());
}

TEST(ProtoObject, EmptyObjectHidesAndAnswersTheImage) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    // A press without a drag leaves the box with no extent, which is what makes it empty.
    o.mouseDown(MouseEvt{}, dev(50, 50), 0);
    EXPECT_TRUE(o.isEmpty());
    o.draw();
    EXPECT_TRUE(o.layer->isHidden());
    EXPECT_TRUE(o.lcontrol->isHidden());
    // An empty object has no area of its own to offer, so it answers with the whole image.
    EXPECT_EQ(o.getRect(), Framer::shared().source);
}

TEST(Knob, FramesPlainAndHighlighted) {
    auto parent = Layer::make();
    Knob k(parent, QStringLiteral("br-resize"));
    EXPECT_EQ(k.dx, 0);
    k.draw(100, 50);
    ASSERT_TRUE(k.layer);
    EXPECT_EQ(k.layer->superlayer(), parent.get());
    // The frame is centred on the given point: 100 - 4.5 = 95.5 and 50 - 4.5 = 45.5 for a side of
    // 9.
    EXPECT_EQ(k.layer->frame(), QRectF(95.5, 45.5, 9, 9));
    EXPECT_EQ(k.sublayer->frame(), QRectF(0.5, 0.5, 8, 8));
    k.isHighlighted = true;
    k.draw(100, 50);
    // Highlighting widens only the rim, from 0.5 to 1 on each side; the inner square stays at 8.
    EXPECT_EQ(k.layer->frame(), QRectF(95, 45, 10, 10));
    EXPECT_EQ(k.sublayer->frame(), QRectF(1, 1, 8, 8));
    k.shown = false;
    k.draw(20, 30);
    EXPECT_TRUE(k.layer->isHidden());
    // A hidden handle still records where it was drawn, so its position is current when it is
    // shown again.
    EXPECT_EQ(k.dx, 20);
    EXPECT_EQ(k.dy, 30);
    // Released, it leaves its parent; drawn again, it is there again where it is drawn.
    k.release();
    EXPECT_FALSE(k.layer);
    EXPECT_TRUE(parent->sublayers().empty());
    k.shown = true;
    k.draw(60, 70);
    ASSERT_TRUE(k.layer);
    EXPECT_EQ(k.layer->superlayer(), parent.get());
    EXPECT_FALSE(k.layer->isHidden());
    // The highlight outlives the release, so the side is 10 again: 60 - 5 = 55 and 70 - 5 = 65.
    EXPECT_EQ(k.layer->frame(), QRectF(55, 65, 10, 10));
}

// An object holds handle layers only while it is selected: a scene of many objects keeps one
// object's handles, and a selected object shows them again.
TEST(ProtoObject, HandlesExistOnlyWhileSelected) {
    Canvas c;
    for (int i = 0; i < 3; ++i)
        c.drawRect(20 + 100 * i, 20, 90 + 100 * i, 80);
    ASSERT_EQ(c.oh.objects.size(), 3u);
    // Counts only handles whose layer hangs in this object's own control layer, so a layer that
    // was kept but detached does not count.
    auto handles = [&](std::size_t i) {
        int n = 0;
        for (const auto& k : c.oh.objects[i]->knobs)
            n += k->layer && k->layer->superlayer() == c.oh.objects[i]->lcontrol.get();
        return n;
    };
    EXPECT_EQ(handles(0), 0);
    EXPECT_EQ(handles(1), 0);
    EXPECT_EQ(handles(2), 8) << "the rectangle drawn last is selected";
    c.oh.select(0);
    // Selecting only asks for a redraw. Handle layers come and go while drawing, so the pending
    // redraw has to run before they are counted.
    EditorLayers::shared().flushPendingRedraw();
    EXPECT_EQ(handles(0), 8);
    EXPECT_EQ(handles(2), 0);
    // Its handles answer the pointer as before.
    const Knob& br = *c.oh.objects[0]->knobs[2];
    // The pointer is 3 points off the centre on each axis, well within the reach of ten.
    c.hover(br.dx - 1 + 3, br.dy - 3);
    EXPECT_TRUE(c.oh.objects[0]->knobs[2]->isHighlighted);
}

TEST(ProtoObject, HoverHighlightsHandlesWithinTolerance) {
    Canvas c;
    auto* r = c.drawRect(100, 100, 200, 160);
    const Knob& br = *r->knobs[2];
    c.hover(br.dx - 1 + 3, br.dy - 3);
    EXPECT_TRUE(r->knobs[2]->isHighlighted);
    // The top-left handle is at the opposite corner, which shows that the highlight goes to the
    // handle under the pointer and not to the whole set.
    EXPECT_FALSE(r->knobs[1]->isHighlighted);
}

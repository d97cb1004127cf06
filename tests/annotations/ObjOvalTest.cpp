/*
 * Exercises an oval annotation: drawing, moving and resizing it by mouse, the geometry of its
 * outline, hit testing, keys, and saving. The outline is computed from the rect into segments,
 * which draw() rebuilds only when an input such as the width or shape has changed. Unlike a line,
 * an oval's rect is folded to positive sizes when a drag ends. The same class also draws a rounded
 * rectangle when its shape is "rect". Tests either drag on the canvas and inspect the object it
 * owns, or set up a local object and call it directly.
 */
#include "annotations/ObjOval.h"
#include "annotations/CanvasFixture.h"

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {
KeyEvt keyOf(int code, KeyModifiers m = {}, const QString& chars = {}) {
    return KeyEvt{code, m, chars};
}

// Creates the oval through real mouse handling, then clears createOnClick so that later drags
// reach the finished object. The canvas owns the result; null means the list is empty or its last
// object is not an ObjOval.
ObjOval* drawOval(Canvas& c, double x0, double y0, double x1, double y1) {
    c.oh.createOnClick = QStringLiteral("ObjOval");
    c.dragFromTo(x0, y0, x1, y1);
    c.oh.createOnClick.clear();
    return c.oh.objects.empty() ? nullptr : dynamic_cast<ObjOval*>(c.oh.objects.back().get());
}

// The image pixel under a handle, for pressing it with the mouse.
QPointF knobImagePoint(const ObjOval& o, const QString& name) {
    // Finds the handle by its cursor name and converts its offset to device pixels before mapping
    // it to the image. If no handle has that name the result is (0, 0), so a misspelt name would
    // press at the origin.
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    for (const auto& k : o.knobs)
        if (k->cursor == name) return f.viewToImage(k->dx * d, k->dy * d);
    return {};
}
} // namespace

TEST(ObjOval, DrawnRightToLeftIsFoldedOnRelease) {
    Canvas c;
    // Press floors x and ceils y; the drag ceils x and floors y.
    ObjOval* o = drawOval(c, 250.4, 60.6, 100.2, 180.7);
    ASSERT_NE(o, nullptr);
    // The press gives (250, 61) and the drag (101, 180), a width of -149 and a height of 119.
    // Folding moves x1 to the left edge at 101 and makes the width 149.
    EXPECT_EQ(o->rect, Rect(101, 61, 149, 119));
    EXPECT_EQ(o->state, "selected");
    EXPECT_EQ(o->shape, "oval");
    EXPECT_FALSE(o->wantsSpotlight);
    EXPECT_FALSE(o->segments.empty());
}

TEST(ObjOval, MovedAndResizedWithTheMouse) {
    Canvas c;
    ObjOval* o = drawOval(c, 100, 100, 200, 160);
    ASSERT_NE(o, nullptr);
    EditorLayers::shared().flushPendingRedraw();
    // Grab the outline on its lower right, clear of the handles, and move it.
    c.dragFromTo(196, 113, 226, 123);
    // The outline moves by the drag distance, 30 and 10, and keeps its size.
    EXPECT_EQ(o->rect, Rect(130, 110, 100, 60));
    // The move leaves the handles to be laid out again, so the redraw has to run before one is
    // looked up.
    EditorLayers::shared().flushPendingRedraw();
    const QPointF k = knobImagePoint(*o, QStringLiteral("tr-resize"));
    c.dragFromTo(k.x(), k.y(), k.x() + 20, k.y() + 10);
    // The image y axis points up, so dragging the top right handle by (20, 10) enlarges both sides
    // while the bottom left corner stays at (130, 110).
    EXPECT_EQ(o->rect, Rect(130, 110, 120, 70));
    EXPECT_EQ(o->state, "selected");
}

TEST(ObjOval, UnitPointsFollowTheBoxAspect) {
    Canvas c;
    ObjOval o(&c.oh, nullptr, nullptr);
    o.rect = Rect(10, 20, 300, 100);
    // k = 0.25 + 0.75 / 3 = 0.5 horizontally.
    auto p = o.getOvalPoints();
    // The ninth point repeats the first, which closes the outline; the checks on p[8] depend on
    // this.
    ASSERT_EQ(p.size(), 9u);
    EXPECT_DOUBLE_EQ(p[0].x, 10 + 33);
    EXPECT_DOUBLE_EQ(p[0].y, 20 + 6);
    EXPECT_DOUBLE_EQ(p[8].x, p[0].x);
    EXPECT_DOUBLE_EQ(p[8].y, p[0].y);
    // A square box uses the table unchanged.
    o.rect = Rect(0, 0, 100, 100);
    // On a 100 by 100 box at the origin the results are the table's fractions times 100. The
    // control point b is absolute too and may lie outside the box, here at x = 102.
    p = o.getOvalPoints();
    EXPECT_NEAR(p[2].x, 94, 1e-9);
    EXPECT_NEAR(p[2].y, 22, 1e-9);
    EXPECT_NEAR(p[2].b.x(), 102, 1e-9);
    // Zoomed out, an odd width is laid out as the next even one.
    Framer::shared().setZoom(0.5);
    o.rect = Rect(0, 0, 101, 101);
    p = o.getOvalPoints();
    // The width of 101 is treated as 102, giving 95.88 instead of 94.94. The height is not
    // rounded: 0.22 * 101 = 22.22.
    EXPECT_NEAR(p[2].x, 0.94 * 102, 1e-9);
    EXPECT_NEAR(p[2].y, 0.22 * 101, 1e-9);
}

TEST(ObjOval, LineWidthThinsOnSmallOvals) {
    Canvas c(2);
    // Size 3 is 8 device pixels wide at a ratio of 2. A 40 by 20 box still gets the full width,
    // while 20 by 10 gets half of it.
    const struct {
        double w, h;
        double lw;
    } cases[] = {{40, 20, 8}, {200, 100, 8}, {20, 10, 4}};
    for (const auto& k : cases) {
        ObjOval o(&c.oh, nullptr, nullptr);
        o.size = 3;
        o.rect = Rect(0, 0, k.w, k.h);
        o.state = QStringLiteral("unselected");
        o.draw();
        EXPECT_DOUBLE_EQ(o.shapeLayer()->lineWidth(), k.lw) << k.w << "x" << k.h;
        EXPECT_EQ(o.shapeLayer()->lineJoin(), LineJoin::Round);
    }
}

TEST(ObjOval, HitTestAtTheToleranceEdge) {
    Canvas c;
    ObjOval o(&c.oh, nullptr, nullptr);
    o.size = 1;
    o.rect = Rect(100, 100, 200, 200);
    o.state = QStringLiteral("unselected");
    o.draw();
    const Framer& f = Framer::shared();
    auto at = [&](double ix, double iy) {
        const QPointF v = f.imageToView(ix, iy);
        return o.hitTest(v.x(), v.y());
    };
    // t = (2 / 2 + 1) + 5 = 7; the leftmost point of the outline is (100, 200).
    EXPECT_EQ(at(97, 200), "move");
    EXPECT_EQ(at(100 - 6.9, 200), "move");
    EXPECT_EQ(at(100 - 7.1, 200), "default");
    EXPECT_EQ(at(200, 200), "default");
    // This point is only 4 from two sides of the box, so a test against the box edges with a
    // tolerance of 7 would wrongly hit.
    EXPECT_EQ(at(104, 104), "default"); // the box corner lies off the outline
    o.showBackground = true;
    // With a fill the inside becomes part of the target, and the centre that missed above now
    // moves the oval.
    EXPECT_EQ(at(200, 200), "move");
}

TEST(ObjOval, OutlineIsRebuiltOnlyWhenItsKeyChanges) {
    Canvas c;
    ObjOval o(&c.oh, nullptr, nullptr);
    o.rect = Rect(0, 0, 100, 50);
    o.state = QStringLiteral("unselected");
    o.draw();
    ASSERT_FALSE(o.segments.empty());
    // Emptying the segments by hand works as a probe: if they are still empty after draw(), the
    // outline was not rebuilt. Colour and highlight state must not trigger a rebuild, while a
    // width of 101 or another shape must.
    o.segments.clear();
    o.color = Qt::blue;
    o.state = QStringLiteral("highlighted");
    o.draw();
    EXPECT_TRUE(o.segments.empty());
    o.rect.width = 101;
    o.draw();
    EXPECT_FALSE(o.segments.empty());
    o.segments.clear();
    o.shape = QStringLiteral("rect");
    o.draw();
    EXPECT_FALSE(o.segments.empty());
}

TEST(ObjOval, DumpRestoreRoundTrip) {
    Canvas c;
    ObjOval o(&c.oh, nullptr, nullptr);
    o.rect = Rect(10, 20, 200, 200);
    o.showBackground = true;
    o.backgroundAlpha = 0.5;
    const QString text = o.dump();
    EXPECT_EQ(
        text,
        R"({"backgroundAlpha":0.5,"color":"#F44723","rect":{"height":200,"width":200,"x1":10,"y1":20},"shape":"oval","showBackground":true,"showBorder":true,"size":1})");
    ObjOval back(&c.oh, nullptr, nullptr);
    ASSERT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);

    // A "rect" record draws the rounded rectangle at once: its corner region is inside.
    QString rectText = text;
    // The quotes are part of the search text, so just the shape value is replaced and the rest of
    // the record stays identical.
    rectText.replace(QStringLiteral("\"oval\""), QStringLiteral("\"rect\""));
    ASSERT_TRUE(back.restore(rectText));
    EXPECT_EQ(back.dump(), rectText);
    // (15, 25) is 5 in from the box corner at (10, 20), which is inside the rounded rectangle but
    // outside the oval. It therefore shows which shape the path holds after restore(), with no
    // draw() call in between.
    EXPECT_TRUE(back.shapeLayer()->path().contains(QPointF(15, 25)));
    ASSERT_TRUE(o.getShapePath());
    EXPECT_FALSE(o.getShapePath()->contains(QPointF(15, 25)));
    EXPECT_TRUE(o.getShapePath()->contains(QPointF(110, 120)));

    // Incomplete or malformed records change nothing.
    const QString shapeless = QStringLiteral(
        R"({"backgroundAlpha":0.5,"color":"#000000","rect":{"height":1,"width":1,"x1":0,"y1":0},)"
        R"("showBackground":true,"showBorder":true,"size":1})");
    // The record has everything except "shape", and that is enough for it to be refused.
    EXPECT_FALSE(back.restore(shapeless));
    EXPECT_FALSE(back.restore(QStringLiteral("{")));
    EXPECT_EQ(back.dump(), rectText);
}

TEST(ObjOval, KeysLikeTheRectangle) {
    Canvas c;
    ObjOval o(&c.oh, nullptr, nullptr);
    // The 0 key means fully opaque, not transparent, and also turns the fill on.
    o.keyDown(keyOf(29, {}, QStringLiteral("0")));
    EXPECT_TRUE(o.showBackground);
    EXPECT_DOUBLE_EQ(o.backgroundAlpha, 1.0);
    EXPECT_EQ(*o.getProperty(QStringLiteral("fill")), "100");
    o.keyDown(keyOf(23, KeyModifier::Command, QStringLiteral("5"))); // Command-digit: nothing
    EXPECT_DOUBLE_EQ(o.backgroundAlpha, 1.0);
    o.keyDown(keyOf(11)); // B: border off, the fill stays
    EXPECT_FALSE(o.showBorder);
    o.keyDown(keyOf(3)); // F: refused, it is the last one on
    EXPECT_TRUE(o.showBackground);
    // Text that is not a usable number falls to the lowest opacity of 0.01. Setting the fill also
    // brings back the border that B had switched off.
    o.setProperty(QStringLiteral("fill"), QStringLiteral("nan"));
    EXPECT_DOUBLE_EQ(o.backgroundAlpha, 0.01);
    EXPECT_TRUE(o.showBorder);
    EXPECT_FALSE(o.getProperty(QStringLiteral("shape")));
}

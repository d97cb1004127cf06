/*
 * Exercises a rectangle annotation, whose look is carried by a layer's frame, border, corner
 * radius and background colour. The tests mostly set rect, size and state on a local object, call
 * draw() and read the layer, or send keys and read the flags. Border and fill are tied together so
 * that the plain B and F keys cannot leave both off. The last test draws with the mouse and checks
 * pixels of the rendered view, where y runs downwards while image y runs upwards.
 */
#include "annotations/CanvasFixture.h"

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {
KeyEvt keyOf(int code, KeyModifiers m = {}, const QString& chars = {}) {
    return KeyEvt{code, m, chars};
}
} // namespace

TEST(ObjRectangle, FrameStraddlesTheBoxEdge) {
    // At a ratio of 2 the border is 4 and the frame grows by half of that on each side: 100 + 2 *
    // 2 = 104 wide and 50 + 2 * 2 = 54 high. At a ratio of 1 the growth is 0.5 a side, so 100
    // becomes 101.
    const struct {
        double dpr;
        QRectF frame;
        double border;
    } cases[] = {
        {2, QRectF(8, 18, 104, 54), 4},     // grown by 2 image pixels each side
        {1, QRectF(9.5, 19.5, 101, 51), 2}, // grown by 0.5 with the 0.5 offset
    };
    for (const auto& k : cases) {
        Canvas c(k.dpr);
        ObjRectangle o(&c.oh, nullptr, nullptr);
        o.size = 1;
        o.rect = Rect(10, 20, 100, 50);
        o.state = QStringLiteral("unselected");
        o.draw();
        EXPECT_EQ(o.layer->frame(), k.frame) << k.dpr;
        EXPECT_EQ(o.layer->borderWidth(), k.border) << k.dpr;
    }
}

TEST(ObjRectangle, CornersRoundWithTheBox) {
    Canvas c(2);
    // The radius falls from 8 to 3 to 0 as the box gets smaller. A box without a border stays
    // square even at the size that otherwise gets 8.
    const struct {
        double w, h;
        bool border, fill;
        double radius;
    } cases[] = {
        {400, 300, true, false, 8},
        {40, 40, true, false, 3},
        {10, 10, true, false, 0},
        {400, 300, false, true, 0},
    };
    for (const auto& k : cases) {
        ObjRectangle o(&c.oh, nullptr, nullptr);
        o.size = 1;
        o.rect = Rect(0, 0, k.w, k.h);
        o.showBorder = k.border;
        o.showBackground = k.fill;
        o.state = QStringLiteral("unselected");
        o.draw();
        EXPECT_DOUBLE_EQ(o.layer->cornerRadius(), k.radius) << k.w << "x" << k.h;
    }
}

TEST(ObjRectangle, BorderAndFillKeysKeepOneOn) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    o.keyDown(keyOf(11)); // B with the fill off: the border stays
    EXPECT_TRUE(o.showBorder);
    o.keyDown(keyOf(3));  // F: fill on
    o.keyDown(keyOf(11)); // B: border off, a borderless filled box
    EXPECT_FALSE(o.showBorder);
    EXPECT_TRUE(o.showBackground);
    o.keyDown(keyOf(3)); // F cannot take the fill away now
    EXPECT_TRUE(o.showBackground);
    // The fill is on at this point, so the border is free to change in either direction, and
    // Command does not block B as it blocks the digits.
    o.keyDown(keyOf(11, KeyModifier::Command)); // Command+B still toggles
    EXPECT_TRUE(o.showBorder);
}

TEST(ObjRectangle, DigitsSetTheFillOpacity) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    // A digit turns the fill on and sets its opacity in tenths, so 5 gives 0.5.
    o.keyDown(keyOf(23, {}, QStringLiteral("5")));
    EXPECT_TRUE(o.showBackground);
    EXPECT_DOUBLE_EQ(o.backgroundAlpha, 0.5);
    // The property is not simply the opacity as a percentage: 0.5 reads back as "40", while 1.0
    // reads as "100".
    EXPECT_EQ(*o.getProperty(QStringLiteral("fill")), "40");
    o.keyDown(keyOf(82, {}, QStringLiteral("0"))); // keypad 0
    EXPECT_DOUBLE_EQ(o.backgroundAlpha, 1.0);
    EXPECT_EQ(*o.getProperty(QStringLiteral("fill")), "100");
    o.keyDown(keyOf(20, KeyModifier::Command, QStringLiteral("3")));
    EXPECT_DOUBLE_EQ(o.backgroundAlpha, 1.0);
    // The digit is taken from the typed text and not from the key code, so this key does nothing
    // when it produces "#".
    o.keyDown(keyOf(20, {}, QStringLiteral("#")));
    EXPECT_DOUBLE_EQ(o.backgroundAlpha, 1.0);
    o.setProperty(QStringLiteral("fill"), QStringLiteral("0"));
    EXPECT_EQ(*o.getProperty(QStringLiteral("fill")), "0");
    // Unparsable text ends at the minimum opacity of 0.01 rather than keeping the earlier value.
    o.setProperty(QStringLiteral("fill"), QStringLiteral("abc"));
    EXPECT_DOUBLE_EQ(o.backgroundAlpha, 0.01);
    EXPECT_TRUE(o.showBorder);
}

TEST(ObjRectangle, CommandLeftShrinksUntilBothSidesAreGone) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    o.rect = Rect(0, 0, 2, 3);
    o.state = QStringLiteral("selected");
    // Command with this key takes 1 off the width and leaves the height alone, so two presses
    // bring 2 down to 0.
    const KeyEvt shrink = keyOf(123, KeyModifier::Command);
    o.keyDown(shrink);
    o.keyDown(shrink);
    EXPECT_EQ(o.rect, Rect(0, 0, 0, 3)); // the height stays positive, so the step holds
    // The width may even go negative, because a step is undone only if both sides would be 0 or
    // less, and the height is still 3.
    o.keyDown(shrink);
    EXPECT_EQ(o.rect, Rect(0, 0, -1, 3));
    o.rect = Rect(0, 0, 1, 0);
    o.keyDown(shrink);
    EXPECT_EQ(o.rect, Rect(0, 0, 1, 0)); // both sides 0 or less: undone
}

TEST(ObjRectangle, HitTestAtTheToleranceEdge) {
    Canvas c(2);
    // Both ratio and zoom are 2 here, so the tolerance formula below is checked with neither
    // factor equal to 1.
    Framer::shared().setZoom(2);
    ObjRectangle o(&c.oh, nullptr, nullptr);
    o.size = 1; // width 2 points
    o.rect = Rect(100, 100, 200, 200);
    o.state = QStringLiteral("unselected");
    const Framer& f = Framer::shared();
    // t = (2 / 2 + 1) * 2 + 5 * 2 / 2 = 9 image pixels.
    const double t = 9;
    auto at = [&](double ix, double iy) {
        const QPointF v = f.imageToView(ix, iy);
        return o.hitTest(v.x(), v.y());
    };
    // The limit is exclusive: 0.01 inside the tolerance hits, and a distance of exactly 9 misses.
    EXPECT_EQ(at(100 - t + 0.01, 200), "move");
    EXPECT_EQ(at(100 - t, 200), "default");
    EXPECT_EQ(at(200, 300 + t - 0.01), "move");
    EXPECT_EQ(at(200, 300 + t), "default");
    EXPECT_EQ(at(200, 200), "default"); // the inside of an unfilled box
    o.showBackground = true;
    EXPECT_EQ(at(200, 200), "move");
}

TEST(ObjRectangle, HighlightedShowsABlueOutlineAndKeepsTheFill) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    o.rect = Rect(0, 0, 50, 50);
    o.showBorder = false;
    o.showBackground = true;
    o.state = QStringLiteral("unselected");
    o.draw();
    // Taken before highlighting, so the later comparison shows that hovering alters the outline
    // and not the fill.
    const QColor fill = o.layer->backgroundColor();
    // With the border off its colour is fully transparent; highlighting has to override that to
    // make the outline visible.
    EXPECT_EQ(o.layer->borderColor().alpha(), 0);
    o.state = QStringLiteral("highlighted");
    o.draw();
    EXPECT_EQ(o.layer->borderColor(), QColor::fromRgbF(0, 0.495f, 0.85f, 1));
    EXPECT_EQ(o.layer->backgroundColor(), fill);
    EXPECT_GT(o.layer->borderWidth(), 0);
}

TEST(ObjRectangle, DumpTextAndRestore) {
    Canvas c;
    ObjRectangle o(&c.oh, nullptr, nullptr);
    o.rect = Rect(10, 20, 120, 40);
    o.showBackground = true;
    o.backgroundAlpha = 0.5;
    const QString text = o.dump();
    EXPECT_EQ(
        text,
        R"({"backgroundAlpha":0.5,"color":"#F44723","rect":{"height":40,"width":120,"x1":10,"y1":20},"showBackground":true,"showBorder":true,"size":1})");
    ObjRectangle back(&c.oh, nullptr, nullptr);
    EXPECT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);
    // A record without its own keys, or with a size past the width table, is handled.
    EXPECT_FALSE(back.restore(
        QStringLiteral(R"({"color":"#000000","rect":{"height":1,"width":1,"x1":0,"y1":0},"size":1})")));
    // The refused record carried a valid colour and rect, so an unchanged dump shows that nothing
    // was applied before the missing keys were noticed.
    EXPECT_EQ(back.dump(), text);
    EXPECT_TRUE(back.restore(QStringLiteral(
        R"({"backgroundAlpha":7,"color":"#000000","rect":{"height":1,"width":1,"x1":0,"y1":0},"showBackground":false,"showBorder":true,"size":42})")));
    // Out-of-range values are clamped instead of failing the restore: size 42 becomes 7 and an
    // opacity of 7 becomes 1.
    EXPECT_EQ(back.size, 7);
    EXPECT_EQ(back.backgroundAlpha, 1);
}

TEST(ObjRectangle, DrawnRectangleShowsInTheRenderedCanvas) {
    Canvas c;
    auto* r = c.drawRect(100, 100, 200, 160);
    ASSERT_NE(r, nullptr);
    c.oh.deactivate();
    // Marks a redraw as pending by hand, so that the flush has work to do before the view is
    // grabbed.
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
    const QImage shot = c.view.grab().toImage();
    // The left border at image (100, 130): widget x 101 - 1 = 100, widget y = 300 - 130.
    const QColor border = shot.pixelColor(QPoint(100, 300 - 130));
    // The default colour #F44723 has red 244 and green 71, so these limits accept it with some
    // room and reject the white page.
    EXPECT_GT(border.red(), 200);
    EXPECT_LT(border.green(), 120);
    const QColor inside = shot.pixelColor(QPoint(150, 300 - 130));
    EXPECT_EQ(inside, QColor(Qt::white));
}

/*
 * Puts rulers on a test canvas and checks their labels, mouse and key handling, saved form and
 * painted pixels. Apart from the first table of labels, the cases start with addRuler, which sets
 * the fields by hand and then flushes a redraw, because the label's place, its clamping and its
 * flip are settled while drawing. Mouse input is given in image coordinates, whose y axis points
 * up, while handles and hitTest work in view coordinates and go through Framer. Framer, Settings,
 * Undo and EditorLayers are reached through shared(), so a value set there is seen by the calls
 * that follow.
 */
#include "annotations/CanvasFixture.h"

#include "content/ObjRuler.h"
#include "core/ColorFormats.h"

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {

// Flushes at once instead of waiting for the event loop, so the next line of a test can read what
// drawing has changed, such as tperc, tdist and textRect.
void redrawCanvas() {
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
}

// A ruler made as its creators make it: measured rectangle, then the label's set-up.
ObjRuler* addRuler(Canvas& c, const Rect& r, bool vertical, double tperc = 0.5, double tdist = 12,
                   bool flip = false) {
    // The canvas keeps the object in its list; the returned pointer is good only as long as the
    // ruler stays there. Another class under that name would give null here.
    auto* o = dynamic_cast<ObjRuler*>(c.oh.addObject(QStringLiteral("ObjRuler"), r));
    if (!o) return nullptr;
    o->setVertical(vertical);
    o->tperc = tperc;
    o->tdist = tdist;
    // The length is divided by this value for the label, so a canvas made with 2 starts with
    // points and one made with 1 starts with pixels.
    o->dpr = Framer::shared().dpr.get();
    o->flipIfNeeded = flip;
    // Has to come after the fields: this drawing clamps tperc and, if flipIfNeeded is set, decides
    // on which side the label goes.
    redrawCanvas();
    return o;
}

// Gives image coordinates, as press and release take them. The rectangle is that of the last
// drawing, so redraw first if the label may have changed.
QPointF labelCentre(const ObjRuler& o) {
    const Rect t = o.textRect.normalized();
    return {t.x1 + t.width / 2, t.y1 + t.height / 2};
}

// A real double-click as the window system delivers it: press, release, double-click, release.
void doubleClick(Canvas& c, double ix, double iy) {
    // The plain click comes first and must not switch units itself: with dpr 1 the whole sequence
    // has to end at 2, and a second switch would bring it back to 1.
    c.press(ix, iy);
    c.release(ix, iy);
    c.send(QEvent::MouseButtonDblClick, ix, iy, Qt::LeftButton);
    c.release(ix, iy);
}

} // namespace

TEST(ObjRuler, LabelShowsTheLengthInTheRulersUnit) {
    Canvas c(2);
    // The label is the length along the ruler's direction divided by dpr, without trailing zeros:
    // 241 / 2 gives 120.5 and 7 / 4 gives 1.75. A divisor of 1 is written as px, the larger ones
    // here as pt.
    const struct {
        bool vertical;
        Rect rect;
        double dpr;
        const char* label;
    } cases[] = {
        {false, Rect(10, 10, 240, 0), 2, "120pt"},   {false, Rect(10, 10, 240, 0), 1, "240px"},
        {false, Rect(10, 10, 241, 0), 2, "120.5pt"}, {true, Rect(10, 10, 0, 100), 2, "50pt"},
        {true, Rect(10, 10, 0, 3), 2, "1.5pt"},      {true, Rect(10, 10, 0, 7), 4, "1.75pt"},
    };
    for (const auto& k : cases) {
        // Not added to the canvas and never drawn: labelText needs just the direction, the
        // rectangle and dpr.
        ObjRuler o(&c.oh, nullptr, nullptr);
        o.setVertical(k.vertical);
        o.rect = k.rect;
        o.dpr = k.dpr;
        EXPECT_EQ(o.labelText(), k.label) << k.rect.width << "/" << k.rect.height << " dpr " << k.dpr;
    }
}

TEST(ObjRuler, LabelStaysNearTheLine) {
    Canvas c(2);
    // tperc is the label's place along the line, 0 at one end and 1 at the other, and may run past
    // both ends by a margin. For the length of 100 that is 0.6, or 60 image pixels, and for 1000
    // it is 0.1, or 100 pixels. A value inside the limits, such as 0.25, stays as it is.
    const struct {
        bool vertical;
        Rect rect;
        double asked, kept;
    } cases[] = {
        {true, Rect(50, 50, 0, 100), 5, 1.6},        {true, Rect(50, 50, 0, 100), -5, -0.6},
        {false, Rect(10, 100, 1000, 0), 5, 1.1},     {false, Rect(10, 100, 1000, 0), -5, -0.1},
        {false, Rect(10, 100, 1000, 0), 0.25, 0.25},
    };
    for (const auto& k : cases) {
        ObjRuler* o = addRuler(c, k.rect, k.vertical, k.asked);
        ASSERT_NE(o, nullptr);
        EXPECT_NEAR(o->tperc, k.kept, 1e-12) << k.vertical << " " << k.asked;
    }
}

TEST(ObjRuler, FirstDrawingFlipsALabelThatWouldLeaveTheImage) {
    Canvas c; // 400 x 300 image pixels at dpr 1
    // The line is 10 pixels from the right border, so a label starting 12 to the right of it
    // cannot fit.
    ObjRuler* right = addRuler(c, Rect(390, 50, 0, 100), true, 0.5, 12, true);
    ASSERT_NE(right, nullptr);
    const double tw = right->ltext->preferredFrameSize().width();
    // tdist runs from the line to the label's near corner at the left, so a mirrored label needs
    // its own width as well: it then ends 12 left of the line, at 390 - 12 = 378.
    EXPECT_DOUBLE_EQ(right->tdist, -12 - tw);
    EXPECT_FALSE(right->flipIfNeeded);
    EXPECT_LT(right->textRect.x1 + right->textRect.width, 390); // left of the line now

    // The same for a horizontal ruler, with the height in place of the width: the line at 295
    // leaves 5 pixels above it, so the label ends at 295 - 12 = 283.
    ObjRuler* top = addRuler(c, Rect(100, 295, 100, 0), false, 0.5, 12, true);
    const double th = top->ltext->preferredFrameSize().height();
    EXPECT_DOUBLE_EQ(top->tdist, -12 - th);
    EXPECT_LT(top->textRect.y1 + top->textRect.height, 295); // below the line

    // Room enough: the label keeps its side; and the decision is taken once.
    ObjRuler* roomy = addRuler(c, Rect(100, 50, 0, 100), true, 0.5, 12, true);
    EXPECT_DOUBLE_EQ(roomy->tdist, 12);
    // At 395 the label would no longer fit, but flipIfNeeded was cleared by the first drawing, so
    // a ruler moved later keeps its side.
    roomy->rect.x1 = 395;
    redrawCanvas();
    EXPECT_DOUBLE_EQ(roomy->tdist, 12);
}

TEST(ObjRuler, DoubleOrCommandClickOnTheLabelSwitchesUnits) {
    Canvas c(2);
    ObjRuler* o = addRuler(c, Rect(200, 100, 0, 200), true);
    ASSERT_NE(o, nullptr);
    // Set against the canvas's 2 so that the test starts in pixels and the first switch has to
    // lead to points.
    o->dpr = 1;
    c.oh.deactivate();
    redrawCanvas();
    EXPECT_EQ(o->labelText(), "200px");

    const QPointF label = labelCentre(*o);
    doubleClick(c, label.x(), label.y());
    EXPECT_DOUBLE_EQ(o->dpr, 2);
    EXPECT_EQ(o->labelText(), "100pt");
    EXPECT_EQ(*o->getProperty(QStringLiteral("rulerPixels")), "pt");

    // On the line itself a double-click changes nothing.
    doubleClick(c, 200, 150);
    EXPECT_DOUBLE_EQ(o->dpr, 2);

    // Ctrl (the Command modifier here) with a click on the label does what the double-click does.
    redrawCanvas();
    // Taken again after the redraw, since "100pt" need not be as wide as "200px".
    const QPointF again = labelCentre(*o);
    c.press(again.x(), again.y(), Qt::ControlModifier);
    c.release(again.x(), again.y(), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(o->dpr, 1);
    EXPECT_EQ(o->labelText(), "200px");
}

TEST(ObjRuler, RulerPixelsPropertyUsesAFixedPointScale) {
    // With a canvas of 1 the divisor for pt cannot come from the canvas: 120 becomes 60 because
    // the property sets a fixed 2.
    Canvas c(1);
    ObjRuler* o = addRuler(c, Rect(10, 10, 120, 0), false);
    EXPECT_EQ(o->labelText(), "120px");
    c.oh.setActiveProperty(QStringLiteral("rulerPixels"), QStringLiteral("pt"));
    EXPECT_EQ(o->labelText(), "60pt");
    c.oh.setActiveProperty(QStringLiteral("rulerPixels"), QStringLiteral("px"));
    EXPECT_EQ(o->labelText(), "120px");
    // A property that the ruler does not have is answered with nullopt, not with an empty string.
    EXPECT_EQ(o->getProperty(QStringLiteral("fill")), std::nullopt);
    EXPECT_EQ(*o->getProperty(QStringLiteral("color")), "#F44723");
}

TEST(ObjRuler, DraggingAnEndPastTheOtherLeavesALengthOfOne) {
    Canvas c;
    ObjRuler* o = addRuler(c, Rect(200, 100, 0, 100), true);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->state, "selected");
    // The bottom handle sits 6 points below the bottom end, on the line.
    EXPECT_EQ(o->knobs[0]->cursor, "b-resize");
    const double kx = o->knobs[0]->dx, ky = o->knobs[0]->dy;
    // Handles are placed in view coordinates, while press and drag take image coordinates.
    const QPointF handle = Framer::shared().viewToImage(kx, ky);
    EXPECT_NEAR(handle.y(), 94, 1);
    c.press(handle.x(), handle.y());
    EXPECT_EQ(o->state, "b-resize");
    c.drag(handle.x(), handle.y() + 100);
    // The pointer is now at about 94 + 180 = 274. The length stops at 1 instead of turning
    // negative or swapping the ends.
    c.drag(handle.x(), handle.y() + 180); // past the top end at 200
    EXPECT_DOUBLE_EQ(o->rect.height, 1);
    c.release(handle.x(), handle.y() + 180);
    EXPECT_DOUBLE_EQ(o->rect.height, 1);
    EXPECT_EQ(o->state, "selected");
}

TEST(ObjRuler, DraggingTheLabelMovesItAlongAndAcrossTheLine) {
    Canvas c;
    ObjRuler* o = addRuler(c, Rect(100, 100, 200, 0), false, 0.5, 12);
    ASSERT_NE(o, nullptr);
    const QPointF label = labelCentre(*o);
    c.press(label.x(), label.y());
    EXPECT_EQ(o->state, "move-text");
    c.drag(label.x() + 25, label.y() - 30);
    // Movement counts from the press, not from the previous step: adding up 25 and 50 would give
    // 0.875 for tperc instead of 0.75.
    c.drag(label.x() + 50, label.y() - 40);
    c.release(label.x() + 50, label.y() - 40);
    EXPECT_NEAR(o->tperc, 0.5 + 50.0 / 200, 1e-9);
    EXPECT_NEAR(o->tdist, 12 - 40, 1e-9);
    EXPECT_EQ(o->rect, Rect(100, 100, 200, 0)); // the line itself stayed
}

TEST(ObjRuler, LineGrabBandIsAsymmetric) {
    Canvas c;
    // A tdist of 40 holds the label at y 140 and above, out of reach of the points tested near the
    // line.
    ObjRuler* o = addRuler(c, Rect(100, 100, 200, 0), false, 0.5, 40);
    c.oh.deactivate();
    redrawCanvas();
    // t = 10 view points at zoom 1: the band is (100 - 1 - 10, 100 + 3 + 10).
    const struct {
        double x, y;
        const char* hit;
    } cases[] = {{150, 89.5, "move"},     {150, 88.5, "default"}, {150, 112.5, "move"},
                 {150, 113.5, "default"}, {99.5, 100, "default"}, {299.5, 100, "move"}};
    for (const auto& k : cases) {
        const QPointF v = Framer::shared().imageToView(k.x, k.y);
        EXPECT_EQ(o->hitTest(v.x(), v.y()), k.hit) << k.x << "," << k.y;
    }
    // A real press 9 points below the line grabs and moves the whole ruler.
    c.press(200, 91);
    c.drag(220, 61);
    c.release(220, 61);
    EXPECT_EQ(o->rect, Rect(120, 70, 200, 0));
}

TEST(ObjRuler, LabelTextContrastsWithThePlate) {
    Canvas c;
    // A white plate gets black text at normal weight; on the two stronger colours the text is
    // white and slightly heavier.
    const struct {
        const char* color;
        QColor text;
        int weight;
    } cases[] = {{"#FFFFFF", Qt::black, 400}, {"#F44723", Qt::white, 500}, {"#1C2B41", Qt::white, 500}};
    for (const auto& k : cases) {
        ObjRuler* o = addRuler(c, Rect(100, 100, 100, 0), false);
        o->setProperty(QStringLiteral("color"), QLatin1String(k.color));
        redrawCanvas();
        EXPECT_EQ(o->ltext->foregroundColor(), k.text) << k.color;
        EXPECT_EQ(o->ltext->fontWeight(), k.weight) << k.color;
        EXPECT_EQ(o->shape->fillColor(), colorFromHex(QLatin1String(k.color), 1)) << k.color;
    }
}

TEST(ObjRuler, ArrowKeysNeverLeaveAnEmptyRuler) {
    Canvas c;
    Settings::shared().setRealPixels(true);
    ObjRuler* o = addRuler(c, Rect(100, 100, 0, 2), true);
    // The bottom end moves up from 100 to 101 while the top stays at 102.
    c.key(Qt::Key_Up, Qt::ControlModifier); // shortens by one
    EXPECT_EQ(o->rect, Rect(100, 101, 0, 1));
    c.key(Qt::Key_Up, Qt::ControlModifier); // would leave nothing: undone
    // The whole rectangle is put back, y1 included; restoring the height alone would leave the
    // ruler shifted to 102.
    EXPECT_EQ(o->rect, Rect(100, 101, 0, 1));
    EXPECT_EQ(c.oh.objects.size(), 1u);
}

TEST(ObjRuler, DumpRestoresByteIdenticallyAndRejectsPartialRecords) {
    Canvas c(2);
    ObjRuler* o = addRuler(c, Rect(10, 20, 240, 0), false, 0.25, -20);
    ASSERT_NE(o, nullptr);
    const QString text = o->dump();
    EXPECT_EQ(
        text,
        R"({"color":"#F44723","dpr":2,"rect":{"height":0,"width":240,"x1":10,"y1":20},"size":1,"tdist":-20,"tperc":0.25,"vertical":false})");
    // Never set up by addRuler, so restore itself has to bring the label and the handles into
    // order.
    ObjRuler back(&c.oh, nullptr, nullptr);
    ASSERT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);
    EXPECT_FALSE(back.vertical);
    EXPECT_EQ(back.knobs[0]->cursor, "l-resize");
    EXPECT_EQ(back.knobs[1]->cursor, "r-resize");
    EXPECT_EQ(back.ltext->string(), "120pt"); // restore draws

    // One missing key makes the record invalid as a whole. The dump compared below shows that
    // neither failed restore left part of its values behind.
    QString partial = text;
    partial.replace(QStringLiteral(R"("tperc":0.25,)"), QString());
    EXPECT_FALSE(back.restore(partial));
    EXPECT_FALSE(back.restore(QStringLiteral("not json")));
    EXPECT_EQ(back.dump(), text);

    // A divisor of zero cannot label a length: the ruler shows pixels instead of "inf".
    QString zero = text;
    zero.replace(QStringLiteral(R"("dpr":2)"), QStringLiteral(R"("dpr":0)"));
    ASSERT_TRUE(back.restore(zero));
    EXPECT_EQ(back.labelText(), "240px");

    // Through the undo history: the ruler comes back with its label set-up.
    Undo::shared().saveState(QStringLiteral("one ruler"));
    // From here on o is gone, so the result of the undo is looked up in the canvas's list.
    c.oh.removeAll();
    Undo::shared().saveState(QStringLiteral("none"));
    Undo::shared().undo();
    ASSERT_EQ(c.oh.objects.size(), 1u);
    EXPECT_EQ(c.oh.objects[0]->dump(), text);
}

TEST(ObjRuler, RulerShowsInTheRenderedCanvas) {
    Canvas c;
    ObjRuler* o = addRuler(c, Rect(100, 100, 0, 100), true, 0.5, 30);
    ASSERT_NE(o, nullptr);
    c.oh.deactivate();
    redrawCanvas();
    const QImage shot = c.view.grab().toImage();
    // The grabbed image counts y from the top, so image y is subtracted from the canvas height of
    // 300.
    auto pixel = [&](double ix, double iy) { return shot.pixelColor(QPoint(int(ix), int(300 - iy))); };
    // The line covers the column through image x 100, from y 100 to 200; the ticks stick out by 3.
    EXPECT_GT(pixel(100, 150).red(), 200);
    EXPECT_LT(pixel(100, 150).green(), 120);
    EXPECT_LT(pixel(102, 100.5).green(), 120);
    EXPECT_EQ(pixel(104, 150), QColor(Qt::white));
    // The plate sits 30 points to the right, around the middle.
    EXPECT_LT(pixel(o->textRect.x1 + 2, o->textRect.y1 + o->textRect.height / 2).green(), 120);
}

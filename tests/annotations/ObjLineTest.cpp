/*
 * Exercises a line annotation through simulated mouse drags, direct key and click calls, and save
 * and restore. A line is held as a start point plus a signed width and height, so its direction
 * survives drawing and saving. Some tests draw with the mouse and get back an object owned by the
 * canvas; others build an ObjLine on the stack and set its rect and state before draw(). Positions
 * pass through the shared Framer, which converts between image and view coordinates, so a Canvas
 * is created first in each test. Where knobs are read after a mouse edit, the pending redraw is
 * flushed first.
 */
#include "annotations/ObjLine.h"
#include "annotations/CanvasFixture.h"

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

namespace {
KeyEvt keyOf(int code, KeyModifiers m = {}) {
    return KeyEvt{code, m, {}};
}

// Arms createOnClick for just one drag and clears it afterwards, so that later drags in a test
// edit what is there rather than create another line. The result is the last object in the canvas
// list, or null if the list is empty or that object is not an ObjLine. The canvas keeps ownership,
// so the pointer must not outlive it.
ObjLine* drawLine(Canvas& c, double x0, double y0, double x1, double y1, Qt::KeyboardModifiers mods = {}) {
    c.oh.createOnClick = QStringLiteral("ObjLine");
    c.dragFromTo(x0, y0, x1, y1, mods);
    c.oh.createOnClick.clear();
    return c.oh.objects.empty() ? nullptr : dynamic_cast<ObjLine*>(c.oh.objects.back().get());
}

// A knob's position in view device pixels, as hit testing takes it.
QPointF knobView(const ObjLine& o, int i) {
    // Multiplying by the device pixel ratio turns the knob's stored offset into device pixels.
    // Index 0 is the start of the line and index 1 its end.
    const double d = Framer::shared().dpr.get();
    return QPointF(o.knobs[std::size_t(i)]->dx * d, o.knobs[std::size_t(i)]->dy * d);
}

// Counts over the whole shared event list, so results are running totals: three cap clicks give 3
// and a fourth gives 4. An event adds one only if its type, editType and method all match.
int editEvents(const QString& editType) {
    int n = 0;
    for (const QVariant& v : Telemetry::shared().events()) {
        const QVariantMap e = v.toMap();
        n += e.value(QStringLiteral("type")) == QStringLiteral("edit") &&
             e.value(QStringLiteral("editType")) == editType &&
             e.value(QStringLiteral("method")) == QStringLiteral("Cmd+Click");
    }
    return n;
}
} // namespace

TEST(ObjLine, DrawnWithTheMouse) {
    Canvas c;
    // The start becomes (50, 61) and the end (151, 100), which gives a width of 151 - 50 = 101 and
    // a height of 100 - 61 = 39.
    ObjLine* o = drawLine(c, 50.4, 60.6, 150.2, 100.7);
    ASSERT_NE(o, nullptr);
    // The start is floored/ceiled as pressed, the end ceiled/floored as dragged; no folding.
    EXPECT_EQ(o->rect, Rect(50, 61, 101, 39));
    EXPECT_EQ(o->state, "selected");
    // The drag covers 100 across and 30 up; Shift keeps the larger direction and drops the other,
    // so the height is 0.
    ObjLine* flat = drawLine(c, 200, 50, 300, 80, Qt::ShiftModifier);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->rect, Rect(200, 50, 100, 0));
    // Dragging left and down leaves both sizes negative: 250 - 300 = -50 and 150 - 200 = -50. The
    // pressed point stays the origin, which is how the line remembers which end is its start.
    ObjLine* back = drawLine(c, 300, 200, 250, 150);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->rect, Rect(300, 200, -50, -50));
}

TEST(ObjLine, EndsAndBodyDragWithTheMouse) {
    Canvas c;
    ObjLine* o = drawLine(c, 100, 100, 200, 100);
    ASSERT_NE(o, nullptr);
    // Runs the deferred redraw so that the knob offsets read below belong to the current rect.
    EditorLayers::shared().flushPendingRedraw();
    const Framer& f = Framer::shared();
    const QPointF end = f.viewToImage(knobView(*o, 1).x(), knobView(*o, 1).y());
    // Moving the end changes only the size: the width goes from 100 to 110 and the height from 0
    // to 20.
    c.dragFromTo(end.x(), end.y(), end.x() + 10, end.y() + 20);
    EXPECT_EQ(o->rect, Rect(100, 100, 110, 20));
    EditorLayers::shared().flushPendingRedraw();
    const QPointF start = f.viewToImage(knobView(*o, 0).x(), knobView(*o, 0).y());
    // Moving the start by -10 shifts x1 to 90 and must widen the line by the same 10, so that the
    // end remains at 90 + 120 = 210.
    c.dragFromTo(start.x(), start.y(), start.x() - 10, start.y());
    EXPECT_EQ(o->rect, Rect(90, 100, 120, 20)); // the end stays
    EditorLayers::shared().flushPendingRedraw();
    // Shift keeps a body move on its dominant axis.
    c.dragFromTo(150, 110, 170, 115, Qt::ShiftModifier);
    // The press at (150, 110) is the midpoint of the line from (90, 100) to (210, 120), away from
    // both knobs. Of the (20, 5) drag only the 20 counts, so x1 becomes 110 and y1 stays.
    EXPECT_EQ(o->rect, Rect(110, 100, 120, 20));
}

TEST(ObjLine, StrokeWidthAndJoins) {
    Canvas c(2);
    // Widths are in device pixels at a ratio of 2. A length of 30 allows 30 / 10 = 3, doubled to
    // 6; (10, 5) has length 11.18, so 1.118 doubled is 2.236. The 200 long line is under its cap
    // of 20 and keeps the width of size 2.
    const struct {
        double w, h;
        int size;
        double lw;
        LineJoin join;
    } cases[] = {
        {30, 0, 9, 6, LineJoin::Round},     // capped by a tenth of the length
        {10, 5, 1, 2.236, LineJoin::Miter}, // short: mitred chevrons
        {200, 0, 2, 6, LineJoin::Round},
    };
    for (const auto& k : cases) {
        ObjLine o(&c.oh, nullptr, nullptr);
        o.size = k.size;
        o.rect = Rect(0, 0, k.w, k.h);
        o.state = QStringLiteral("unselected");
        o.draw();
        EXPECT_NEAR(o.shapeLayer()->lineWidth(), k.lw, 1e-3) << k.w;
        EXPECT_EQ(o.shapeLayer()->lineJoin(), k.join) << k.w;
        EXPECT_EQ(o.shapeLayer()->lineCap(), LineCap::Round);
    }
}

TEST(ObjLine, CapsAndDotsShapeThePath) {
    Canvas c;
    ObjLine o(&c.oh, nullptr, nullptr);
    o.rect = Rect(100, 100, 100, 0);
    o.state = QStringLiteral("unselected");
    o.draw();
    // The bounds are those of the path itself without its stroke width, which is why a horizontal
    // line has no height here.
    const QRectF plain = o.shapeLayer()->path().boundingRect();
    EXPECT_NEAR(plain.height(), 0, 1e-9);
    o.endCap = QStringLiteral("arrow");
    o.startCap = QStringLiteral("bullet");
    o.draw();
    const QRectF capped = o.shapeLayer()->path().boundingRect();
    // Bullet radius min(10, 2 / 2 + 1) = 2 left of the start (an even width needs no pixel
    // offset); chevron barbs reach back from the tip.
    EXPECT_NEAR(capped.left(), 100 - 2, 1e-6);
    EXPECT_LT(capped.top(), plain.top() - 5);
    // The arrow is drawn back from the end point, so the path does not grow past x = 200.
    EXPECT_NEAR(capped.right(), 200, 1e-6);
    // Dotted takes both caps out of the path although startCap and endCap are still set, so the
    // bounds return to those of the plain line.
    o.dotted = true;
    o.draw();
    EXPECT_EQ(o.shapeLayer()->path().boundingRect(), plain);
    // The second entry works out as 1.5 * 2 + 2 = 5.
    const std::vector<double> dots{1.5, 1.5 * 2 + 2};
    EXPECT_EQ(o.shapeLayer()->lineDashPattern(), dots);
}

TEST(ObjLine, HitTestAtTheToleranceEdge) {
    Canvas c;
    ObjLine o(&c.oh, nullptr, nullptr);
    o.size = 1;
    o.rect = Rect(100, 100, 200, 0);
    o.state = QStringLiteral("unselected");
    const Framer& f = Framer::shared();
    // Takes image coordinates and converts them to the view coordinates that hitTest expects, so
    // the cases below can be read against the rect.
    auto at = [&](double ix, double iy) {
        const QPointF v = f.imageToView(ix, iy);
        return o.hitTest(v.x(), v.y());
    };
    // b = (2 * 0.5 + 1) + 5 = 7.
    EXPECT_EQ(at(200, 106.9), "move");
    EXPECT_EQ(at(200, 107.1), "default");
    // The tolerance also reaches past the ends of the line: 93.1 is 6.9 left of the start and
    // still hits, while 92.9 is 7.1 away and misses.
    EXPECT_EQ(at(93.1, 100), "move");
    EXPECT_EQ(at(92.9, 100), "default");
    // A diagonal line is hit along its slope, not over its bounding box.
    o.rect = Rect(0, 0, 100, 100);
    EXPECT_EQ(at(50, 50), "move");
    // (80, 20) is inside the bounding box but about 60 / 1.414 = 42 from the diagonal, far over
    // the tolerance of 7.
    EXPECT_EQ(at(80, 20), "default");
}

TEST(ObjLine, CommandClicksCycleCapsAndToggleDots) {
    Canvas c;
    ObjLine* o = drawLine(c, 100, 100, 200, 150);
    ASSERT_NE(o, nullptr);
    EditorLayers::shared().flushPendingRedraw();
    // Can be read once and reused for all three clicks, because changing a cap leaves the rect,
    // and so the end point, where it was.
    const QPointF end = knobView(*o, 1);
    for (const char* expect : {"arrow", "bullet", "none"}) {
        o->cmdClick(end.x(), end.y());
        EXPECT_EQ(o->endCap, QLatin1String(expect));
    }
    EXPECT_EQ(o->startCap, "none");
    EXPECT_EQ(editEvents(QStringLiteral("lineCap")), 3);
    o->startCap = QStringLiteral("star"); // unknown caps stay, the event is still queued
    const QPointF start = knobView(*o, 0);
    o->cmdClick(start.x(), start.y());
    EXPECT_EQ(o->startCap, "star");
    EXPECT_EQ(editEvents(QStringLiteral("lineCap")), 4);

    // A double click on the body toggles dotted.
    const QPointF body = Framer::shared().imageToView(150, 125);
    o->dblClick({}, body, 0);
    EXPECT_TRUE(o->dotted);
    // The helper counts only events whose method is "Cmd+Click", so this also shows that a double
    // click is recorded under that method.
    EXPECT_EQ(editEvents(QStringLiteral("lineStyle")), 1);
    // So does a Command-click with the mouse.
    c.press(150, 125, Qt::ControlModifier);
    c.release(150, 125, Qt::ControlModifier);
    EXPECT_FALSE(o->dotted);
}

TEST(ObjLine, LineTypeProperty) {
    Canvas c;
    ObjLine o(&c.oh, nullptr, nullptr);
    // "line" and "dash" both clear the caps and differ in the dotted flag. "dotted" is not an
    // accepted value, so that row expects the state set before the call to be left alone.
    const struct {
        const char* value;
        bool dotted;
        const char* caps;
    } cases[] = {{"line", false, "none"}, {"dash", true, "none"}, {"dotted", false, "arrow"}};
    for (const auto& k : cases) {
        // Starts each case with arrows on both ends, so that clearing the caps can be told apart
        // from doing nothing.
        o.startCap = o.endCap = QStringLiteral("arrow");
        o.dotted = false;
        o.setProperty(QStringLiteral("lineType"), QLatin1String(k.value));
        EXPECT_EQ(o.dotted, k.dotted) << k.value;
        EXPECT_EQ(o.startCap, QLatin1String(k.caps)) << k.value;
        EXPECT_EQ(o.endCap, QLatin1String(k.caps)) << k.value;
        EXPECT_EQ(*o.getProperty(QStringLiteral("lineType")), k.dotted ? "dash" : "line");
    }
    // A property the line does not have yields an empty result, so callers must test it before
    // dereferencing.
    EXPECT_FALSE(o.getProperty(QStringLiteral("fill")));
    EXPECT_EQ(*o.getProperty(QStringLiteral("size")), "1");
}

TEST(ObjLine, KeysNeverShrinkToNothing) {
    Canvas c;
    ObjLine o(&c.oh, nullptr, nullptr);
    o.state = QStringLiteral("selected");
    o.rect = Rect(10, 10, 1, 0);
    // With Command the arrow key resizes instead of moving. The width would go from 1 to 0 while
    // the height is already 0, leaving no line, so the step is refused.
    o.keyDown(keyOf(123, KeyModifier::Command));
    EXPECT_EQ(o.rect, Rect(10, 10, 1, 0));
    // Shift makes the step 10, and the height grows from 0 to 10.
    o.keyDown(keyOf(126, KeyModifier::Command | KeyModifier::Shift));
    EXPECT_EQ(o.rect, Rect(10, 10, 1, 10));
    // Without Command the same key moves the line: x1 drops from 10 to 9 and the size is
    // untouched.
    o.keyDown(keyOf(123));
    EXPECT_EQ(o.rect, Rect(9, 10, 1, 10));
}

TEST(ObjLine, DumpRestoreRoundTrip) {
    Canvas c;
    ObjLine o(&c.oh, nullptr, nullptr);
    o.rect = Rect(10, 20, -30, 40);
    o.endCap = QStringLiteral("arrow");
    o.dotted = true;
    // The comparison is on exact text, so key order and number format are part of what is fixed
    // here. The width of -30 must be written with its sign or the direction would be lost.
    const QString text = o.dump();
    EXPECT_EQ(
        text,
        R"({"color":"#F44723","dotted":true,"endCap":"arrow","rect":{"height":40,"width":-30,"x1":10,"y1":20},"size":1,"startCap":"none"})");
    ObjLine back(&c.oh, nullptr, nullptr);
    ASSERT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);
    // The record lacks "dotted", so restore() returns false and must not have applied the colour
    // or rect it did contain.
    EXPECT_FALSE(back.restore(QStringLiteral(
        R"({"color":"#000000","endCap":"arrow","rect":{"height":1,"width":1,"x1":0,"y1":0},"size":1,"startCap":"none"})")));
    EXPECT_EQ(back.dump(), text);
    // A size past the width table is clamped rather than indexing beyond it.
    ASSERT_TRUE(back.restore(QStringLiteral(
        R"({"color":"#000000","dotted":false,"endCap":"none","rect":{"height":0,"width":300,"x1":0,"y1":0},"size":99,"startCap":"none"})")));
    back.state = QStringLiteral("unselected");
    back.draw();
    EXPECT_EQ(back.size, 7);
    // At a length of 300 the tenth-of-length cap is 30, so the 15 seen here comes from the clamped
    // size and not from the cap.
    EXPECT_DOUBLE_EQ(back.shapeLayer()->lineWidth(), 15);
}

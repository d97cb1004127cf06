#include "annotations/CanvasFixture.h"

#include "annotations/ArrHelper.h"
#include "annotations/ObjArrow.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;
using namespace glimra::test;

namespace {
ObjArrow* drawArrow(Canvas& c, double x0, double y0, double x1, double y1, Qt::KeyboardModifiers mods = {}) {
    c.oh.createOnClick = QStringLiteral("ObjArrow");
    c.dragFromTo(x0, y0, x1, y1, mods);
    c.oh.createOnClick.clear();
    return c.oh.objects.empty() ? nullptr : dynamic_cast<ObjArrow*>(c.oh.objects.back().get());
}

QString hitAt(ObjArrow& o, double ix, double iy) {
    const QPointF v = Framer::shared().imageToView(ix, iy);
    return o.hitTest(v.x(), v.y());
}

void redrawCanvas() {
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
}
} // namespace

TEST(ObjArrow, DragCreatesAnArrowFromPressToRelease) {
    Canvas c;
    ObjArrow* a = drawArrow(c, 50, 50, 150, 100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->state, "selected");
    EXPECT_EQ(a->type, 0);
    const Rect start = a->rect;
    EXPECT_NEAR(start.width, 100, 1);
    EXPECT_NEAR(start.height, 50, 1);

    // Shift makes it axis-aligned; with equal extents vertical.
    ObjArrow* v = drawArrow(c, 50, 150, 110, 210, Qt::ShiftModifier);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->rect.width, 0);
    EXPECT_NEAR(v->rect.height, 60, 1);
    ObjArrow* h = drawArrow(c, 250, 150, 350, 170, Qt::ShiftModifier);
    EXPECT_EQ(h->rect.height, 0);

    // Command during creation points it back: the stored start is the release point.
    ObjArrow* r = drawArrow(c, 200, 250, 300, 250, Qt::ControlModifier);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->reversed);
    EXPECT_NEAR(r->rect.x1, 300, 1);
    EXPECT_NEAR(r->rect.width, -100, 1);
}

TEST(ObjArrow, DraggingEitherEndMovesOnlyThatEnd) {
    Canvas c;
    ObjArrow* a = drawArrow(c, 100, 100, 200, 100);
    ASSERT_NE(a, nullptr);
    const Rect r0 = a->rect;
    const double x2 = r0.x1 + r0.width, y2 = r0.y1 + r0.height;
    // Knobs sit 7 points beyond each end at zoom 1.
    c.dragFromTo(x2 + 7, y2, x2 + 27, y2 + 10);
    EXPECT_EQ(a->rect, Rect(r0.x1, r0.y1, r0.width + 20, r0.height + 10));
    const Rect r1 = a->rect;
    redrawCanvas();
    const double phi = std::atan2(r1.height, r1.width);
    const double k1x = r1.x1 - 7 * std::cos(phi), k1y = r1.y1 - 7 * std::sin(phi);
    c.dragFromTo(k1x, k1y, k1x - 30, k1y + 5);
    EXPECT_EQ(a->rect, Rect(r1.x1 - 30, r1.y1 + 5, r1.width + 30, r1.height - 5));
    // The end point stayed where it was.
    EXPECT_EQ(a->rect.x1 + a->rect.width, r1.x1 + r1.width);
    EXPECT_EQ(a->rect.y1 + a->rect.height, r1.y1 + r1.height);
    // The body moves the whole arrow.
    const Rect r2 = a->rect;
    c.dragFromTo(r2.x1 + r2.width / 2, r2.y1 + r2.height / 2, r2.x1 + r2.width / 2 + 10,
                 r2.y1 + r2.height / 2 - 10);
    EXPECT_EQ(a->rect, Rect(r2.x1 + 10, r2.y1 - 10, r2.width, r2.height));
}

TEST(ObjArrow, TheControlKnobBendsAndSnapsStraightNearTheChord) {
    Canvas c;
    UserDefaults::standard().setString(QStringLiteral("Glimra.ObjArrow: arrowType"), QStringLiteral("1"));
    ObjArrow* a = drawArrow(c, 100, 100, 300, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->type, 1);
    const Rect r = a->rect;
    const double mx = r.x1 + r.width / 2, my = r.y1;
    c.dragFromTo(mx, my, mx, my + 40);
    EXPECT_GT(a->midpa, 0.3);
    redrawCanvas();
    EXPECT_GT(a->radius, 0);
    // The bent arrow is hit on its arc, not on the chord.
    const double top = a->center.y() + a->radius;
    EXPECT_EQ(hitAt(*a, mx, top), "point-curve"); // the knob sits there while selected
    a->state = QStringLiteral("unselected");
    EXPECT_EQ(hitAt(*a, mx, top), "move");
    EXPECT_EQ(hitAt(*a, mx, my), "default");
    a->select();
    redrawCanvas();
    // Back to within seven points of the chord, past its end: straight, the knob kept inside.
    const double kx = r.x1 + std::cos(a->midpa) * r.width * a->midpd;
    const double ky = r.y1 + std::sin(a->midpa) * r.width * a->midpd;
    c.dragFromTo(kx, ky, r.x1 + r.width * 1.2, my + 3);
    EXPECT_EQ(a->midpa, 0);
    EXPECT_DOUBLE_EQ(a->midpd, 0.95);
}

TEST(ObjArrow, HitTestAtTheToleranceEdge) {
    Canvas c(2);
    Framer::shared().setZoom(2);
    ObjArrow o(&c.oh, nullptr, nullptr);
    o.size = 1;
    o.rect = Rect(100, 100, 200, 0);
    o.state = QStringLiteral("unselected");
    // Filled outline: b = 10 * 0.5 * 2 + 5 * 2 / 2 = 15 image pixels.
    EXPECT_EQ(hitAt(o, 200, 115 - 0.01), "move");
    EXPECT_EQ(hitAt(o, 200, 115), "default");
    EXPECT_EQ(hitAt(o, 100 - 15 + 0.01, 100), "move");
    EXPECT_EQ(hitAt(o, 100 - 15, 100), "default");
    // A line arrow: half its stroke plus five view points.
    o.type = 1;
    o.draw();
    const double b = o.width / 2 + 5;
    EXPECT_EQ(hitAt(o, 200, 100 - b + 0.01), "move");
    EXPECT_EQ(hitAt(o, 200, 100 - b), "default");
    // A zero-length arrow is hit only around its point, never through a NaN distance.
    o.rect = Rect(50, 50, 0, 0);
    EXPECT_EQ(hitAt(o, 50, 50), "move");
    EXPECT_EQ(hitAt(o, 80, 50), "default");
}

TEST(ObjArrow, StrokeWidthGrowsWithLength) {
    const struct {
        double L;
        int size;
        double dpr, w;
    } cases[] = {
        {40, 5, 2, 8},                           // g < 1: min(4, 10) * 2
        {1000, 5, 1, 15},                        // g >= 1.5: 1.5 * min(100, 10)
        {100, 1, 1, std::sqrt(650.0 / 600) * 2}, // 1 <= g < 1.5, not above 4: kept fractional
        {1000, 42, 1, 60},                       // past the table: its last entry
    };
    for (const auto& k : cases)
        EXPECT_DOUBLE_EQ(ObjArrow::strokeWidthFor(k.L, k.size, k.dpr), k.w) << k.L;
}

TEST(ObjArrow, DumpAndRestoreRoundTrip) {
    Canvas c;
    ObjArrow o(&c.oh, nullptr, nullptr);
    o.rect = Rect(10, 20, -30, 40.5);
    o.type = 2;
    o.style = 3;
    o.midpa = 0.25;
    o.midpd = 0.4;
    const QString text = o.dump();
    EXPECT_EQ(
        text,
        R"({"color":"#F44723","midpa":0.25,"midpd":0.4,"rect":{"height":40.5,"width":-30,"x1":10,"y1":20},"size":1,"style":3,"type":2})");
    ObjArrow back(&c.oh, nullptr, nullptr);
    ASSERT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);
    // A record missing one key changes nothing; a style past the outlines is clamped.
    EXPECT_FALSE(back.restore(QStringLiteral(
        R"({"color":"#000000","midpa":0,"rect":{"height":1,"width":1,"x1":0,"y1":0},"size":1,"style":0,"type":0})")));
    EXPECT_EQ(back.dump(), text);
    ASSERT_TRUE(back.restore(QStringLiteral(
        R"({"color":"#000000","midpa":0,"midpd":0.5,"rect":{"height":1,"width":1,"x1":0,"y1":0},"size":99,"style":12,"type":1})")));
    EXPECT_EQ(back.style, 3);
    EXPECT_EQ(back.size, ProtoObject::maxSize);
    // Non-finite values in memory never reach the text.
    back.midpa = NAN;
    back.rect.x1 = INFINITY;
    EXPECT_TRUE(back.dump().contains(QStringLiteral(R"("midpa":0)")));
    EXPECT_TRUE(back.dump().contains(QStringLiteral(R"("x1":0)")));
}

TEST(ObjArrow, TypeAndStyleDefaultsPerClass) {
    Canvas c;
    UserDefaults& d = UserDefaults::standard();
    const QString typeKey = QStringLiteral("Glimra.ObjArrow: arrowType");
    const QString styleKey = QStringLiteral("Glimra.ObjArrow: arrowStyle");
    d.setString(typeKey, QStringLiteral("2"));
    d.setString(styleKey, QStringLiteral("x"));
    {
        ObjArrow o(&c.oh, nullptr, nullptr);
        EXPECT_EQ(o.type, 2);
        EXPECT_EQ(o.style, 0);
        EXPECT_EQ(*o.getProperty(QStringLiteral("arrowType")), "2");
        EXPECT_FALSE(o.getProperty(QStringLiteral("arrowStyle")));
        o.setProperty(QStringLiteral("arrowType"), QStringLiteral("1"));
        EXPECT_EQ(d.string(typeKey), QStringLiteral("1"));
        EXPECT_EQ(EditorLayers::shared().pendingRedraw, 0);
        o.setProperty(QStringLiteral("changeStyle"), {});
        EXPECT_EQ(o.style, 1);
        EXPECT_EQ(d.string(styleKey), QStringLiteral("1"));
    }
    ObjArrow next(&c.oh, nullptr, nullptr);
    EXPECT_EQ(next.type, 1);
    EXPECT_EQ(next.style, 1);
    // The rectangle's defaults are its own.
    EXPECT_FALSE(d.string(QStringLiteral("Glimra.ObjRectangle: arrowType")));
}

TEST(ObjArrow, DoubleClickAndCommandClickCycleTheStyle) {
    Canvas c;
    ObjArrow* a = drawArrow(c, 100, 100, 250, 100);
    ASSERT_NE(a, nullptr);
    const int before = countEvents(QStringLiteral("edit"));
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        a->dblClick({}, {}, 0);
        seen.push_back(a->style);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(countEvents(QStringLiteral("edit")), before + 4);
    const QVariantMap last = Telemetry::shared().events().back().toMap();
    EXPECT_EQ(last.value(QStringLiteral("method")).toString(), "Cmd+Click");
    // A Command-click on the selected arrow's body.
    redrawCanvas();
    c.press(175, 100, Qt::ControlModifier);
    c.release(175, 100, Qt::ControlModifier);
    EXPECT_EQ(a->style, 1);
}

TEST(ObjArrow, KeysMoveTheArrowOrItsEndButNeverToZeroLength) {
    Canvas c;
    ObjArrow o(&c.oh, nullptr, nullptr);
    o.state = QStringLiteral("selected");
    Settings::shared().setRealPixels(true);
    o.rect = Rect(5, 5, 1, 0);
    o.keyDown(KeyEvt{123, KeyModifier::Command, {}});
    EXPECT_EQ(o.rect, Rect(5, 5, 1, 0));
    o.keyDown(KeyEvt{126, KeyModifier::Command, {}});
    EXPECT_EQ(o.rect, Rect(5, 5, 1, 1));
    o.keyDown(KeyEvt{124, KeyModifier::Shift, {}});
    EXPECT_EQ(o.rect, Rect(15, 5, 1, 1));
    o.keyDown(KeyEvt{125, {}, {}});
    EXPECT_EQ(o.rect, Rect(15, 4, 1, 1));
}

// One canvas per process: the editor layers stay with the first view shown.
void expectRenderedArrow(int type) {
    {
        Canvas c;
        UserDefaults::standard().setString(QStringLiteral("Glimra.ObjArrow: arrowType"),
                                           QString::number(type));
        ObjArrow* a = drawArrow(c, 100, 150, 300, 150);
        ASSERT_NE(a, nullptr);
        const Rect r = a->rect;
        c.oh.deactivate();
        redrawCanvas();
        const QImage shot = c.view.grab().toImage();
        auto pixel = [&](double ix, double iy) { return shot.pixelColor(QPoint(int(ix), int(300 - iy))); };
        // On the shaft's middle and just behind the tip: the arrow colour.
        for (double ix : {r.x1 + r.width / 2, r.x1 + r.width - 6}) {
            const QColor on = pixel(ix, r.y1);
            EXPECT_GT(on.red(), 200) << type << " at " << ix;
            EXPECT_LT(on.green(), 120) << type << " at " << ix;
        }
        EXPECT_EQ(pixel(r.x1 + r.width / 2, r.y1 + 40), QColor(Qt::white)) << type;
        EXPECT_EQ(pixel(r.x1 + r.width + 15, r.y1), QColor(Qt::white)) << type;
    }
}

TEST(ObjArrow, DrawnFilledArrowShowsInTheRenderedCanvas) {
    expectRenderedArrow(0);
}

TEST(ObjArrow, DrawnLineArrowShowsInTheRenderedCanvas) {
    expectRenderedArrow(1);
}

TEST(ObjArrow, CreationGesturesSpaceMovesCommandReverses) {
    Canvas c;
    ObjArrow o(&c.oh, nullptr, nullptr);
    o.rect = Rect(10, 10, 0, 0);
    const Framer& f = Framer::shared();
    auto dragTo = [&](double ix, double iy, KeyModifiers m = {}) {
        const QPointF v = f.imageToView(ix, iy);
        MouseEvt e;
        e.modifierFlags = m;
        o.mouseDrag(e, v, 0);
    };
    dragTo(50.5, 30.5);
    EXPECT_EQ(o.rect, Rect(10, 10, 41, 20)); // the end is (ceil x, floor y)
    // With the space bar held the whole arrow follows the pointer.
    PressedKeys::shared().keyPressed(49);
    dragTo(70.5, 40.5);
    EXPECT_EQ(o.rect, Rect(30, 20, 41, 20));
    PressedKeys::shared().clear();
    // Command while creating reverses; releasing it (code 54) undoes that.
    o.keyDown(KeyEvt{0, KeyModifier::Command, {}});
    EXPECT_TRUE(o.reversed);
    o.keyUp(KeyEvt{55, {}, {}});
    EXPECT_TRUE(o.reversed);
    o.keyUp(KeyEvt{54, {}, {}});
    EXPECT_FALSE(o.reversed);
    // Reversed drawing puts the head at the start.
    o.reversed = true;
    o.draw();
    const QRectF box = o.shape->path().controlPointRect();
    EXPECT_LT(box.left(), 30.5);
    o.reversed = false;
    o.draw();
    EXPECT_GT(o.shape->path().controlPointRect().right(), 70.5);
    // Over a handle of the selected arrow the cursor is "point".
    o.select();
    o.draw();
    const QPointF end =
        f.imageToView(71 + 7 * std::cos(std::atan2(20, 41)), 40 + 7 * std::sin(std::atan2(20, 41)));
    EXPECT_EQ(o.getCursor(end.x(), end.y()), "point");
}

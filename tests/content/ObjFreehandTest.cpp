/*
 * Draws pen strokes on a live canvas and checks the smoothed line, the filled outline, editing by
 * mouse and keyboard, shape correction and saving. The helpers make lists of image points, and
 * stroke() plays them as a press, drags and a release. The object keeps them as rawPoints, from
 * which it derives the centre line segmentizedPoints and the outline shape. Those stay in the
 * coordinates of rawRect, the box as drawn, while rect says where the stroke now lies. A dump
 * carries only a hash of the samples, so restoring the drawing depends on samples still held in
 * the process.
 */
#include "annotations/CanvasFixture.h"

#include "content/FreehandHelper.h"
#include "content/ObjFreehand.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <ostream>

namespace glimra {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of
// Point. Failed comparisons then show coordinates and not raw bytes.
inline void PrintTo(const Point& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << " w " << p.weight << ")";
}
} // namespace glimra

using namespace glimra;
using namespace glimra::test;

namespace {
constexpr double pi = 3.141592653589793;

// Yields n + 1 points, both ends included, so a full sweep closes on its own start. A smaller
// sweep leaves an open arc. Rounding to whole pixels makes the samples slightly uneven, as mouse
// input would be.
std::vector<QPointF> circle(double cx, double cy, double r, int n, double sweep = 2 * pi) {
    std::vector<QPointF> out;
    for (int i = 0; i <= n; ++i) {
        const double a = 0.4 + sweep * i / n;
        out.emplace_back(std::round(cx + r * std::cos(a)), std::round(cy + r * std::sin(a)));
    }
    return out;
}

// Walks the four sides, sampling each about every step pixels. A side includes its first corner
// and leaves the last to the next side, so corners are not doubled: 180 by 120 with step 6 gives
// 30 + 20 + 30 + 20 points.
std::vector<QPointF> box(double x, double y, double w, double h, double step) {
    std::vector<QPointF> out;
    const QPointF corners[] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
    for (int c = 0; c < 4; ++c) {
        const QPointF a = corners[c], b = corners[c + 1];
        const int n = int(std::hypot(b.x() - a.x(), b.y() - a.y()) / step);
        for (int i = 0; i < n; ++i)
            out.push_back(a + (b - a) * (double(i) / n));
    }
    // Ends two pixels above the starting corner, so the outline is nearly but not exactly closed.
    out.emplace_back(x, y + 2);
    return out;
}

// A sine of height 20 sampled every half radian, about 12.6 samples per wave; with n = 40 that
// makes a little over three waves.
std::vector<QPointF> wave(double x0, double y0, double length, int n) {
    std::vector<QPointF> out;
    for (int i = 0; i <= n; ++i)
        out.emplace_back(x0 + length * i / n, std::round(y0 + 20 * std::sin(i * 0.5)));
    return out;
}

// The list must not be empty; with a single point the stroke is a plain click. The release repeats
// the last point, and its modifiers are separate because Command at that moment changes the
// result.
ObjFreehand* stroke(Canvas& c, const std::vector<QPointF>& pts, Qt::KeyboardModifiers atRelease = {}) {
    c.oh.createOnClick = QStringLiteral("ObjFreehand");
    c.press(pts.front().x(), pts.front().y());
    for (std::size_t i = 1; i < pts.size(); ++i)
        c.drag(pts[i].x(), pts[i].y());
    c.release(pts.back().x(), pts.back().y(), atRelease);
    c.oh.createOnClick.clear();
    return c.oh.objects.empty() ? nullptr : dynamic_cast<ObjFreehand*>(c.oh.objects.back().get());
}

void redraw() {
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
}

QString hitAt(ObjFreehand& o, double ix, double iy) {
    const QPointF v = Framer::shared().imageToView(ix, iy);
    return o.hitTest(v.x(), v.y());
}

// Looks a knob up by its cursor name and turns its view-point offset into image coordinates that
// can be pressed. Redraw first if the box has changed. A name without a knob gives (0, 0).
QPointF knobImagePoint(const ObjFreehand& o, const QString& name) {
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    for (const auto& k : o.knobs)
        if (k->cursor == name) return f.viewToImage(k->dx * d, k->dy * d);
    return {};
}

// One NaN or infinity in either list is enough to fail. Two empty lists pass, so tests that need
// an outline also check the size of shape.
bool finiteOutline(const ObjFreehand& o) {
    for (const auto* list : {&o.shape, &o.segmentizedPoints})
        for (const Point& p : *list)
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.a.x()) ||
                !std::isfinite(p.b.x()))
                return false;
    return true;
}

// changeSize stores the pen size for later strokes; removing it lets a test count on the starting
// width of 2.5.
void freshDefaults() {
    UserDefaults::standard().remove(QStringLiteral("Glimra.ObjFreehand: size"));
}
} // namespace

// Plays the stroke by hand, since stroke() would return only after the release and the state
// during drawing is checked too.
TEST(ObjFreehand, DrawingShowsTheCentreLineThenAFilledOutline) {
    freshDefaults();
    Canvas c;
    const auto pts = wave(100, 150, 200, 40);
    c.key(Qt::Key_D, {}, QStringLiteral("d")); // the pen's tool key
    ASSERT_EQ(c.oh.createOnClick, "ObjFreehand");
    c.press(pts[0].x(), pts[0].y());
    for (std::size_t i = 1; i < pts.size(); ++i)
        c.drag(pts[i].x(), pts[i].y());
    ASSERT_EQ(c.oh.objects.size(), 1u);
    auto* o = dynamic_cast<ObjFreehand*>(c.oh.objects.back().get());
    ASSERT_NE(o, nullptr);
    // While drawing: the smoothed centre line, stroked at the pen width.
    EXPECT_EQ(o->state, "creating");
    EXPECT_EQ(o->getCursor(0, 0), "pen");
    // The outline is built on release; until then the layer's path is an open line, which is why
    // it is stroked with a clear fill.
    EXPECT_TRUE(o->shape.empty());
    EXPECT_FALSE(o->shapeLayer()->path().isEmpty());
    redraw();
    EXPECT_DOUBLE_EQ(o->shapeLayer()->lineWidth(), 2.5);
    EXPECT_EQ(o->shapeLayer()->fillColor().alpha(), 0);

    c.release(pts.back().x(), pts.back().y());
    c.oh.createOnClick.clear();
    EXPECT_EQ(o->state, "selected");
    EXPECT_EQ(o->rawPoints.size(), pts.size());
    EXPECT_EQ(o->rect, ObjFreehand::pointsBounds(o->rawPoints));
    EXPECT_EQ(o->rawRect, o->rect);
    EXPECT_DOUBLE_EQ(o->resolution, 1);
    ASSERT_GE(o->shape.size(), 3u);
    ASSERT_TRUE(finiteOutline(*o));
    redraw();
    // The roles are now reversed: the outline already contains the pen width, so it is filled and
    // not stroked.
    EXPECT_DOUBLE_EQ(o->shapeLayer()->lineWidth(), 0);
    EXPECT_EQ(o->shapeLayer()->fillColor(), o->color);

    // The stroke shows in the rendered canvas along its samples, not between its waves.
    c.oh.deactivate();
    redraw();
    const QImage shot = c.view.grab().toImage();
    int painted = 0, looked = 0;
    const auto& centre = o->segmentizedPoints;
    // Looks at every tenth point of the centre line and leaves out ten at either end.
    for (std::size_t i = 10; i + 10 < centre.size(); i += 10, ++looked) {
        const QColor px =
            shot.pixelColor(QPoint(int(std::round(centre[i].x)), 300 - int(std::round(centre[i].y))));
        // Accepts the default red, #F44723, whose green is only 0x47, and rejects the white
        // background.
        painted += px.red() > 200 && px.green() < 150;
    }
    // Without a minimum, a centre line with too few points would make the next check pass as 0
    // equals 0.
    EXPECT_GE(looked, 8);
    EXPECT_EQ(painted, looked);
    // The wave is centred on y 150 with a height of 20, so 185 lies above its crests.
    EXPECT_EQ(shot.pixelColor(QPoint(200, 300 - 185)), QColor(Qt::white));

    // The "draw" event carries the stroke statistics.
    const QVariantMap draw = lastEvent(QStringLiteral("draw"));
    EXPECT_EQ(draw.value("object").toString(), "ObjFreehand");
    EXPECT_EQ(draw.value("points").toInt(), int(pts.size()));
    EXPECT_NEAR(draw.value("length").toDouble(), o->rawPoints.back().cumLen, 0.01);
}

// The legs measure 50, 50 and 90, so cumLen is 190 image pixels at either ratio. The event
// multiplies by the resolution: with a ratio of 2 it reports 95.
TEST(ObjFreehand, StatisticsAreInViewPointsOfTheDrawingZoom) {
    for (double dpr : {1.0, 2.0}) {
        Canvas c(dpr);
        ObjFreehand* o = stroke(c, {{50, 50}, {80, 90}, {110, 130}, {200, 130}});
        ASSERT_NE(o, nullptr);
        EXPECT_DOUBLE_EQ(o->resolution, 1 / dpr);
        const double drawn = 50 + 50 + 90;
        EXPECT_NEAR(o->rawPoints.back().cumLen, drawn, 1e-9);
        EXPECT_NEAR(lastEvent(QStringLiteral("draw")).value("length").toDouble(), drawn / dpr, 1e-9) << dpr;
    }
}

// A click gives one sample, which has no direction to build an outline along, so a second is added
// one pixel to the right.
TEST(ObjFreehand, ClickMakesAShortStrokeThatStillDraws) {
    for (double dpr : {1.0, 2.0}) {
        Canvas c(dpr);
        ObjFreehand* o = stroke(c, {{120, 80}});
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->rawPoints.size(), 2u);
        EXPECT_DOUBLE_EQ(o->rawPoints[1].x - o->rawPoints[0].x, 1.0);
        // A whole-pixel click has no height: the box gets 1, and the stroke is still drawn.
        EXPECT_GE(o->rect.width, 1);
        EXPECT_DOUBLE_EQ(o->rect.height, 1);
        EXPECT_TRUE(finiteOutline(*o)) << dpr;
        ASSERT_GE(o->shape.size(), 3u);
        EXPECT_FALSE(o->shapeLayer()->path().isEmpty());
        EXPECT_TRUE(std::isfinite(o->shapeLayer()->path().boundingRect().width()));
        EXPECT_EQ(c.oh.objects.size(), 1u);
    }
}

// The axis is chosen on the first move with Shift held and kept until a move without it.
TEST(ObjFreehand, ShiftLocksTheAxisOfTheFirstMovement) {
    Canvas c;
    c.oh.createOnClick = QStringLiteral("ObjFreehand");
    c.press(50, 100);
    c.drag(60, 102, Qt::ShiftModifier); // mostly horizontal: locked to y 100
    c.drag(70, 130, Qt::ShiftModifier);
    c.drag(75, 140);                    // Shift released: free again
    // From (75, 140) the pointer goes 1 across and 10 up, so the new lock is vertical and holds x
    // at 75.
    c.drag(76, 150, Qt::ShiftModifier); // chosen again, now vertical: x 75
    c.drag(95, 160, Qt::ShiftModifier);
    c.release(95, 160);
    c.oh.createOnClick.clear();
    auto* o = dynamic_cast<ObjFreehand*>(c.oh.objects.back().get());
    ASSERT_NE(o, nullptr);
    // The press and the five drags give six samples; the release at (95, 160) adds none.
    const QPointF expected[] = {{50, 100}, {60, 100}, {70, 100}, {75, 140}, {75, 150}, {75, 160}};
    ASSERT_EQ(o->rawPoints.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(o->rawPoints[i].pos(), expected[i]) << i;
}

// The arc is left open, and the box's centre must not hit although it lies within rect: the test
// follows the line, not the box.
TEST(ObjFreehand, HitOnlyNearTheStroke) {
    Canvas c;
    ObjFreehand* o = stroke(c, circle(200, 150, 60, 50, 1.7 * pi));
    ASSERT_NE(o, nullptr);
    c.oh.deactivate();
    const Point& s = o->segmentizedPoints[o->segmentizedPoints.size() / 3];
    // Tolerance: half of 2.5 plus 1, plus 5 view points: 7.25 image pixels at zoom 1, dpr 1.
    const double dir = std::atan2(s.y - 150, s.x - 200);
    EXPECT_EQ(hitAt(*o, s.x, s.y), "move");
    EXPECT_EQ(hitAt(*o, 200, 150), "default"); // inside the box, far from the line
    EXPECT_EQ(hitAt(*o, s.x + 12 * std::cos(dir), s.y + 12 * std::sin(dir)), "default");
    EXPECT_EQ(hitAt(*o, 400, 10), "default");
}

// Moving changes only rect. Resizing also rebuilds the centre line at the new scale, still in the
// drawing's coordinates.
TEST(ObjFreehand, MovingShiftsTheBoxAndResizingScalesTheSamples) {
    Canvas c;
    ObjFreehand* o = stroke(c, wave(100, 100, 100, 30));
    ASSERT_NE(o, nullptr);
    redraw();
    const Rect drawn = o->rect;
    const auto before = o->segmentizedPoints;
    // A move has to start on the stroke itself, so the grip is a point of the centre line and not
    // the middle of the box.
    const Point grip = before[before.size() / 2];

    c.dragFromTo(grip.x, grip.y, grip.x + 30, grip.y - 20);
    EXPECT_EQ(o->rect, Rect(drawn.x1 + 30, drawn.y1 - 20, drawn.width, drawn.height));
    EXPECT_EQ(o->rawRect, drawn); // the samples stay where they were drawn
    EXPECT_EQ(o->segmentizedPoints, before);
    EXPECT_EQ(o->state, "selected");
    redraw();
    EXPECT_EQ(hitAt(*o, grip.x + 30, grip.y - 20), "move");
    EXPECT_EQ(hitAt(*o, grip.x, grip.y + 3), "default");

    // A corner keeps the proportions: the box is wider than tall, so it follows x.
    const Rect moved = o->rect;
    const QPointF k = knobImagePoint(*o, QStringLiteral("tr-resize"));
    c.dragFromTo(k.x(), k.y(), k.x() + 50, k.y() + 2);
    // The box is about 100 by 40, a ratio of 2.5, so 50 more in width brings about 20 more in
    // height. The 2 pixels dragged upward are ignored.
    const double ratio = moved.width / moved.height;
    EXPECT_NEAR(o->rect.width, moved.width + 50, 1e-9);
    EXPECT_NEAR(o->rect.height, moved.height + 50 / ratio, 1e-9);
    EXPECT_EQ(o->rect.x1, moved.x1);
    double maxX = -1e9, minX = 1e9;
    for (const Point& p : o->segmentizedPoints) {
        maxX = std::max(maxX, p.x);
        minX = std::min(minX, p.x);
    }
    // The outline spans the new width (in the drawing's coordinates, from rawRect's corner).
    EXPECT_NEAR(maxX - minX, (before.back().x - before.front().x) * o->rect.width / drawn.width, 2.0);
    EXPECT_TRUE(finiteOutline(*o));
}

// Widths may become negative: x1 stays at the edge it named, even when that edge is now the right
// one.
TEST(ObjFreehand, ARightHandleDraggedPastTheLeftEdgeKeepsWorkingOnThatSide) {
    Canvas c;
    ObjFreehand* o = stroke(c, wave(100, 100, 100, 30));
    ASSERT_NE(o, nullptr);
    redraw();
    const Rect drawn = o->rect;
    QPointF k = knobImagePoint(*o, QStringLiteral("r-resize"));
    c.dragFromTo(k.x(), k.y(), k.x() - drawn.width - 60, k.y());
    EXPECT_DOUBLE_EQ(o->rect.width, -60);
    EXPECT_DOUBLE_EQ(o->rect.x1, drawn.x1); // not normalised on release
    // Redrawn so that the knobs are laid out for the flipped box before one is looked up by name.
    redraw();
    // The handle now on the right is the "r" handle; it moves the edge at x1.
    k = knobImagePoint(*o, QStringLiteral("r-resize"));
    EXPECT_NEAR(k.x(), drawn.x1, 15);
    c.dragFromTo(k.x(), k.y(), k.x() + 20, k.y());
    EXPECT_DOUBLE_EQ(o->rect.x1, drawn.x1 + 20);
    // The box ran from 40 to 100. Moving the right edge to 120 changes x1, and the width goes to
    // -80 so that the left edge stays at 40.
    EXPECT_DOUBLE_EQ(o->rect.width, -80);
    EXPECT_TRUE(finiteOutline(*o));
}

// The cases run in order on one object, so smoothing carries over from row to row: 0.6 + 0.225 =
// 0.825, then a cap at 0.9, then back to 0.675.
TEST(ObjFreehand, KeysMoveResizeAndSmooth) {
    Canvas c;
    ObjFreehand* o = stroke(c, wave(100, 100, 100, 30));
    ASSERT_NE(o, nullptr);
    const Rect r0 = o->rect;
    const struct {
        int code;
        KeyModifiers mods;
        // y1 is the bottom edge, so Command with up or down moves that edge and changes the height
        // by the opposite amount, leaving the top where it was.
        Rect change; // dx1, dy1, dwidth, dheight
        double smoothing;
        bool reshaped;
    } cases[] = {
        {124, {}, {1, 0, 0, 0}, 0.6, false},
        {123, KeyModifier::Shift, {-10, 0, 0, 0}, 0.6, false},
        {126, {}, {0, 1, 0, 0}, 0.6, false},
        {124, KeyModifier::Command, {0, 0, 1, 0}, 0.6, true},
        {125, KeyModifier::Command, {0, -1, 0, 1}, 0.6, true},
        {126, KeyModifier::Command | KeyModifier::Shift, {0, 10, 0, -10}, 0.6, true},
        {126, KeyModifier::Option, {0, 0, 0, 0}, 0.825, true},
        {126, KeyModifier::Option, {0, 0, 0, 0}, 0.9, true},
        {126, KeyModifier::Option, {0, 0, 0, 0}, 0.9, false}, // already the strongest
        {125, KeyModifier::Option, {0, 0, 0, 0}, 0.675, true},
    };
    for (const auto& k : cases) {
        const Rect before = o->rect;
        // A copy to compare with: moving must leave the centre line as it was, while resizing and
        // smoothing must change it.
        const auto outline = o->segmentizedPoints;
        o->keyDown(KeyEvt{k.code, k.mods, {}});
        EXPECT_EQ(o->rect, Rect(before.x1 + k.change.x1, before.y1 + k.change.y1,
                                before.width + k.change.width, before.height + k.change.height))
            << k.code;
        EXPECT_NEAR(o->smoothing, k.smoothing, 1e-12) << k.code;
        EXPECT_EQ(o->segmentizedPoints != outline, k.reshaped) << k.code;
    }
    // One step down would give -0.125, so this shows the lower limit of 0.
    o->smoothing = 0.1;
    o->keyDown(KeyEvt{125, KeyModifier::Option, {}});
    EXPECT_DOUBLE_EQ(o->smoothing, 0);

    // Command+Return steps the variability; unselected objects ignore keys; Escape lets go.
    o->keyDown(KeyEvt{36, KeyModifier::Command, {}});
    EXPECT_DOUBLE_EQ(o->variability, 0.5);
    // Set by hand so that the key reaches an object that is not selected, which a key sent through
    // the canvas might not do.
    o->state = QStringLiteral("unselected");
    const Rect kept = o->rect;
    o->keyDown(KeyEvt{124, {}, {}});
    EXPECT_EQ(o->rect, kept);
    o->state = QStringLiteral("selected");
    c.key(Qt::Key_Escape);
    EXPECT_FALSE(c.oh.active.has_value());
    EXPECT_NE(o->rect, r0);
}

TEST(ObjFreehand, VariabilityStepsOnDoubleClickAndCommandRelease) {
    Canvas c;
    ObjFreehand* o = stroke(c, wave(100, 100, 150, 30), Qt::ControlModifier);
    ASSERT_NE(o, nullptr);
    EXPECT_DOUBLE_EQ(o->variability, 0.5); // the release with Command stepped it once
    // Steps of 0.25 from 0.5. A step that would reach 1 starts over at 0.05, so the second round
    // runs through 0.3, 0.55 and 0.8 and not the first values again.
    const double steps[] = {0.75, 0.05, 0.3, 0.55, 0.8, 0.05};
    for (double want : steps) {
        const auto outline = o->shape;
        o->dblClick(MouseEvt{}, {}, 0);
        EXPECT_NEAR(o->variability, want, 1e-12);
        EXPECT_NE(o->shape, outline);
    }
}

// Giving the same letter again doubles it in shapeCorrection, and another letter replaces what is
// stored. Reading the property back shows one letter, or "x" when nothing is stored.
TEST(ObjFreehand, CorrectionPropertyRepeatsToPullHarder) {
    Canvas c;
    ObjFreehand* o = stroke(c, circle(200, 150, 60, 50));
    ASSERT_NE(o, nullptr);
    // Starts from a known state, because the table's results depend on the value before.
    o->shapeCorrection.clear();
    const struct {
        const char* value;
        const char* stored;
        const char* shown;
    } cases[] = {{"c", "c", "c"}, {"c", "cc", "c"}, {"s", "s", "s"}, {"s", "ss", "s"},
                 {"c", "c", "c"}, {"x", "x", "x"},  {"", "", "x"}};
    for (const auto& k : cases) {
        o->setProperty(QStringLiteral("correction"), QLatin1String(k.value));
        EXPECT_EQ(o->shapeCorrection, k.stored) << k.value;
        EXPECT_EQ(o->getProperty(QStringLiteral("correction")), QString::fromLatin1(k.shown)) << k.value;
    }
    // "cc" lies closer to the circle than "c" does.
    auto radialError = [&] {
        double worst = 0;
        const double cx = o->rawRect.x1 + o->rawRect.width / 2, cy = o->rawRect.y1 + o->rawRect.height / 2;
        for (const Point& p : o->segmentizedPoints)
            worst += std::abs(std::hypot(p.x - cx, p.y - cy) - 60);
        return worst / double(o->segmentizedPoints.size());
    };
    o->shapeCorrection = QStringLiteral("c");
    // Writing the field directly does not reshape the stroke, so it is rebuilt by hand;
    // setProperty below does that itself.
    o->rebuild();
    const double once = radialError();
    o->setProperty(QStringLiteral("correction"), QStringLiteral("c"));
    EXPECT_LT(radialError(), once);
    EXPECT_EQ(o->getProperty(QStringLiteral("size")), "1");
    EXPECT_EQ(o->getProperty(QStringLiteral("color")), "#F44723");
    // A property the stroke does not have comes back without a value, not as an empty string.
    EXPECT_FALSE(o->getProperty(QStringLiteral("fill")));
}

// Recognition runs on a delay after the release, so the test first sees it pending and then waits
// up to two seconds. The wave, the open arc and the arrow must pass through it uncorrected.
TEST(ObjFreehand, ShapesAreRecognisedShortlyAfterTheStroke) {
    const struct {
        const char* name;
        std::vector<QPointF> pts;
        const char* correction;
    } cases[] = {
        {"circle", circle(200, 150, 70, 60), "c"},
        {"rectangle", box(100, 80, 180, 120, 6), "s"},
        {"wave", wave(60, 150, 250, 40), ""},
        {"open arc", circle(200, 150, 70, 30, pi), ""},
        {"arrow",
         {{60, 60},
          {100, 80},
          {140, 100},
          {180, 120},
          {220, 140},
          {250, 155},
          {230, 155},
          {210, 155},
          {230, 155},
          {250, 155},
          {245, 145},
          {240, 135},
          {235, 125}},
         ""},
    };
    for (const auto& k : cases) {
        Canvas c;
        ObjFreehand* o = stroke(c, k.pts);
        ASSERT_NE(o, nullptr) << k.name;
        // Counted before the delay ends: a correction adds one snapshot of its own so that it can
        // be undone, and a stroke left alone adds none.
        const std::size_t snapshots = Undo::shared().states.size();
        EXPECT_TRUE(o->shapeCorrection.isEmpty()) << k.name; // nothing before the delay
        EXPECT_TRUE(o->correctionPending()) << k.name;
        ASSERT_TRUE(waitFor([&] { return !o->correctionPending(); }, 2000)) << k.name;
        EXPECT_EQ(o->shapeCorrection, k.correction) << k.name;
        EXPECT_EQ(Undo::shared().states.size(), snapshots + (*k.correction ? 1 : 0)) << k.name;
        EXPECT_TRUE(finiteOutline(*o)) << k.name;
    }
}

TEST(ObjFreehand, DumpRestoreIsByteIdenticalAndSamplesStayInTheProcess) {
    Canvas c;
    ObjFreehand* o = stroke(c, wave(100, 100, 150, 30));
    ASSERT_NE(o, nullptr);
    // Widens the box by one so that rect and rawRect differ, and a restore that mixed them up
    // would show.
    o->keyDown(KeyEvt{124, KeyModifier::Command, {}});
    o->setProperty(QStringLiteral("correction"), QStringLiteral("s"));
    o->capStyle = 2;
    o->rebuild();
    const QString text = o->dump();
    // The pattern is anchored at both ends and names each key in alphabetical order, so an extra,
    // missing or reordered key fails. The variability is not among them.
    static const QRegularExpression shape(QStringLiteral(
        R"(^\{"capStyle":2,"color":"#F44723","pointsHash":"[0-9A-Z]{25}","rawRect":\{[^}]*\},)"
        R"("rect":\{[^}]*\},"resolution":1,"shapeCorrection":"s","size":1,"smoothing":0\.6\}$)"));
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(text.contains(o->pointsHash));

    ObjFreehand back(&c.oh, nullptr, nullptr);
    // A new object has a hash of its own, so the samples found after the restore can only come
    // from the hash in the text.
    EXPECT_NE(back.pointsHash, o->pointsHash);
    ASSERT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);
    EXPECT_EQ(back.rawPoints, o->rawPoints);
    EXPECT_EQ(back.shape, o->shape);
    EXPECT_EQ(back.rect, o->rect);

    // Restored elsewhere, the hash finds no samples: the box stays, nothing is drawn.
    QString foreign = text;
    foreign.replace(o->pointsHash, QStringLiteral("0000000000000000000000000"));
    ObjFreehand lost(&c.oh, nullptr, nullptr);
    ASSERT_TRUE(lost.restore(foreign));
    EXPECT_TRUE(lost.rawPoints.empty());
    EXPECT_TRUE(lost.shape.empty());
    EXPECT_EQ(lost.rect, o->rect);
    EXPECT_TRUE(lost.shapeLayer()->path().isEmpty());

    // A record that does not decode changes nothing.
    for (const QString& bad :
         {QStringLiteral("{"), QString(text).remove(QStringLiteral(R"("capStyle":2,)"))}) {
        // The first text is cut off and the second lacks only "capStyle". The dump must stay the
        // same, which shows that fields are not taken over one by one before the failure.
        EXPECT_FALSE(back.restore(bad));
        EXPECT_EQ(back.dump(), text);
    }
}

// Copying and undoing both create new objects, whose outlines have to come out equal to the first
// one's when rebuilt.
TEST(ObjFreehand, DuplicateAndUndoRebuildFromTheSameSamples) {
    Canvas c;
    ObjFreehand* o = stroke(c, wave(100, 100, 150, 30));
    ASSERT_NE(o, nullptr);
    Undo::shared().saveState(QStringLiteral("drawn"));
    c.key(Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(c.oh.objects.size(), 2u);
    auto* copy = dynamic_cast<ObjFreehand*>(c.oh.objects.back().get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->rawPoints, o->rawPoints);
    EXPECT_EQ(copy->shape, o->shape);
    // The copy is shifted 10 right and 10 down, so it does not hide the original; only rect moves.
    EXPECT_EQ(copy->rect, Rect(o->rect.x1 + 10, o->rect.y1 - 10, o->rect.width, o->rect.height));

    // Undo brings back the scene before the copy, and the stroke's outline with it.
    const auto outline = o->shape;
    Undo::shared().saveState(QStringLiteral("copied"));
    Undo::shared().undo();
    ASSERT_EQ(c.oh.objects.size(), 1u);
    auto* again = dynamic_cast<ObjFreehand*>(c.oh.objects.back().get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->shape, outline);
}

TEST(ObjFreehand, SizeChangesRebuildWithTheNewWidth) {
    freshDefaults();
    Canvas c;
    ObjFreehand* o = stroke(c, wave(100, 100, 150, 30));
    ASSERT_NE(o, nullptr);
    const double narrow = o->shape.front().width;
    o->changeSize(1);
    EXPECT_EQ(o->size, 2);
    // The outline's width grows in step with the pen, from 2.5 to 3.8 between sizes 1 and 2, a
    // factor of 1.52.
    EXPECT_NEAR(o->shape.front().width / narrow, 3.8 / 2.5, 1e-9);
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("Glimra.ObjFreehand: size")), "2");
    // changeSize has just stored size 2, which would otherwise be the starting size of strokes
    // drawn later.
    freshDefaults();
}

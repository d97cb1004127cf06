/*
 * Feeds wheel, trackpad, pinch, mouse and key events to the canvas and checks the zoom, the origin
 * and the telemetry that result. canvas() puts the shared Framer into a known view and wires the
 * handlers together. Events then go through the Handlers router or straight into FrameHandlers,
 * and edges(), imageToView() and events() read the outcome. Router positions are view points while
 * Framer works in device pixels, so tests that run at two ratios scale by d. The telemetry log is
 * shared and canvas() does not restart it, so event counts run on through the loops of a test.
 */
#include "canvas/FrameHandlers.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/PressedKeys.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace glimra;

namespace {

// Key codes as PressedKeys and KeyEvt carry them. keyZ and keyY both arm the zoom gesture of the
// left button, and keySpace turns that button into a pan.
constexpr int keySpace = 49, keyZ = 6, keyY = 16;

// An image of `w` x `h` pixels in a 1200 x 900 device-pixel view, at zoom `zoom` with image
// pixel (0, 0) at (ox, oy); the pan and zoom owner wired into the router as the editor does it.
Framer& canvas(double dpr, double w, double h, double zoom, double ox, double oy) {
    // openImage() comes before the zoom and the origin because it sets up a view of its own, which
    // the later calls replace. The low minzoom leaves room for the tests that step down to 0.125.
    Framer& f = Framer::shared();
    f.setDpr(dpr);
    f.area = Rect(0, 0, 1200, 900);
    f.openImage(w, h);
    f.minzoom = 1.0 / 32;
    f.setZoom(zoom);
    f.zoomAbout(0, 0, ox, oy);
    Handlers::shared().hub.hasImage = [] { return true; };
    EditorKeys::shared().installInto(Handlers::shared());
    FrameHandlers::shared().installInto(Handlers::shared(), EditorLayers::shared(), EditorKeys::shared());
    return f;
}

// Returns the matching events oldest first, so back() is the latest one. Repeats that telemetry
// has collapsed appear as a single map with a higher "rep".
std::vector<QVariantMap> events(const QString& type) {
    std::vector<QVariantMap> out;
    for (const QVariant& e : Telemetry::shared().events())
        if (e.toMap().value(QStringLiteral("type")).toString() == type) out.push_back(e.toMap());
    return out;
}

// The vertical delta comes first because it is the one that zooms. `trackpad` sets the
// precise-delta flag, which makes the handler pan instead of stepping the zoom unless a button or
// Command is held.
MouseEvt wheel(double dy, double dx = 0, bool trackpad = false, KeyModifiers mods = {}) {
    MouseEvt e;
    e.scrollingDeltaX = dx;
    e.scrollingDeltaY = dy;
    e.hasPreciseScrollingDeltas = trackpad;
    e.modifierFlags = mods;
    return e;
}

// The tests pass phase 1 for the start of a pinch and 3 for its end; the default 2 is a step in
// between.
MouseEvt pinch(double m, int phase = 2) {
    MouseEvt e;
    e.magnification = m;
    e.phase = phase;
    return e;
}

// The canvas edges in view device pixels: left, bottom, right, top.
std::array<double, 4> edges(const Framer& f) {
    // With y counted upwards, image point (0, 0) is the bottom-left corner and (width, height) the
    // top-right one.
    const QPointF lb = f.imageToView(0, 0);
    const QPointF rt = f.imageToView(f.source.width, f.source.height);
    return {lb.x(), lb.y(), rt.x(), rt.y()};
}

// A whole press-drag-release through the router, in view points.
void drag(int button, QPointF from, QPointF to) {
    // Two moves are sent, so the handler sees an intermediate position as well as the end. The
    // release repeats the last position and adds no movement of its own.
    Handlers& h = Handlers::shared();
    h.mouseDown(MouseEvt{}, button, from.x(), from.y());
    h.mouseDrag(MouseEvt{}, button, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
    h.mouseDrag(MouseEvt{}, button, to.x(), to.y());
    h.mouseUp(MouseEvt{}, button, to.x(), to.y());
}

} // namespace

// The parameter is the device pixel ratio. canvas() keeps the view at 1200 x 900 device pixels, so
// at ratio 2 it is only 600 x 450 points, and a mix-up of the two units fails at one of the
// ratios.
class FrameHandlersAtRatio : public ::testing::TestWithParam<double> {};
INSTANTIATE_TEST_SUITE_P(Ratios, FrameHandlersAtRatio, ::testing::Values(1.0, 2.0));

TEST_P(FrameHandlersAtRatio, WheelZoomKeepsTheImagePointUnderThePointer) {
    const double d = GetParam();
    Framer& f = canvas(d, 4000, 3000, 1, -300, -200);
    const QPointF pointer(250, 180); // view points
    const QPointF device(pointer.x() * d, pointer.y() * d);
    // Remembers which image point is under the pointer before zooming. At ratio 1 the pointer
    // (250, 180) is over image point (550, 380), at ratio 2 over (800, 560).
    const QPointF ip = f.viewToImage(device.x(), device.y());
    for (double expected : {2.0, 4.0, 6.0}) {
        Handlers::shared().scrollWheel(wheel(1), pointer.x(), pointer.y());
        EXPECT_DOUBLE_EQ(f.zoom.get(), expected);
        const QPointF v = f.imageToView(ip.x(), ip.y());
        // Half a device pixel of tolerance allows for a rounded origin.
        EXPECT_NEAR(v.x(), device.x(), 0.5) << expected;
        EXPECT_NEAR(v.y(), device.y(), 0.5) << expected;
    }
    EXPECT_EQ(EditorLayers::shared().pendingRedraw, 0) << "the router flushes the request";
    const auto zooms = events(QStringLiteral("zoom"));
    ASSERT_EQ(zooms.size(), 1u) << "repeated wheel steps collapse into one event";
    EXPECT_EQ(zooms[0].value(QStringLiteral("method")).toString(), QStringLiteral("wheel"));
    EXPECT_EQ(zooms[0].value(QStringLiteral("rep")).toInt(), 3);
}

TEST(FrameHandlers, WheelPivotsOnTheCanvasWhenThePointerIsBesideIt) {
    // A small image; the pointer right of it and above it: the zoom pivots on its top-right corner.
    Framer& f = canvas(1, 200, 100, 1, 100, 100);
    // The image covers x 100 to 300 and y 100 to 200, so the pointer is beyond it on both axes.
    // The nearest image point, the corner (200, 100), becomes the pivot and is brought under the
    // pointer.
    Handlers::shared().scrollWheel(wheel(1), 800, 600);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 2);
    const QPointF corner = f.imageToView(200, 100);
    EXPECT_NEAR(corner.x(), 800, 0.5);
    EXPECT_NEAR(corner.y(), 600, 0.5);
}

TEST(FrameHandlers, WheelStepsTheLadderAndTheDirectionSettingTurnsIt) {
    // The setting only swaps the sign: a positive delta climbs 2, 4, 6, 8 normally and descends
    // 0.5, 0.25, 0.125 with the setting on.
    const struct {
        bool alt;
        double delta;
        std::vector<double> zooms;
    } cases[] = {{false, 1, {2, 4, 6, 8}},
                 {false, -1, {0.5, 0.25, 0.125}},
                 {true, 1, {0.5, 0.25, 0.125}},
                 {true, -1, {2, 4, 6, 8}}};
    for (const auto& c : cases) {
        Settings::shared().setAltZoomDirection(c.alt);
        Framer& f = canvas(1, 4000, 3000, 1, 0, 0);
        for (double z : c.zooms) {
            // Calls the handler without the router. The empty second argument means that no mouse
            // button is held, and at ratio 1 points and device pixels are the same numbers.
            FrameHandlers::shared().scrollWheel(wheel(c.delta), {}, 600, 450);
            EXPECT_DOUBLE_EQ(f.zoom.get(), z) << "alt " << c.alt << " delta " << c.delta;
        }
    }
}

TEST(FrameHandlers, AHighResolutionWheelStepsOncePerNotch) {
    Framer& f = canvas(1, 4000, 3000, 1, 0, 0);
    FrameHandlers& h = FrameHandlers::shared();
    // Seven parts add up to 0.875, and the eighth completes the notch.
    for (int i = 0; i < 7; ++i)
        h.scrollWheel(wheel(0.125), {}, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1) << "seven eighths of a notch";
    h.scrollWheel(wheel(0.125), {}, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 2);
    // Part of a notch one way, then a whole notch the other way: one step back.
    h.scrollWheel(wheel(0.5), {}, 600, 450);
    // A change of direction drops the half notch collected so far. If it were kept, 0.5 - 1 would
    // leave -0.5 and no step would happen.
    h.scrollWheel(wheel(-1), {}, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    // The step back left no remainder, so three thirds from zero make exactly one step.
    for (int i = 0; i < 3; ++i)
        h.scrollWheel(wheel(1.0 / 3), {}, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 2) << "thirds add up to a notch";
    // Steps in both directions share the method "wheel", so they collapse into one event.
    EXPECT_EQ(events(QStringLiteral("zoom")).size(), 1u);
}

// An event with a value that is not finite has to be dropped as a whole. The trackpad event has a
// valid horizontal delta beside a NaN, and even that half must not pan.
TEST(FrameHandlers, ZeroAndBrokenWheelEventsChangeNothing) {
    Framer& f = canvas(2, 4000, 3000, 1, -100, -100);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    FrameHandlers& h = FrameHandlers::shared();
    h.scrollWheel(wheel(0), {}, 600, 450);
    h.scrollWheel(wheel(nan), {}, 600, 450);
    h.scrollWheel(wheel(1), {}, inf, 450);
    h.scrollWheel(wheel(nan, 1, true), {}, 600, 450);
    h.magnify(pinch(nan), 600, 450);
    h.magnify(pinch(0.5), nan, 450);
    // The pan ends where it began, so the infinite position in the middle must leave no trace in
    // the origin.
    h.panStart(1, 10, 10);
    h.panDrag(1, inf, 10);
    h.panEnd(1, 10, 10);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    EXPECT_DOUBLE_EQ(f.bx.get(), -100);
    EXPECT_DOUBLE_EQ(f.by.get(), -100);
    // A NaN added to this running sum would stay in it and disable later pinches, so it must be
    // rejected before the addition.
    EXPECT_DOUBLE_EQ(h.accMagnification, 0);
    EXPECT_TRUE(events(QStringLiteral("zoom")).empty());
}

TEST(FrameHandlers, WheelZoomSettlesTheCanvasBackIntoViewAfterAPause) {
    Framer& f = canvas(1, 200, 100, 1, 100, 100);
    FrameHandlers& h = FrameHandlers::shared();
    // Zooms out to 0.5 about the pointer, which puts the image at x 125 to 225. Constraints stay
    // off until the wheel has been quiet for a while.
    h.scrollWheel(wheel(-1), {}, 150, 150);
    EXPECT_FALSE(h.enforceConstraints);
    EXPECT_TRUE(h.scrollSettlePending());
    // While constraints are off, a pan may take the canvas out of view.
    drag(1, {150, 150}, {1500, 150});
    const auto out = edges(f);
    // The drag moves the right edge from 225 by 1350 to about 1575, past the view width of 1200.
    EXPECT_GT(out[2], f.area.width) << "not constrained during the zoom gesture";
    // Settling has two stages, the pause after the last wheel event and then the adjustment, so
    // both must have finished before the edges are read.
    ASSERT_TRUE(test::waitFor([&] { return !h.adjustPending() && !h.scrollSettlePending(); }, 2000));
    EXPECT_TRUE(h.enforceConstraints);
    const auto in = edges(f);
    EXPECT_GE(in[0], 0);
    EXPECT_LE(in[2], f.area.width);
}

TEST(FrameHandlers, NoWheelSettlingWhileAButtonOrCommandIsHeld) {
    canvas(1, 4000, 3000, 1, 0, 0);
    FrameHandlers& h = FrameHandlers::shared();
    // The array is indexed by button number, so this is button 1 held down.
    std::array<bool, 6> right{};
    right[1] = true;
    h.scrollWheel(wheel(1), right, 600, 450);
    EXPECT_FALSE(h.scrollSettlePending());
    h.scrollWheel(wheel(1, 0, false, KeyModifier::Command), {}, 600, 450);
    EXPECT_FALSE(h.scrollSettlePending());
    EXPECT_FALSE(h.enforceConstraints);
    // Letting Command go settles it.
    Handlers::shared().keyUp(KeyEvt{54, {}, {}});
    // With Command held no pause is timed, so the release of the key itself has to turn the
    // constraints back on and schedule the adjustment.
    EXPECT_TRUE(h.enforceConstraints);
    EXPECT_TRUE(h.adjustPending());
    const auto zooms = events(QStringLiteral("zoom"));
    // The held button or key is part of the method name, so the two steps do not collapse.
    ASSERT_EQ(zooms.size(), 2u);
    EXPECT_EQ(zooms[0].value(QStringLiteral("method")).toString(), QStringLiteral("wheel+1"));
    EXPECT_EQ(zooms[1].value(QStringLiteral("method")).toString(), QStringLiteral("wheel+Cmd"));
}

TEST_P(FrameHandlersAtRatio, TrackpadScrollingPans) {
    const double d = GetParam();
    Framer& f = canvas(d, 4000, 3000, 1, -1000, -1000);
    Handlers::shared().scrollWheel(wheel(4, 3, true), 100, 100);
    // A trackpad unit moves the canvas by 2 points, and d turns points into device pixels. At
    // ratio 2 the deltas 3 and 4 give an origin of (-988, -1016); y is subtracted because Framer
    // counts it upwards.
    EXPECT_DOUBLE_EQ(f.bx.get(), -1000 + 2 * 3 * d);
    EXPECT_DOUBLE_EQ(f.by.get(), -1000 - 2 * 4 * d);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    Handlers::shared().scrollWheel(wheel(4, 3, true), 100, 100);
    const auto pans = events(QStringLiteral("pan"));
    ASSERT_EQ(pans.size(), 1u);
    EXPECT_EQ(pans[0].value(QStringLiteral("method")).toString(), QStringLiteral("trackpad"));
    EXPECT_EQ(pans[0].value(QStringLiteral("rep")).toInt(), 2);
}

TEST(FrameHandlers, TrackpadPanKeepsTheCanvasInView) {
    Framer& f = canvas(1, 200, 100, 1, 100, 100);
    // Unconstrained, 5000 units would move the canvas by 10000 pixels. It stops with its right
    // edge exactly on the view's edge.
    FrameHandlers::shared().scrollWheel(wheel(0, 5000, true), {}, 0, 0);
    EXPECT_DOUBLE_EQ(edges(f)[2], f.area.width);
}

TEST(FrameHandlers, TrackpadWithTheRightButtonZoomsByLadderSteps) {
    Framer& f = canvas(1, 4000, 3000, 1, 0, 0);
    std::array<bool, 6> right{};
    right[1] = true;
    // A held button 1 turns trackpad scrolling from panning into zooming, with the same step from
    // 1 to 2 as a wheel notch.
    FrameHandlers::shared().scrollWheel(wheel(1, 0, true), right, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 2);
    const auto zooms = events(QStringLiteral("zoom"));
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0].value(QStringLiteral("method")).toString(), QStringLiteral("Trackpad-wheel+1"));
}

TEST(FrameHandlers, CommandTrackpadZoomsOncePerTenUnits) {
    Framer& f = canvas(1, 4000, 3000, 1, 0, 0);
    FrameHandlers& h = FrameHandlers::shared();
    // Each event adds 4 to the sum. The third brings it to 12, which spends 10 on one step to 1.25
    // and leaves 2 for the next.
    const MouseEvt cmd = wheel(4, 0, true, KeyModifier::Command);
    h.scrollWheel(cmd, {}, 600, 450);
    h.scrollWheel(cmd, {}, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    h.scrollWheel(cmd, {}, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1.25) << "one smooth step at 12";
    EXPECT_DOUBLE_EQ(h.totalScrollDelta, 2);
    MouseEvt momentum = cmd;
    // The momentum delta of 40 would be enough for several steps. It must neither zoom nor enter
    // the sum, which stays at 2.
    momentum.momentum = true;
    momentum.scrollingDeltaY = 40;
    h.scrollWheel(momentum, {}, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1.25) << "a flick's momentum does nothing";
    EXPECT_DOUBLE_EQ(h.totalScrollDelta, 2);
    // Command with Shift is not Command: the trackpad pans.
    h.scrollWheel(wheel(20, 0, true, KeyModifier::Command | KeyModifier::Shift), {}, 600, 450);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1.25);
    // The last zoom event is still the one from Command alone, since the scroll with Shift added
    // counts as a pan.
    EXPECT_EQ(events(QStringLiteral("zoom")).back().value(QStringLiteral("method")).toString(),
              QStringLiteral("Trackpad-wheel+Cmd"));
}

TEST_P(FrameHandlersAtRatio, MousePanFollowsThePointer) {
    const double d = GetParam();
    // Buttons 1 and 2 pan by themselves, while button 0 needs Space. The button and the key appear
    // in the method name.
    const struct {
        int button;
        bool space;
        const char* method;
    } cases[] = {{1, false, "mouse:1"}, {2, false, "mouse:2"}, {0, true, "mouse:Space+0"}};
    for (const auto& c : cases) {
        Framer& f = canvas(d, 4000, 3000, 1, -1000, -1000);
        // Held keys live in a shared object, so each pass starts by releasing them.
        PressedKeys::shared().clear();
        if (c.space) PressedKeys::shared().keyPressed(keySpace);
        Handlers& router = Handlers::shared();
        FrameHandlers& h = FrameHandlers::shared();
        router.mouseDown(MouseEvt{}, c.button, 100, 100);
        EXPECT_TRUE(h.isDragging()) << c.method;
        router.mouseDrag(MouseEvt{}, c.button, 110, 105);
        router.mouseDrag(MouseEvt{}, c.button, 130, 120);
        // The canvas moves by the whole distance from the press, (30, 20) points, however many
        // drag events it took. At ratio 2 the origin becomes (-940, -960).
        EXPECT_DOUBLE_EQ(f.bx.get(), -1000 + 30 * d) << c.method;
        EXPECT_DOUBLE_EQ(f.by.get(), -1000 + 20 * d) << c.method;
        router.mouseUp(MouseEvt{}, c.button, 130, 120);
        EXPECT_FALSE(h.isDragging());
        EXPECT_TRUE(h.adjustPending()) << "every mouse pan settles afterwards";
        const auto pans = events(QStringLiteral("pan"));
        ASSERT_FALSE(pans.empty());
        EXPECT_EQ(pans.back().value(QStringLiteral("method")).toString(), QLatin1String(c.method));
        // Each of the two drag events counts as one repetition; the press and the release do not
        // count.
        EXPECT_EQ(pans.back().value(QStringLiteral("rep")).toInt(), 2) << c.method;
    }
}

// With neither Space nor a zoom key held, the left button must leave the view to other handlers.
TEST(FrameHandlers, LeftButtonAloneDoesNotPan) {
    Framer& f = canvas(1, 4000, 3000, 1, -1000, -1000);
    drag(0, {100, 100}, {300, 300});
    EXPECT_DOUBLE_EQ(f.bx.get(), -1000);
    EXPECT_FALSE(FrameHandlers::shared().isDragging());
}

TEST(FrameHandlers, MousePanKeepsTheCanvasInView) {
    Framer& f = canvas(2, 200, 100, 1, 100, 100);
    Handlers& router = Handlers::shared();
    router.mouseDown(MouseEvt{}, 1, 100, 100);
    // The drag asks for 1900 points, or 3800 device pixels, on each axis. The canvas stops when
    // its right and top edges meet the view's, and the drag back stops it at the left and bottom
    // edges in the same way.
    router.mouseDrag(MouseEvt{}, 1, 2000, 2000);
    const auto e = edges(f);
    EXPECT_DOUBLE_EQ(e[2], f.area.width);
    EXPECT_DOUBLE_EQ(e[3], f.area.height);
    router.mouseDrag(MouseEvt{}, 1, -2000, -2000);
    EXPECT_DOUBLE_EQ(edges(f)[0], 0);
    EXPECT_DOUBLE_EQ(edges(f)[1], 0);
    router.mouseUp(MouseEvt{}, 1, -2000, -2000);
}

TEST_P(FrameHandlersAtRatio, MarqueeZoomsToTheDraggedRectangle) {
    const double d = GetParam();
    for (int key : {keyZ, keyY}) {
        Framer& f = canvas(d, 4000, 3000, 1, 0, 0);
        PressedKeys::shared().clear();
        PressedKeys::shared().keyPressed(key);
        FrameHandlers& h = FrameHandlers::shared();
        // Device pixels (200, 200) to (600, 500): 400 x 300 image pixels at zoom 1.
        Handlers& router = Handlers::shared();
        // The gesture takes x one device pixel left of the pointer, so a press at 201 gives a
        // rectangle that starts at 200. y is not shifted.
        router.mouseDown(MouseEvt{}, 0, 201 / d, 200 / d);
        // A zoom gesture is not a pan, so the drag state used for panning stays off.
        EXPECT_FALSE(h.isDragging());
        router.mouseDrag(MouseEvt{}, 0, 601 / d, 500 / d);
        ASSERT_FALSE(h.lmarquee->isHidden());
        const QRectF shown = h.lmarquee->path().boundingRect();
        EXPECT_DOUBLE_EQ(shown.x(), 200 / d);
        EXPECT_DOUBLE_EQ(shown.y(), 200 / d);
        EXPECT_DOUBLE_EQ(shown.width(), 400 / d);
        EXPECT_DOUBLE_EQ(shown.height(), 300 / d);
        ASSERT_EQ(h.lmarquee->sublayers().size(), 1u);
        // The marquee is drawn as two outlines, the layer and its one sublayer. They must share
        // the same path, or they would come apart while dragging.
        const auto* white = dynamic_cast<const ShapeLayer*>(h.lmarquee->sublayers()[0].get());
        ASSERT_TRUE(white);
        EXPECT_EQ(white->path(), h.lmarquee->path());
        router.mouseUp(MouseEvt{}, 0, 601 / d, 500 / d);
        EXPECT_TRUE(h.lmarquee->isHidden());
        // Fit with margin: min((1200 - 20d) / 400, (900 - 20d) / 300) lies between 2 and 4.
        EXPECT_DOUBLE_EQ(f.zoom.get(), 2) << key;
        // (400, 350) is the middle of the dragged rectangle, and it ends up in the middle of the
        // view.
        const QPointF centre = f.imageToView(400, 350);
        EXPECT_NEAR(centre.x(), 600, 0.5);
        EXPECT_NEAR(centre.y(), 450, 0.5);
        const auto zooms = events(QStringLiteral("zoom"));
        // The log runs on through the loop, and two marquee zooms remain two events although their
        // method is the same.
        ASSERT_EQ(zooms.size(), key == keyZ ? 1u : 2u);
        EXPECT_EQ(zooms.back().value(QStringLiteral("method")).toString(), QStringLiteral("z+drag"));
        // The length of the diagonal in device pixels: a 400 x 300 rectangle gives 500 at either
        // ratio.
        EXPECT_EQ(zooms.back().value(QStringLiteral("dragdistance")).toString(), QStringLiteral("500.0"));
    }
}

TEST_P(FrameHandlersAtRatio, ZoomClickClimbsTheClickLadder) {
    const double d = GetParam();
    // A click goes to the next of 4, 16 and 64 above the current zoom. A zoom of exactly 4
    // therefore moves on to 16, and 64 is the top and stays.
    const struct {
        double from, to;
    } cases[] = {{0.5, 4}, {3, 4}, {4, 16}, {20, 64}, {64, 64}};
    for (const auto& c : cases) {
        Framer& f = canvas(d, 4000, 3000, c.from, -37, -21);
        PressedKeys::shared().clear();
        PressedKeys::shared().keyPressed(keyZ);
        // A drag of 5 device pixels, under 6, is a click; it zooms about the release point.
        const QPointF press(401, 300), release(404, 304);
        const QPointF ip = f.viewToImage(release.x(), release.y());
        // The extra pixel in x cancels the gesture's shift to the left, so the zoom pivots exactly
        // on `release`.
        drag(0, {(press.x() + 1) / d, press.y() / d}, {(release.x() + 1) / d, release.y() / d});
        EXPECT_DOUBLE_EQ(f.zoom.get(), c.to) << c.from;
        const QPointF v = f.imageToView(ip.x(), ip.y());
        EXPECT_NEAR(v.x(), release.x(), 0.5) << c.from;
        EXPECT_NEAR(v.y(), release.y(), 0.5) << c.from;
        EXPECT_EQ(events(QStringLiteral("zoom")).back().value(QStringLiteral("method")).toString(),
                  QStringLiteral("z+click"));
    }
}

// The key is needed throughout the gesture. Once it is up, the next drag event hides the marquee
// and the release leaves the zoom alone.
TEST(FrameHandlers, ZoomGestureWithoutTheKeyAtReleaseDoesNotZoom) {
    Framer& f = canvas(1, 4000, 3000, 1, 0, 0);
    PressedKeys::shared().keyPressed(keyZ);
    Handlers& router = Handlers::shared();
    router.mouseDown(MouseEvt{}, 0, 200, 200);
    router.mouseDrag(MouseEvt{}, 0, 500, 500);
    EXPECT_FALSE(FrameHandlers::shared().lmarquee->isHidden());
    PressedKeys::shared().remove(keyZ);
    router.mouseDrag(MouseEvt{}, 0, 510, 510);
    EXPECT_TRUE(FrameHandlers::shared().lmarquee->isHidden());
    router.mouseUp(MouseEvt{}, 0, 510, 510);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
}

TEST_P(FrameHandlersAtRatio, PinchAccumulatesAndKeepsThePointer) {
    const double d = GetParam();
    Framer& f = canvas(d, 4000, 3000, 1, -50, -50);
    FrameHandlers& h = FrameHandlers::shared();
    const QPointF pointer(300, 200);
    const QPointF device(pointer.x() * d, pointer.y() * d);
    const QPointF ip = f.viewToImage(device.x(), device.y());
    Handlers::shared().magnify(pinch(0.04, 1), pointer.x(), pointer.y());
    Handlers::shared().magnify(pinch(0.04), pointer.x(), pointer.y());
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1) << "0.08 is not enough";
    EXPECT_FALSE(h.enforceConstraints);
    // The sum reaches 0.35. One step costs 0.1 and 0.25 remains, which would be enough for more,
    // but an event makes at most one step.
    Handlers::shared().magnify(pinch(0.27), pointer.x(), pointer.y());
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1.25) << "one step per event";
    EXPECT_NEAR(h.accMagnification, 0.25, 1e-12);
    const QPointF v = f.imageToView(ip.x(), ip.y());
    EXPECT_NEAR(v.x(), device.x(), 0.5);
    EXPECT_NEAR(v.y(), device.y(), 0.5);
    EXPECT_FALSE(h.adjustPending());
    // 0.25 - 0.5 gives -0.25, so the zoom goes one step back to 1. Phase 3 ends the gesture, which
    // turns the constraints on again.
    Handlers::shared().magnify(pinch(-0.5, 3), pointer.x(), pointer.y());
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1) << "the sum turned negative: zoom out";
    EXPECT_TRUE(h.enforceConstraints);
    EXPECT_TRUE(h.adjustPending()) << "the end of the pinch settles";
    const auto zooms = events(QStringLiteral("zoom"));
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0].value(QStringLiteral("method")).toString(), QStringLiteral("pinch"));
    // All four pinch events count, including the first two, which did not change the zoom.
    EXPECT_EQ(zooms[0].value(QStringLiteral("rep")).toInt(), 4);
}

// The direction setting applies to the wheel; spreading the fingers zooms in even when it is on.
TEST(FrameHandlers, PinchIgnoresTheDirectionSetting) {
    Settings::shared().setAltZoomDirection(true);
    Framer& f = canvas(1, 4000, 3000, 1, 0, 0);
    FrameHandlers::shared().magnify(pinch(0.2), 600, 450);
    EXPECT_GT(f.zoom.get(), 1);
}

TEST_P(FrameHandlersAtRatio, ZoomInAndOutStepAboutTheViewCentre) {
    Framer& f = canvas(GetParam(), 4000, 3000, 1, -1000, -800);
    // The view centre is (600, 450) in device pixels at both ratios, so nothing is scaled by the
    // ratio here.
    const QPointF ip = f.viewToImage(600, 450);
    // zoomIn() takes no argument that says where the command came from, so the caller leaves the
    // method name with telemetry beforehand.
    Telemetry::shared().setPreset(QStringLiteral("zoom"), {{QStringLiteral("method"), QStringLiteral("menu:ZoomIn")}});
    zoomIn();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 2);
    EXPECT_NEAR(f.imageToView(ip.x(), ip.y()).x(), 600, 0.5);
    EXPECT_NEAR(f.imageToView(ip.x(), ip.y()).y(), 450, 0.5);
    EXPECT_EQ(EditorLayers::shared().pendingRedraw, 0) << "a command redraws at once";
    Telemetry::shared().setPreset(QStringLiteral("zoom"), {{QStringLiteral("method"), QStringLiteral("menu:ZoomOut")}});
    zoomOut();
    zoomOut();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 0.5);
    const auto zooms = events(QStringLiteral("zoom"));
    ASSERT_EQ(zooms.size(), 2u) << "a new method starts a new event, a repeat collapses";
    EXPECT_EQ(zooms[0].value(QStringLiteral("method")).toString(), QStringLiteral("menu:ZoomIn"));
    EXPECT_EQ(zooms[0].value(QStringLiteral("rep")).toInt(), 1);
    EXPECT_EQ(zooms[1].value(QStringLiteral("rep")).toInt(), 2);
}

TEST(FrameHandlers, ActualSizeCentresASmallCanvasInTheFreeArea) {
    // A panel of 100 points takes 200 device pixels at ratio 2. With 40 more left free, the
    // remaining width is 960 and its centre is 480.
    const struct {
        double panel; // side panel width in points
        double centreX;
    } cases[] = {{0, 600}, {100, (1200 - 200 - 40) / 2.0}};
    for (const auto& c : cases) {
        Framer& f = canvas(2, 300, 200, 0.5, 10, 10);
        f.sidePanelWidth = [&c] { return c.panel; };
        zoomTo100();
        EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
        const QPointF centre = f.imageToView(150, 100);
        EXPECT_NEAR(centre.x(), c.centreX, 0.5) << c.panel;
        EXPECT_NEAR(centre.y(), 450, 0.5) << c.panel;
        // The callback refers to the loop variable, so it must be cleared before the pass ends.
        f.sidePanelWidth = nullptr;
    }
}

TEST(FrameHandlers, ActualSizeKeepsTheCentrePointOfALargeImage) {
    Framer& f = canvas(1, 4000, 3000, 0.25, 100, 50);
    // The view centre shows image point ((600 - 100) / 0.25, (450 - 50) / 0.25), or (2000, 1600).
    // That point has to stay there at zoom 1.
    const QPointF ip = f.viewToImage(600, 450);
    zoomTo100();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    EXPECT_NEAR(f.imageToView(ip.x(), ip.y()).x(), 600, 0.5);
    EXPECT_NEAR(f.imageToView(ip.x(), ip.y()).y(), 450, 0.5);
}

TEST(FrameHandlers, ZoomToSelectionWithoutOneFitsTheCanvas) {
    Framer& f = canvas(1, 4000, 3000, 3, -500, -500);
    // Records the fitted view first. The test then restores the starting view, so
    // zoomToSelection() must reach the same result by itself.
    zoomToFit(true);
    const double z = f.zoom.get(), x = f.bx.get(), y = f.by.get();
    f.setZoom(3);
    f.zoomAbout(0, 0, -500, -500);
    zoomToSelection();
    EXPECT_DOUBLE_EQ(f.zoom.get(), z);
    EXPECT_DOUBLE_EQ(f.bx.get(), x);
    EXPECT_DOUBLE_EQ(f.by.get(), y);
    const auto e = edges(f);
    EXPECT_GE(e[0], 0);
    EXPECT_LE(e[2], f.area.width);
}

TEST(FrameHandlers, ZoomToSelectionFitsTheSelection) {
    Framer& f = canvas(1, 4000, 3000, 0.25, 0, 0);
    // A selection with a negative extent is the same rectangle.
    FrameHandlers::shared().selectionSource = [] { return std::optional<Rect>(Rect(300, 200, -200, -100)); };
    zoomToSelection();
    // Fit with margin: min(1180 / 200, 880 / 100) = 5.9, the ladder gives 4.
    EXPECT_DOUBLE_EQ(f.zoom.get(), 4);
    // The rectangle normalises to x 100 to 300 and y 100 to 200, so its centre is (200, 150).
    EXPECT_NEAR(f.imageToView(200, 150).x(), 600, 0.5);
    EXPECT_NEAR(f.imageToView(200, 150).y(), 450, 0.5);
    // The source belongs to the shared handler, so it is removed to keep this selection out of
    // other tests.
    FrameHandlers::shared().selectionSource = nullptr;
}

TEST(FrameHandlers, CornerJumpsNeedASelection) {
    Framer& f = canvas(1, 4000, 3000, 1, -10, -10);
    zoomSelectionTopLeft();
    zoomSelectionBottomRight();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    EXPECT_DOUBLE_EQ(f.bx.get(), -10);
    EXPECT_TRUE(events(QStringLiteral("zoom")).empty()) << "nothing happened, nothing is reported";

    FrameHandlers::shared().selectionSource = [] { return std::optional<Rect>(Rect(100, 50, 200, 100)); };
    zoomSelectionTopLeft();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 16);
    // y counts upwards, so the top-left corner of (100, 50, 200, 100) is (100, 150) and the
    // bottom-right one is (300, 50).
    EXPECT_NEAR(f.imageToView(100, 150).x(), 600, 0.5);
    EXPECT_NEAR(f.imageToView(100, 150).y(), 450, 0.5);
    zoomSelectionBottomRight();
    EXPECT_NEAR(f.imageToView(300, 50).x(), 600, 0.5);
    EXPECT_NEAR(f.imageToView(300, 50).y(), 450, 0.5);
    // The two corner jumps collapse into a single event.
    EXPECT_EQ(events(QStringLiteral("zoom")).size(), 1u);
    FrameHandlers::shared().selectionSource = nullptr;
}

TEST(FrameHandlers, TheActiveObjectIsTheSelectionWithoutACropSelection) {
    Framer& f = canvas(1, 4000, 3000, 0.25, 0, 0);
    // Drawn up and to the left: the same rectangle as (300, 300, 200, 100).
    ASSERT_NE(ObjectHandlers::shared().addObject(QStringLiteral("ObjRectangle"), Rect(500, 400, -200, -100)), nullptr);
    // The object is 200 x 100, so the fit is min(1180 / 200, 880 / 100) = 5.9 and the ladder gives
    // 4.
    zoomToSelection();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 4);
    EXPECT_NEAR(f.imageToView(400, 350).x(), 600, 0.5);
    EXPECT_NEAR(f.imageToView(400, 350).y(), 450, 0.5);
    zoomSelectionTopLeft();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 16);
    EXPECT_NEAR(f.imageToView(300, 400).x(), 600, 0.5);
    EXPECT_NEAR(f.imageToView(300, 400).y(), 450, 0.5);
    // A crop selection comes first.
    FrameHandlers::shared().selectionSource = [] { return std::optional<Rect>(Rect(1000, 1000, 10, 10)); };
    zoomSelectionBottomRight();
    // The bottom-right corner of the crop selection is centred, not the object's corner at (500,
    // 300), although the object is still there.
    EXPECT_NEAR(f.imageToView(1010, 1000).x(), 600, 0.5);
    EXPECT_NEAR(f.imageToView(1010, 1000).y(), 450, 0.5);
    FrameHandlers::shared().selectionSource = nullptr;
}

TEST(FrameHandlers, ZoomKeysNeedShift) {
    // Two codes lead to each command: 24 and 69 zoom in, 27 and 78 zoom out, 29 and 82 go to
    // actual size. Code 23 has no zoom command even with Shift.
    const struct {
        int code;
        bool shift;
        double from, to;
    } cases[] = {{24, true, 1, 2},  {69, true, 1, 2},   {27, true, 1, 0.5}, {78, true, 2, 1},
                 {29, true, 4, 1},  {82, true, 0.5, 1}, {24, false, 1, 1},  {29, false, 4, 4},
                 {23, true, 1, 1}};
    for (const auto& c : cases) {
        Framer& f = canvas(1, 4000, 3000, c.from, 0, 0);
        const KeyEvt key{c.code, c.shift ? KeyModifiers(KeyModifier::Shift) : KeyModifiers(), {}};
        // The return value says whether the key was used. Comparing it with a change of zoom works
        // because each handled case starts from a zoom that the command changes.
        EXPECT_EQ(zoomHotkey(key), c.from != c.to) << c.code << " shift " << c.shift;
        EXPECT_DOUBLE_EQ(f.zoom.get(), c.to) << c.code << " shift " << c.shift;
    }
}

TEST(FrameHandlers, ZoomKeysReachTheCommandsThroughTheRouter) {
    Framer& f = canvas(1, 4000, 3000, 4, 0, 0);
    Handlers::shared().keyDown(KeyEvt{29, KeyModifier::Shift, QStringLiteral(")")});
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    const auto zooms = events(QStringLiteral("zoom"));
    ASSERT_EQ(zooms.size(), 1u);
    // The method names the hotkey and not a menu item, which shows that the key path sets its own
    // telemetry preset.
    EXPECT_EQ(zooms[0].value(QStringLiteral("method")).toString(), QStringLiteral("hotkey:Shift+0"));
    // Shift+1 fits the canvas; the plain 1 key leaves the zoom alone here.
    Handlers::shared().keyUp(KeyEvt{29, KeyModifier::Shift, {}});
    Handlers::shared().keyDown(KeyEvt{18, {}, QStringLiteral("1")});
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    Handlers::shared().keyDown(KeyEvt{18, KeyModifier::Shift, QStringLiteral("!")});
    // A 4000 x 3000 image fits into 1200 x 900 only at 0.3 or less, so the zoom has to fall below
    // 1.
    EXPECT_LT(f.zoom.get(), 1);
}

TEST(FrameHandlers, MarqueeLayerJoinsTheLayerTree) {
    canvas(1, 200, 100, 1, 0, 0);
    const auto& layers = EditorLayers::shared();
    // The layer tree gets the marquee through this callback, which must be set once the handlers
    // are installed. It has to return the handler's own layer, as a copy would not follow the
    // drag.
    ASSERT_TRUE(layers.owners.marqueeLayer);
    EXPECT_EQ(layers.owners.marqueeLayer().get(), FrameHandlers::shared().lmarquee.get());
    const ShapeLayer& m = *FrameHandlers::shared().lmarquee;
    EXPECT_TRUE(m.isHidden());
    EXPECT_EQ(m.lineDashPattern(), (std::vector<double>{4, 4}));
    // The tolerance covers the rounding of the alpha value inside QColor.
    EXPECT_NEAR(m.strokeColor().alphaF(), 0.7, 0.01);
}

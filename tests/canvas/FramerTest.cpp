/*
 * Pins down the view geometry of Framer: the zoom steps, the fit to a rectangle, the conversions
 * between image and view, and the limits on zoom and offset. Most tests build their own Framer,
 * give it a pixel ratio and an area in device pixels, and then compare zoom, bx and by with
 * numbers worked out by hand. The last two use the shared Framer, because fitToCanvas and the
 * Telemetry sources act on that one, and what they set stays there afterwards.
 */
#include "canvas/Framer.h"
#include "core/Telemetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace glimra;

namespace {

void setup(Framer& f, double dpr, double areaW, double areaH) {
    f.setDpr(dpr);
    f.area = Rect(0, 0, areaW, areaH);
}

} // namespace

TEST(Framer, ZoomLadderBothWays) {
    Framer f;
    setup(f, 1, 800, 600);
    const std::vector<double> ladder = {1.0 / 32, 1.0 / 16, 0.125, 0.25, 0.5, 1,  2,  4,
                                        6,        8,        12,    16,   22,  32, 46, 64};
    f.setZoom(1.0 / 32);
    for (std::size_t i = 1; i < ladder.size(); ++i) {
        f.zoomStep(true, 0, 0);
        EXPECT_DOUBLE_EQ(f.zoom.get(), ladder[i]) << "in, step " << i;
    }
    f.zoomStep(true, 0, 0);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 64) << "64 is the top";
    // The decrement happens inside the condition, so the body first sees the rung below 64, which
    // is 46, and last sees index 0, without the unsigned index wrapping.
    for (std::size_t i = ladder.size() - 1; i-- > 0;) {
        f.zoomStep(false, 0, 0);
        EXPECT_DOUBLE_EQ(f.zoom.get(), ladder[i]) << "out, step " << i;
    }
    f.zoomStep(false, 0, 0);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1.0 / 32) << "the lower limit holds";
}

TEST(Framer, OffLadderZoomsJoinIt) {
    // The target is not always the next rung: 3 skips 4 on the way in and 2 on the way out. 5
    // snaps to 6, and its targets 8 and 4 are the rungs on either side of 6.
    const struct {
        double from;
        bool in;
        double to;
    } cases[] = {{0.3, true, 0.5}, {0.3, false, 0.125}, {1.5, true, 2}, {3, true, 6},
                 {3, false, 1},    {5, true, 8},        {5, false, 4}};
    for (const auto& c : cases) {
        Framer f;
        setup(f, 1, 800, 600);
        f.setZoom(c.from);
        f.zoomStep(c.in, 0, 0);
        EXPECT_DOUBLE_EQ(f.zoom.get(), c.to) << c.from << (c.in ? " in" : " out");
    }
}

TEST(Framer, SnapZoom) {
    // The samples below 4 drop to the power of two beneath them, even 3, which is as far from 2 as
    // from 4. The larger ones go either way: 5 rises to 6, 50 falls to 46. 100 gives 90, so
    // snapping reaches past the 64 where stepping stops.
    const struct {
        double from, to;
    } cases[] = {{0.7, 0.5}, {3, 2}, {100, 90}, {5, 6}, {10, 12}, {50, 46}, {70, 64}, {0.3, 0.25}, {1.2, 1}};
    for (const auto& c : cases) {
        Framer f;
        f.setZoom(c.from);
        f.snapZoom();
        EXPECT_DOUBLE_EQ(f.zoom.get(), c.to) << c.from;
    }
}

TEST(Framer, SmoothZoomSequences) {
    Framer f;
    setup(f, 1, 800, 600);
    f.setZoom(1);
    // Each value is the previous one times about 1.1892, rounded, so four steps roughly double the
    // zoom. From 1 the product 1.189 becomes 1.25, from 17 the product 20.2 becomes 20, and 57
    // would give 67.8 but stops at 64.
    const std::vector<double> in = {1.25, 1.5, 1.75, 2,  2.5, 3,  3.5, 4,  5,  6,  7,  8,
                                    10,   12,  14,   17, 20,  24, 29,  34, 40, 48, 57, 64};
    for (double z : in) {
        f.zoomSmooth(true, 0, 0);
        EXPECT_DOUBLE_EQ(f.zoom.get(), z);
    }
    f.setZoom(1);
    const std::vector<double> out = {0.75, 0.6, 0.5, 0.4, 0.35, 0.3, 0.25, 0.2};
    for (double z : out) {
        f.zoomSmooth(false, 0, 0);
        EXPECT_NEAR(f.zoom.get(), z, 1e-12);
    }
    f.zoomSmooth(false, 0, 0);
    EXPECT_NEAR(f.zoom.get(), 0.2 / 1.1892, 1e-12) << "below 0.2 unrounded";
    // Forty steps divide by about 1024, far more than is needed to get from 0.17 to the lower
    // limit, so only the clamp can explain the result.
    for (int i = 0; i < 40; ++i)
        f.zoomSmooth(false, 0, 0);
    EXPECT_DOUBLE_EQ(f.zoom.get(), f.minzoom);
}

TEST(Framer, ZoomKeepsThePointUnderThePointer) {
    Framer f;
    setup(f, 2, 1600, 1200);
    f.setZoom(1);
    f.zoomAbout(0, 0, 100, 100);
    // With the offset at (100, 100) and zoom 1 this is image point (400, 200). Zoom 2 has to move
    // the offset to (-300, -100) to keep it there.
    const QPointF before = f.viewToImage(500, 300);
    f.zoomStep(true, 500, 300);
    const QPointF after = f.viewToImage(500, 300);
    EXPECT_NEAR(before.x(), after.x(), 0.5);
    EXPECT_NEAR(before.y(), after.y(), 0.5);
}

TEST(Framer, ZoomToRectWithTheMargin) {
    // Effective area 920 x 2000 at ratio 1: the margin is 20 device pixels.
    const struct {
        bool exact;
        double width;
        double expected;
    } cases[] = {
        {false, 1000, 0.5},        // fit 0.9: the ladder gives 0.5
        {false, 900 / 0.79, 0.79}, // fit below 0.8 is used as it is
        {true, 1000, 0.9},         // exact
        {false, 9, 46},            // fit 100: the ladder tops out at 46
        {false, 1840, 0.5},        // unmargined fit exactly 0.5
    };
    for (const auto& c : cases) {
        Framer f;
        setup(f, 1, 920, 2000);
        f.zoomToRect(c.exact, 0, 0, c.width, 1);
        EXPECT_NEAR(f.zoom.get(), c.expected, 1e-9) << c.width;
        // The rectangle's centre lands in the middle of the effective area.
        const QPointF mid = f.imageToView(c.width / 2, 0.5);
        EXPECT_NEAR(mid.x(), 460, 1.0);
        EXPECT_NEAR(mid.y(), 1000, 1.0);
    }
}

TEST(Framer, ZoomToRectMarginScalesWithRatio) {
    Framer f;
    setup(f, 2, 2040, 4000);
    f.zoomToRect(true, 0, 0, 1000, 100);
    EXPECT_NEAR(f.zoom.get(), 2.0, 1e-9) << "(2040 - 40) / 1000";
}

TEST(Framer, DegenerateRectanglesAndAreasStayFinite) {
    // These cover a rectangle without width or height, an area of zero, and an area of 10 that is
    // smaller than the margin of 20, where a plain subtraction would give a negative fit.
    const struct {
        bool exact;
        double areaW, areaH, w, h;
    } cases[] = {
        {true, 800, 600, 0, 0},    {false, 800, 600, 0, 100}, {true, 0, 0, 100, 100},
        {false, 10, 10, 100, 100}, {true, 10, 10, 100, 100},
    };
    for (const auto& c : cases) {
        Framer f;
        setup(f, 1, c.areaW, c.areaH);
        f.setZoom(0.5);
        f.zoomToRect(c.exact, 0, 0, c.w, c.h);
        const double z = f.zoom.get();
        EXPECT_TRUE(std::isfinite(z) && z > 0) << c.w << "x" << c.h << " in " << c.areaW;
        EXPECT_TRUE(std::isfinite(f.bx.get()) && std::isfinite(f.by.get()));
        EXPECT_TRUE(f.destFull.isFinite());
    }
    Framer f;
    setup(f, 1, 800, 600);
    f.zoomToRect(true, 0, 0, 0, 0);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 46) << "nothing to fit: the ladder's top, exact or not";
    f.updateMinZoom(Rect(0, 0, 0, 0));
    EXPECT_DOUBLE_EQ(f.minzoom, 1.0 / 32);
    f.area = Rect(0, 0, 0, 0);
    f.updateMinZoom(Rect(0, 0, 100, 100));
    EXPECT_DOUBLE_EQ(f.minzoom, 1.0 / 32);
    // Zero and NaN are refused rather than clamped: the zoom keeps its 46 and the ratio its 1.
    f.setZoom(0);
    f.setZoom(NAN);
    f.setDpr(0);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 46);
    EXPECT_DOUBLE_EQ(f.dpr.get(), 1);
}

TEST(Framer, ConversionsAtRatioOneAndTwo) {
    for (double dpr : {1.0, 2.0}) {
        Framer f;
        setup(f, dpr, 1600, 1200);
        f.source = Rect(0, 0, 300, 200);
        f.setZoom(2);
        f.zoomAbout(0, 0, 100.4, 50.6);
        EXPECT_DOUBLE_EQ(f.bx.get(), 100);
        EXPECT_DOUBLE_EQ(f.by.get(), 51);
        EXPECT_EQ(f.viewToImage(110, 61), QPointF(5, 5));
        EXPECT_EQ(f.imageToView(5, 5), QPointF(110, 61));
        // The negative width means the rectangle runs from x 6 to 10. The result is normalised:
        // 100 + 6 * 2 is 112, with a width of 8.
        EXPECT_EQ(f.imageRectToView(Rect(10, 10, -4, 6)), Rect(112, 71, 8, 12));
        // The conversions above work in device pixels and do not depend on the ratio. destFull is
        // in points, so the same 600 x 400 image is divided by the ratio.
        EXPECT_EQ(f.destFull, Rect(100 / dpr, 51 / dpr, 600 / dpr, 400 / dpr)) << dpr;
    }
}

TEST(Framer, ZoomAboutRoundsHalvesAwayFromZero) {
    Framer f;
    f.setZoom(1);
    f.zoomAbout(0, 0, 2.5, -0.5);
    EXPECT_DOUBLE_EQ(f.bx.get(), 3);
    EXPECT_DOUBLE_EQ(f.by.get(), -1);
    // Panning starts from the unrounded 2.5, giving -0.5 and then -1. Starting from the rounded 3
    // would give 0, and rounding errors would add up over a drag.
    f.panBy(-3, 1);
    EXPECT_DOUBLE_EQ(f.bpx, -0.5);
    EXPECT_DOUBLE_EQ(f.bx.get(), -1);
}

TEST(Framer, ConstraintsKeepTheCanvasInView) {
    {
        Framer f; // a large canvas may leave at most the margin free
        setup(f, 1, 600, 400);
        f.source = Rect(0, 0, 1000, 1000);
        f.setZoom(2);
        // The canvas is 2000 pixels wide here, so its far corner lands at (500, 300) and leaves
        // 100 free on both axes. The limit is 20 times the zoom, which is 40.
        f.zoomAbout(0, 0, -1500, -1700);
        f.checkConstraints(true);
        EXPECT_DOUBLE_EQ(f.imageToView(1000, 1000).x(), 600 - 40);
        EXPECT_DOUBLE_EQ(f.imageToView(1000, 1000).y(), 400 - 40);
        f.zoomAbout(0, 0, 300, 300);
        f.checkConstraints(true);
        EXPECT_DOUBLE_EQ(f.bx.get(), 40);
        f.setZoom(0.8);
        f.zoomAbout(0, 0, 300, 0);
        f.checkConstraints(true);
        EXPECT_DOUBLE_EQ(f.bx.get(), 20) << "below zoom 1 the margin stays 20";
    }
    {
        Framer f; // a canvas that fits is pushed wholly inside
        setup(f, 1, 600, 400);
        f.source = Rect(0, 0, 100, 100);
        f.setZoom(1);
        f.zoomAbout(0, 0, -30, 350);
        f.checkConstraints(false);
        // On y the canvas would reach from 350 to 450 in a view 400 high, so it moves down to 300.
        EXPECT_DOUBLE_EQ(f.bx.get(), 0);
        EXPECT_DOUBLE_EQ(f.by.get(), 300);
    }
}

TEST(Framer, PaddingsGrowTheCanvas) {
    Framer f;
    setup(f, 1, 600, 400);
    f.source = Rect(0, 0, 100, 100);
    f.paddingsSource = [] {
        Framer::Paddings p;
        p.padBL = 10;
        p.padCL = 5;
        p.padBT = 20;
        return p;
    };
    // Both left paddings add up to 15 on the low x side, while padBT extends the high y side
    // because y points up.
    EXPECT_EQ(f.fullCanvasRect(), Rect(-15, 0, 115, 120));
    f.setZoom(1);
    f.zoomAbout(0, 0, 0, 0);
    f.checkConstraints(false);
    EXPECT_DOUBLE_EQ(f.bx.get(), 15) << "the left padding is pushed into view";
}

TEST(Framer, EffectiveAreaLeavesRoomForTheSidePanel) {
    Framer f;
    setup(f, 2, 2000, 1000);
    EXPECT_EQ(f.getEffectiveArea(), Rect(0, 0, 2000, 1000));
    f.sidePanelWidth = [] { return 300.0; };
    // The panel width is in points: 300 plus a gap of 20, times the ratio 2, makes 640 device
    // pixels.
    EXPECT_EQ(f.getEffectiveArea(), Rect(0, 0, 2000 - 640, 1000));
}

TEST(Framer, LowerZoomLimitFollowsLargeCanvases) {
    Framer f;
    setup(f, 1, 600, 400);
    // 19200 / 32 is exactly 600, so the default limit still shows the whole canvas. 30000 needs
    // 0.02, and the limit halves to the next power of two below that.
    f.updateMinZoom(Rect(0, 0, 19200, 100));
    EXPECT_DOUBLE_EQ(f.minzoom, 1.0 / 32);
    f.updateMinZoom(Rect(0, 0, 30000, 100));
    EXPECT_DOUBLE_EQ(f.minzoom, 1.0 / 64);
    f.updateMinZoom(Rect(0, 0, 100, 100));
    EXPECT_DOUBLE_EQ(f.minzoom, 1.0 / 64) << "a higher fit never raises it";
}

TEST(Framer, OpenImageFitsAtMostOneHundredPercent) {
    Framer f;
    setup(f, 2, 1920, 1080);
    f.openImage(3840, 2160);
    EXPECT_EQ(f.source, Rect(0, 0, 3840, 2160));
    EXPECT_EQ(f.crop, f.source);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 0.5) << "the unmargined fit is exactly one half";
    f.area = Rect(0, 0, 1900, 1080);
    f.openImage(3840, 2160);
    // The margin is 20 times the ratio. The height limits the fit: 1040 / 2160 is 0.481 against
    // 1860 / 3840, which is 0.484.
    EXPECT_NEAR(f.zoom.get(), (1080.0 - 40) / 2160, 1e-12);
    const QPointF mid = f.imageToView(1920, 1080);
    EXPECT_NEAR(mid.x(), 950, 1);
    EXPECT_NEAR(mid.y(), 540, 1);
    f.openImage(100, 50);
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1) << "small images open at 100 %";
    f.openImage(0, 50);
    EXPECT_EQ(f.source, Rect(0, 0, 100, 50)) << "an empty image is refused";
}

TEST(Framer, FitToCanvasMakesTheFitTheLowerLimit) {
    Framer& f = Framer::shared();
    setup(f, 1, 600, 400);
    f.source = Rect(0, 0, 2000, 1000);
    Framer::fitToCanvas(true);
    // The width limits the fit: (600 - 20) / 2000 is 0.29, against 0.38 for the height.
    EXPECT_NEAR(f.zoom.get(), 0.29, 1e-12);
    EXPECT_DOUBLE_EQ(f.minzoom, f.zoom.get());
}

TEST(Framer, TelemetryReadsZoomAndRatio) {
    Framer& f = Framer::shared();
    f.setZoom(3);
    f.setDpr(2);
    ASSERT_TRUE(Telemetry::shared().zoomSource);
    EXPECT_DOUBLE_EQ(Telemetry::shared().zoomSource(), 3);
    EXPECT_DOUBLE_EQ(Telemetry::shared().dprSource(), 2);
}

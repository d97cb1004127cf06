#include "content/FreehandHelper.h"

#include "canvas/Framer.h"

#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace glimra {
inline void PrintTo(const Point& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << " w " << p.weight << ")";
}
} // namespace glimra

using namespace glimra;
using Points = FreehandHelper::Points;

namespace {
constexpr double pi = 3.141592653589793;

Points pointsAt(std::initializer_list<QPointF> at) {
    Points out;
    for (QPointF p : at)
        out.emplace_back(p.x(), p.y());
    return out;
}

// A stroke along a circular arc, `sweep` radians from `start`, one sample every `step` radians.
Points arc(double cx, double cy, double r, double start, double sweep, int n) {
    Points out;
    for (int i = 0; i <= n; ++i) {
        const double a = start + sweep * i / n;
        out.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    return out;
}

// A stroke round a box, corner to corner, with a small wobble as a hand would draw it.
Points box(double x, double y, double w, double h, double step, double wobble = 0.6) {
    Points out;
    const QPointF corners[] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
    int k = 0;
    for (int c = 0; c < 4; ++c) {
        const QPointF a = corners[c], b = corners[c + 1];
        const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
        const int n = int(len / step);
        const QPointF normal = QPointF(-(b.y() - a.y()), b.x() - a.x()) / len;
        for (int i = 0; i < n; ++i) {
            const QPointF p = a + (b - a) * (double(i) / n) + normal * (wobble * std::sin(k++ * 1.7));
            out.emplace_back(p.x(), p.y());
        }
    }
    out.emplace_back(x, y + 1);
    return out;
}

// An arrow drawn in one stroke: the shaft, then one barb out and back, then the other.
Points arrow() {
    Points out;
    for (auto [a, b] : {std::pair<QPointF, QPointF>{{50, 50}, {250, 150}},
                        {{250, 150}, {215, 150}},
                        {{215, 150}, {250, 150}},
                        {{250, 150}, {235, 118}}}) {
        for (int i = 0; i < 12; ++i) {
            const QPointF p = a + (b - a) * (i / 12.0);
            out.emplace_back(p.x(), p.y());
        }
    }
    out.emplace_back(235, 118);
    return out;
}

Points line(QPointF a, QPointF b, int n) {
    Points out;
    for (int i = 0; i <= n; ++i) {
        const QPointF p = a + (b - a) * (double(i) / n);
        out.emplace_back(p.x(), p.y());
    }
    return out;
}

double maxRadialError(const Points& pts, QPointF c, double r) {
    double worst = 0;
    for (const Point& p : pts)
        worst = std::max(worst, std::abs(std::hypot(p.x - c.x(), p.y - c.y()) - r));
    return worst;
}

bool allFinite(const Points& pts) {
    for (const Point& p : pts)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

struct DprScope {
    double saved;
    explicit DprScope(double d) : saved(Framer::shared().dpr.get()) { Framer::shared().setDpr(d); }
    ~DprScope() { Framer::shared().setDpr(saved); }
};
} // namespace

TEST(FreehandHelper, ResampledSegmentHasOneSampleEveryTwoDevicePixels) {
    const struct {
        double dpr, length;
        std::size_t samples;
    } cases[] = {{2, 10, 3}, {1, 10, 6}, {2, 3.4, 2}, {1, 100, 60}, {2, 3.3, 1}, {1, 1.5, 1}};
    for (const auto& c : cases) {
        DprScope dpr(c.dpr);
        Point p0(5, 7), p1(5 + c.length, 7);
        p0.weight = 0.2;
        p1.weight = 1.0;
        p0.b = QPointF(5 + c.length / 3, 7);
        p1.a = QPointF(5 + 2 * c.length / 3, 7);
        const Points out = FreehandHelper::resampleSegment(p0, p1);
        ASSERT_EQ(out.size(), c.samples) << c.dpr << " " << c.length;
        // Along the straight curve, moving forward, p1 never included, weights eased upwards.
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_DOUBLE_EQ(out[i].y, 7);
            EXPECT_LT(out[i].x, p1.x);
            if (i > 0) {
                EXPECT_GT(out[i].x, out[i - 1].x);
                EXPECT_GT(out[i].weight, out[i - 1].weight);
            }
        }
        EXPECT_DOUBLE_EQ(out[0].weight, 0.2);
        if (c.samples == 1) {
            // Too short to resample: the first sample itself, handles and all.
            EXPECT_EQ(out[0].b, p0.b);
        } else {
            EXPECT_FALSE(Point::isSet(out[0].b)); // resampled samples are fresh
        }
    }
}

TEST(FreehandHelper, SegmentizeKeepsTheEndsAndTheStartDirection) {
    DprScope dpr(1);
    EXPECT_EQ(FreehandHelper::segmentize({}).size(), 0u);
    Points one{Point(3, 4)};
    ASSERT_EQ(FreehandHelper::segmentize(one).size(), 1u);

    Points pts = FreehandHelper::computeHandles(pointsAt({{0, 0}, {30, 10}, {60, 0}}));
    pts[2].cumLen = 77; // the last sample keeps every field
    const Points out = FreehandHelper::segmentize(pts);
    EXPECT_GT(out.size(), 30u);
    EXPECT_EQ(out.back(), pts[2]);
    EXPECT_EQ(out.front().b, pts[0].b);
    EXPECT_EQ(out.front().pos(), pts[0].pos());

    // Samples closer than the spacing come back as they are.
    const Points close = pointsAt({{0, 0}, {0.5, 0}});
    const Points same = FreehandHelper::segmentize(close);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[1].pos(), QPointF(0.5, 0));
}

TEST(FreehandHelper, CurvePathUsesHandlesAndFallsBackToStraightSegments) {
    EXPECT_TRUE(FreehandHelper::curvePath(pointsAt({{1, 1}})).isEmpty());

    // Unset handles: the control points are the samples themselves, so the path is straight.
    const QPainterPath straight = FreehandHelper::curvePath(pointsAt({{0, 0}, {10, 0}, {10, 10}}));
    ASSERT_EQ(straight.elementCount(), 7);
    EXPECT_EQ(QPointF(straight.elementAt(1)), QPointF(0, 0));
    EXPECT_EQ(QPointF(straight.elementAt(2)), QPointF(10, 0));
    EXPECT_NEAR(straight.pointAtPercent(0.25).y(), 0, 1e-9);

    // With handles and an origin, everything is shifted by the origin's corner.
    Points curved = pointsAt({{100, 200}, {110, 200}});
    curved[0].b = QPointF(100, 210);
    curved[1].a = QPointF(110, 210);
    const QPainterPath p = FreehandHelper::curvePath(curved, Rect(100, 200, 5, 5));
    EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(0, 0));
    EXPECT_EQ(QPointF(p.elementAt(1)), QPointF(0, 10));
    EXPECT_EQ(QPointF(p.elementAt(3)), QPointF(10, 0));
    EXPECT_NEAR(p.pointAtPercent(0.5).y(), 7.5, 1e-6);
}

TEST(FreehandHelper, SpeedWeightsFollowTheDistanceBetweenSamples) {
    Points pts = pointsAt({{0, 0}, {3, 4}, {3, 14}, {3, 15}});
    pts[0].cumLen = 2;
    const Points w = FreehandHelper::speedWeights(pts);
    const double speeds[] = {0, 5, 10, 1}, cum[] = {2, 7, 17, 18}, weights[] = {0.7, 0.5, 0, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(w[i].speed, speeds[i]) << i;
        EXPECT_DOUBLE_EQ(w[i].len, speeds[i]) << i;
        EXPECT_DOUBLE_EQ(w[i].cumLen, cum[i]) << i;
        EXPECT_DOUBLE_EQ(w[i].weight, weights[i]) << i;
    }
    const Points two = FreehandHelper::speedWeights(pointsAt({{0, 0}, {9, 9}}));
    EXPECT_DOUBLE_EQ(two[0].weight, 1.0);
    EXPECT_DOUBLE_EQ(two[1].weight, 1.0);
    EXPECT_DOUBLE_EQ(two[1].speed, 0); // nothing else is set for two
    // Samples that never moved: 0 / 0, except the fixed first weight.
    const Points still = FreehandHelper::speedWeights(pointsAt({{1, 1}, {1, 1}, {1, 1}}));
    EXPECT_DOUBLE_EQ(still[0].weight, 0.7);
    EXPECT_TRUE(std::isnan(still[1].weight));
    EXPECT_TRUE(std::isnan(still[2].weight));
}

TEST(FreehandHelper, StraightenPullsANearlyHorizontalStartOntoTheLine) {
    const double t5 = std::tan(5 * pi / 180), t15 = std::tan(15 * pi / 180);
    Points pts = pointsAt({{0, 0}, {10, 0.5}, {20, 20 * t5}, {30, 30 * t15}, {40, 40 * t15}, {50, 0}});
    for (std::size_t i = 0; i < pts.size(); ++i)
        pts[i].cumLen = 10.0 * double(i);
    // r = 1: the pull runs over the first 10 of length, then stops at the first steep sample.
    const Points out = FreehandHelper::straighten(pts, 1);
    EXPECT_EQ(out[0].pos(), pts[0].pos());
    const double f1 = 1 - std::atan2(0.5, 10) / 0.174533;
    EXPECT_NEAR(out[1].y, 0.5 * (1 - f1), 1e-12);
    EXPECT_NEAR(out[2].y, 20 * t5 * (1 - (1 - (5 * pi / 180) / 0.174533)), 1e-5);
    EXPECT_DOUBLE_EQ(out[3].y, pts[3].y); // 15° and past 10 × r: unchanged, and the last one looked at
    EXPECT_DOUBLE_EQ(out[5].y, pts[5].y); // beyond it: never reached, though it lies on the line
    for (std::size_t i = 0; i < pts.size(); ++i)
        EXPECT_DOUBLE_EQ(out[i].x, pts[i].x);

    // Within 10 × r of length even a steep sample is passed (but not moved).
    const Points far = FreehandHelper::straighten(pts, 10);
    EXPECT_DOUBLE_EQ(far[3].y, pts[3].y);
    EXPECT_DOUBLE_EQ(far[5].y, 0);
}

TEST(FreehandHelper, SmoothingLagsButKeepsTheStartCornersAndTheEnd) {
    // S = 0 on a straight, evenly drawn line: nothing moves.
    Points straight = FreehandHelper::speedWeights(line({0, 0}, {100, 0}, 20));
    const Points same = FreehandHelper::smooth(straight, 0, 1);
    for (std::size_t i = 0; i < same.size(); ++i)
        EXPECT_DOUBLE_EQ(same[i].x, straight[i].x);

    // A zigzag with strength: the first sample stays, a sharp corner stays where drawn, and
    // the fade-out ends the stroke close to where it ended.
    Points zig = FreehandHelper::speedWeights(pointsAt(
        {{0, 0}, {2, 1}, {4, 0}, {6, 1}, {8, 0}, {10, 1}, {30, 1}, {2, 1.5}, {4, 1.5}, {6, 1.5}, {8, 1.5}}));
    const Points out = FreehandHelper::smooth(zig, 0.6, 1);
    ASSERT_EQ(out.size(), zig.size());
    EXPECT_EQ(out[0].pos(), zig[0].pos());
    EXPECT_EQ(out[6].pos(), zig[6].pos()); // the turn back at (30, 1) is a corner
    EXPECT_NE(out[2].pos(), zig[2].pos());
    EXPECT_LT(std::hypot(out.back().x - 8, out.back().y - 1.5), 0.2);
    EXPECT_DOUBLE_EQ(out[3].weight, zig[3].weight); // only positions change
    EXPECT_DOUBLE_EQ(out[3].cumLen, zig[3].cumLen);
}

TEST(FreehandHelper, SimplifyThinsButNeverDropsTheEnds) {
    const struct {
        std::vector<QPointF> in;
        double spacing;
        std::vector<QPointF> out;
    } cases[] = {
        {{{0, 0}, {1, 0}}, 100, {{0, 0}, {1, 0}}},
        {{{0, 0}, {3.3, 0}, {6.7, 0}, {12, 0}}, 10, {{0, 0}, {6.7, 0}, {12, 0}}}, // 3.3 exactly: dropped
        {{{0, 0}, {5, 0}, {10, 0}, {11, 0}}, 10, {{0, 0}, {5, 0}, {11, 0}}},      // last replaces a close one
        {{{0, 0}, {1, 0}, {2, 0}, {1, 0}}, 10, {{0, 0}, {1, 0}}},                 // only the first kept
    };
    for (const auto& c : cases) {
        Points in;
        for (QPointF p : c.in)
            in.emplace_back(p.x(), p.y());
        in.back().weight = 0.42;
        const Points out = FreehandHelper::simplify(in, c.spacing);
        ASSERT_EQ(out.size(), c.out.size()) << c.in.size();
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i].pos(), c.out[i]) << i;
        EXPECT_DOUBLE_EQ(out.back().weight, 0.42);
    }
}

TEST(FreehandHelper, HandlesRunParallelToTheNeighboursAndStayFinite) {
    const Points two = FreehandHelper::computeHandles(pointsAt({{0, 0}, {10, 4}}));
    EXPECT_EQ(two[0].b, QPointF(5, 2));
    EXPECT_EQ(two[1].a, QPointF(5, 2));
    EXPECT_EQ(two[0].a, QPointF(0, 0));
    EXPECT_EQ(two[1].b, QPointF(10, 4));

    // A gentle bend (angle at B above 95.7°): factor 0.3 + 0.04 × (1 - weight).
    Points bend = pointsAt({{0, 0}, {10, 2}, {30, 0}});
    bend[1].weight = 0.5;
    const Points h = FreehandHelper::computeHandles(bend);
    const double f = 0.3 + (0.34 - 0.3) * 0.5;
    const QPointF ac(30, 0), B(10, 2);
    const double ab = std::hypot(10, 2), bc = std::hypot(20, 2);
    EXPECT_NEAR(h[1].b.x(), (B + ac * f * bc / 30).x(), 1e-12);
    EXPECT_NEAR(h[1].a.x(), (B - ac * f * ab / 30).x(), 1e-12);
    EXPECT_DOUBLE_EQ(h[1].a.y(), 2);
    EXPECT_DOUBLE_EQ(h[1].b.y(), 2);
    EXPECT_NEAR(h[0].b.x(), 0.2 * h[1].a.x(), 1e-12);
    EXPECT_NEAR(h[2].a.x(), 0.8 * 30 + 0.2 * h[1].b.x(), 1e-12);

    // A sharp corner gets short handles (0.1).
    const Points sharp = FreehandHelper::computeHandles(pointsAt({{0, 0}, {10, 10}, {20, 0}}));
    EXPECT_NEAR(sharp[1].b.x(), 10 + 20 * 0.1 * std::hypot(10, 10) / 20, 1e-12);

    // Neighbours in one place give no direction: handles on the sample, not NaN.
    const Points back = FreehandHelper::computeHandles(pointsAt({{0, 0}, {10, 0}, {0, 0}}));
    EXPECT_EQ(back[1].a, QPointF(10, 0));
    EXPECT_EQ(back[1].b, QPointF(10, 0));
    EXPECT_TRUE(std::isfinite(back[0].b.x()) && std::isfinite(back[2].a.x()));
}

TEST(FreehandHelper, WeightAveragingRescalingAndScaling) {
    Points pts = pointsAt({{0, 0}, {1, 0}, {2, 0}});
    pts[0].weight = 0;
    pts[1].weight = 1;
    pts[2].weight = 1;
    const Points avg = FreehandHelper::smoothWeights(pts);
    EXPECT_DOUBLE_EQ(avg[0].weight, 0);
    EXPECT_DOUBLE_EQ(avg[1].weight, 0.35);
    EXPECT_DOUBLE_EQ(avg[2].weight, 0.65 * 0.35 + 0.35);

    const Points norm = FreehandHelper::normalizeWeights(avg, 0.2, 0.8, 0.5);
    EXPECT_DOUBLE_EQ(norm[0].weight, 0.1);
    EXPECT_DOUBLE_EQ(norm[2].weight, 0.5 * avg[2].weight + 0.4);
    Points equal = pts;
    for (Point& p : equal)
        p.weight = 0.3;
    for (const Point& p : FreehandHelper::normalizeWeights(equal, 0, 1, 1))
        EXPECT_DOUBLE_EQ(p.weight, 0.3);

    const Points scaled =
        FreehandHelper::scalePoints(pointsAt({{10, 20}, {20, 40}}), {10, 20}, QSizeF(10, 20), QSizeF(-5, 40));
    EXPECT_EQ(scaled[0].pos(), QPointF(10, 20));
    EXPECT_EQ(scaled[1].pos(), QPointF(5, 60));
    // A flat stroke (no height) keeps its y instead of dividing 0 by 0.
    const Points flat =
        FreehandHelper::scalePoints(pointsAt({{10, 20}, {30, 20}}), {10, 20}, QSizeF(20, 0), QSizeF(40, 1));
    EXPECT_EQ(flat[1].pos(), QPointF(50, 20));
}

TEST(FreehandHelper, StrokeStatsRoundThenScale) {
    EXPECT_TRUE(FreehandHelper::strokeStats({}, 1).isEmpty());
    Points pts = pointsAt({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    const double speeds[] = {0, 3.333, 1.005, 7.25};
    for (std::size_t i = 0; i < 4; ++i)
        pts[i].speed = speeds[i];
    pts[3].cumLen = 11.587;
    const QVariantMap s = FreehandHelper::strokeStats(pts, 0.5);
    EXPECT_DOUBLE_EQ(s.value("length").toDouble(), 11.59 * 0.5);
    EXPECT_DOUBLE_EQ(s.value("maxSpeed").toDouble(), 7.25 * 0.5);
    EXPECT_DOUBLE_EQ(s.value("avgSpeed").toDouble(), std::round(11.588 / 4 * 100) / 100 * 0.5);
    EXPECT_DOUBLE_EQ(s.value("medSpeed").toDouble(), 3.33 * 0.5); // sorted: 0, 1.005, 3.333, 7.25
    EXPECT_EQ(s.value("points").toInt(), 4);
}

TEST(FreehandHelper, OutlineWidthFollowsWeightAndVariability) {
    DprScope dpr(1);
    // One sample: nothing to outline.
    ASSERT_EQ(FreehandHelper::outline(pointsAt({{5, 5}}), 0, 10, 0.5).size(), 1u);

    // Two samples of equal weight: the variability unscaled, two samples each side and both caps.
    Points two = FreehandHelper::computeHandles(FreehandHelper::speedWeights(pointsAt({{0, 0}, {40, 0}})));
    two[1].cumLen = 40;
    const Points o2 = FreehandHelper::outline(two, 0, 10, 0.25);
    EXPECT_EQ(o2.size(), 2u + 7u + 2u + 7u);
    EXPECT_DOUBLE_EQ(o2[0].y, -12.5 / 2); // right of the drawing direction: below (y up)
    EXPECT_DOUBLE_EQ(o2[0].width, 12.5);
    EXPECT_DOUBLE_EQ(o2[9].y, 12.5 / 2);
    // The round end cap's tip lies straight ahead at the half width.
    EXPECT_NEAR(o2[2 + 3].x, 40 + 6.25, 1e-6);
    EXPECT_NEAR(o2[2 + 3].y, 0, 1e-6);

    const struct {
        double length, variability;
        double minWidth, maxWidth;
    } cases[] = {
        {200, 0, 10, 10},  // no variability: constant width
        {10, 0.8, 10, 10}, // no longer than its width: no variation
        {200, 0.8, 2, 18}, // the full variation from five widths of length
    };
    for (const auto& c : cases) {
        Points pts = line({0, 0}, {c.length, 0}, 20);
        for (std::size_t i = 0; i < pts.size(); ++i)
            pts[i].weight = double(i % 2);
        pts.back().cumLen = c.length;
        pts = FreehandHelper::computeHandles(pts);
        Points centre = pts;
        const Points out = FreehandHelper::outline(pts, 0, 10, c.variability);
        double lo = 1e9, hi = 0;
        for (const Point& p : out) {
            if (p.width == 0) continue; // cap samples
            lo = std::min(lo, p.width);
            hi = std::max(hi, p.width);
        }
        EXPECT_NEAR(lo, c.minWidth, 1e-9) << c.length << " " << c.variability;
        EXPECT_NEAR(hi, c.maxWidth, 1e-9) << c.length << " " << c.variability;
    }

    // A weight that is no number is drawn as a middle weight.
    Points nan = line({0, 0}, {200, 0}, 4);
    for (Point& p : nan)
        p.weight = std::nan("");
    nan.back().cumLen = 200;
    const Points on = FreehandHelper::outline(FreehandHelper::computeHandles(nan), 0, 10, 0.8);
    EXPECT_DOUBLE_EQ(on[0].width, 10);
    for (const Point& p : on)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.b.x()));
}

TEST(FreehandHelper, SharpTurnsGetCornerFansAndCapsFollowTheirStyle) {
    DprScope dpr(1);
    auto outlineOf = [](const Points& centre) {
        Points pts = FreehandHelper::computeHandles(centre);
        pts.back().cumLen = 1; // no variation: only the corner changes the sides
        return FreehandHelper::outline(pts, 0, 6, 0);
    };
    // Straight ahead of the corner sample, at the half width: the middle sample of a fan.
    auto fanTip = [](const Points& out) {
        int n = 0;
        for (const Point& p : out)
            n += std::hypot(p.x - 53, p.y) < 1e-9;
        return n;
    };
    const Points right = outlineOf(pointsAt({{0, 0}, {50, 0}, {50, 50}})); // exactly 90°
    const Points sharp = outlineOf(pointsAt({{0, 0}, {50, 0}, {10, 20}}));
    EXPECT_EQ(right.size(), 3u + 7u + 3u + 7u);
    EXPECT_EQ(fanTip(right), 0);
    // Both sides get the fan; thinning may take back a sample that lies close to a side sample.
    EXPECT_GE(fanTip(sharp), 1);
    EXPECT_GE(sharp.size(), right.size() + 4);

    const struct {
        int style;
        std::size_t capSamples;
        double tip; // the sample straight ahead, in half widths (0: none there)
    } caps[] = {{0, 7, 1}, {1, 6, 0}, {2, 7, 0.65}, {3, 9, 0.693}, {5, 7, 1}, {-1, 7, 1}};
    for (const auto& c : caps) {
        Point p(100, 100);
        p.width = 20;
        p.a = QPointF(90, 100); // arriving from the left
        const Points cap = FreehandHelper::capPoints(p, true, c.style);
        ASSERT_EQ(cap.size(), c.capSamples) << c.style;
        // From just right of the stroke (below) round to just left of it (above).
        EXPECT_LT(cap.front().y, 100) << c.style;
        EXPECT_GT(cap.back().y, 100) << c.style;
        if (c.tip > 0) {
            const Point& mid = cap[cap.size() / 2];
            EXPECT_NEAR(mid.x, 100 + 10 * c.tip, 1e-6) << c.style;
            EXPECT_NEAR(mid.y, 100, 1e-6) << c.style;
        }
        // The start cap runs the other way round, taking its direction from the outgoing handle.
        p.b = QPointF(110, 100);
        const Points start = FreehandHelper::capPoints(p, false, c.style);
        EXPECT_GT(start.front().y, 100) << c.style;
        EXPECT_LT(start.front().x, 100.5) << c.style;
    }
}

TEST(FreehandHelper, EllipseFitRecognisesClosedLoops) {
    const QPointF c(200, 150);
    const struct {
        const char* name;
        Points stroke;
        bool fits;
    } cases[] = {
        {"circle", arc(200, 150, 60, 0.3, 2 * pi, 72), true},
        {"circle drawn clockwise", arc(200, 150, 60, 1.0, -2 * pi * 0.97, 70), true},
        {"half circle: ends too far apart", arc(200, 150, 60, 0, pi, 40), false},
        {"box", box(100, 100, 200, 120, 6), false},
        {"diagonal line", line({0, 0}, {100, 80}, 30), false},
        {"arrow", arrow(), false},
    };
    for (const auto& k : cases) {
        const auto fit = FreehandHelper::fitEllipse(k.stroke, 0.5);
        EXPECT_EQ(fit.score > 1, k.fits) << k.name << " scored " << fit.score;
        EXPECT_EQ(fit.samples.size(), k.stroke.size()) << k.name;
    }
    EXPECT_DOUBLE_EQ(FreehandHelper::fitEllipse(arc(200, 150, 60, 0, pi, 40), 0.5).score, 0.01);

    // A wobbly circle: s = 0 leaves it, s = 1 puts it on the circle, s = 0.5 halves the error.
    Points wobbly = arc(200, 150, 60, 0, 2 * pi * 0.98, 80);
    for (std::size_t i = 0; i < wobbly.size(); ++i) {
        const double a = std::atan2(wobbly[i].y - 150, wobbly[i].x - 200);
        const double r = 60 + 3 * std::sin(double(i) * 0.9);
        wobbly[i].x = 200 + r * std::cos(a);
        wobbly[i].y = 150 + r * std::sin(a);
    }
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Point& p : wobbly) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const QPointF centre((minX + maxX) / 2, (minY + maxY) / 2);
    const double rx = (maxX - minX) / 2, ry = (maxY - minY) / 2;
    auto onEllipse = [&](const Point& p) {
        return std::abs(std::hypot((p.x - centre.x()) / rx, (p.y - centre.y()) / ry) - 1);
    };
    const auto none = FreehandHelper::fitEllipse(wobbly, 0);
    const auto half = FreehandHelper::fitEllipse(wobbly, 0.5);
    const auto full = FreehandHelper::fitEllipse(wobbly, 1);
    EXPECT_DOUBLE_EQ(none.score, full.score); // the score does not depend on s
    for (std::size_t i = 0; i < wobbly.size(); ++i) {
        EXPECT_EQ(none.samples[i].pos(), wobbly[i].pos());
        EXPECT_LT(onEllipse(full.samples[i]), 1e-9) << i;
        EXPECT_NEAR(onEllipse(half.samples[i]), onEllipse(wobbly[i]) / 2, 0.01) << i;
    }
    (void)c;
}

TEST(FreehandHelper, RectangleFitRecognisesBoxes) {
    const struct {
        const char* name;
        Points stroke;
        bool fits;
    } cases[] = {
        {"box", box(100, 100, 200, 120, 6), true},
        {"tall box", box(50, 20, 60, 200, 5), true},
        {"box on the image's left and bottom border", box(0, 0, 150, 100, 5, 0), true},
        {"circle", arc(200, 150, 60, 0.3, 2 * pi, 72), false},
        {"arrow", arrow(), false},
        {"half box: ends too far apart",
         [] {
             Points b = box(100, 100, 200, 120, 6);
             b.resize(b.size() / 2);
             return b;
         }(),
         false},
    };
    for (const auto& k : cases) {
        const auto fit = FreehandHelper::fitRect(k.stroke, 0.5);
        EXPECT_EQ(fit.score > 1, k.fits) << k.name << " scored " << fit.score;
        EXPECT_TRUE(allFinite(fit.samples)) << k.name;
    }

    // A straight line enters no side band: returned as it is, score 0.
    const Points straight = line({0, 0}, {100, 0}, 30);
    const auto l = FreehandHelper::fitRect(straight, 1);
    EXPECT_DOUBLE_EQ(l.score, 0.0);
    EXPECT_EQ(l.samples, straight);

    // s = 1 puts the wobbly edges straight onto the box.
    const Points wobbly = box(100, 100, 200, 120, 6, 1.5);
    const auto full = FreehandHelper::fitRect(wobbly, 1);
    int onEdge = 0;
    for (const Point& p : full.samples) {
        const bool vertical = std::abs(p.x - 100) < 1.6 || std::abs(p.x - 300) < 1.6;
        const bool horizontal = std::abs(p.y - 100) < 1.6 || std::abs(p.y - 220) < 1.6;
        onEdge += vertical || horizontal;
    }
    EXPECT_EQ(onEdge, int(full.samples.size()));
    double spread = 0; // the bottom edge comes out as one straight line
    double y0 = 0;
    bool first = true;
    for (const Point& p : full.samples) {
        if (p.x < 150 || p.x > 250 || p.y > 160) continue;
        if (first) y0 = p.y;
        first = false;
        spread = std::max(spread, std::abs(p.y - y0));
    }
    EXPECT_LT(spread, 1e-9);

    // A sample right on the centre has no ray; it still gets a position.
    Points centred = box(100, 100, 200, 120, 6);
    centred.insert(centred.begin() + 5, Point(200, 160));
    EXPECT_TRUE(allFinite(FreehandHelper::fitRect(centred, 1).samples));
}

TEST(FreehandHelper, FitsNeedTenSamplesAndSurviveDegenerateStrokes) {
    const Points nine = arc(200, 150, 60, 0, 2 * pi * 0.95, 8);
    ASSERT_EQ(nine.size(), 9u);
    for (auto fit : {FreehandHelper::fitEllipse(nine, 1), FreehandHelper::fitRect(nine, 1)}) {
        EXPECT_DOUBLE_EQ(fit.score, 0.0);
        EXPECT_EQ(fit.samples, nine);
    }
    const Points ten = arc(200, 150, 60, 0, 2 * pi * 0.95, 9);
    EXPECT_NE(FreehandHelper::fitEllipse(ten, 1).samples, ten);

    // Straight horizontal and vertical strokes have a flat box: no NaN, no fit.
    for (const Points& flat : {line({10, 50}, {200, 50}, 40), line({10, 50}, {10, 250}, 40)}) {
        for (auto fit : {FreehandHelper::fitEllipse(flat, 1), FreehandHelper::fitRect(flat, 1)}) {
            EXPECT_TRUE(allFinite(fit.samples));
            EXPECT_FALSE(fit.score > 1);
        }
    }
}

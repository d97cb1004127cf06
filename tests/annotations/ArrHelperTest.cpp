#include "annotations/ArrHelper.h"

#include "canvas/Framer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;

namespace {
void setView(double dpr, double zoom) {
    Framer::shared().dpr.set(dpr);
    Framer::shared().setZoom(zoom);
}

// The largest |v| over every point of an outline (control points included).
double maxAbsV(const Outline& o) {
    double m = 0;
    for (const auto& c : o)
        for (std::size_t i = 1; i < c.values.size(); i += 2)
            m = std::max(m, std::abs(c.values[i]));
    return m;
}

QPointF elementAt(const QPainterPath& p, int i) {
    const auto e = p.elementAt(i);
    return {e.x, e.y};
}

void expectNear(QPointF a, QPointF b, double tol = 1e-9) {
    EXPECT_NEAR(a.x(), b.x(), tol);
    EXPECT_NEAR(a.y(), b.y(), tol);
}
} // namespace

TEST(ArrHelper, ParsesCommandsAndTheirNumbers) {
    const Outline o = ArrHelper::parseSvgPath(QStringLiteral("M1.5,-2 L3e2,4 C1,2 3,4 5,6 Lx,7 Z9,9"));
    ASSERT_EQ(o.size(), 5u);
    EXPECT_EQ(o[0], (PathCommand{QStringLiteral("M"), {1.5, -2}}));
    EXPECT_EQ(o[1], (PathCommand{QStringLiteral("L"), {300, 4}}));
    EXPECT_EQ(o[2], (PathCommand{QStringLiteral("C"), {1, 2, 3, 4, 5, 6}}));
    EXPECT_EQ(o[3], (PathCommand{QStringLiteral("L"), {0, 7}})); // a non-number reads as 0
    EXPECT_EQ(o[4].letter, "Z");
    EXPECT_TRUE(ArrHelper::parseSvgPath(QString()).empty());

    // Every built-in outline starts with a move and has whole points only.
    for (const auto* table : {&ArrHelper::arrowOutlines(), &ArrHelper::pinOutlines()}) {
        for (const Outline& outline : *table) {
            ASSERT_FALSE(outline.empty());
            EXPECT_EQ(outline.front().letter, "M");
            for (const auto& c : outline)
                EXPECT_EQ(c.values.size(), c.letter == QLatin1String("C") ? 6u : 2u);
        }
    }
    EXPECT_EQ(ArrHelper::arrowOutlines().size(), 4u);
    EXPECT_EQ(ArrHelper::pinOutlines().size(), 2u);
}

TEST(ArrHelper, EveryOutlineEndsAtTheTipSymmetricAndWidensWithSize) {
    setView(1, 1);
    for (int style = 0; style < 4; ++style) {
        const Outline& o = ArrHelper::arrowOutlines()[std::size_t(style)];
        for (int size : {0, 3, 9}) {
            const double s = ArrHelper::outlineScales[std::size_t(size)];
            // A vertical arrow from (10, 20) up to (10, 100): the shaft runs along y.
            const QPainterPath p = ArrHelper::arrowPathFromOutline(size, o, 10, 20, 0, 80);
            const QRectF box = p.controlPointRect();
            // Every outline's tip sits within a fraction of a percent of u = 100.
            EXPECT_NEAR(box.bottom(), 100, 0.35 * s) << style << "/" << size;
            // The largest head overruns a short arrow's tail; the others start at the start.
            if (size < 9) {
                EXPECT_NEAR(box.top(), 20, 0.9 * s) << style << "/" << size;
            }
            // The drawings are symmetric to within a fraction of a percent.
            const double full = 2 * maxAbsV(o) * s * 0.8;
            EXPECT_NEAR(box.center().x(), 10, 0.005 * full) << style << "/" << size;
            EXPECT_NEAR(box.width(), full, 0.01 * full) << style << "/" << size;
            // The filled outline contains the shaft's middle and the point just behind the tip.
            EXPECT_TRUE(p.contains(QPointF(10, 60))) << style << "/" << size;
            EXPECT_TRUE(p.contains(QPointF(10, 99))) << style << "/" << size;
            EXPECT_FALSE(p.contains(QPointF(10, 101))) << style << "/" << size;
        }
    }
}

TEST(ArrHelper, LongArrowsKeepTheirHeadAndThinTheirTail) {
    setView(1, 1);
    const Outline o = ArrHelper::parseSvgPath(QStringLiteral("M60,10 L50,10"));
    const double s = ArrHelper::outlineScales[2];
    auto pts = [&](double L) {
        const QPainterPath p = ArrHelper::arrowPathFromOutline(2, o, 0, 0, L, 0);
        return std::make_pair(elementAt(p, 0), elementAt(p, 1));
    };
    // u = 60 belongs to the head, anchored at the tip; u = 50 exactly to the tail.
    expectNear(pts(100).first, QPointF(100 - 40 * s, 10 * s));
    expectNear(pts(100).second, QPointF(50 * s, 10 * s));
    expectNear(pts(150).first - QPointF(150, 0), pts(100).first - QPointF(100, 0));
    expectNear(pts(50).second, QPointF(25 * s, 5 * s)); // a short arrow shrinks as a whole
    // Past 400 the head is s / sqrt(0.8) and the tail 0.8 s, measured on 100 pixels.
    expectNear(pts(500).first, QPointF(500 - 40 * s / std::sqrt(0.8), 10 * s / std::sqrt(0.8)));
    expectNear(pts(500).second, QPointF(50 * s * 0.8, 10 * s * 0.8));
    // At dpr 2 every threshold doubles.
    setView(2, 1);
    const QPainterPath p = ArrHelper::arrowPathFromOutline(2, o, 0, 0, 200, 0);
    expectNear(elementAt(p, 1), QPointF(100 * s, 20 * s));
}

TEST(ArrHelper, IndexesOutsideTheTablesAndBadInputStayHarmless) {
    setView(1, 1);
    const Outline& o = ArrHelper::arrowOutlines()[0];
    EXPECT_EQ(ArrHelper::arrowPathFromOutline(42, o, 0, 0, 80, 0),
              ArrHelper::arrowPathFromOutline(9, o, 0, 0, 80, 0));
    EXPECT_EQ(ArrHelper::arrowPathFromOutline(-3, o, 0, 0, 80, 0),
              ArrHelper::arrowPathFromOutline(0, o, 0, 0, 80, 0));
    EXPECT_EQ(ArrHelper::clampStyle(7), 3);
    EXPECT_EQ(ArrHelper::clampStyle(-1), 0);
    EXPECT_EQ(ArrHelper::counterPinPath(5, 0, 0, 0, 1, 10), ArrHelper::counterPinPath(1, 0, 0, 0, 1, 10));

    // A zero-length arrow collapses onto its start; non-finite input draws nothing.
    const QPainterPath zero = ArrHelper::arrowPathFromOutline(1, o, 5, 6, 0, 0);
    EXPECT_EQ(zero.controlPointRect(), QRectF(5, 6, 0, 0));
    EXPECT_TRUE(ArrHelper::arrowPathFromOutline(1, o, 0, 0, NAN, 1).isEmpty());
    EXPECT_TRUE(ArrHelper::arcPath(0, 0, INFINITY, 0, 1, 1, 1, 2).isEmpty());
    ShapeLayer layer;
    ArrHelper::applyLineArrow(layer, Qt::red, 1, 0, 0, 0, 0, 2, 0, 0, 0);
    const QRectF box = layer.path().controlPointRect();
    EXPECT_TRUE(std::isfinite(box.width()) && std::isfinite(box.height()));
}

TEST(ArrHelper, PinsSitOnTheirCircleAndPointAlongTheDirection) {
    setView(1, 1);
    // Pin 0 has its tip at (50, 87.5): 37.5 below the centre in the drawing frame.
    const QPainterPath p = ArrHelper::counterPinPath(0, 100, 100, 1, 0, 10);
    const QRectF box = p.controlPointRect();
    EXPECT_NEAR(box.right(), 100 + 37.5 * 10 / 25, 1e-9);
    EXPECT_NEAR(box.left(), 90, 1e-9);
    EXPECT_NEAR(box.center().y(), 100, 1e-9);
    expectNear(elementAt(p, 0), QPointF(100, 110)); // (25, 50) is on the circle, turned
}

TEST(ArrHelper, ChevronAndBulletCaps) {
    setView(1, 1);
    const struct {
        double dx, w;
        double half, barb;
    } chevrons[] = {
        {10, 2, 3.1415926 / 4, 2.5}, // short: 45 deg, a quarter of the length
        {200, 2, 3.1415926 * 50 / 180, 2 * 0.7 + 0.2 + std::sqrt(2.0) * 7}, // long: 50 deg, by width
    };
    for (const auto& k : chevrons) {
        QPainterPath path;
        ArrHelper::addLineCap(path, QStringLiteral("end"), QStringLiteral("none"), QStringLiteral("arrow"), 0,
                              0, k.dx, 0, k.w, 0);
        ASSERT_EQ(path.elementCount(), 3) << k.dx;
        const QPointF tip(k.dx, 0);
        expectNear(elementAt(path, 1), tip);
        const QPointF b1 = elementAt(path, 0) - tip, b2 = elementAt(path, 2) - tip;
        EXPECT_NEAR(std::hypot(b1.x(), b1.y()), k.barb, 1e-9) << k.dx;
        // The angles are built on pi to seven places: within 1e-6 of exact.
        EXPECT_NEAR(std::atan2(std::abs(b1.y()), -b1.x()), k.half, 1e-6) << k.dx;
        EXPECT_NEAR(b1.y(), -b2.y(), 1e-5) << k.dx; // symmetric about the line
        EXPECT_LT(b1.x(), 0);
    }
    // A start cap points back at the start; "none" adds nothing.
    QPainterPath start;
    ArrHelper::addLineCap(start, QStringLiteral("start"), QStringLiteral("arrow"), QStringLiteral("arrow"), 0,
                          0, 100, 0, 2, 0);
    EXPECT_GT(elementAt(start, 0).x(), 0);
    QPainterPath none;
    ArrHelper::addLineCap(none, QStringLiteral("start"), QStringLiteral("none"), QStringLiteral("arrow"), 0,
                          0, 100, 0, 2, 0);
    EXPECT_TRUE(none.isEmpty());

    for (const auto& [dx, radius] : {std::pair{20.0, 2.0}, std::pair{200.0, 4.0}}) {
        QPainterPath b;
        ArrHelper::addLineCap(b, QStringLiteral("end"), {}, QStringLiteral("bullet"), 0, 0, dx, 0, 6, 0);
        EXPECT_EQ(b.controlPointRect(), QRectF(dx - radius, -radius, 2 * radius, 2 * radius)) << dx;
    }
    // Zoomed out, an odd dx is drawn to the next even pixel.
    setView(1, 0.5);
    QPainterPath odd;
    ArrHelper::addLineCap(odd, QStringLiteral("end"), {}, QStringLiteral("arrow"), 0, 0, 7, 0, 1, 0);
    expectNear(elementAt(odd, 1), QPointF(8, 0));
}

TEST(ArrHelper, CircleThroughThreePointsAndTheArc) {
    setView(1, 1);
    expectNear(ArrHelper::circleCenter({0, 0}, {1, 1}, {2, 0}), QPointF(1, 0));
    expectNear(ArrHelper::circleCenter({0, 0}, {3, 4}, {0, 10}),
               ArrHelper::circleCenter({0, 10}, {0, 0}, {3, 4}));
    expectNear(ArrHelper::circleCenter({0, 0}, {1, 0}, {2, 0}), QPointF(1, 0)); // no circle: finite

    // From (0, 0) over (50, 50) to (100, 0): clockwise with y up, a half circle around (50, 0).
    const QPainterPath arc = ArrHelper::arcPath(0, 0, 100, 0, 50, 50, 1, 0);
    const QRectF box = arc.boundingRect();
    EXPECT_NEAR(box.top(), 0, 1e-6);
    EXPECT_NEAR(box.bottom(), 50, 0.01);
    expectNear(arc.pointAtPercent(0), QPointF(0, 0), 1e-6);
    expectNear(arc.pointAtPercent(1), QPointF(100, 0), 1e-6);
    // A stroke width shortens it by half a width of arc length at each end.
    const QPainterPath thick = ArrHelper::arcPath(0, 0, 100, 0, 50, 50, 1, 10);
    EXPECT_NEAR(thick.length(), M_PI * 50 - 10, 0.1); // Bezier length estimate
    // Collinear points give the straight chord.
    const QPainterPath flat = ArrHelper::arcPath(0, 0, 100, 0, 50, 0, 1, 2);
    EXPECT_EQ(flat.boundingRect(), QRectF(0, 0, 100, 0));
}

TEST(ArrHelper, LineArrowsStraightOrBentAndPixelAligned) {
    setView(1, 1);
    for (const auto& [w, offset] : {std::pair{3.0, 0.5}, std::pair{2.0, 0.0}, std::pair{2.4, 0.2}})
        EXPECT_NEAR(ArrHelper::alignOffset(w), offset, 1e-12) << w;
    ShapeLayer layer;
    ArrHelper::applyLineArrow(layer, Qt::red, 1, 0, 0, 100, 0, 3, 0, 0, 0.009);
    // Straight: the line stops half a width inside each end, shifted by 0.5; one chevron at the end.
    expectNear(elementAt(layer.path(), 0), QPointF(2, 0.5));
    expectNear(elementAt(layer.path(), 1), QPointF(99, 0.5));
    EXPECT_EQ(layer.path().elementCount(), 5);
    EXPECT_EQ(layer.lineWidth(), 3);
    EXPECT_EQ(layer.lineCap(), LineCap::Square);
    EXPECT_EQ(layer.strokeColor(), QColor(Qt::red));
    EXPECT_EQ(layer.fillColor().alpha(), 0);
    ArrHelper::applyLineArrow(layer, Qt::red, 2, 0, 0, 100, 0, 3, 0, 0, 0);
    EXPECT_EQ(layer.path().elementCount(), 8); // a chevron at each end
    // A bend of 0.01 bends the line: it leaves the chord.
    ArrHelper::applyLineArrow(layer, Qt::red, 1, 0, 0, 100, 0, 3, 50, 20, 0.01);
    EXPECT_GT(layer.path().boundingRect().height(), 10);
    setView(2, 1);
    EXPECT_EQ(ArrHelper::alignOffset(3), 0);
}

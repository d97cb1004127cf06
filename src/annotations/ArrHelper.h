#pragma once

#include "platform/layers/ShapeLayer.h"

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <array>
#include <vector>

namespace glimra {

// One command of a parsed outline: "M", "L" or "C" and its coordinates in (x, y) pairs.
struct PathCommand {
    QString letter;
    std::vector<double> values;
    bool operator==(const PathCommand&) const = default;
};
using Outline = std::vector<PathCommand>;

// The heads and outlines of arrows, lines and counter pins. Image pixels, y up.
class ArrHelper {
public:
    // Scale of a filled arrow outline by size step.
    static constexpr std::array<double, 10> outlineScales{0.33, 0.5, 0.7, 0.9, 1.1, 1.4, 2.0, 2.8, 4.2, 6.4};
    // The largest stroke width of a line arrow by size step.
    static constexpr std::array<double, 10> lineWidths{1, 2, 3, 4, 6, 10, 14, 20, 28, 40};
    // Arrows run along +x from a tail at (0, 0) to a tip at (100, 0).
    static const std::array<const char*, 4> arrowOutlineSvg;
    // Pins: a circle of radius 25 around (50, 50), the tip along +y.
    static const std::array<const char*, 2> pinOutlineSvg;

    // Parsed once, on first use.
    static const std::vector<Outline>& arrowOutlines();
    static const std::vector<Outline>& pinOutlines();

    static Outline parseSvgPath(const QString& text);

    // Table lookups that stay inside the tables for any index.
    static double outlineScale(int size);
    static double lineWidth(int size);
    static int clampStyle(int style);

    static QPainterPath arrowPathFromOutline(int size, const Outline& outline, double x, double y, double dx,
                                             double dy);
    static void applyArrowOutline(ShapeLayer& layer, const QColor& fill, int size, int style, double x,
                                  double y, double dx, double dy);
    static QPainterPath pinPathFromOutline(const Outline& outline, double cx, double cy, double dx, double dy,
                                           double r);
    static QPainterPath counterPinPath(int index, double cx, double cy, double dx, double dy, double r);
    // `end` is "start" or "end"; a cap is "arrow", "bullet" or anything else for none.
    static void addLineCap(QPainterPath& path, const QString& end, const QString& startCap,
                           const QString& endCap, double x, double y, double dx, double dy, double w,
                           double rotation);
    // The centre of the circle through three points; for points on one line (no circle) the
    // midpoint of `a` and `c`.
    static QPointF circleCenter(QPointF a, QPointF b, QPointF c);
    static QPainterPath arcPath(double x, double y, double dx, double dy, double mx, double my, double bend,
                                double w);
    static void applyLineArrow(ShapeLayer& layer, const QColor& stroke, int type, double x, double y,
                               double dx, double dy, double w, double mx, double my, double bend);
    // Shift that lands a stroke of width `w` on whole pixels at dpr 1; 0 at other dprs.
    static double alignOffset(double w);
    // An angle brought into -pi...pi by one turn.
    static double wrapAngle(double a);

private:
    static void appendCommand(QPainterPath& path, const QString& letter, const std::vector<QPointF>& pts);
};

} // namespace glimra

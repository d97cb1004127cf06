/*
 * Turns arrow, pin and line-end descriptions into Qt paths and puts the arrow ones on shape
 * layers. Filled arrows and counter pins start as path strings, parsed once into shared command
 * lists, whose points are then turned, scaled and moved to the wanted place on each call. Line
 * arrows are computed instead: a straight line or an arc through three points, with caps added to
 * the same path so that one stroke draws both. Coordinates have y up and angles are radians,
 * except where Qt's arc calls need degrees the other way round. The path builders check their
 * input first, so a NaN or infinity gives an empty path or adds nothing.
 */
#include "annotations/ArrHelper.h"

#include "canvas/Framer.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
// The angle constants are kept at the precision the drawings were tuned with.
constexpr double piApprox = 3.1415926;
// Twice piApprox to the last digit, so an angle just past one limit of wrapAngle lands just inside
// the other. Change the two together.
constexpr double turn = 6.2831852;

bool finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}
} // namespace

// One outline per arrow style, lying along the x axis with the tail near 0 and the tip near 100.
// Each x is either below 4 or above 50: arrowPathFromOutline ties the first group to the tail and
// the second to the tip, so only the shaft between them stretches. A new outline has to keep that
// gap. The syntax is limited to what parseSvgPath reads: capital M, L and C, absolute coordinates,
// one blank before each letter.
const std::array<const char*, 4> ArrHelper::arrowOutlineSvg{
    "M53.7652875,-22.0862065 L99.3160599,-1.02738847 C99.889116,-0.790629559 100.159829,-0.138721055 "
    "99.9207148,0.428689928 C99.8066677,0.699320215 99.5893827,0.914464797 99.3160599,1.02738847 "
    "L53.7652875,22.0862065 C53.0012127,22.401885 52.1233537,22.0444897 51.8045345,21.2879418 "
    "C51.717018,21.0802678 51.6783351,20.8556096 51.6914109,20.6309546 L52.2225383,10.5056801 "
    "C52.267371,9.7354128 51.7106733,9.06853969 50.9559232,8.95342719 L50.788311,8.93724569 "
    "L1.57924106,7.07345251 C0.479810951,7.02811733 0.00771303772,6.50969906 0.00771303772,5.42249362 "
    "L0.00771303772,-5.42249362 C0.00771303772,-6.39307591 0.479810951,-7.02811733 1.57924106,-7.07345251 "
    "L50.788311,-8.93724569 C51.5668575,-8.96934918 52.1819275,-9.58389119 52.2228741,-10.3389323 "
    "L52.2225383,-10.5056801 L51.6914109,-20.6309546 C51.6437763,-21.4493636 52.2752129,-22.1510503 "
    "53.1017641,-22.1982157 C53.3286541,-22.2111627 53.5555474,-22.1728609 53.7652875,-22.0862065",
    "M66.6199422,-20.4497473 C67.4098289,-20.1253199 76.0424066,-15.6504186 82.7171847,-11.8170792 "
    "C89.3919628,-7.98373971 94.2883667,-5.10382968 99.0168535,-1.72767884 C99.8472491,-1.13477443 "
    "100.317864,-0.0246084742 99.752824,0.9295622 C99.5762545,1.22773101 99.2831266,1.54423891 "
    "99.0168535,1.72789337 C94.7865041,4.64565982 90.1950052,7.50560371 83.7380537,11.1781619 "
    "C77.2811023,14.85072 69.6457673,19.0763064 66.4981664,20.4947551 C65.5617448,20.9167483 "
    "64.2849599,20.6377095 63.7199195,19.6835389 C63.5676139,19.4263439 63.4755399,19.138906 "
    "63.4504165,18.8422011 L62.600339,8.80287021 C62.5136665,7.77927675 61.6537362,6.98675348 "
    "60.6108754,6.96935395 L2.51153548,6 C-0.837178493,6 -0.837178493,-6 2.51153548,-6 "
    "L60.6108754,-6.96935395 C61.6537362,-6.98675348 62.5136665,-7.77927675 62.600339,-8.80287021 "
    "L63.4504165,-18.8422011 C63.5436221,-19.9429503 64.5252959,-20.760875 65.6430464,-20.669087 "
    "C65.944334,-20.6443458 66.3024024,-20.5801693 66.6199422,-20.4497473",
    "M99.6584753,-0.743776003 C100.069251,-0.374612889 100.102985,0.257652804 99.7338224,0.668428947 "
    "L99.6971532,0.707106781 L77.2600935,20.8731251 C76.6439293,21.4268697 75.6955308,21.3762687 "
    "75.1417861,20.7601045 C75.1028245,20.716751 75.066423,20.6711634 75.0327669,20.6235736 "
    "L71.6833728,15.8875304 C71.3089196,15.3580536 71.3171308,14.6478971 71.7037263,14.1272198 "
    "L77.1455208,6.79806599 C77.3101381,6.57635502 77.2638545,6.26317408 77.0421436,6.09855677 "
    "C76.9559459,6.03455622 76.8514373,6 76.7440776,6 L2,6 C0.8954305,6 2.84217094e-14,5.1045695 "
    "2.84217094e-14,4 L2.84217094e-14,-4 C2.84217094e-14,-5.1045695 0.8954305,-6 2,-6 L76.7440776,-6 "
    "C77.02022,-6 77.2440776,-6.22385763 77.2440776,-6.5 C77.2440776,-6.6073597 77.2095214,-6.71186834 "
    "77.1455208,-6.79806599 L71.7037263,-14.1272198 C71.3171308,-14.6478971 71.3089196,-15.3580536 "
    "71.6833728,-15.8875304 L75.0327669,-20.6235736 C75.5111077,-21.2999475 76.4471888,-21.460485 "
    "77.1235627,-20.9821443 C77.1552892,-20.9597068 84.6669268,-14.2135841 99.6584753,-0.743776003",
    "M2.17424539,-15 L78.3648697,-15 C79.5276274,-15 80.6597256,-14.6323217 81.594799,-13.9509966 "
    "L99.5590887,-0.861627898 C100.041792,-0.509914622 100.143882,0.160969272 99.7871141,0.63683322 "
    "C99.7228677,0.722526338 99.6460134,0.798291712 99.5590887,0.861627898 L81.594799,13.9509966 "
    "C80.6597256,14.6323217 79.5276274,15 78.3648697,15 L2.17424539,15 C0.973769132,15 0,14.0406102 "
    "0,12.8571429 C0,12.6238141 0.0392464699,12.3920517 0.115031274,12.1710074 L3.346886,2.74454163 "
    "C3.95723496,0.964315086 3.95723496,-0.964315086 3.346886,-2.74454163 L0.115031274,-12.1710074 "
    "C-0.26935705,-13.2921666 0.340976207,-14.5082389 1.47824876,-14.887181 C1.70246987,-14.9618921 "
    "1.93756323,-15 2.17424539,-15",
};

// Pins drawn around (50, 50) with a head of radius 25 and the point towards larger y.
// pinPathFromOutline relies on all three: it subtracts 50, divides by 25 and takes the point's
// direction as a quarter turn.
const std::array<const char*, 2> ArrHelper::pinOutlineSvg{
    "M25,50 C25,36.1928813 36.1928813,25 50,25 C63.8071187,25 75,36.1928813 75,50 C75,69.9607329 55,73.75 "
    "52.5,85 C52.0565531,86.9955109 51.0150513,87.5 50,87.5 C48.9849487,87.5 47.9371276,86.9670742 47.5,85 "
    "C45,73.75 25,69.998403 25,50",
    "M49.9987059,88.7457631 C49.9987059,88.7457631 75.2211928,68.1295281 74.9970444,49.9983385 "
    "C74.9970444,36.1921374 63.804907,25 49.9987059,25 C36.1925048,25 25.0003675,36.1921374 "
    "25.0003675,49.9983385 C24.7508105,68.2337185 49.9987059,88.7457631 49.9987059,88.7457631",
};

// Parsed on the first call and kept for the life of the process, in the order of arrowOutlineSvg,
// so a style number indexes both.
const std::vector<Outline>& ArrHelper::arrowOutlines() {
    static const std::vector<Outline> parsed = [] {
        std::vector<Outline> v;
        for (const char* s : arrowOutlineSvg)
            v.push_back(parseSvgPath(QLatin1String(s)));
        return v;
    }();
    return parsed;
}

const std::vector<Outline>& ArrHelper::pinOutlines() {
    static const std::vector<Outline> parsed = [] {
        std::vector<Outline> v;
        for (const char* s : pinOutlineSvg)
            v.push_back(parseSvgPath(QLatin1String(s)));
        return v;
    }();
    return parsed;
}

// Splits the text into commands by turning the blank before each letter into a ">" and cutting
// there. The "e" of an exponent such as 2.84217094e-14 follows a digit, not a blank, so the number
// stays whole.
Outline ArrHelper::parseSvgPath(const QString& text) {
    static const QRegularExpression blankBeforeLetter(QStringLiteral(" ([A-Z])"),
                                                      QRegularExpression::CaseInsensitiveOption);
    QString marked = text;
    marked.replace(blankBeforeLetter, QStringLiteral(">\\1"));
    Outline out;
    for (const QString& piece : marked.split(QLatin1Char('>'), Qt::SkipEmptyParts)) {
        PathCommand cmd;
        cmd.letter = piece.left(1);
        QString rest = piece;
        rest.remove(QLatin1Char('L')).remove(QLatin1Char('M')).remove(QLatin1Char('C'));
        rest.replace(QLatin1Char(','), QLatin1Char(' '));
        for (const QString& number : rest.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            bool ok = false;
            const double v = number.toDouble(&ok);
            // An unreadable number still takes its slot as 0; dropping it would shift every later
            // x into a y.
            cmd.values.push_back(ok && std::isfinite(v) ? v : 0.0);
        }
        out.push_back(std::move(cmd));
    }
    return out;
}

// Sizes outside the table take its nearest end, so a negative size gets the first scale and a too
// large one the last.
double ArrHelper::outlineScale(int size) {
    return outlineScales[std::size_t(std::clamp(size, 0, int(outlineScales.size()) - 1))];
}

double ArrHelper::lineWidth(int size) {
    return lineWidths[std::size_t(std::clamp(size, 0, int(lineWidths.size()) - 1))];
}

// Keeps a style usable as an index into the four outlines: -1 becomes 0 and 7 becomes 3.
int ArrHelper::clampStyle(int style) {
    return std::clamp(style, 0, int(arrowOutlineSvg.size()) - 1);
}

// Adds or takes off one turn at most, so the input must lie within three half turns either way to
// end in range. For example 4 becomes about -2.28, which also flips its sign.
double ArrHelper::wrapAngle(double a) {
    if (a < -piApprox) return a + turn;
    if (a > piApprox) return a - turn;
    return a;
}

// Adds one segment per command. A command with too few points, or with another letter, adds
// nothing, and points beyond those it needs are ignored.
void ArrHelper::appendCommand(QPainterPath& path, const QString& letter, const std::vector<QPointF>& pts) {
    if (letter == QLatin1String("M") && !pts.empty()) {
        path.moveTo(pts[0]);
    } else if (letter == QLatin1String("L") && !pts.empty()) {
        path.lineTo(pts[0]);
    } else if (letter == QLatin1String("C") && pts.size() >= 3) {
        path.cubicTo(pts[0], pts[1], pts[2]);
    }
}

// Each outline point is taken as an angle and a distance from its own end of the arrow, turned by
// the arrow's direction and scaled. Since the tail points hang on (x, y) and the head points on (x
// + dx, y + dy), the arrow spans its full length whatever the scale. A zero length collapses all
// points onto (x, y).
QPainterPath ArrHelper::arrowPathFromOutline(int size, const Outline& outline, double x, double y, double dx,
                                             double dy) {
    if (!finite({x, y, dx, dy})) return {};
    const double theta = std::atan2(dy, dx);
    double L = std::hypot(dx, dy);
    const double s = outlineScale(size);
    double hs = s, ts = s;
    const double p = Framer::shared().dpr.get();
    // Past 200 logical pixels the head grows and the tail narrows, down to a floor reached at 400.
    // There f = 1 - 200 / 1000 = 0.8, so the head scale is s / sqrt(0.8), about 1.12 s, and the
    // tail scale 0.8 s. At exactly 200 f would be 1, so the shape does not jump.
    if (L > 200 * p) {
        const double f = std::max(1 - (L / p - 200) / 1000, 0.8);
        hs = s / std::sqrt(f);
        ts = s * f;
    }
    // From here L only sets the thickness of the ends, which stops growing at 100 logical pixels.
    // The cap must follow the test above, which needs the true length.
    if (L > 100 * p) L = 100 * p;
    QPainterPath path;
    for (const PathCommand& c : outline) {
        std::vector<QPointF> pts;
        for (std::size_t i = 0; i + 1 < c.values.size(); i += 2) {
            const double u = c.values[i], v = c.values[i + 1];
            const bool head = u > 50;
            // Head points are measured back from the tip at x = 100, so their offset along the
            // arrow is mostly negative.
            const double u2 = head ? u - 100 : u;
            const double ax = head ? x + dx : x, ay = head ? y + dy : y;
            const double scale = head ? hs : ts;
            const double alpha = std::atan2(v, u2), rho = std::hypot(u2, v);
            const double k = rho * scale * L / 100;
            pts.emplace_back(ax + std::cos(theta + alpha) * k, ay + std::sin(theta + alpha) * k);
        }
        appendCommand(path, c.letter, pts);
    }
    return path;
}

// The outline is a closed shape to be filled, hence the transparent stroke. Coordinates that are
// not finite leave the layer with an empty path.
void ArrHelper::applyArrowOutline(ShapeLayer& layer, const QColor& fill, int size, int style, double x,
                                  double y, double dx, double dy) {
    layer.setStrokeColor(Qt::transparent);
    layer.setFillColor(fill);
    layer.setPath(arrowPathFromOutline(size, arrowOutlines()[std::size_t(clampStyle(style))], x, y, dx, dy));
}

// Only the direction of (dx, dy) counts, not its length; r is the radius of the pin's head. The
// first outline's point at (50, 87.5) lies 37.5 from the middle and so lands 1.5 r from (cx, cy).
QPainterPath ArrHelper::pinPathFromOutline(const Outline& outline, double cx, double cy, double dx, double dy,
                                           double r) {
    if (!finite({cx, cy, dx, dy, r})) return {};
    // The outline already points a quarter turn round, so that much is taken off: for (0, 1) phi
    // is 0 and the pin keeps its drawn direction.
    const double phi = std::atan2(dy, dx) - 1.5707963267948966;
    QPainterPath path;
    for (const PathCommand& c : outline) {
        std::vector<QPointF> pts;
        for (std::size_t i = 0; i + 1 < c.values.size(); i += 2) {
            const double u = c.values[i] - 50, v = c.values[i + 1] - 50;
            const double alpha = std::atan2(v, u), rho = std::hypot(u, v);
            pts.emplace_back(cx + std::cos(phi + alpha) * rho * r / 25,
                             cy + std::sin(phi + alpha) * rho * r / 25);
        }
        appendCommand(path, c.letter, pts);
    }
    return path;
}

QPainterPath ArrHelper::counterPinPath(int index, double cx, double cy, double dx, double dy, double r) {
    const auto& pins = pinOutlines();
    const int i = std::clamp(index, 0, int(pins.size()) - 1);
    return pinPathFromOutline(pins[std::size_t(i)], cx, cy, dx, dy, r);
}

// Appends the cap for one end, "start" or "end", as a new subpath. Another end name, or a cap
// other than "arrow" and "bullet", leaves the path as it was.
void ArrHelper::addLineCap(QPainterPath& path, const QString& end, const QString& startCap,
                           const QString& endCap, double x, double y, double dx, double dy, double w,
                           double rotation) {
    if (!finite({x, y, dx, dy, w, rotation})) return;
    const Framer& f = Framer::shared();
    // Below full zoom dx is rounded to an even number, 101 becoming 102, which also moves the tip
    // of the end cap. The caller's dx is not touched.
    if (f.zoom.get() < 1) dx = 2 * std::round(dx / 2);
    const double len = std::hypot(dx, dy);
    const bool atStart = end == QLatin1String("start");
    const bool atEnd = end == QLatin1String("end");
    const QString cap = atStart ? startCap : atEnd ? endCap : QString();
    const double tipX = atStart ? x : x + dx, tipY = atStart ? y : y + dy;
    if (cap == QLatin1String("arrow")) {
        // Points outwards along the line at either end, so the barbs below can be laid out the
        // same way for both.
        const double theta = atStart ? std::atan2(-dy, -dx) : std::atan2(dy, dx);
        const double half = len < 20 ? piApprox / 4 : piApprox * 50 / 180;
        const double p = f.dpr.get();
        // Barb length, at most a quarter of the line so that short lines are not swamped. With w =
        // 4 and p = 1 the second term is 2.8 + 0.2 + 14 = 17; a line of 200 gets 17, one of 40
        // only 10.
        const double h = std::min(len * 0.25, w * 0.7 + p * 0.2 + std::sqrt(std::max(w, 0.0)) * 7.0);
        const double sigma = atStart ? 1 : -1;
        // The barbs lie half on each side of the direction back along the line. The rotation has
        // opposite signs at the two ends because a curve leaves its chord symmetrically.
        const double a1 = piApprox - half + theta + sigma * rotation;
        const double a2 = a1 + 2 * half;
        path.moveTo(tipX + h * std::cos(a1), tipY + h * std::sin(a1));
        path.lineTo(tipX, tipY);
        path.lineTo(tipX + h * std::cos(a2), tipY + h * std::sin(a2));
    } else if (cap == QLatin1String("bullet")) {
        // With w = 4 the radius is 3, or 2 when the line is only 20 long.
        const double rho = std::min(len / 10, w * 0.5 + 1.0);
        path.addEllipse(QRectF(tipX - rho, tipY - rho, 2 * rho, 2 * rho));
    }
}

// Centre of the circle through three points, from the usual determinant formula; d is four times
// the signed area of their triangle. For (0,0), (1,1), (2,0) d is -4 and the centre (1,0). Points
// on one line give the middle of a and c instead.
QPointF ArrHelper::circleCenter(QPointF a, QPointF b, QPointF c) {
    const double ax = a.x(), ay = a.y(), bx = b.x(), by = b.y(), cx = c.x(), cy = c.y();
    const double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const QPointF centre((a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d,
                         (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d);
    // Points on one line have no circle; answer something finite.
    if (d == 0 || !std::isfinite(centre.x()) || !std::isfinite(centre.y())) return (a + c) / 2;
    return centre;
}

// Arc from (x, y) to (x + dx, y + dy) on the circle through (mx, my). The sign of bend alone picks
// which way round it runs, so it has to agree with the side (mx, my) lies on, or the other part of
// the circle is drawn.
QPainterPath ArrHelper::arcPath(double x, double y, double dx, double dy, double mx, double my, double bend,
                                double w) {
    QPainterPath path;
    if (!finite({x, y, dx, dy, mx, my, bend, w})) return path;
    const QPointF S(x, y), M(mx, my), E(x + dx, y + dy);
    // Worked out again because the centre alone cannot show the straight case: circleCenter then
    // answers the chord's middle, which is also the true centre of a half circle.
    const double d = 2 * (S.x() * (M.y() - E.y()) + M.x() * (E.y() - S.y()) + E.x() * (S.y() - M.y()));
    const QPointF C = circleCenter(S, M, E);
    const double r = std::hypot(S.x() - C.x(), S.y() - C.y());
    if (d == 0 || r == 0 || !std::isfinite(r)) {
        // No circle through the three points: the straight chord.
        path.moveTo(S);
        path.lineTo(E);
        return path;
    }
    // Comes to w / (2 r), the angle of half a line width: 0.02 for w = 4 and r = 100. Its sign
    // follows the bend, so both ends draw inwards, and the square line cap set in applyLineArrow
    // fills that half width again.
    const double delta = (bend > 0 ? turn : -turn) * w * 0.5 / (r * turn);
    const double a0 = std::atan2(S.y() - C.y(), S.x() - C.x()) - delta;
    const double a1 = std::atan2(E.y() - C.y(), E.x() - C.x()) + delta;
    // Clockwise (angles decreasing) for a positive bend.
    double sweep = std::fmod(a1 - a0, 2 * M_PI);
    // fmod keeps the sign of its input, so the sweep may run the wrong way; one full turn corrects
    // it. From 3 to -3 the sweep is -6 for a positive bend, but about 0.28 for a negative one.
    if (bend > 0) {
        if (sweep > 0) sweep -= 2 * M_PI;
    } else if (sweep < 0) {
        sweep += 2 * M_PI;
    }
    // Qt measures angles with y down; these coordinates have y up.
    const QRectF box(C.x() - r, C.y() - r, 2 * r, 2 * r);
    const double toDeg = 180 / M_PI;
    // Starts the subpath on the arc itself; arcTo alone would first draw a line from the path's
    // current position.
    path.arcMoveTo(box, -a0 * toDeg);
    path.arcTo(box, -a0 * toDeg, -sweep * toDeg);
    return path;
}

// Shift that puts the edges of an odd-width line on pixel borders at density 1; other densities
// get none. Width 2 gives 0, width 3 gives 0.5, and 1.4 gives 0.5 + 0.4 * 0.5 = 0.7.
double ArrHelper::alignOffset(double w) {
    if (Framer::shared().dpr.get() != 1 || !std::isfinite(w)) return 0;
    const long long whole = std::llround(w);
    const long long hundredths = std::llround(w * 100) % 100;
    return (whole % 2 != 0 ? 0.5 : 0) + (double(hundredths) / 100) * 0.5;
}

// Strokes the line and its caps as one path: type 2 has an arrow at both ends, any other type only
// at the end. The layer is styled and its path replaced even when the numbers are not finite, so
// no earlier arrow stays visible.
void ArrHelper::applyLineArrow(ShapeLayer& layer, const QColor& stroke, int type, double x, double y,
                               double dx, double dy, double w, double mx, double my, double bend) {
    QPainterPath path;
    if (finite({x, y, dx, dy, w, mx, my, bend})) {
        const double o = alignOffset(w);
        const double theta = std::atan2(dy, dx);
        double rotation = 0;
        double cx = x, cy = y;
        if (std::abs(bend) < 0.01) {
            // Half a width is cut from each end, as the square cap adds it back. The caps below
            // still get the full length, so their tips sit on the true end points.
            path.moveTo(x + o + std::cos(theta) * w / 2, y + o + std::sin(theta) * w / 2);
            path.lineTo(x + dx + o - std::cos(theta) * w / 2, y + dy + o - std::sin(theta) * w / 2);
            cx = x + o;
            cy = y + o;
        } else {
            const double b = wrapAngle(bend);
            path = arcPath(x, y, dx, dy, mx, my, b, w);
            const QPointF C = circleCenter(QPointF(x, y), QPointF(mx, my), QPointF(x + dx, y + dy));
            const double a = std::atan2(y + dy - C.y(), x + dx - C.x());
            // Becomes the angle from the curve's direction at its end to the chord. That direction
            // is a quarter turn from the radius angle a, on the side the bend decides, hence the
            // half turn added for a positive bend. One wrap is enough, as the sum stays within two
            // and a half half-turn pairs of zero.
            double t = theta - a - 1.57079645;
            if (b > 0) t += piApprox;
            t = wrapAngle(t);
            // The cap follows the curve almost fully, leaning a little to the chord: a small t is
            // cut to about 85 %, a quarter turn to 92.5 %, and a half turn is kept whole.
            rotation = t * (1 - 0.15 * (piApprox - std::abs(t)) / piApprox);
        }
        const QString startCap = type == 2 ? QStringLiteral("arrow") : QStringLiteral("none");
        const QString endCap = QStringLiteral("arrow");
        addLineCap(path, QStringLiteral("start"), startCap, endCap, cx, cy, dx, dy, w, rotation);
        addLineCap(path, QStringLiteral("end"), startCap, endCap, cx, cy, dx, dy, w, rotation);
    }
    layer.setLineCap(LineCap::Square);
    layer.setLineJoin(LineJoin::Miter);
    layer.setStrokeColor(stroke);
    layer.setFillColor(Qt::transparent);
    layer.setLineWidth(w);
    layer.setPath(path);
}

} // namespace glimra

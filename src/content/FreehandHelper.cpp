/*
 * Turns the samples of a freehand stroke into a smooth curve or a filled outline, and scores how
 * well the stroke matches an ellipse or a rectangle. The functions hand point lists on by value
 * and keep no state between calls; data travels in the fields of the samples. Order matters:
 * speedWeights fills the speed, cumLen and weight that smoothing, straightening and the outline
 * read, and the handles must exist before a curve is resampled, drawn or capped. The outline is
 * built from two offset sides and two caps, then thinned and given handles of its own.
 */
#include "content/FreehandHelper.h"

#include "canvas/Framer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glimra {

namespace {
// The stroke geometry was tuned with this value of pi; keep it so shapes come out the same.
constexpr double pi = 3.1415926;

double dist(QPointF p, QPointF q) {
    return std::hypot(p.x() - q.x(), p.y() - q.y());
}
// Squared, for comparison with a squared tolerance or radius without taking a root.
double dist2(QPointF p, QPointF q) {
    const double dx = p.x() - q.x(), dy = p.y() - q.y();
    return dx * dx + dy * dy;
}
double dot(QPointF p, QPointF q) {
    return p.x() * q.x() + p.y() * q.y();
}
double length(QPointF p) {
    return std::hypot(p.x(), p.y());
}
// False for infinity and NaN, which the divisions in fitRect give for a sample level with or
// straight above the centre.
bool finite(QPointF p) {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}
double round2(double v) {
    return std::round(v * 100) / 100;
}

// A sample at `at` that otherwise copies only what the outline keeps of its centre sample.
Point sideSample(QPointF at, const Point& p, double width) {
    // The other fields keep their defaults; outline computes handles for its samples as its last
    // step.
    Point s(at.x(), at.y());
    s.weight = p.weight;
    s.speed = p.speed;
    s.width = width;
    return s;
}

// Starts inside out, so the first sample sets both ends of each axis. With no samples the extents
// are minus infinity; the fits return before that on short strokes.
struct Bounds {
    double minX = std::numeric_limits<double>::infinity(), maxX = -std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity(), maxY = -std::numeric_limits<double>::infinity();
    explicit Bounds(const FreehandHelper::Points& pts) {
        for (const Point& p : pts) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
    }
    double width() const { return maxX - minX; }
    double height() const { return maxY - minY; }
};

// Angle in degrees off the direction the cap faces; radius as a multiple of half the stroke width.
struct CapPair {
    double angle, radius;
};
constexpr CapPair capRound[] = {{-89, 1}, {-66, 1.01}, {-35, 1}, {0, 1}, {35, 1}, {66, 1.01}, {89, 1}};
// No sample between -35 and 35 degrees, so one curve segment spans the tip.
constexpr CapPair capFlat[] = {{-89, 1}, {-66, 1.05}, {-35, 1}, {35, 1}, {66, 1.05}, {89, 1}};
// The middle reaches 0.65 of the half width, less than the 0.71 that the samples at 45 degrees
// reach forward (cos 45), which makes the dent.
constexpr CapPair capNotched[] = {{-89, 1}, {-66, 1.06}, {-45, 1}, {0, 0.65}, {45, 1}, {66, 1.06}, {89, 1}};
constexpr CapPair capSquare[] = {{-89, 1},    {-66, 1.08}, {-49, 0.993}, {-39, 0.666}, {0, 0.693},
                                 {39, 0.666}, {49, 0.993}, {66, 1.08},   {89, 1}};

// `theta` is in degrees. With width 10 and theta 0, the pair {0, 1} gives a point 5 to the right
// of `p`. The tables run from -89 to 89, so the points come out in order of rising angle, which
// outline relies on when it joins the caps to the sides.
template <std::size_t N>
FreehandHelper::Points capFrom(const CapPair (&table)[N], const Point& p, double theta) {
    FreehandHelper::Points out;
    const double r = p.width / 2;
    for (const CapPair& c : table) {
        const double phi = (theta + c.angle) * pi / 180;
        out.emplace_back(p.x + c.radius * r * std::cos(phi), p.y + c.radius * r * std::sin(phi));
    }
    return out;
}
} // namespace

// Slow samples get weights near 1 and fast ones near 0. The speed is the distance from the
// previous sample, so this assumes evenly timed input. A stroke of two samples gets equal weights,
// and its speed and cumLen stay as they were.
FreehandHelper::Points FreehandHelper::speedWeights(Points pts) {
    const std::size_t n = pts.size();
    if (n <= 1) return pts;
    if (n == 2) {
        pts[0].weight = pts[1].weight = 1.0;
        return pts;
    }
    // Counts on from the length the first sample already carries.
    double cum = pts[0].cumLen;
    double maxS = -std::numeric_limits<double>::infinity(), minS = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        // The first sample has speed 0, so the minimum is 0: steps of 2 and 4 give speeds 0, 2, 4
        // and weights 1, 0.5, 0 before the ends are adjusted.
        const double d = i == 0 ? 0 : dist(pts[i].pos(), pts[i - 1].pos());
        pts[i].speed = d;
        pts[i].len = d;
        cum += d;
        pts[i].cumLen = cum;
        maxS = std::max(maxS, d);
        minS = std::min(minS, d);
    }
    // Samples that never moved divide 0 by 0: their weights are no number, which the outline
    // reads as a middle weight.
    for (Point& p : pts)
        p.weight = 1 - (p.speed - minS) / (maxS - minS);
    // Speed 0 would give the first sample the full weight 1, although it only lacks a predecessor.
    // The last one takes its neighbour's weight, so the lift of the pen does not show as a sudden
    // change.
    pts[0].weight = 0.7;
    pts[n - 1].weight = pts[n - 2].weight;
    return pts;
}

// Flattens the start of a nearly horizontal stroke to the height of its first sample. Needs
// cumLen, so speedWeights comes first.
FreehandHelper::Points FreehandHelper::straighten(Points pts, double r) {
    if (pts.size() < 3) return pts;
    const double x0 = pts[0].x, y0 = pts[0].y;
    for (std::size_t k = 1; k < pts.size(); ++k) {
        Point& p = pts[k];
        const double theta = std::atan2(std::abs(p.y - y0), std::abs(p.x - x0));
        // 0.174533 radians are 10 degrees: a level sample gets 1, one at 5 degrees 0.5 and so half
        // its height difference, one at 10 degrees or steeper nothing.
        double f = 1 - theta / 0.174533;
        bool goOn;
        if (f >= 0) {
            f = std::min(f, 1.0);
            goOn = p.cumLen < 10 * r || f > 0;
        } else {
            f = 0;
            // Within the first 10 * r of length a steep sample is left alone but does not end the
            // search; after that the first one does.
            goOn = p.cumLen < 10 * r;
        }
        p.y = y0 * f + p.y * (1 - f);
        // The sample that ends the loop has f = 0, so the line above left its height unchanged.
        if (!goOn) break;
    }
    return pts;
}

// Scales about `origin`, which stays in place: with origin 10 and a width going from 20 to 40, x =
// 15 becomes 20. Handles and lengths are not scaled and have to be computed again.
FreehandHelper::Points FreehandHelper::scalePoints(Points pts, QPointF origin, QSizeF from, QSizeF to) {
    // A box with no extent on an axis (a straight horizontal or vertical stroke) has nothing
    // to scale there: keep that axis rather than divide 0 by 0.
    const double fx = from.width() == 0 ? 1 : to.width() / from.width();
    const double fy = from.height() == 0 ? 1 : to.height() / from.height();
    for (Point& p : pts) {
        p.x = (p.x - origin.x()) * fx + origin.x();
        p.y = (p.y - origin.y()) * fy + origin.y();
    }
    return pts;
}

// Each output lies between the previous output and the sample: k = 0 keeps the sample, a larger k
// lags further behind. `S` is the base lag; `Z` multiplies speeds and divides distance limits.
// Speeds must be set before, and they keep their unsmoothed values.
FreehandHelper::Points FreehandHelper::smooth(Points pts, double S, double Z) {
    const int n = int(pts.size());
    if (n <= 1) return pts;
    Points out = pts;
    QPointF prevOut = pts[0].pos();
    for (int i = 0; i < n; ++i) {
        const Point& p = pts[std::size_t(i)];
        double k = S;
        // Slow samples lag more, rising from S towards 1 - (1 - S)². For S = 0.5 and Z * speed =
        // 1, t is 0.5 and k is 0.625. At Z * speed = 5 the extra is practically gone, so there is
        // no jump.
        if (p.speed != 0 && Z * p.speed < 5) {
            const double g = 1.666666 - Z * p.speed / 3;
            const double t = g >= 1 ? 0.5 : g >= 0 ? g / 2 : 0;
            k = t * (1 - (1 - S) * (1 - S)) + (1 - t) * S;
        }
        // Over the last four samples the lag fades out, so the stroke ends where it was drawn.
        if (i >= n - 4) k = std::pow(k / 1.5, i - n + 5);
        const double D = dist(prevOut, p.pos());
        // Keeps the output within k * 10 / Z of the sample. With Z = 1, D = 40 and k = 0.6, k
        // drops to 0.15 and the lag from 24 to 6.
        if (D > 10 / Z) k = k * (10 / Z) / D;
        if (i + 1 < n) {
            const QPointF q = pts[std::size_t(i + 1)].pos();
            const double A = dist(p.pos(), prevOut), B = dist(p.pos(), q);
            // Covers the first sample, whose previous output is itself, and repeated positions;
            // the cosine below would divide by 0.
            if (A * B == 0) {
                k *= 1.03;
            } else {
                // Cosine of the angle at the sample: -1 is straight on, above 0.3 a corner tighter
                // than about 73 degrees, below -0.966 within 15 degrees of straight.
                const double c = dot(prevOut - p.pos(), q - p.pos()) / (A * B);
                if (c > 0.3)
                    k = 0; // a corner stays sharp
                else if (c < -0.966)
                    k *= 1.03;
            }
        }
        const QPointF o = prevOut * k + p.pos() * (1 - k);
        out[std::size_t(i)].setPos(o);
        prevOut = o;
    }
    return out;
}

// Drops samples nearer than 0.33 * s to the last one kept, so s = 10 gives a spacing of more than
// 3.3. Both ends of the stroke survive.
FreehandHelper::Points FreehandHelper::simplify(Points pts, double s) {
    if (pts.size() <= 2) return pts;
    const double tol2 = (0.33 * s) * (0.33 * s);
    Points out{pts.front()};
    for (std::size_t i = 1; i + 1 < pts.size(); ++i)
        if (dist2(pts[i].pos(), out.back().pos()) > tol2) out.push_back(pts[i]);
    // A last sample too close to the one before replaces it, except when that is the first sample:
    // the result keeps at least two.
    const Point& last = pts.back();
    if (out.size() > 1 && dist2(last.pos(), out.back().pos()) < tol2)
        out.back() = last;
    else
        out.push_back(last);
    return out;
}

// Lays both handles of an inner sample along the line between its neighbours, `a` towards the
// previous and `b` towards the next, each in proportion to the distance on its side. For x = 0, 3,
// 9 on a line and weight 1, the middle sample gets a = 2.1 and b = 4.8.
FreehandHelper::Points FreehandHelper::computeHandles(Points pts) {
    const std::size_t n = pts.size();
    if (n <= 1) return pts;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const QPointF A = pts[i - 1].pos(), B = pts[i].pos(), C = pts[i + 1].pos();
        const double ab = length(B - A), bc = length(B - C), ac = length(C - A);
        Point& p = pts[i];
        if (ac == 0) {
            // Both neighbours in one place: no direction to lay the handles along.
            p.a = p.b = B;
            continue;
        }
        // If the sample coincides with one neighbour this is NaN, the test below is false, and the
        // handle on that side has length 0.
        const double c = dot(A - B, C - B) / (ab * bc);
        const double w = std::isnan(p.weight) ? 0.5 : p.weight;
        // Turns of about a right angle or tighter get short handles, so the curve does not swing
        // out there. Otherwise the factor runs from 0.3 at weight 1 to 0.34 at weight 0.
        const double f = c > -0.1 ? 0.3 / 3 : 0.3 + (0.34 - 0.3) * (1 - w);
        p.b = B + (C - A) * f * bc / ac;
        p.a = B - (C - A) * f * ab / ac;
    }
    pts[0].a = pts[0].pos();
    pts[n - 1].b = pts[n - 1].pos();
    if (n == 2) {
        const QPointF mid = (pts[0].pos() + pts[1].pos()) / 2;
        pts[0].b = mid;
        pts[1].a = mid;
    } else {
        // Reads the neighbours' handles, so this has to follow the loop.
        pts[0].b = 0.8 * pts[0].pos() + 0.2 * pts[1].a;
        pts[n - 1].a = 0.8 * pts[n - 1].pos() + 0.2 * pts[n - 2].b;
    }
    return pts;
}

// Running average from the first weight on: 1, 0, 0 becomes 1, 0.65, 0.4225. A NaN weight carries
// over to every later sample.
FreehandHelper::Points FreehandHelper::smoothWeights(Points pts) {
    if (pts.size() < 3) return pts;
    double w = pts[0].weight;
    for (Point& p : pts) {
        w = 0.65 * w + 0.35 * p.weight;
        p.weight = w;
    }
    return pts;
}

// Samples the curve from p0 up to but not including p1, so that segments can be joined without
// duplicates. A distance of 10 at dpr 1 gives d = 12 and 6 samples.
FreehandHelper::Points FreehandHelper::resampleSegment(const Point& p0, const Point& p1) {
    const double d = 1.2 * dist(p0.pos(), p1.pos());
    const double dpr = Framer::shared().dpr.get();
    // Here p0 passes whole, whereas the samples made below carry just position and weight.
    if (std::isnan(d) || d < 2 * dpr) return {p0};
    const int n = std::max(1, int(std::ceil(d / (2 * dpr))));
    Points out;
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / n;
        // Eases the weight between the ends, a quarter linear and the rest a cosine: at t = 0.25,
        // e is about 0.17.
        const double e = 0.25 * t + 0.75 * (0.5 - 0.5 * std::cos(pi * t));
        Point s;
        s.setPos(p0.curveTo(p1, t));
        s.weight = p0.weight * (1 - e) + p1.weight * e;
        out.push_back(s);
    }
    return out;
}

FreehandHelper::Points FreehandHelper::segmentize(const Points& pts) {
    if (pts.size() <= 1) return pts;
    Points out;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const Points seg = resampleSegment(pts[i], pts[i + 1]);
        out.insert(out.end(), seg.begin(), seg.end());
    }
    // Copied whole: outline reads cumLen and the end cap's direction from this sample.
    out.push_back(pts.back());
    // The start cap takes its direction from the first sample's outgoing handle.
    out.front().b = pts.front().b;
    return out;
}

FreehandHelper::Points FreehandHelper::normalizeWeights(Points pts, double lo, double hi, double mix) {
    double minW = std::numeric_limits<double>::infinity(), maxW = -std::numeric_limits<double>::infinity();
    for (const Point& p : pts) {
        if (p.weight < minW) minW = p.weight;
        if (p.weight > maxW) maxW = p.weight;
    }
    // Equal weights have no range to stretch and would divide by 0.
    if (pts.empty() || minW == maxW) return pts;
    for (Point& p : pts)
        p.weight = (1 - mix) * p.weight + (lo + (hi - lo) * (p.weight - minW) / (maxW - minW)) * mix;
    return pts;
}

// Coordinates are relative to the corner x1, y1 of `origin`, if given. Needs handles; fewer than
// two samples give an empty path.
QPainterPath FreehandHelper::curvePath(const Points& pts, const std::optional<Rect>& origin) {
    const QPointF o = origin ? QPointF(origin->x1, origin->y1) : QPointF(0, 0);
    QPainterPath path;
    if (pts.size() < 2) return path;
    path.moveTo(pts.front().pos() - o);
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const Point& prev = pts[i - 1];
        const Point& q = pts[i];
        path.cubicTo(prev.outHandle() - o, q.inHandle() - o, q.pos() - o);
    }
    return path;
}

QVariantMap FreehandHelper::strokeStats(const Points& pts, double f) {
    if (pts.empty()) return {};
    std::vector<double> speeds;
    speeds.reserve(pts.size());
    double sum = 0;
    for (const Point& p : pts) {
        speeds.push_back(p.speed);
        sum += p.speed;
    }
    std::sort(speeds.begin(), speeds.end());
    const double count = double(pts.size());
    // Rounded before scaling by `f`, so 3.14159 with f = 2 reports 6.28. For an even count the
    // median is the upper of the two middle speeds.
    return {{QStringLiteral("length"), round2(pts.back().cumLen) * f},
            {QStringLiteral("maxSpeed"), round2(speeds.back()) * f},
            {QStringLiteral("avgSpeed"), round2(sum / count) * f},
            {QStringLiteral("medSpeed"), round2(speeds[speeds.size() / 2]) * f},
            {QStringLiteral("points"), int(pts.size())}};
}

// ---- Outline ----

double FreehandHelper::addSides(const Point& p, const Point& from, const Point& to, double v, Points& left,
                                Points& right, double size) {
    const QPointF delta = to.pos() - from.pos();
    // The floor keeps neighbours in one place from dividing by 0.
    const double len = std::max(length(delta), 0.01);
    // Blends a constant width with one of twice the weight: size 10, v 0.5 and weight 0.8 give a
    // half width of 6.5. At weight 0.5 the width equals `size` whatever v is.
    const double hw = ((1 - v) * size + 2 * v * p.weight * size) / 2;
    // For travel towards larger x, `right` gets the smaller y and `left` the larger.
    const QPointF normal = QPointF(delta.y(), -delta.x()) * hw / len;
    left.push_back(sideSample(p.pos() - normal, p, 2 * hw));
    right.push_back(sideSample(p.pos() + normal, p, 2 * hw));
    return 2 * hw;
}

FreehandHelper::Points FreehandHelper::capPoints(const Point& p, bool end, int capStyle) {
    const QPointF h = end ? p.inHandle() : p.outHandle();
    // Points from the handle to the sample, so both caps face away from the stroke. A handle lying
    // on the sample gives 0 degrees.
    const double theta = std::atan2(p.y - h.y(), p.x - h.x()) * 180 / pi;
    switch (capStyle) {
    case 1:
        return capFrom(capFlat, p, theta);
    case 2:
        return capFrom(capNotched, p, theta);
    case 3:
        return capFrom(capSquare, p, theta);
    default:
        return capFrom(capRound, p, theta);
    }
}

// Expects handles on the end samples, for the caps. The result is a ring that does not repeat its
// first sample; fewer than two samples come back unchanged.
FreehandHelper::Points FreehandHelper::outline(Points pts, int capStyle, double size, double variability) {
    const std::size_t n = pts.size();
    if (n < 2) return pts;
    double v = variability;
    const bool twoEqual = n == 2 && pts[0].weight == pts[1].weight;
    if (!twoEqual && pts.back().cumLen != 0) {
        // No width variation on a stroke no longer than its width, the full one from five widths.
        double r = (pts.back().cumLen / size - 1) * 0.25;
        // A stroke three widths long gets r = 0.5, half the variation.
        r = std::isnan(r) ? 0 : std::clamp(r, 0.0, 1.0);
        v = r * variability;
    }
    // Must come before addSides, where a NaN weight would make the width NaN.
    for (Point& p : pts)
        if (std::isnan(p.weight)) p.weight = 0.5;

    Points left, right;
    pts[0].width = addSides(pts[0], pts[0], pts[1], v, left, right, size);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        Point& p = pts[i];
        const Point& prev = pts[i - 1];
        const Point& next = pts[i + 1];
        const double w = addSides(p, prev, next, v, left, right, size);
        p.width = w;
        const QPointF toPrev = prev.pos() - p.pos(), toNext = next.pos() - p.pos();
        const double lp = length(toPrev), ln = length(toNext);
        if (lp == 0 || ln == 0 || dot(toPrev, toNext) / (lp * ln) <= 0) continue;
        // A turn sharper than a right angle: fan samples round the outer side of the corner.
        const double theta = std::atan2(p.y - prev.y, p.x - prev.x);
        // Both sides get the fan, at 45, 0 and -45 degrees off the incoming direction, in opposite
        // orders, so each starts from its own side.
        for (int k = 1; k <= 3; ++k) {
            for (auto [side, phi] : {std::pair<Points*, double>{&left, theta + (0.5 - k / 4.0) * pi},
                                     std::pair<Points*, double>{&right, theta + (k / 4.0 - 0.5) * pi}}) {
                Point s = p;
                s.x = p.x + w / 2 * std::cos(phi);
                s.y = p.y + w / 2 * std::sin(phi);
                s.width = w;
                side->push_back(s);
            }
        }
    }
    pts[n - 1].width = addSides(pts[n - 1], pts[n - 2], pts[n - 1], v, left, right, size);

    // The ring runs up the right side, round the end cap, back down the left and round the start
    // cap, so the left side has to be reversed.
    std::reverse(left.begin(), left.end());
    left = simplify(std::move(left), size);
    right = simplify(std::move(right), size);
    Points result = std::move(right);
    // The caps read the widths stored above, so they cannot be built earlier.
    const Points endCap = capPoints(pts[n - 1], true, capStyle);
    const Points startCap = capPoints(pts[0], false, capStyle);
    result.insert(result.end(), endCap.begin(), endCap.end());
    result.insert(result.end(), left.begin(), left.end());
    result.insert(result.end(), startCap.begin(), startCap.end());
    return computeHandles(std::move(result));
}

// ---- Shape fits ----

FreehandHelper::Fit FreehandHelper::fitEllipse(const Points& pts, double s) {
    // `s` is how far the samples move onto the ellipse inscribed in the bounding box: 0 leaves
    // them, 1 puts them on it. A higher score means a better match.
    if (pts.size() < 10) return {pts, 0.0};
    const Bounds bb(pts);
    const double cx = (bb.minX + bb.maxX) / 2, cy = (bb.minY + bb.maxY) / 2;
    const double rx = bb.width() / 2, ry = bb.height() / 2;
    // A straight stroke has no ellipse: its ratio would be 0 or infinite.
    if (rx == 0 || ry == 0) return {pts, 0.0};
    // Dividing heights by k turns the ellipse into a circle of radius rx. With rx 50 and ry 25, a
    // sample 20 below the centre counts as 40 away, adds 0.25 / n to the error and moves to 25
    // below.
    const double k = ry / rx;
    const double n = double(pts.size());
    double err = 0;
    Points moved = pts;
    for (Point& p : moved) {
        const double dx = p.x - cx, dy = (p.y - cy) / k;
        // The floor avoids dividing by 0 for a sample on the centre.
        const double r = std::max(std::hypot(dx, dy), 0.1);
        err += std::abs(rx / r - 1) / n;
        p.x = (1 - s) * p.x + s * (cx + rx * dx / r);
        p.y = (1 - s) * p.y + s * (cy + k * rx * dy / r);
    }

    const Points t = simplify(pts, std::max(bb.width(), bb.height()) / 20);
    // With fewer than 11 samples left after thinning, turn stays 0 and makes the product score 0.
    double turn = 0, minCos = 999;
    if (t.size() >= 11) {
        const std::size_t m = t.size() / 10;
        // Leaves out the ends, where a stroke often hooks: of 25 samples, 2 at the start and 4 at
        // the end.
        const std::size_t from = m, to = t.size() - 2 * m;
        QPointF A = t[from].pos(), B = A;
        double sum = 0, prevAngle = 0;
        for (std::size_t i = from; i < to; ++i) {
            const QPointF q = t[i].pos();
            const double lens = length(A - B) * length(B - q);
            // The sharpest bend between successive steps; a square corner gives about 0 and pulls
            // the score down with it.
            if (lens > 0) minCos = std::min(minCos, dot(A - B, B - q) / lens);
            // The added amount keeps the angle positive, so 0 can mean that there is no previous
            // angle yet.
            const double angle = std::atan2(q.y() - cy, q.x() - cx) + 12.56607704;
            double step = prevAngle < angle ? 1 : -1;
            if (prevAngle == 0) step = 0;
            sum += step;
            prevAngle = angle;
            A = B;
            B = q;
        }
        // 1 when the stroke circles the centre one way throughout. Passing the jump of atan2 costs
        // one step counted backwards.
        turn = std::abs(sum) / double(to - from - 1);
    }
    double score = (minCos / 0.7) * ((2 - 4 * err) * (turn / 0.9));
    // Ends further apart than the larger radius mean the stroke was not closed.
    if (std::max(rx, ry) * std::max(rx, ry) < dist2(pts.front().pos(), pts.back().pos())) score = 0.01;
    return {std::move(moved), score};
}

// Places each edge at the median of the samples near it, then moves the samples towards those
// edges by the share `s`.
FreehandHelper::Fit FreehandHelper::fitRect(const Points& pts, double s) {
    if (pts.size() < 10) return {pts, 0.0};
    const Bounds bb(pts);
    const double w = bb.width(), h = bb.height(), M = std::max(w, h);
    const Points t = simplify(pts, M / 20);
    // An edge counts samples in the outer third of one axis and the middle third of the other,
    // which keeps the corners out.
    const double x1 = bb.minX + w / 3, x2 = bb.maxX - w / 3, y1 = bb.minY + h / 3, y2 = bb.maxY - h / 3;
    std::vector<double> lowX, highX, lowY, highY;
    for (const Point& q : t) {
        if (x1 < q.x && q.x < x2) {
            if (q.y < y1) lowY.push_back(q.y);
            if (q.y > y2) highY.push_back(q.y);
        }
        if (y1 < q.y && q.y < y2) {
            if (q.x < x1) lowX.push_back(q.x);
            if (q.x > x2) highX.push_back(q.x);
        }
    }
    // An edge band the stroke never entered means no rectangle. (An edge that lies at 0, on
    // the image border, is a real edge.)
    if (lowX.empty() || highX.empty() || lowY.empty() || highY.empty()) return {pts, 0.0};
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // B is the edge with the smaller y, T the one with the larger.
    const double L = median(lowX), R = median(highX), B = median(lowY), T = median(highY);
    const double cx = (L + R) / 2, cy = (B + T) / 2, hw = (R - L) / 2, hh = (T - B) / 2;
    const double n = double(pts.size());
    double err = 0;
    Points moved = pts;
    for (Point& p : moved) {
        const QPointF at = p.pos();
        // First candidate: each coordinate goes to the edge within half a side of it, which for s
        // = 1 usually means a corner.
        double X = p.x, Y = p.y;
        if (std::abs(p.x - L) < hw) X = s * L + (1 - s) * p.x;
        if (std::abs(p.x - R) < hw) X = s * R + (1 - s) * X;
        if (std::abs(p.y - T) < hh) Y = s * T + (1 - s) * p.y;
        if (std::abs(p.y - B) < hh) Y = s * B + (1 - s) * Y;
        const QPointF axis(X, Y);

        // Second candidate: along the ray from the centre. Measuring from halfway out makes the
        // crossing on the sample's own side the nearer one.
        const QPointF mid((cx + p.x) / 2, (cy + p.y) / 2);
        const double dx = p.x - cx, dy = p.y - cy;
        const double yL = cy + (L - cx) * dy / dx, yR = cy + (R - cx) * dy / dx;
        const double xT = cx + (T - cy) * dx / dy, xB = cx + (B - cy) * dx / dy;
        // A rounded tie, as near a corner, ends in the last branch. In a square from 0 to 100,
        // (95, 95) gets the crossing (0, 0), which then loses to the corner (100, 100).
        const double dL = std::round(dist2(mid, {L, yL})), dR = std::round(dist2(mid, {R, yR}));
        const double dT = std::round(dist2(mid, {xT, T})), dB = std::round(dist2(mid, {xB, B}));
        QPointF ray;
        if (dL < dR && dL < dT && dL < dB)
            ray = QPointF(s * L + (1 - s) * p.x, (1 - s) * p.y + s * yL);
        else if (dR < dL && dR < dT && dR < dB)
            ray = QPointF(s * R + (1 - s) * p.x, (1 - s) * p.y + s * yR);
        else if (dT < dR && dT < dL && dT < dB)
            ray = QPointF((1 - s) * p.x + s * xT, s * T + (1 - s) * p.y);
        else
            ray = QPointF((1 - s) * p.x + s * xB, s * B + (1 - s) * p.y);
        // A sample on the centre (or on an axis of a flat box) has no usable ray.
        const QPointF chosen = !finite(ray) || dist(ray, at) > dist(axis, at) ? axis : ray;
        p.setPos(chosen);
        err += (dist(chosen, at) / n) / M;
    }
    // An average move of 1.5 % of the longer side scores 1, one of 3 % scores 0. The moves grow
    // with `s`, so scores compare only at the same `s`.
    double score = 2 - err / 0.015;
    if ((M / 2) * (M / 2) < dist2(pts.front().pos(), pts.back().pos())) score = 0.01;
    return {std::move(moved), score};
}

} // namespace glimra

#pragma once

#include "annotations/Rect.h"
#include "content/Point.h"

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace glimra {

// The geometry of freehand strokes: weighting by drawing speed, straightening, smoothing,
// thinning, Bézier handles, dense resampling, the filled outline with its caps, and the
// ellipse and rectangle fits that tidy a stroke meant as a shape. Every operation takes the
// samples by value and returns new ones; positions are image pixels, y up.
class FreehandHelper {
public:
    using Points = std::vector<Point>;
    FreehandHelper() = delete;

    // Speed, segment length, running length and a weight (fast drawing: small) per sample.
    static Points speedWeights(Points pts);
    // Pulls a nearly horizontal start (within about 10°) onto the line through the first sample.
    static Points straighten(Points pts, double r);
    // Scales the positions about `origin` from one box size to another.
    static Points scalePoints(Points pts, QPointF origin, QSizeF from, QSizeF to);
    // Lags each sample behind the smoothed previous one by strength S; Z is the resolution.
    static Points smooth(Points pts, double S, double Z);
    // Drops samples closer than 0.33 × s to the last kept one; the ends always stay.
    static Points simplify(Points pts, double s);
    static Points computeHandles(Points pts);
    static Points smoothWeights(Points pts);
    // Samples along the curve from p0 towards p1, about every 2 device pixels; p1 excluded.
    static Points resampleSegment(const Point& p0, const Point& p1);
    static Points segmentize(const Points& pts);
    static Points normalizeWeights(Points pts, double lo, double hi, double mix);
    // An open path through the samples, curved by their handles, shifted by -origin's corner.
    static QPainterPath curvePath(const Points& pts, const std::optional<Rect>& origin = std::nullopt);
    // "length", "maxSpeed", "avgSpeed", "medSpeed" (times f) and "points".
    static QVariantMap strokeStats(const Points& pts, double f);

    // The closed outline of a centre line: right side, end cap, left side back, start cap.
    // Writes each centre sample's width on the way.
    static Points outline(Points pts, int capStyle, double size, double variability);
    // Appends the two side samples of p (moving from `from` to `to`); returns the full width.
    static double addSides(const Point& p, const Point& from, const Point& to, double variability,
                           Points& left, Points& right, double size);
    static Points capPoints(const Point& p, bool end, int capStyle);

    struct Fit {
        Points samples;
        double score = 0;
    };
    // Score above 1: the stroke is a closed, smoothly turning loop. s pulls it onto the ellipse.
    static Fit fitEllipse(const Points& pts, double s);
    // Score above 1: the samples lie close to four straight edges. s pulls them onto the box.
    static Fit fitRect(const Points& pts, double s);
};

} // namespace glimra

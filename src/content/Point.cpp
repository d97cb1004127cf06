/*
 * Evaluates the cubic Bézier curve between two neighbouring samples, with unset handles collapsing
 * onto their samples.
 */
#include "content/Point.h"

namespace glimra {

QPointF Point::curveTo(const Point& next, double t) const {
    const double s = 1 - t;
    return s * s * s * pos() + 3 * s * s * t * outHandle() + 3 * s * t * t * next.inHandle() +
           t * t * t * next.pos();
}

} // namespace glimra

#include "content/Point.h"

namespace glimra {

QPointF Point::curveTo(const Point& next, double t) const {
    const double s = 1 - t;
    const QPointF c1 = b.value_or(pos()), c2 = next.a.value_or(next.pos());
    return s * s * s * pos() + 3 * s * s * t * c1 + 3 * s * t * t * c2 + t * t * t * next.pos();
}

} // namespace glimra

/*
 * Works out edges, overlaps and finite copies of rectangles whose width or height may be negative.
 */
#include "annotations/Rect.h"

#include <algorithm>
#include <cmath>

namespace glimra {

Rect Rect::normalized() const {
    return Rect(minX(), minY(), maxX() - minX(), maxY() - minY());
}

void Rect::formIntersection(const Rect& other) {
    const double left = std::max(minX(), other.minX());
    const double bottom = std::max(minY(), other.minY());
    const double right = std::min(maxX(), other.maxX());
    const double top = std::min(maxY(), other.maxY());
    // Written only after all four edges are read, since minX() and maxY() depend on these fields.
    // Spans 0 to 10 and 15 to 20 give x1 = 15, width 0.
    x1 = left;
    y1 = bottom;
    width = std::max(0.0, right - left);
    height = std::max(0.0, top - bottom);
}

bool Rect::isFinite() const {
    return std::isfinite(x1) && std::isfinite(y1) && std::isfinite(width) && std::isfinite(height);
}

Rect Rect::finite() const {
    auto f = [](double v) { return std::isfinite(v) ? v : 0.0; };
    return Rect(f(x1), f(y1), f(width), f(height));
}

} // namespace glimra

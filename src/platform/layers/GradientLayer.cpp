/*
 * Holds the settings of a gradient fill and reports a real change through Layer::changed(), which
 * bumps the versions and asks for a repaint without starting a glide; setting an equal value does
 * nothing.
 */
#include "platform/layers/GradientLayer.h"

#include <cmath>

namespace glimra {

void GradientLayer::setColors(const std::vector<QColor>& colors) {
    if (colors == colors_) return;
    colors_ = colors;
    changed();
}

// One non-finite entry refuses the whole list, so the old locations stay in place.
void GradientLayer::setLocations(const std::vector<double>& locations) {
    for (double l : locations)
        if (!std::isfinite(l)) {
            if (onInvalidValue()) onInvalidValue()(QStringLiteral("locations"));
            return;
        }
    if (locations == locations_) return;
    locations_ = locations;
    changed();
}

void GradientLayer::setStartPoint(const QPointF& point) {
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()) || point == startPoint_) return;
    startPoint_ = point;
    changed();
}

// A non-finite point is dropped without a call to onInvalidValue, unlike in setLocations.
void GradientLayer::setEndPoint(const QPointF& point) {
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()) || point == endPoint_) return;
    endPoint_ = point;
    changed();
}

void GradientLayer::setType(GradientType type) {
    if (type == type_) return;
    type_ = type;
    changed();
}

} // namespace glimra

#pragma once

#include <QPointF>

#include <optional>

namespace glimra {

// One sample of a stroke or outline: a position with its Bézier handles and the stroke
// measures the freehand shaping fills in. Handles left unset make the curve pass straight.
struct Point {
    double x = 0;
    double y = 0;
    double weight = 0;
    double speed = 0;
    double width = 0;
    bool keep = false;
    std::optional<QPointF> a; // incoming handle
    std::optional<QPointF> b; // outgoing handle
    double len = 0;
    double cumLen = 0;

    QPointF pos() const { return {x, y}; }
    // The position on the cubic curve from this sample to `next` at parameter t (0...1).
    QPointF curveTo(const Point& next, double t) const;
};

} // namespace glimra

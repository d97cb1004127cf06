#pragma once

#include <QPointF>

#include <type_traits>
#include <utility>

namespace glimra {

// One sample of a stroke or outline: a position with its Bézier handles and the stroke
// measures the freehand shaping fills in. A handle with a coordinate of exactly -999 is
// unset; the curve then runs straight out of (or into) the sample.
struct Point {
    static constexpr double unset = -999;

    double x = 0;
    double y = 0;
    double weight = 0;
    double speed = 0;
    double width = 0;
    bool keep = false;
    QPointF a{unset, unset}; // incoming handle
    QPointF b{unset, unset}; // outgoing handle
    double len = 0;
    double cumLen = 0;

    Point() = default;
    Point(double x, double y) : x(x), y(y) {}

    QPointF pos() const { return {x, y}; }
    void setPos(QPointF p) {
        x = p.x();
        y = p.y();
    }
    static bool isSet(QPointF handle) { return handle.x() != unset && handle.y() != unset; }
    // The handles to draw with: an unset one falls back to the sample's own position.
    QPointF inHandle() const { return isSet(a) ? a : pos(); }
    QPointF outHandle() const { return isSet(b) ? b : pos(); }
    // The position on the cubic curve from this sample to `next` at parameter t (0...1).
    QPointF curveTo(const Point& next, double t) const;

    // The JSON form: the ten keys, each handle as an [x, y] array.
    template <class Self, class V> static void fields(Self& s, V& v) {
        std::pair<double, double> ha{s.a.x(), s.a.y()}, hb{s.b.x(), s.b.y()};
        v("x", s.x);
        v("y", s.y);
        v("weight", s.weight);
        v("speed", s.speed);
        v("width", s.width);
        v("keep", s.keep);
        v("a", ha);
        v("b", hb);
        v("len", s.len);
        v("cumLen", s.cumLen);
        if constexpr (!std::is_const_v<Self>) {
            s.a = QPointF(ha.first, ha.second);
            s.b = QPointF(hb.first, hb.second);
        }
    }

    bool operator==(const Point&) const = default;
};

} // namespace glimra

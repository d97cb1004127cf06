#pragma once

#include <QRectF>

namespace glimra {

// The editor's rectangle: an anchor corner and a signed extent. Units follow the owner
// (image pixels for objects and the selection, device pixels for the view area).
struct Rect {
    double x1 = 0, y1 = 0, width = 0, height = 0;

    Rect() = default;
    Rect(double x1, double y1, double width, double height) : x1(x1), y1(y1), width(width), height(height) {}

    template <class Self, class V> static void fields(Self& s, V& v) {
        v("x1", s.x1);
        v("y1", s.y1);
        v("width", s.width);
        v("height", s.height);
    }

    double minX() const { return width < 0 ? x1 + width : x1; }
    double maxX() const { return width < 0 ? x1 : x1 + width; }
    double minY() const { return height < 0 ? y1 + height : y1; }
    double maxY() const { return height < 0 ? y1 : y1 + height; }
    double midX() const { return x1 + width / 2; }
    double midY() const { return y1 + height / 2; }

    // Same rectangle with a non-negative extent.
    Rect normalized() const;
    // Replaces this rectangle by its overlap with `other`; an empty overlap keeps its corner
    // and gets a zero width or height.
    void formIntersection(const Rect& other);
    // True when every value is a finite number.
    bool isFinite() const;
    // The same rectangle with every non-finite value made 0.
    Rect finite() const;

    QRectF toQRectF() const { return QRectF(minX(), minY(), maxX() - minX(), maxY() - minY()); }
    static Rect fromQRectF(const QRectF& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }

    bool operator==(const Rect&) const = default;
};

} // namespace glimra

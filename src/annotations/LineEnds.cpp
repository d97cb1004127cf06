/*
 * Changes a line's rect, a start point plus a signed width and height, from pointer positions or
 * key steps. While the line is being created the rect is updated in place; later drags are worked
 * out afresh from a given start rect, so rounding does not add up.
 */
#include "annotations/LineEnds.h"

#include "annotations/ProtoObject.h"
#include "canvas/PressedKeys.h"

#include <cmath>

namespace glimra {

namespace {
constexpr int keySpace = 49;
} // namespace

void LineEnds::creatingDrag(Rect& rect, QPointF p, bool shift) {
    const double px = std::ceil(p.x()), py = std::floor(p.y());
    if (PressedKeys::shared().contains(keySpace)) {
        rect.x1 = px - rect.width;
        rect.y1 = py - rect.height;
    } else {
        rect.width = px - rect.x1;
        rect.height = py - rect.y1;
    }
    if (shift) {
        // Equal lengths drop the width, giving an upright line.
        if (std::abs(rect.height) < std::abs(rect.width))
            rect.height = 0;
        else
            rect.width = 0;
    }
}

void LineEnds::dragFrom(Rect& rect, const Rect& start, const QString& state, QPointF p, QPointF downAt,
                        bool shift) {
    double dx = std::round(p.x() - downAt.x()), dy = std::round(p.y() - downAt.y());
    rect = start;
    if (shift) ProtoObject::keepLongerAxis(dx, dy);
    if (state == QLatin1String("move")) {
        rect.x1 += dx;
        rect.y1 += dy;
    } else if (state == QLatin1String("point-1")) {
        rect.x1 += dx;
        rect.y1 += dy;
        // The size gives back what the start gained, so the far end stays: x1 10, width 50 and dx
        // 5 give 15 and 45, still ending at 60.
        rect.width -= dx;
        rect.height -= dy;
    } else if (state == QLatin1String("point-2")) {
        rect.width += dx;
        rect.height += dy;
    }
}

void LineEnds::nudge(Rect& rect, QPointF by, bool farEnd) {
    const Rect before = rect;
    (farEnd ? rect.width : rect.x1) += by.x();
    (farEnd ? rect.height : rect.y1) += by.y();
    if (rect.width == 0 && rect.height == 0) rect = before;
}

} // namespace glimra

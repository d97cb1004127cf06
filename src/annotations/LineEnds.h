#pragma once

#include "annotations/Rect.h"

#include <QPointF>
#include <QString>

namespace glimra {

// The drag of a two-ended object (line, arrow). While it is drawn its far end follows the
// pointer (Space held moves the whole line, Shift keeps it level or upright); afterwards the
// whole object or one end moves by whole pixels (Shift: along one axis only).
class LineEnds {
public:
    // While creating; `p` is the pointer in image pixels.
    static void creatingDrag(Rect& rect, QPointF p, bool shift);
    // After: `rect` is `start` moved as `state` says ("move", "point-1", "point-2"; any other
    // state leaves it at `start`) by the pointer's whole-pixel offset from `downAt`.
    static void dragFrom(Rect& rect, const Rect& start, const QString& state, QPointF p, QPointF downAt,
                         bool shift);
    // An arrow key: the whole object moves by `by`, or with `farEnd` only its far end; a
    // move that would leave no length at all is refused.
    static void nudge(Rect& rect, QPointF by, bool farEnd);
};

} // namespace glimra

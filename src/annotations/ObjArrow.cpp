/*
 * Draws an arrow as a filled outline (type 0) or a stroked line (types 1 and 2) that may bend, and
 * handles its mouse, keys, properties and record. Mouse and key input changes the rect, the bend
 * and the style; draw() then turns these into the shape and the places of the handles. It also
 * stores the stroke width and, for a bent line, the circle's centre and radius, which hitTest()
 * reads, so a hit test matches the last drawing. The bend is kept relative to the chord, so it
 * follows the arrow when an end moves.
 */
#include "annotations/ObjArrow.h"

#include "core/ColorFormats.h"

#include "annotations/ArrHelper.h"
#include "annotations/LineEnds.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/PressedKeys.h"
#include "core/Json.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keySpace = 49, keyEscape = 53, keyRightCommand = 54, keyLeft = 123, keyRight = 124,
              keyDownArrow = 125, keyUpArrow = 126;
// Equals the number of outlines in ArrHelper::arrowOutlineSvg; a new outline needs both changed,
// or cycling will not reach it.
constexpr int styleCount = 4;
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);

// Text that is no integer gives 0, which as a type means the filled outline.
int readInt(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}
} // namespace

ObjArrow::ObjArrow(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control) {
    loadSizeDefault();
    type = readInt(loadDefault(QStringLiteral("arrowType"), QStringLiteral("0")));
    style = ArrHelper::clampStyle(readInt(loadDefault(QStringLiteral("arrowStyle"), QStringLiteral("0"))));
    shape = ShapeLayer::make();
    layer = shape;
    // draw() finds the handles by index: 0 is the tail, 1 the tip and 2 the bend, so this order
    // must stay.
    addKnobs({"point-1", "point-2", "point-curve"});
    attachLayers(objects, control);
}

// Short arrows get a tenth of their length as width, long ones the table width, which then grows
// with length by a factor between 1 and 1.5. With d 1, L 350 and a table width of 10, g is
// sqrt(900 / 600), about 1.22, and 12.2 rounds to 12. The growth starts at L / d of 50 and stops
// at 800.
double ObjArrow::strokeWidthFor(double L, int size, double d) {
    double w = std::min(L / 10, ArrHelper::lineWidth(size)) * d;
    const double g = std::sqrt((L / d + 550) / 600);
    if (g >= 1.5)
        w *= 1.5;
    else if (g >= 1)
        w *= g;
    if (w > 4 && d == 1) w = std::round(w);
    return w;
}

void ObjArrow::draw() {
    if ((rect.width == 0 && rect.height == 0) || !std::isfinite(rect.x1) || !std::isfinite(rect.y1) ||
        !std::isfinite(rect.width) || !std::isfinite(rect.height)) {
        // Without a finite, non-zero rect there is no direction to draw in, so the handles are
        // hidden along with the shape.
        layer->setHidden(true);
        lcontrol->setHidden(true);
        return;
    }
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();
    double x = rect.x1, y = rect.y1, dx = rect.width, dy = rect.height;
    // Zoomed out, the drawn width is made even, so 7 becomes 8; rect itself keeps its value.
    if (z < 1) dx = 2 * std::round(dx / 2);
    // Swaps tail and tip for the drawing only; rect keeps the order of the drag until mouseUp()
    // turns it round.
    if (state == QLatin1String("creating") && reversed) {
        x += dx;
        y += dy;
        dx = -dx;
        dy = -dy;
    }
    const double L = std::hypot(dx, dy);
    width = strokeWidthFor(L, size, d);
    const QColor c = state == QLatin1String("highlighted") ? highlightColor : color;

    if (type == 0) {
        ArrHelper::applyArrowOutline(*shape, c, size, style, x, y, dx, dy);
    } else if (type == 1 || type == 2) {
        if (midpa != 0) {
            // midpa is the angle between the chord and the line from the tail to the bend point,
            // and midpd that line's length as a share of the chord. A chord from (0, 0) to (100,
            // 0) with midpa pi/4 and midpd 0.707 puts the point at (50, 50), so the centre is (50,
            // 0) and the radius 50.
            const double a = midpa + std::atan2(dy, dx);
            const QPointF m(x + std::cos(a) * L * midpd, y + std::sin(a) * L * midpd);
            center = ArrHelper::circleCenter(QPointF(x, y), m, QPointF(x + dx, y + dy));
            radius = std::hypot(x - center.x(), y - center.y());
            ArrHelper::applyLineArrow(*shape, c, type, x, y, dx, dy, width, m.x(), m.y(), midpa);
        } else {
            ArrHelper::applyLineArrow(*shape, c, type, x, y, dx, dy, width, 0, 0, 0);
        }
    }

    const bool curveShown = type != 0;
    knobs[2]->shown = curveShown;
    // The bend handle is drawn only while selected, so a layer left from an earlier drawing has to
    // be hidden or shown here.
    if (knobs[2]->layer) knobs[2]->layer->setHidden(!curveShown);
    if (state == QLatin1String("selected")) {
        const QPointF S = f.imageToView(rect.x1, rect.y1) / d;
        const QPointF E = S + QPointF(rect.width, rect.height) * z / d;
        const double phi = std::atan2(rect.height, rect.width);
        // Below zoom 2 the end handles stand 7 points beyond the ends, clear of the arrow; from
        // there on they sit right on them.
        const QPointF e = z < 2 ? QPointF(std::cos(phi), std::sin(phi)) * 7 : QPointF();
        // A straight line's handles take the same kind of pixel shift as its stroke, scaled by the
        // zoom; a bent line's take none.
        const double sh = midpa == 0 ? ArrHelper::alignOffset(width) * z : 0;
        const QPointF s(sh, sh);
        const QPointF p1 = S - e + s, p2 = E + e + s;
        knobs[0]->draw(p1.x(), p1.y());
        knobs[1]->draw(p2.x(), p2.y());
        if (curveShown) {
            const double len = std::hypot(E.x() - S.x(), E.y() - S.y());
            // With midpa 0 this point lies on the chord itself, at its middle when midpd is 0.5.
            const QPointF pc = S + QPointF(std::cos(phi + midpa), std::sin(phi + midpa)) * len * midpd + s;
            knobs[2]->draw(pc.x(), pc.y());
        }
    }
    showLayers();
}

QString ObjArrow::hitTest(double x, double y) {
    if (const auto k = knobHitWhileEditing(x, y)) return *k;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();
    const QPointF p = f.viewToImage(x, y);
    const QString none = QStringLiteral("default"), move = QStringLiteral("move");
    double b;
    if ((type == 1 || type == 2) && midpa != 0) {
        // The margin of 5 * d / z image pixels is 5 points in the view at any zoom: with d 2 it is
        // 10 pixels at zoom 1 and 5 at zoom 2.
        b = width / 2 + 5 * d / z;
        const double dist = std::hypot(p.x() - center.x(), p.y() - center.y());
        // First the point must lie in the ring around the circle; the angles below then tell the
        // drawn arc from the rest of it.
        if (!(radius - b < dist && dist < radius + b)) return none;
        const double a = ArrHelper::wrapAngle(std::atan2(p.y() - center.y(), p.x() - center.x()));
        const double a1 = ArrHelper::wrapAngle(std::atan2(rect.y1 - center.y(), rect.x1 - center.x()));
        const double a2 = ArrHelper::wrapAngle(
            std::atan2(rect.y1 + rect.height - center.y(), rect.x1 + rect.width - center.x()));
        // The arc runs from a1 down to a2 when midpa is positive, and upwards when it is negative.
        // In the example of centre (50, 0), a1 is pi and a2 is 0, so a point above at pi/2 hits
        // and one below at -pi/2 does not. An arc that crosses the jump between pi and -pi has its
        // ends in the other order, and then the angles outside the two count.
        const bool on = a2 < a1 ? ((a2 < a && a < a1) == (midpa > 0)) : ((a1 < a && a < a2) == (midpa < 0));
        return on ? move : none;
    }
    if (type == 1 || type == 2)
        b = width / 2 + 5 * d / z;
    else
        b = 10 * ArrHelper::outlineScale(size) * d + 5 * d / z;
    const double x1 = rect.x1, y1 = rect.y1, x2 = rect.x1 + rect.width, y2 = rect.y1 + rect.height;
    // The distance below is to an endless line, so this box, widened by b, cuts off what lies
    // beyond the ends.
    if (!(std::min(x1, x2) - b < p.x() && p.x() < std::max(x1, x2) + b && std::min(y1, y2) - b < p.y() &&
          p.y() < std::max(y1, y2) + b))
        return none;
    const double len = std::hypot(rect.width, rect.height);
    // A zero-length arrow has no line; measure to its point.
    const double dist = len == 0
                            ? std::hypot(p.x() - x1, p.y() - y1)
                            : std::abs(rect.height * p.x() - rect.width * p.y() + x2 * y1 - y2 * x1) / len;
    return dist < b ? move : none;
}

void ObjArrow::mouseDrag(const MouseEvt& event, QPointF point, int) {
    const Framer& f = Framer::shared();
    const QPointF p = f.viewToImage(point.x(), point.y());
    if (!finitePoint(p)) return;
    const bool shift = event.modifierFlags.testFlag(KeyModifier::Shift);
    if (state == QLatin1String("creating")) {
        LineEnds::creatingDrag(rect, p, shift);
        reversed = event.modifierFlags.testFlag(KeyModifier::Command);
    } else if (state == QLatin1String("move") || state.contains(QLatin1String("point"))) {
        // For "point-curve" this only puts rect back to its value at mouse down, since bending
        // moves neither end.
        LineEnds::dragFrom(rect, mouseDownRect, state, p, QPointF(mdsx, mdsy), shift);
        if (state == QLatin1String("point-curve")) {
            const double chord = std::hypot(rect.width, rect.height);
            // A zero-length arrow has no chord to bend.
            if (chord > 0) {
                const double vx = p.x() - rect.x1, vy = p.y() - rect.y1;
                midpd = std::hypot(vx, vy) / chord;
                const double off = std::abs(rect.width * vy - rect.height * vx) / chord;
                // Within 7 view points of the chord the line snaps straight, and the handle stays
                // off the ends. At d 1 and zoom 1, a pointer 98 along and 4 off a chord of 100
                // gives midpa 0 and midpd 0.95.
                if (off < 7 * f.dpr.get() / f.zoom.get()) {
                    midpa = 0;
                    midpd = std::clamp(midpd, 0.05, 0.95);
                } else {
                    // The difference of two angles can pass pi, and the sign of midpa decides the
                    // side of the bend, so it is wrapped.
                    midpa = ArrHelper::wrapAngle(std::atan2(vy, vx) - std::atan2(rect.height, rect.width));
                }
            }
        }
    }
    requestRedraw(1);
}

void ObjArrow::mouseUp(const MouseEvt& event, QPointF, int) {
    const double chord = std::hypot(rect.width, rect.height);
    const double l2r = radius == 0 ? 0 : chord / radius;
    // Noted before select() runs, because the Command test at the end still needs to know how the
    // press began.
    const bool wasCreating = state == QLatin1String("creating");
    if (wasCreating && reversed) {
        // Makes the reversal lasting: a rect at (10, 10) with width 30 and height 0 becomes one at
        // (40, 10) with width -30.
        rect = Rect(rect.x1 + rect.width, rect.y1 + rect.height, -rect.width, -rect.height);
        reversed = false;
    }
    Telemetry::shared().setPreset(QStringLiteral("edit"), {{QStringLiteral("midpa"), midpa},
                                                           {QStringLiteral("midpd"), midpd},
                                                           {QStringLiteral("l2r"), finiteOr(l2r, 0)}});
    Telemetry::shared().setPreset(
        QStringLiteral("draw"), {{QStringLiteral("arrowStyle"), style}, {QStringLiteral("arrowType"), type}});
    select();
    requestRedraw(1);
    // Command during creation means a reversed arrow, so it changes the style only on a later
    // press.
    if (!wasCreating && event.modifierFlags.testFlag(KeyModifier::Command)) cycleStyle();
}

void ObjArrow::dblClick(const MouseEvt&, QPointF, int) {
    cycleStyle();
}

void ObjArrow::cycleStyle() {
    // Clamping first keeps the remainder in range for any stored number; after style 3 comes 0.
    style = (ArrHelper::clampStyle(style) + 1) % styleCount;
    saveDefault(QStringLiteral("arrowStyle"), QString::number(style));
    if (parent) parent->syncToolbar();
    Telemetry::shared().event(QStringLiteral("edit"),
                              {{QStringLiteral("editType"), QStringLiteral("arrowStyle")},
                               {QStringLiteral("value"), style},
                               {QStringLiteral("object"), parent ? parent->getActiveType() : QString()},
                               {QStringLiteral("method"), QStringLiteral("Cmd+Click")}});
    requestRedraw(1);
}

void ObjArrow::keyDown(const KeyEvt& key, bool) {
    if (key.keyCode == keyEscape) {
        if (parent) parent->deactivate();
        return;
    }
    const bool command = key.modifierFlags.testFlag(KeyModifier::Command);
    // During creation the keys can only turn the arrow round; this takes effect without waiting
    // for the pointer to move.
    if (state == QLatin1String("creating")) {
        if (command) reversed = true;
        return;
    }
    if (state != QLatin1String("selected")) return;
    const std::optional<QPointF> d = arrowDirection(key.keyCode);
    if (!d) return;
    // Command moves the head, leaving the tail in place.
    LineEnds::nudge(rect, *d * arrowStep(key), command);
}

void ObjArrow::keyUp(const KeyEvt& key, bool) {
    if (state == QLatin1String("creating") && key.keyCode == keyRightCommand) reversed = false;
}

std::optional<QString> ObjArrow::getProperty(const QString& name) const {
    if (name == QLatin1String("arrowType")) return QString::number(type);
    // This name is an action for setProperty(), so there is no value to report.
    if (name == QLatin1String("changeStyle")) return std::nullopt;
    return ProtoObject::getProperty(name);
}

void ObjArrow::setProperty(const QString& name, const QString& value) {
    if (name == QLatin1String("arrowType")) {
        type = readInt(value);
        EditorLayers::shared().redraw(false);
        EditorLayers::shared().pendingRedraw = 0;
        saveDefault(QStringLiteral("arrowType"), QString::number(type));
    } else if (name == QLatin1String("changeStyle")) {
        style = (ArrHelper::clampStyle(style) + 1) % styleCount;
        saveDefault(QStringLiteral("arrowStyle"), QString::number(style));
    } else {
        ProtoObject::setProperty(name, value);
    }
}

QString ObjArrow::dump() const {
    Dump d;
    takeBase(d);
    d.type = type;
    d.style = ArrHelper::clampStyle(style);
    // JSON has no NaN or infinity, so a broken bend is stored as a straight line with its handle
    // in the middle.
    d.midpa = finiteOr(midpa, 0);
    d.midpd = finiteOr(midpd, 0.5);
    return encode(d);
}

bool ObjArrow::restore(const QString& json) {
    // Decoding goes into a local record, so a failure leaves the arrow as it was.
    Dump d;
    if (!decode(json, d)) return false;
    giveBase(d);
    style = ArrHelper::clampStyle(d.style);
    type = d.type;
    midpa = finiteOr(d.midpa, 0);
    midpd = finiteOr(d.midpd, 0.5);
    return true;
}

} // namespace glimra

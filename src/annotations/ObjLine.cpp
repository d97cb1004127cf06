/*
 * Draws a straight stroked segment and turns mouse and key input into changes of its box, caps and
 * dash style. The box holds the start point and a signed vector, so the line may run in any
 * direction without being normalized. Drags and arrow keys change that vector through LineEnds,
 * and draw() rebuilds the path from it on each call that has a size to show. Clicks are resolved
 * by hitTest(), whose answer ("point-1", "point-2", "move" or "default") decides what cmdClick()
 * edits.
 */
#include "annotations/ObjLine.h"

#include "annotations/ArrHelper.h"
#include "annotations/LineEnds.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectLayers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/PressedKeys.h"
#include "core/ColorFormats.h"
#include "core/Json.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);

// Steps arrow, bullet, none and back to arrow. An unknown cap comes back unchanged, so clicking
// its knob leaves it as it was.
QString nextCap(const QString& cap) {
    if (cap == QLatin1String("arrow")) return QStringLiteral("bullet");
    if (cap == QLatin1String("bullet")) return QStringLiteral("none");
    if (cap == QLatin1String("none")) return QStringLiteral("arrow");
    return cap;
}
} // namespace

// The default size has to be loaded before the layer is made, because strokeWidth() reads it. The
// knob order matters too: draw() puts the first at the start point and the second at the end.
ObjLine::ObjLine(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control) {
    loadSizeDefault();
    layer = ObjectLayers::outline(color, strokeWidth() * Framer::shared().dpr.get(), LineCap::Round);
    addKnobs({"point-1", "point-2"});
    attachLayers(objects, control);
}

// Gives the width before the device pixel ratio is applied: step 4 gives 6, step 12 is clamped to
// the last entry, 30.
double ObjLine::strokeWidth() const {
    // Sizes from older dumps or defaults may lie outside the table: clamp, never index past it.
    return widths[std::size_t(std::clamp(size, 0, int(widths.size()) - 1))];
}

void ObjLine::draw() {
    if (hideIfZeroSized()) return;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();
    auto s = shapeLayer();
    const double x = rect.x1, y = rect.y1;
    // Below zoom 1 the drawn width is rounded to an even number of image pixels, so 101 becomes
    // 102. The box itself keeps 101.
    const double dx = z < 1 ? 2 * std::round(rect.width / 2) : rect.width;
    s->setStrokeColor(state == QLatin1String("highlighted") ? highlightColor : color);
    const double L = std::sqrt(rect.width * rect.width + rect.height * rect.height);
    s->setLineJoin(L < 20 ? LineJoin::Miter : LineJoin::Round);
    const double w = strokeWidth();
    // A short line gets a thinner stroke, at most a tenth of its length: with length 40 and width
    // 8 the stroke is 4 times the pixel ratio.
    const double lw = std::min(L / 10, w) * d;
    double o = 0;
    // At pixel ratio 1 an odd stroke width is moved half a pixel so its edges fall on pixel
    // borders. A fraction adds half of itself: 3 gives 0.5, 2 gives 0, and 2.5 rounds to 3 and
    // gives 0.5 + 0.25 = 0.75.
    if (d == 1) {
        const double rounded = std::round(lw);
        o = (std::fmod(rounded, 2) == 1 ? 0.5 : 0) + (std::fmod(std::round(lw * 100), 100) / 100) * 0.5;
    }
    QPainterPath path;
    path.moveTo(x + o, y + o);
    path.lineTo(x + dx + o, y + rect.height + o);
    // Caps are drawn on solid lines only. A dotted line still keeps its cap names, so they show
    // again when it is toggled back.
    if (!dotted) {
        ArrHelper::addLineCap(path, QStringLiteral("start"), startCap, endCap, x + o, y + o, rect.width,
                              rect.height, lw, 0);
        ArrHelper::addLineCap(path, QStringLiteral("end"), startCap, endCap, x + o, y + o, rect.width,
                              rect.height, lw, 0);
    }
    s->setPath(path);
    s->setLineWidth(lw);
    // The round line cap set in the constructor lengthens each dash by half the stroke at both
    // ends, so the gap has to grow with the width. With width 4 and ratio 2, dashes of 3 alternate
    // with gaps of 16, which a full stroke of 8 turns into marks of 11 and spaces of 8.
    if (dotted)
        s->setLineDashPattern({1.5 * d, (1.5 * w + 2) * d});
    else
        s->setLineDashPattern({});

    if (state == QLatin1String("selected") && knobs.size() == 2) {
        const QPointF S = f.imageToView(rect.x1, rect.y1) / d;
        const QPointF E = S + QPointF(rect.width, rect.height) * z / d;
        // Below zoom 2 both knobs are pushed 7 points outward along the line, so they don't cover
        // its ends. From zoom 2 on they sit right on the ends.
        QPointF e(0, 0);
        if (z < 2) {
            const double phi = std::atan2(rect.height, rect.width);
            e = 7 * QPointF(std::cos(phi), std::sin(phi));
        }
        knobs[0]->draw((S - e).x(), (S - e).y());
        knobs[1]->draw((E + e).x(), (E + e).y());
    }
    showLayers();
}

QString ObjLine::hitTest(double x, double y) {
    if (const auto k = knobHitWhileEditing(x, y)) return *k;
    const Framer& f = Framer::shared();
    const QPointF p = f.viewToImage(x, y);
    const double d = f.dpr.get();
    // The reach is half the stroke plus 1, and 5 more that is divided by zoom to stay constant on
    // screen. Width 4 at ratio 2 gives 6 + 10 = 16 image pixels at zoom 1, and 6 + 5 = 11 at zoom
    // 2.
    const double b = (strokeWidth() * 0.5 + 1.0) * d + 5 * d / f.zoom.get();
    const double x2 = rect.x1 + rect.width, y2 = rect.y1 + rect.height;
    // The distance below is measured to the endless line through both points, so this widened box
    // is what stops hits far beyond the ends.
    const bool inBox = std::min(rect.x1, x2) - b < p.x() && p.x() < std::max(rect.x1, x2) + b &&
                       std::min(rect.y1, y2) - b < p.y() && p.y() < std::max(rect.y1, y2) + b;
    if (!inBox) return QStringLiteral("default");
    const double len = std::hypot(rect.width, rect.height);
    // A zero-length line has no direction: measure to its one point.
    const double dist = len > 0
                            ? std::abs(rect.width * (rect.y1 - p.y()) - rect.height * (rect.x1 - p.x())) / len
                            : std::hypot(p.x() - rect.x1, p.y() - rect.y1);
    return dist < b ? QStringLiteral("move") : QStringLiteral("default");
}

void ObjLine::mouseDrag(const MouseEvt& event, QPointF point, int) {
    const QPointF p = Framer::shared().viewToImage(point.x(), point.y());
    if (!finitePoint(p)) return;
    const bool shift = event.modifierFlags.testFlag(KeyModifier::Shift);
    if (state == QLatin1String("creating")) {
        // While creating, the line is updated from the current point alone. Later drags also pass
        // the box and offsets saved at mouse down.
        LineEnds::creatingDrag(rect, p, shift);
    } else if (state == QLatin1String("move") || state.contains(QLatin1String("point"))) {
        LineEnds::dragFrom(rect, mouseDownRect, state, p, QPointF(mdsx, mdsy), shift);
    }
    EditorLayers::shared().pendingRedraw = 1;
}

void ObjLine::mouseUp(const MouseEvt& event, QPointF point, int) {
    select();
    EditorLayers::shared().pendingRedraw = 1;
    if (event.modifierFlags.testFlag(KeyModifier::Command)) cmdClick(point.x(), point.y());
}

void ObjLine::dblClick(const MouseEvt&, QPointF point, int) {
    cmdClick(point.x(), point.y());
}

// The toolbar is synced even when the point hits nothing, though no field changes then.
void ObjLine::cmdClick(double x, double y) {
    const QString h = hitTest(x, y);
    const QString type = parent ? parent->getActiveType() : QString();
    auto edit = [&](const char* editType) {
        Telemetry::shared().event(QStringLiteral("edit"),
                                  {{QStringLiteral("editType"), QLatin1String(editType)},
                                   {QStringLiteral("object"), type},
                                   {QStringLiteral("method"), QStringLiteral("Cmd+Click")}});
    };
    if (h == QLatin1String("point-1")) {
        startCap = nextCap(startCap);
        edit("lineCap");
    } else if (h == QLatin1String("point-2")) {
        endCap = nextCap(endCap);
        edit("lineCap");
    } else if (h == QLatin1String("move")) {
        dotted = !dotted;
        edit("lineStyle");
    }
    if (parent) parent->syncToolbar();
}

void ObjLine::keyDown(const KeyEvt& key, bool) {
    if (escapeOrUnselected(key)) return;
    const std::optional<QPointF> d = arrowDirection(key.keyCode);
    if (!d) return;
    LineEnds::nudge(rect, *d * arrowStep(key), key.modifierFlags.testFlag(KeyModifier::Command));
}

std::optional<QString> ObjLine::getProperty(const QString& name) const {
    if (name == QLatin1String("lineType")) return dotted ? QStringLiteral("dash") : QStringLiteral("line");
    if (name == QLatin1String("size") || name == QLatin1String("color"))
        return ProtoObject::getProperty(name);
    return std::nullopt;
}

// Choosing a line type clears both caps, unlike the toggle in cmdClick(), which keeps them. An
// unknown line type is dropped here and never reaches the base class.
void ObjLine::setProperty(const QString& name, const QString& value) {
    if (name == QLatin1String("lineType")) {
        if (value == QLatin1String("line") || value == QLatin1String("dash")) {
            startCap = QStringLiteral("none");
            endCap = QStringLiteral("none");
            dotted = value == QLatin1String("dash");
        }
        return;
    }
    ProtoObject::setProperty(name, value);
}

QString ObjLine::dump() const {
    Dump d;
    takeBase(d);
    d.startCap = startCap;
    d.endCap = endCap;
    d.dotted = dotted;
    return encode(d);
}

bool ObjLine::restore(const QString& json) {
    Dump d;
    // A record that can't be decoded returns before any field is written, so the object keeps its
    // old state.
    if (!decode(json, d)) return false;
    giveBase(d);
    // The rect stays finite whatever the record holds.
    rect = finiteRect(rect);
    startCap = d.startCap;
    endCap = d.endCap;
    dotted = d.dotted;
    return true;
}

} // namespace glimra

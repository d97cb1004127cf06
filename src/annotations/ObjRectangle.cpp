/*
 * Keeps a box in image coordinates while stroke widths and radii are in points, so methods here
 * convert with the Framer's dpr. draw() pushes rect, colours and state into the layer and, when
 * selected, lines the knobs up around it; hitTest() answers with the drag mode as a string. Fill
 * parsing, key handling and the saved record are shared through BoxShape, and ProtoObject answers
 * for properties the box does not know.
 */
#include "annotations/ObjRectangle.h"

#include "core/ColorFormats.h"

#include "annotations/ObjectColor.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/Json.h"

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);

// Rounds to the nearest multiple of 1/d: with d = 2, 10.3 becomes round(20.6) / 2 = 10.5.
double snap(double v, double d) {
    return std::round(v * d) / d;
}
} // namespace

ObjRectangle::ObjRectangle(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control) {
    loadSizeDefault();
    // Comes after the size is loaded, because it reads the stroke width. During this constructor
    // the virtual strokeWidth() resolves to the version here, so a subclass with its own table has
    // to set its line width again.
    setUpLayer();
    BoxShape::addResizeKnobs(knobs, lcontrol);
    attachLayers(objects, control);
}

void ObjRectangle::setUpLayer() {
    const double d = Framer::shared().dpr.get();
    layer->setBorderWidth(strokeWidth() * d);
    layer->setBorderColor(color);
    layer->setCornerRadius(3 * d);
}

double ObjRectangle::strokeWidth() const {
    // Sizes from older dumps or defaults may lie outside the table: clamp, never index past it.
    return widths[std::size_t(std::clamp(size, 0, int(widths.size()) - 1))];
}

// An eighth of the shorter side in points, less 1, held between 0 and w + 2. For w = 4 at dpr 2,
// an 80-high box gives 80 / 2 / 8 - 1 = 4, while a 400 x 400 one gives 24 and is capped at 6.
double ObjRectangle::cornerRadius(double w, const Rect& r, double dpr) {
    return std::min(w + 2, std::max(0.0, std::min(std::abs(r.width), std::abs(r.height)) / dpr / 8 - 1));
}

void ObjRectangle::draw() {
    if (hideIfZeroSized()) return;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    const double w = strokeWidth();
    const double half = w / 2;

    if (state == QLatin1String("highlighted")) {
        // Highlighting shows a border even when showBorder is off, and leaves the background as it
        // was last set.
        layer->setBorderColor(highlightColor);
    } else {
        layer->setBorderColor(showBorder ? color : QColor(Qt::transparent));
        layer->setBackgroundColor(showBackground ? ObjectColor::transparent(color, backgroundAlpha)
                                                 : QColor(Qt::transparent));
    }

    // At an odd dpr the frame moves in by half a pixel on each side; at dpr 2 it stays put.
    const double off = (int(std::trunc(d)) % 2 == 1) ? 0.5 : 0;
    // Width and height can be negative until mouseUp() normalizes the rect, so the lower edges are
    // found with min().
    const double left = std::min(rect.x1, rect.x1 + rect.width);
    const double bottom = std::min(rect.y1, rect.y1 + rect.height);
    layer->setFrame(QRectF(left - half * d + off, bottom - half * d + off,
                           std::abs(rect.width) + w * d - 2 * off, std::abs(rect.height) + w * d - 2 * off));

    double r = cornerRadius(w, rect, d);
    if (!showBorder && showBackground) r = 0;
    layer->setCornerRadius(r * d);
    layer->setBorderWidth(w * d);

    if (state == QLatin1String("selected")) {
        const double z = f.zoom.get();
        const QPointF o = f.imageToView(rect.x1, rect.y1);
        const double vw = rect.width * z, vh = rect.height * z;
        const double vleft = std::min(o.x(), o.x() + vw), vright = std::max(o.x(), o.x() + vw);
        const double vbottom = std::min(o.y(), o.y() + vh), vtop = std::max(o.y(), o.y() + vh);
        // Gap between box and knobs in view pixels: half the stroke at the current zoom plus 6
        // points. With w = 4, d = 2, z = 1 it is 4 + 12 = 16.
        const double m = half * d * z + 6 * d;
        const double L = snap(vleft - m, d), R = snap(vright + m, d), B = snap(vbottom - m, d),
                     T = snap(vtop + m, d);
        // Entry i positions knobs[i], so this order is tied to the one in which addResizeKnobs()
        // fills the list: corners first, then edge middles.
        const QPointF at[] = {{L, B},
                              {L, T},
                              {R, B},
                              {R, T},
                              {L, B + (T - B) / 2},
                              {L + (R - L) / 2, T},
                              {R, B + (T - B) / 2},
                              {L + (R - L) / 2, B}};
        for (std::size_t i = 0; i < knobs.size() && i < std::size(at); ++i)
            knobs[i]->draw(at[i].x() / d, at[i].y() / d);
    }
    showLayers();
}

std::optional<QPainterPath> ObjRectangle::getShapePath() const {
    const double d = Framer::shared().dpr.get();
    const double r = cornerRadius(strokeWidth(), rect, d) * d;
    QPainterPath p;
    p.addRoundedRect(rect.toQRectF(), r, r);
    return p;
}

QString ObjRectangle::hitTest(double x, double y) {
    if (state == QLatin1String("selected") || state == QLatin1String("move") ||
        state.contains(QLatin1String("resize"))) {
        // Knobs win over the border and the fill, but are tried only in states where the box is
        // selected or being dragged.
        if (const auto k = knobHit(x, y)) return *k;
    }
    const Framer& f = Framer::shared();
    const QPointF i = f.viewToImage(x, y);
    const double ix = i.x(), iy = i.y();
    const Rect n = rect.normalized();
    if (showBackground && n.x1 < ix && ix < n.x1 + n.width && n.y1 < iy && iy < n.y1 + n.height)
        return QStringLiteral("move");
    const double d = f.dpr.get();
    // Half the stroke and one point in image pixels, plus 5 points on screen, which dividing by
    // zoom turns into image pixels. For w = 4, d = 2, z = 0.5: 6 + 20 = 26.
    const double t = (strokeWidth() / 2 + 1) * d + 5 * d / f.zoom.get();
    if ((std::abs(ix - rect.x1) < t || std::abs(ix - (rect.x1 + rect.width)) < t) && rect.y1 - t < iy &&
        iy < rect.y1 + rect.height + t)
        return QStringLiteral("move");
    if ((std::abs(iy - rect.y1) < t || std::abs(iy - (rect.y1 + rect.height)) < t) && rect.x1 - t < ix &&
        ix < rect.x1 + rect.width + t)
        return QStringLiteral("move");
    return QStringLiteral("default");
}

void ObjRectangle::mouseUp(const MouseEvt&, QPointF, int) {
    rect = rect.normalized();
    select();
    EditorLayers::shared().pendingRedraw = 1;
}

void ObjRectangle::keyDown(const KeyEvt& key, bool hasEvent) {
    BoxShape::keyDown(*this, key, hasEvent, showBorder, showBackground, backgroundAlpha);
}

std::optional<QString> ObjRectangle::getProperty(const QString& name) const {
    if (name == QLatin1String("fill")) return ObjectColor::fillProperty(showBackground, backgroundAlpha);
    return ProtoObject::getProperty(name);
}

void ObjRectangle::setProperty(const QString& name, const QString& value) {
    if (BoxShape::setFill(name, value, showBorder, showBackground, backgroundAlpha)) return;
    ProtoObject::setProperty(name, value);
}

QString ObjRectangle::dump() const {
    Dump d;
    d.take(*this);
    // The cache is checked against the record itself, so code that changes a recorded field has no
    // flag to reset.
    if (lastDump && *lastDump == d) return lastDumpText;
    lastDumpText = encode(d);
    lastDump = d;
    return lastDumpText;
}

bool ObjRectangle::restore(const QString& json) {
    Dump d;
    // Decoding goes into a local record, so text that fails to decode leaves the object as it was.
    if (!decode(json, d)) return false;
    d.give(*this);
    return true;
}

} // namespace glimra

/*
 * Draws a straight measurement with ticks, a length label on a plate and two end handles, and
 * applies the mouse and key input that changes it. draw() is the centre: it flattens `rect` to a
 * line, joins rulerPath() and the plate into one path for `shape`, and records the plate in
 * `textRect`. hitTest() reads `textRect`, so label hits follow the last drawing. A press stores
 * the label's place, mouseDrag() offsets from it, and the next draw() limits the result along the
 * line. Positions are image pixels with y growing upward; label distance and line thickness are in
 * points.
 */
#include "content/ObjRuler.h"

#include "core/ColorFormats.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectLayers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/Json.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);

// Both bounds are excluded, so an empty range holds nothing: `textRect` is 0 by 0 before the first
// drawing, and hitTest() cannot report the label then.
bool inOpen(double v, double lo, double hi) {
    return lo < v && v < hi;
}
} // namespace

ObjRuler::ObjRuler(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control), ltext(ObjectLayers::label()), shape(ObjectLayers::solid(color)) {
    loadSizeDefault();
    layer = shape;
    layer->addSublayer(ltext);
    addKnobs({"b-resize", "t-resize"});
    attachLayers(objects, control);
}

// The orientation is stored even when the two handles are missing. knobs[0] belongs to the low end
// of the line and knobs[1] to the high end, the order in which draw() places them.
void ObjRuler::setVertical(bool v) {
    vertical = v;
    if (knobs.size() < 2) return;
    knobs[0]->cursor = v ? QStringLiteral("b-resize") : QStringLiteral("l-resize");
    knobs[1]->cursor = v ? QStringLiteral("t-resize") : QStringLiteral("r-resize");
}

QString ObjRuler::labelText() const {
    // A divisor that cannot divide (from a damaged record) shows pixels.
    const double divisor = std::isfinite(dpr) && dpr > 0 ? dpr : 1.0;
    const double n = (vertical ? rect.height : rect.width) / divisor;
    const QString unit = divisor == 1 ? QStringLiteral("px") : QStringLiteral("pt");
    // Whole lengths go through an integer and print without an exponent; the 1e15 limit keeps the
    // cast to qint64 in range. With a divisor of 2, 120 pixels give "60pt" and 121 give "60.5pt".
    if (std::isfinite(n) && n == std::trunc(n) && std::abs(n) < 1e15)
        return QString::number(qint64(n)) + unit;
    return QString::number(n, 'g', QLocale::FloatingPointShortest) + unit;
}

// Rounds to whole device pixels, divides into points so that the least thickness is one point,
// then scales back to pixels unless `forView` is set. For a vertical line at x 100, y 50, height
// 120 and a ratio of 2, x is round(99.5) / 2 = 50, and the box comes out at 100, 50, sized 2 by
// 120.
QPainterPath ObjRuler::rulerPath(bool forView) const {
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    double x = rect.x1, y = rect.y1, w = rect.width, h = rect.height, s = 1;
    if (forView) {
        const double z = f.zoom.get();
        const QPointF o = f.imageToView(x, y);
        x = o.x();
        y = o.y();
        w *= z;
        h *= z;
        s = z;
    }
    // Points; the line runs through the middle of the measured pixels.
    x = (vertical ? std::round(x - 0.5 * s) : std::round(x)) / d;
    y = (vertical ? std::round(y) : std::round(y - 0.5 * s)) / d;
    w = std::max(std::round(w) / d, 1.0);
    h = std::max(std::round(h) / d, 1.0);
    const double k = forView ? 1 : d;
    auto box = [k](double bx, double by, double bw, double bh) {
        return QRectF(bx * k, by * k, bw * k, bh * k);
    };
    QPainterPath p;
    p.addRect(box(x, y, w, h));
    if (vertical) {
        // Ticks are 7 points long and 1 thick, reaching 3 points to each side of the line. The far
        // one starts a point before the end, so it lies within the measured length.
        p.addRect(box(x - 3, y, 7, 1));
        p.addRect(box(x - 3, y + h - 1, 7, 1));
    } else {
        p.addRect(box(x, y - 3, 1, 7));
        p.addRect(box(x + w - 1, y - 3, 1, 7));
    }
    return p;
}

void ObjRuler::draw() {
    if (hideIfZeroSized()) return;
    // An extent left across the line is dropped before anything is measured. rulerPath() still
    // gives the line a thickness through its one-point minimum.
    if (vertical)
        rect.width = 0;
    else
        rect.height = 0;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();

    layer->setShouldRasterize(z < 1 || state == QLatin1String("unselected") ||
                              state == QLatin1String("highlighted"));
    shape->setFillColor(state == QLatin1String("highlighted") ? highlightColor : color);

    QPainterPath path = rulerPath(false);
    ltext->setString(labelText());
    // Weighted brightness picks the label colour: pure yellow gives 0.886 and black text, pure red
    // gives 0.299 and white text.
    const bool light =
        color.isValid() && 0.299 * color.redF() + 0.587 * color.greenF() + 0.114 * color.blueF() > 0.6;
    ltext->setForegroundColor(light ? QColor(Qt::black) : QColor(Qt::white));
    ltext->setFontWeight(light ? 400 : 500);
    ltext->setFontSize(11 * d);
    ltext->setShouldRasterize(true);
    ltext->setMagnificationFilter(LayerFilter::Nearest);
    // Measured after the string, weight and size are set, since these decide the frame.
    const QSizeF ts = ltext->preferredFrameSize();
    const double tw = ts.width(), th = ts.height();

    if (flipIfNeeded) {
        if (!vertical && rect.y1 + (th + tdist + 4) * d > f.source.height) tdist = -12 - th;
        if (vertical && rect.x1 + (tw + tdist + 4) * d > f.source.width) tdist = -12 - tw;
        flipIfNeeded = false;
    }

    QPointF origin;
    if (!vertical) {
        // The label's centre may pass either end by at most 50 points. For a width of 200 pixels
        // and a ratio of 2, `tperc` stays between -0.5 and 1.5.
        tperc = std::min(1 + 50 * d / rect.width, std::max(-50 * d / rect.width, tperc));
        const QPointF anchor(rect.x1 + rect.width * tperc, rect.y1 + tdist * d);
        origin = QPointF(std::round(anchor.x() - tw / 2), std::round(anchor.y()));
    } else {
        tperc = std::min(1 + 30 * d / rect.height, std::max(-30 * d / rect.height, tperc));
        const QPointF anchor(rect.x1 + tdist * d, rect.y1 + rect.height * tperc);
        origin = QPointF(std::round(anchor.x()), std::round(anchor.y() - th / 2));
    }
    ltext->setFrame(QRectF(origin, QSizeF(tw, th)));
    // The plate extends 4 points beyond the text at the sides and 2 above and below. It joins the
    // line's path, so one fill colours both.
    textRect = Rect(origin.x() - 4 * d, origin.y() - 2 * d, tw + 8 * d, th + 4 * d);
    path.addRoundedRect(textRect.toQRectF(), 2 * d, 2 * d);
    shape->setPath(path);

    if (state == QLatin1String("selected") && knobs.size() >= 2) {
        const QPointF o = f.imageToView(rect.x1, rect.y1);
        const double vw = rect.width * z, vh = rect.height * z;
        // Handles sit 6 points outside the ends on screen, so zoom does not change the gap. `c` is
        // half the line's thickness in view pixels and centres them on it.
        const double L = std::min(o.x(), o.x() + vw), B = std::min(o.y(), o.y() + vh);
        const double W = std::abs(vw), H = std::abs(vh);
        const double c = z * d / 2;
        QPointF first, second;
        if (!vertical) {
            first = QPointF(std::round(L - 6 * d), std::round(B + c));
            second = QPointF(std::round(L + W + 6 * d), std::round(B + H + c));
        } else {
            first = QPointF(std::round(L + c), std::round(B - 6 * d));
            second = QPointF(std::round(L + W + c), std::round(B + H + 6 * d));
        }
        knobs[0]->draw(first.x() / d, first.y() / d);
        knobs[1]->draw(second.x() / d, second.y() / d);
    }
    showLayers();
}

// A move or resize in progress keeps its answer wherever the pointer goes. Otherwise handles come
// before the label and the label before the line, so the label can be grabbed where it overlaps
// the line.
QString ObjRuler::hitTest(double x, double y) {
    if (state == QLatin1String("move")) return state;
    if (state.contains(QLatin1String("resize"))) return state;
    if (state == QLatin1String("selected") || state.contains(QLatin1String("point"))) {
        if (const auto k = knobHit(x, y)) return *k;
    }
    const Framer& f = Framer::shared();
    const QPointF i = f.viewToImage(x, y);
    const double ix = i.x(), iy = i.y();
    const Rect tr = textRect.normalized();
    if (inOpen(ix, tr.x1, tr.x1 + tr.width) && inOpen(iy, tr.y1, tr.y1 + tr.height))
        return QStringLiteral("move-text");
    // The grab margin is 10 points on screen whatever the zoom: at a ratio of 2 and zoom 0.5 it is
    // 40 image pixels.
    const double t = 10 * f.dpr.get() / f.zoom.get();
    const Rect n = rect.normalized();
    if (!vertical && inOpen(ix, n.x1, n.x1 + n.width) &&
        inOpen(iy, rect.y1 - 1 - t, rect.y1 + rect.height + 3 + t))
        return QStringLiteral("move");
    if (vertical && inOpen(ix, rect.x1 - 1 - t, rect.x1 + rect.width + 3 + t) &&
        inOpen(iy, n.y1, n.y1 + n.height))
        return QStringLiteral("move");
    return QStringLiteral("default");
}

void ObjRuler::mouseDown(const MouseEvt& event, QPointF point, int button) {
    ProtoObject::mouseDown(event, point, button);
    // mouseDrag() adds the whole movement since the press to these two, so rounding does not build
    // up between events.
    mdPerc = tperc;
    mdDist = tdist;
    if (event.modifierFlags.testFlag(KeyModifier::Command)) toggleUnits(point.x(), point.y());
}

void ObjRuler::dblClick(const MouseEvt&, QPointF point, int) {
    toggleUnits(point.x(), point.y());
}

void ObjRuler::toggleUnits(double x, double y) {
    if (hitTest(x, y) != QLatin1String("move-text")) return;
    // On a display with a ratio of 1 both choices are 1, and the label stays in pixels.
    dpr = dpr == 1 ? Framer::shared().dpr.get() : 1.0;
    if (parent) parent->syncToolbar();
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
}

void ObjRuler::mouseDrag(const MouseEvt& event, QPointF point, int button) {
    ProtoObject::mouseDrag(event, point, button);
    // Dragging one end past the other leaves the shortest ruler, not a negative one.
    if (vertical && rect.height < 1) rect.height = 1;
    if (!vertical && rect.width < 1) rect.width = 1;
    if (state == QLatin1String("move-text")) {
        const Framer& f = Framer::shared();
        const QPointF i = f.viewToImage(point.x(), point.y());
        if (finitePoint(i)) {
            const double dx = std::round(i.x() - mdsx), dy = std::round(i.y() - mdsy);
            const double d = f.dpr.get();
            if (!vertical) {
                // `tperc` is a fraction of the length and `tdist` is in points: at width 200 and a
                // ratio of 2, dragging 50 pixels right and 40 up adds 0.25 and 20. The minimum
                // length set above keeps the divisor from being zero.
                tperc = mdPerc + dx / rect.width;
                tdist = mdDist + dy / d;
            } else {
                tperc = mdPerc + dy / rect.height;
                tdist = mdDist + dx / d;
            }
        }
    }
    requestRedraw(1);
}

void ObjRuler::mouseUp(const MouseEvt&, QPointF, int) {
    rect = rect.normalized();
    select();
    requestRedraw(1);
}

void ObjRuler::keyDown(const KeyEvt& key, bool hasEvent) {
    const Rect before = rect;
    ProtoObject::keyDown(key, hasEvent);
    // Drawing leaves one extent at 0, so both being zero or less means the measured length is
    // gone; the key's effect on `rect` is then undone.
    if (rect.width <= 0 && rect.height <= 0) rect = before;
}

std::optional<QString> ObjRuler::getProperty(const QString& name) const {
    if (name == QLatin1String("rulerPixels")) return dpr == 1 ? QStringLiteral("px") : QStringLiteral("pt");
    if (name == QLatin1String("size") || name == QLatin1String("color"))
        return ProtoObject::getProperty(name);
    return std::nullopt;
}

void ObjRuler::setProperty(const QString& name, const QString& value) {
    if (name == QLatin1String("rulerPixels")) {
        dpr = value == QLatin1String("px") ? 1.0 : 2.0;
        return;
    }
    ProtoObject::setProperty(name, value);
}

// JSON cannot hold non-finite numbers, so they are replaced here, and an unusable divisor becomes
// 1, as in labelText().
QString ObjRuler::dump() const {
    Dump d;
    takeBase(d);
    d.vertical = vertical;
    d.tperc = std::isfinite(tperc) ? tperc : 0.5;
    d.tdist = std::isfinite(tdist) ? tdist : 20;
    d.dpr = std::isfinite(dpr) && dpr > 0 ? dpr : 1.0;
    return encode(d);
}

// A record that does not decode leaves the object as it was. The orientation goes through
// setVertical() so that the handles' cursors follow it, and comes before draw(), which reads it.
bool ObjRuler::restore(const QString& json) {
    Dump d;
    if (!decode(json, d)) return false;
    giveBase(d);
    setVertical(d.vertical);
    tperc = d.tperc;
    tdist = d.tdist;
    // A divisor of zero or less cannot label a length: such a record shows pixels.
    dpr = d.dpr > 0 ? d.dpr : 1.0;
    draw();
    return true;
}

} // namespace glimra

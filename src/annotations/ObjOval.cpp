/*
 * Builds a closed curve inside a box, strokes and optionally fills it, and places eight handles
 * around it. The curve comes from nine records of a point with two handles, taken from a fixed
 * table for the oval or computed for the rounded rectangle. draw() turns them into the layer path
 * and the sampled points in `segments`, and redoes this only when `pathStamp` no longer matches.
 * hitTest() reads those samples, so an unfilled shape can be hit only after a draw. Keys and fill
 * changes are passed on to BoxShape.
 */
#include "annotations/ObjOval.h"

#include "annotations/ObjectColor.h"
#include "annotations/ObjectLayers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "content/FreehandHelper.h"
#include "core/ColorFormats.h"
#include "core/Json.h"

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);

// A position as a fraction of the box, with 0 and 1 at its edges. The table also uses values just
// outside that range, which lets handles lie beyond the box.
struct Unit {
    double u, v;
};
// Point, in handle, out handle of each record, in unit coordinates of the box.
constexpr Unit ovalTable[9][3] = {
    {{0.22, 0.06}, {0.1533, 0.0934}, {0.38, -0.02}},    {{0.78, 0.06}, {0.62, -0.02}, {0.8467, 0.0934}},
    {{0.94, 0.22}, {0.9066, 0.1533}, {1.02, 0.38}},     {{0.94, 0.78}, {1.02, 0.62}, {0.9066, 0.8467}},
    {{0.78, 0.94}, {0.8467, 0.9066}, {0.62, 1.02}},     {{0.22, 0.94}, {0.38, 1.02}, {0.1533, 0.9066}},
    {{0.06, 0.78}, {0.0934, 0.8467}, {-0.02, 0.62}},    {{0.06, 0.22}, {-0.02, 0.38}, {0.0934, 0.1533}},
    {{0.22, 0.06}, {0.1533, 0.0934}, {0.1533, 0.0934}},
};

Point record(QPointF p, QPointF a, QPointF b) {
    Point r;
    r.x = p.x();
    r.y = p.y();
    r.a = a;
    r.b = b;
    return r;
}
} // namespace

ObjOval::ObjOval(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control) {
    loadSizeDefault();
    layer = ObjectLayers::outline(color, strokeWidth() * Framer::shared().dpr.get(), LineCap::Butt);
    BoxShape::addResizeKnobs(knobs, lcontrol);
    attachLayers(objects, control);
}

double ObjOval::strokeWidth() const {
    // Sizes from older dumps or defaults may lie outside the table: clamp, never index past it.
    return widths[std::size_t(std::clamp(size, 0, int(widths.size()) - 1))];
}

// The ninth record repeats the first point, which closes the curve.
std::vector<Point> ObjOval::getOvalPoints() const {
    const Rect n = rect.normalized();
    const double W = std::abs(rect.width), H = std::abs(rect.height);
    const double Wp = Framer::shared().zoom.get() < 1 ? 2 * std::round(W / 2) : W;
    auto map = [&](Unit p) {
        double u = p.u, v = p.v;
        // On a wide box the horizontal fractions are pulled toward the nearer side, so the ends
        // stay round and the middle gets longer. For 200 by 100, k is 0.25 + 0.375 = 0.625, which
        // moves 0.22 to 0.1375 and 0.78 to 0.8625. A tall box gets the same treatment vertically,
        // a square none, and the height test avoids dividing by zero.
        if (H > 0 && W / H > 1) {
            const double k = 0.25 + 0.75 * H / W;
            u = u < 0.5 ? k * u : 1 - (1 - u) * k;
        }
        if (H > 0 && W / H < 1) {
            const double k = 0.25 + 0.75 * W / H;
            v = v < 0.5 ? k * v : 1 - (1 - v) * k;
        }
        return QPointF(n.x1 + u * Wp, n.y1 + v * H);
    };
    std::vector<Point> out;
    for (const auto& r : ovalTable)
        out.push_back(record(map(r[0]), map(r[1]), map(r[2])));
    return out;
}

std::vector<Point> ObjOval::getRectPoints() const {
    const Rect n = rect.normalized();
    const double d = Framer::shared().dpr.get();
    // Both sides count as at least 1, since they are divisors below.
    const double W = std::max(1.0, std::abs(rect.width)), H = std::max(1.0, std::abs(rect.height));
    const double w = strokeWidth();
    const double c = w == 0 ? 12 : 6 * w;
    // The corner radius grows with the stroke but stays within a third of the shorter side. For
    // 300 by 90 with width 4 at ratio 2 it is the smaller of 30 and 48, so 30.
    const double r = std::min(std::min(W, H) / 3, c * d);
    const double fx = r / W, fy = r / H;
    // Side handles sit a quarter of the way along the straight part: an fx of 0.1 gives 0.1 + 0.8
    // / 4 = 0.3.
    const double gx = fx + (1 - 2 * fx) / 4, gy = fy + (1 - 2 * fy) / 4;
    // These push the side handles outward to bow the sides, by no more than 0.7 points. For 300 by
    // 90 at ratio 2, kx is 0.0005625, about 0.17 image pixels.
    const double kx = std::min(0.7 * d / W, H / d / 80000), ky = std::min(0.7 * d / H, W / d / 80000);
    // Corner handles are drawn in slightly so that the curve passes from bowed side to corner
    // almost without a kink. The divisor lies between 1/12 and 1/4, so the floor of 0.1 acts only
    // when the corner takes more than 0.3 of the side.
    const double hy = fy * kx / std::max(gy - fy, 0.1), hx = fx * ky / std::max(gx - fx, 0.1);
    auto P = [&](double s, double t) { return QPointF(n.x1 + s * W, n.y1 + t * H); };
    // Neighbouring records share one handle near each box corner, which pulls the curve around it.
    return {
        record(P(fx, 0), P(fx, 0), P(gx, -ky)),
        record(P(1 - fx, 0), P(1 - gx, -ky), P(1 - hy, hx)),
        record(P(1, fy), P(1 - hy, hx), P(1 + kx, gy)),
        record(P(1, 1 - fy), P(1 + kx, 1 - gy), P(1 - hy, 1 - hx)),
        record(P(1 - fx, 1), P(1 - hy, 1 - hx), P(1 - gx, 1 + ky)),
        record(P(fx, 1), P(gx, 1 + ky), P(hy, 1 - hx)),
        record(P(0, 1 - fy), P(hy, 1 - hx), P(-kx, 1 - gy)),
        record(P(0, fy), P(-kx, gy), P(hy, hx)),
        record(P(fx, 0), P(hy, hx), P(hy, hx)),
    };
}

void ObjOval::draw() {
    if (hideIfZeroSized()) return;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    const double w = strokeWidth();
    auto s = shapeLayer();
    const bool highlighted = state == QLatin1String("highlighted");
    if (highlighted) {
        s->setStrokeColor(highlightColor);
    } else {
        s->setStrokeColor(showBorder ? color : QColor(Qt::transparent));
        s->setFillColor(showBackground ? ObjectColor::transparent(color, backgroundAlpha)
                                       : QColor(Qt::transparent));
    }
    // Small shapes get a thinner stroke, at most a tenth of the longer side: a 40 by 30 box with
    // width 8 is stroked at 4 times the pixel ratio.
    double lw = std::min(w, std::max(std::abs(rect.width), std::abs(rect.height)) / 10) * d;
    if (highlighted && lw == 0) lw = 2 * d;
    s->setLineWidth(lw);

    // The size is part of the key because the corner radius depends on the stroke width. Anything
    // else that should reshape the outline has to change this key or clear the stamp.
    const QString key = QString::number(rect.x1) + QLatin1Char(' ') + QString::number(rect.y1) +
                        QLatin1Char(' ') + QString::number(rect.width) + QLatin1Char(' ') +
                        QString::number(rect.height) + shape + QString::number(size);
    if (key != pathStamp) {
        const std::vector<Point> records = shape == QLatin1String("rect") ? getRectPoints() : getOvalPoints();
        segments = FreehandHelper::segmentize(records);
        s->setPath(FreehandHelper::curvePath(records));
        pathStamp = key;
    }

    if (state == QLatin1String("selected")) {
        const double z = f.zoom.get();
        const QPointF o = f.imageToView(rect.x1, rect.y1);
        const double vw = rect.width * z, vh = rect.height * z;
        // The box may have a negative width or height during a drag, so the edges are sorted
        // first.
        const double vleft = std::min(o.x(), o.x() + vw), vright = std::max(o.x(), o.x() + vw);
        const double vbottom = std::min(o.y(), o.y() + vh), vtop = std::max(o.y(), o.y() + vh);
        // Handles clear the outer half of the stroke by 6 points: width 4 at ratio 2 and zoom 1
        // gives 4 + 12 = 16 view pixels.
        const double m = w / 2 * d * z + 6 * d;
        const double L = std::round(vleft - m), R = std::round(vright + m), B = std::round(vbottom - m),
                     T = std::round(vtop + m);
        // Positions are matched to knobs by index, so this order has to agree with the one in
        // which the constructor's addResizeKnobs() call fills the list.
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

// With a zero-sized box draw() returns early, and the path is whatever was last set.
std::optional<QPainterPath> ObjOval::getShapePath() const {
    // The outline is built lazily by draw(); bring it up to date first.
    const_cast<ObjOval*>(this)->draw();
    return shapeLayer()->path();
}

QString ObjOval::hitTest(double x, double y) {
    if (const auto k = knobHitWhileEditing(x, y)) return *k;
    const Framer& f = Framer::shared();
    const QPointF i = f.viewToImage(x, y);
    const double ix = i.x(), iy = i.y();
    const double d = f.dpr.get();
    const double t = (strokeWidth() / 2 + 1) * d + 5 * d / f.zoom.get();
    const Rect n = rect.normalized();
    if (n.x1 - t < ix && ix < n.x1 + n.width + t && n.y1 - t < iy && iy < n.y1 + n.height + t) {
        // A filled shape is hit anywhere in the widened box, even in corners outside the curve. An
        // unfilled one needs a sample within reach, so its middle doesn't count.
        if (showBackground) return QStringLiteral("move");
        for (const Point& p : segments) {
            const double dx2 = (ix - p.x) * (ix - p.x);
            if (dx2 < t * t && dx2 + (iy - p.y) * (iy - p.y) < t * t) return QStringLiteral("move");
        }
    }
    return QStringLiteral("default");
}

void ObjOval::mouseUp(const MouseEvt&, QPointF, int) {
    // A box dragged up or left gets its origin and signs put in order once the button is released.
    rect = rect.normalized();
    select();
    EditorLayers::shared().pendingRedraw = 1;
}

std::optional<int> ObjOval::digitOf(const KeyEvt& key, bool hasEvent) {
    return BoxShape::digitOf(key, hasEvent);
}

void ObjOval::keyDown(const KeyEvt& key, bool hasEvent) {
    BoxShape::keyDown(*this, key, hasEvent, showBorder, showBackground, backgroundAlpha);
}

std::optional<QString> ObjOval::getProperty(const QString& name) const {
    if (name == QLatin1String("fill")) return ObjectColor::fillProperty(showBackground, backgroundAlpha);
    return ProtoObject::getProperty(name);
}

void ObjOval::setProperty(const QString& name, const QString& value) {
    // A true result means the fill was handled, and the base class isn't asked.
    if (BoxShape::setFill(name, value, showBorder, showBackground, backgroundAlpha)) return;
    ProtoObject::setProperty(name, value);
}

QString ObjOval::dump() const {
    Dump d;
    d.take(*this);
    d.shape = shape;
    return encode(d);
}

bool ObjOval::restore(const QString& json) {
    Dump d;
    if (!decode(json, d)) return false;
    giveBase(d);
    // The rect stays finite whatever the record holds.
    rect = finiteRect(rect);
    showBackground = d.showBackground;
    showBorder = d.showBorder;
    // An alpha of 1.7 becomes 1 and -0.2 becomes 0. One that isn't finite becomes 1, as clamping
    // can't repair it.
    backgroundAlpha = std::isfinite(d.backgroundAlpha) ? std::clamp(d.backgroundAlpha, 0.0, 1.0) : 1.0;
    // Only the two known outlines can be drawn.
    shape = d.shape == QLatin1String("rect") ? QStringLiteral("rect") : QStringLiteral("oval");
    // Clearing the stamp forces a rebuild even if the restored box equals the old one. The
    // qualified call runs this class's draw() even for a subclass, so the path and samples are
    // ready on return unless the box has no size.
    pathStamp.clear();
    ObjOval::draw();
    return true;
}

} // namespace glimra

/*
 * Records a freehand stroke and turns it into a filled outline of varying width. While the pointer
 * moves, samples collect in `rawPoints` and a light pass normally redraws the centre line; on
 * release the full `rebuild` derives `segmentizedPoints`, for hit tests, and `shape`, for
 * painting. Resizes, corrections and smoothing changes rebuild from the raw samples again, so
 * edits don't pile up losses. `rawRect` is the box the samples were drawn in and `rect` the box
 * they are shown in. A one-shot timer after the stroke may snap it to an ellipse or rectangle.
 */
#include "content/ObjFreehand.h"

#include "annotations/BoxShape.h"
#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectLayers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Undo.h"
#include "content/FreehandHelper.h"
#include "core/ColorFormats.h"
#include "core/Json.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keyReturn = 36, keyLeft = 123, keyRight = 124, keyDownArrow = 125, keyUpArrow = 126;
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);

// Makes the key under which the samples are filed in rawPointsTable. With 25 characters out of 36
// symbols, two strokes practically never share one.
QString randomHash() {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QString h;
    h.reserve(25);
    for (int i = 0; i < 25; ++i)
        h += QLatin1Char(digits[QRandomGenerator::global()->bounded(36)]);
    return h;
}
} // namespace

ObjFreehand::ObjFreehand(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control), pointsHash(randomHash()) {
    loadSizeDefault();
    const double d = Framer::shared().dpr.get();
    // Filled as well: a finished stroke is drawn as a filled outline.
    auto s = ObjectLayers::outline(color, strokeWidth() * d, LineCap::Round);
    s->setFillColor(color);
    s->setFillRule(FillRule::NonZero);
    layer = s;
    // Stroked in black but never given a path: it draws nothing.
    lline = ObjectLayers::outline(Qt::black, strokeWidth() * d, LineCap::Round);
    layer->addSublayer(lline);
    // The handles of the stroke's bounding box.
    BoxShape::addResizeKnobs(knobs, lcontrol);
    attachLayers(objects, control);
}

// Destroying tmCorrect also ends its connection, whose lambda holds `this`, so the timer cannot
// fire on a dead stroke.
ObjFreehand::~ObjFreehand() = default;

// One table for the whole process, held in memory. A dump carries just the key, so restoring needs
// the entry to be here still.
QHash<QString, std::vector<Point>>& ObjFreehand::rawPointsTable() {
    static QHash<QString, std::vector<Point>> table;
    return table;
}

// The width is in points; callers multiply by the pixel ratio. The size is clamped to the table,
// and an empty table gives 0.
double ObjFreehand::strokeWidth() const {
    if (widths.empty()) return 0;
    return widths[std::size_t(std::clamp(size, 0, int(widths.size()) - 1))];
}

// The timer does not exist until the first stroke is finished, hence the null test.
bool ObjFreehand::correctionPending() const {
    return tmCorrect && tmCorrect->isActive();
}

// Grows outward to whole pixels: x from 10.2 to 14.7 gives x1 = 10 and width 5. A level line on a
// whole y gives height 0, which rebuild later raises to 1.
Rect ObjFreehand::pointsBounds(const std::vector<Point>& samples) {
    if (samples.empty()) return Rect(0, 0, 0, 0);
    double minX = samples[0].x, maxX = minX, minY = samples[0].y, maxY = minY;
    for (const Point& p : samples) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const double x1 = std::floor(minX), y1 = std::floor(minY);
    return Rect(x1, y1, std::ceil(maxX) - x1, std::ceil(maxY) - y1);
}

// ---- Geometry ----

void ObjFreehand::realtimeUpdate() {
    using H = FreehandHelper;
    // Works on a copy, so the filters below never eat into the recorded samples.
    std::vector<Point> pts = rawPoints;
    if (shapeCorrection.startsWith(QLatin1Char('h'))) pts = H::straighten(std::move(pts), resolution);
    pts = H::speedWeights(std::move(pts));
    pts = H::smooth(std::move(pts), 0.4, resolution);
    // The tolerance follows the zoom at which the stroke is drawn: 10 at resolution 1, 5 at
    // resolution 2, so finer detail survives when zoomed in.
    pts = H::simplify(std::move(pts), 10 / resolution);
    pts = H::computeHandles(std::move(pts));
    points = std::move(pts);
    shapeLayer()->setPath(H::curvePath(points, rect));
}

// Runs the whole chain from raw samples to filled path. Call it after changing whatever the path
// is built from: box size, correction, smoothing, variability or stroke width. Moving the box
// doesn't need it.
void ObjFreehand::rebuild() {
    using H = FreehandHelper;
    // A side of 0 would flatten the stroke for good and make the width to height ratio in
    // mouseDrag divide by zero.
    if (rect.height == 0) rect.height = 1.0;
    if (rect.width == 0) rect.width = 1.0;
    // The weights are written back to the raw samples, so they are filed along with them by dump;
    // the later steps change a copy.
    rawPoints = H::speedWeights(std::move(rawPoints));
    std::vector<Point> pts = rawPoints;
    if (shapeCorrection.startsWith(QLatin1Char('h'))) pts = H::straighten(std::move(pts), resolution);
    // Each repeat of the same correction halves the distance that is left to the shape.
    const double strength = 1 - std::pow(2.0, -double(shapeCorrection.size()));
    // One letter pulls with strength 0.5, "cc" with 0.75 and "ccc" with 0.875. Other corrections,
    // such as "x", skip both fits.
    if (shapeCorrection.startsWith(QLatin1Char('c')))
        pts = H::fitEllipse(pts, strength).samples;
    else if (shapeCorrection.startsWith(QLatin1Char('s')))
        pts = H::fitRect(pts, strength).samples;
    // Scales from the original box to the current one in a single step, so a series of resizes
    // adds up no rounding.
    pts = H::scalePoints(std::move(pts), QPointF(rawRect.x1, rawRect.y1),
                         QSizeF(rawRect.width, rawRect.height), QSizeF(rect.width, rect.height));
    // Three passes of falling strength: with smoothing 0.9 they get 0.9, 0.72 and 0.54.
    for (double k : {1.0, 0.8, 0.6})
        pts = H::smooth(std::move(pts), k * smoothing, resolution);
    pts = H::simplify(std::move(pts), 10 / resolution);
    // Handles are computed after simplify, for the points that are left, and before the curve is
    // cut into segments.
    pts = H::computeHandles(std::move(pts));
    pts = H::smoothWeights(H::smoothWeights(std::move(pts)));
    pts = H::segmentize(pts);
    pts = H::smoothWeights(H::smoothWeights(std::move(pts)));
    pts = H::normalizeWeights(std::move(pts), 0.0, 1.0, 0.3);
    pts = H::smooth(std::move(pts), 0.6 * smoothing, resolution);
    pts = H::smooth(std::move(pts), 0.2 * smoothing, resolution);
    // This centre line is kept for hitTest; the outline below is made from it.
    segmentizedPoints = std::move(pts);
    shape = H::outline(segmentizedPoints, capStyle, Framer::shared().dpr.get() * strokeWidth(), variability);
    // Uses the original box, since the points remain in the coordinates they were drawn in. draw
    // then puts the layer at `rect`, which is why a move changes no path.
    QPainterPath path = H::curvePath(shape, rawRect);
    // The outline is painted by filling, so it has to be closed.
    path.closeSubpath();
    pathOutline = path;
    shapeLayer()->setPath(path);
}

// Runs when the timer fires and leaves any correction already chosen alone, "x" included.
void ObjFreehand::correctShape() {
    if (!shapeCorrection.isEmpty()) return;
    const double c = FreehandHelper::fitEllipse(rawPoints, 0.5).score;
    const double s = FreehandHelper::fitRect(rawPoints, 0.5).score;
    // The better fit wins, but only with a score above 1: ellipse 1.4 against rectangle 1.2 gives
    // "c". Two scores of 0.9 change nothing, and neither does a tie.
    if (c > 1 && s < c)
        shapeCorrection = QStringLiteral("c");
    else if (s > 1 && c < s)
        shapeCorrection = QStringLiteral("s");
    if (shapeCorrection.isEmpty()) return;
    rebuild();
    Undo::shared().saveState(QString());
    // The option bar shows the correction that was chosen.
    if (parent) parent->syncToolbar();
    // The timer fires outside the pointer and key handlers, so the redraw is flushed here rather
    // than left pending.
    requestRedraw(1);
    EditorLayers::shared().flushPendingRedraw();
}

// ---- Drawing ----

void ObjFreehand::draw() {
    if (hideIfZeroSized()) return;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();
    const double w = strokeWidth();
    auto s = shapeLayer();
    // Only the origin of this frame matters; the path reaches beyond the 1 x 1 box.
    layer->setFrame(QRectF(rect.x1, rect.y1, 1, 1));
    const QColor paint = state == QLatin1String("highlighted") ? highlightColor : color;
    if (shape.size() < 3) {
        // Still drawing, or too short for an outline: the centre line is stroked.
        s->setLineWidth(w * d);
        s->setFillColor(Qt::transparent);
        s->setStrokeColor(paint);
    } else {
        // With no line width the fill alone shows, so the stroke colour needs no update here.
        s->setLineWidth(0);
        s->setFillColor(paint);
    }

    if (state == QLatin1String("selected")) {
        const QPointF o = f.imageToView(rect.x1, rect.y1);
        // Width and height may be negative after a resize through the opposite edge, so the lower
        // corner is taken with min and the extent with abs.
        const double vw = rect.width * z, vh = rect.height * z;
        const double vx = std::min(o.x(), o.x() + vw), vy = std::min(o.y(), o.y() + vh);
        // Keeps the handles clear of the thickest stroke plus 6 points: width 4, variability 0.5,
        // pixel ratio 2 and zoom 1 give 6 + 12 = 18 view pixels.
        const double pad = (variability + 1) * w * 0.5 * d * z + 6 * d;
        // Rounded in pixels and then turned into points, so that the handles land on whole device
        // pixels.
        const double L = std::round(vx - pad) / d, B = std::round(vy - pad) / d;
        const double R = std::round(vx + std::abs(vw) + pad) / d, T = std::round(vy + std::abs(vh) + pad) / d;
        // The positions are matched to the knobs by index, so this order must be the one in which
        // addResizeKnobs adds them.
        const QPointF at[] = {{L, B},           {L, T},           {R, B},           {R, T},
                              {L, (B + T) / 2}, {(L + R) / 2, T}, {R, (B + T) / 2}, {(L + R) / 2, B}};
        for (std::size_t i = 0; i < knobs.size() && i < std::size(at); ++i)
            knobs[i]->draw(at[i].x(), at[i].y());
    }
    showLayers();
    // No handles while another object is being drawn.
    if (parent && parent->createOnClick.isEmpty() && parent->anyCreating()) lcontrol->setHidden(true);
}

QString ObjFreehand::getCursor(double x, double y) {
    if (state == QLatin1String("creating")) return QStringLiteral("pen");
    return ProtoObject::getCursor(x, y);
}

QString ObjFreehand::hitTest(double x, double y) {
    if (const auto k = knobHitWhileEditing(x, y)) return *k;
    const Framer& f = Framer::shared();
    const QPointF i = f.viewToImage(x, y);
    const double ix = i.x(), iy = i.y();
    const double d = f.dpr.get();
    // Half the stroke plus a margin that is constant on screen: width 4 at pixel ratio 2 gives 16
    // image pixels at zoom 1 and 8.5 at zoom 4.
    const double t = (strokeWidth() * 0.5 + 1) * d + 5 * d / f.zoom.get();
    const Rect n = rect.normalized();
    // A cheap test against the box, turned upright first, spares the walk over the points for most
    // of the canvas.
    if (!(n.x1 - t < ix && ix < n.x1 + n.width + t && n.y1 - t < iy && iy < n.y1 + n.height + t))
        return QStringLiteral("default");
    // The points are still where they were drawn; this is how far the box has moved since.
    const double ox = rect.x1 - rawRect.x1, oy = rect.y1 - rawRect.y1;
    // Tests points and not the lines between them, so it relies on segmentize having set them
    // closer together than the tolerance reaches.
    for (const Point& p : segmentizedPoints) {
        const double dx2 = (ix - p.x - ox) * (ix - p.x - ox);
        if (dx2 < t * t && dx2 + (iy - p.y - oy) * (iy - p.y - oy) < t * t) return QStringLiteral("move");
    }
    return QStringLiteral("default");
}

// ---- Pointer ----

void ObjFreehand::mouseDown(const MouseEvt&, QPointF point, int) {
    const Framer& f = Framer::shared();
    const QPointF i = f.viewToImage(point.x(), point.y());
    if (!finitePoint(i)) return;
    mdsx = i.x();
    mdsy = i.y();
    mouseDownRect = rect;
    if (state == QLatin1String("creating")) {
        // Image detail per point on screen at the moment of drawing; the filters take their
        // tolerance from it.
        resolution = f.zoom.get() / f.dpr.get();
        // A box at the origin shows the samples at their own image coordinates, and its size of 1
        // keeps draw from hiding the stroke as empty. The real box is set on release.
        rect = Rect(0, 0, 1, 1);
        rawPoints.emplace_back(i.x(), i.y());
    } else if (state == QLatin1String("selected")) {
        state = hitTest(point.x(), point.y());
    }
}

void ObjFreehand::mouseDrag(const MouseEvt& event, QPointF point, int) {
    const QPointF i = Framer::shared().viewToImage(point.x(), point.y());
    if (!finitePoint(i)) return;
    double ix = i.x(), iy = i.y();
    const bool shift = event.modifierFlags.testFlag(KeyModifier::Shift);
    if (state == QLatin1String("creating")) {
        if (shift && !rawPoints.empty()) {
            const Point& last = rawPoints.back();
            // The axis is chosen at the first sample with Shift held and kept until a sample comes
            // without it. From (10, 10) to (14, 11) the x distance is larger, so y stays at 10;
            // equal distances lock x.
            if (lockDirection == 0) lockDirection = std::abs(last.y - iy) < std::abs(last.x - ix) ? 1 : 2;
            if (lockDirection == 1) iy = last.y;
            if (lockDirection == 2) ix = last.x;
        } else if (!shift) {
            lockDirection = 0;
        }
        rawPoints.emplace_back(ix, iy);
        if (realtimeShape)
            rebuild();
        else
            realtimeUpdate();
    } else if (state == QLatin1String("move") || state.contains(QLatin1String("resize"))) {
        // Whole-pixel offsets from the press, applied to the box as it was then, so rounding does
        // not build up over the drag.
        double dx = std::round(ix - mdsx), dy = std::round(iy - mdsy);
        rect = mouseDownRect;
        if (state == QLatin1String("move")) {
            if (shift) keepLongerAxis(dx, dy);
            rect.x1 += dx;
            rect.y1 += dy;
        } else {
            QString h = state;
            h.remove(QStringLiteral("-resize"));
            // A box turned inside out by an earlier resize: its handles act on the other edge.
            if (rect.width < 0) {
                // With a negative width, x1 is the right edge and x1 + width the left one. The
                // handle drawn on the left must then change the width, which is what "r" does
                // below. The else keeps a swapped letter from being swapped back.
                if (h.contains(QLatin1Char('r')))
                    h.replace(QLatin1Char('r'), QLatin1Char('l'));
                else if (h.contains(QLatin1Char('l')))
                    h.replace(QLatin1Char('l'), QLatin1Char('r'));
            }
            if (rect.height < 0) {
                if (h.contains(QLatin1Char('t')))
                    h.replace(QLatin1Char('t'), QLatin1Char('b'));
                else if (h.contains(QLatin1Char('b')))
                    h.replace(QLatin1Char('b'), QLatin1Char('t'));
            }
            // Corners keep the proportions of the box.
            const double ratio = rect.width / rect.height;
            // The longer side leads and the other offset is derived from it: a 200 x 100 box
            // pulled 20 to the right at "tr" gets dy = 10 and becomes 220 x 110.
            if (h == QLatin1String("tr") || h == QLatin1String("bl")) {
                if (std::abs(ratio) > 1)
                    dy = dx / ratio;
                else
                    dx = dy * ratio;
            } else if (h == QLatin1String("tl") || h == QLatin1String("br")) {
                // On this diagonal the two offsets have opposite signs: at "tl", dx = -20 gives dy
                // = 10, which again makes 220 x 110.
                if (std::abs(ratio) > 1)
                    dy = -dx / ratio;
                else
                    dx = -dy * ratio;
            }
            // y1 is the bottom edge. A top handle changes the height alone, while a left or bottom
            // one shifts the origin and takes the same amount off the size, so the opposite edge
            // stays put.
            if (h == QLatin1String("tr")) {
                rect.width += dx;
                rect.height += dy;
            } else if (h == QLatin1String("tl")) {
                rect.x1 += dx;
                rect.width -= dx;
                rect.height += dy;
            } else if (h == QLatin1String("br")) {
                rect.width += dx;
                rect.y1 += dy;
                rect.height -= dy;
            } else if (h == QLatin1String("bl")) {
                rect.x1 += dx;
                rect.width -= dx;
                rect.y1 += dy;
                rect.height -= dy;
            } else if (h == QLatin1String("l")) {
                rect.x1 += dx;
                rect.width -= dx;
            } else if (h == QLatin1String("t")) {
                rect.height += dy;
            } else if (h == QLatin1String("r")) {
                rect.width += dx;
            } else if (h == QLatin1String("b")) {
                rect.y1 += dy;
                rect.height -= dy;
            }
            rebuild();
        }
    }
    requestRedraw(1);
}

void ObjFreehand::mouseUp(const MouseEvt& event, QPointF point, int button) {
    if (state == QLatin1String("creating")) {
        // A click makes a short stroke.
        if (rawPoints.size() == 1) {
            // The second sample lies one pixel to the right, so the filters have a line to work
            // on.
            Point p = rawPoints.front();
            p.x += 1.0;
            rawPoints.push_back(p);
        }
        const Framer& f = Framer::shared();
        // Read again, because the zoom may have changed since the press.
        resolution = f.zoom.get() / f.dpr.get();
        // Both boxes start equal, so the first rebuild scales by 1. From then on edits alter
        // `rect` alone, and `rawRect` remains the reference for scaling and shifting.
        rect = rawRect = pointsBounds(rawPoints);
        realtimeUpdate();
        rebuild();
        // Created on first use. Being single-shot, it tries the correction once, correctionDelayMs
        // after the release.
        if (!tmCorrect) {
            tmCorrect = std::make_unique<QTimer>();
            tmCorrect->setSingleShot(true);
            QObject::connect(tmCorrect.get(), &QTimer::timeout, [this] { correctShape(); });
        }
        tmCorrect->start(correctionDelayMs);
        Telemetry::shared().setPreset(QStringLiteral("draw"),
                                      FreehandHelper::strokeStats(rawPoints, resolution));
    }
    // Comes after the block above, which still needs to see the "creating" state.
    select();
    requestRedraw(1);
    // Releasing with Command held counts as a double click and steps the variability.
    if (event.modifierFlags.testFlag(KeyModifier::Command)) dblClick(event, point, button);
}

// Steps the width variation and wraps around: from 0.05 it goes to 0.3, 0.55, 0.8 and then, as
// 1.05 is past the limit, back to 0.05.
void ObjFreehand::dblClick(const MouseEvt&, QPointF, int) {
    variability += 0.25;
    if (variability >= 1.0) variability = 0.05;
    rebuild();
    if (parent) parent->syncToolbar();
}

// ---- Keys, size, properties ----

void ObjFreehand::keyDown(const KeyEvt& key, bool) {
    if (escapeOrUnselected(key)) return;
    const Rect before = rect;
    const double s = arrowStep(key);
    const int code = key.keyCode;
    if (key.modifierFlags.testFlag(KeyModifier::Command)) {
        bool resized = true;
        switch (code) {
        case keyLeft:
            rect.width -= s;
            break;
        case keyRight:
            rect.width += s;
            break;
        // Down lowers the bottom edge and up raises it, with the top edge held in place; left and
        // right move the right edge in the same way.
        case keyDownArrow:
            rect.y1 -= s;
            rect.height += s;
            break;
        case keyUpArrow:
            rect.y1 += s;
            rect.height -= s;
            break;
        default:
            resized = false;
        }
        if (resized) rebuild();
        if (code == keyReturn) dblClick(MouseEvt{}, QPointF(0, 0), 0);
    } else if (key.modifierFlags.testFlag(KeyModifier::Option)) {
        if (code == keyUpArrow || code == keyDownArrow) {
            // Moves in steps of a quarter of the range, from 0 to 0.9, and stops at both ends.
            smoothing = std::clamp(smoothing + (code == keyUpArrow ? 0.225 : -0.225), 0.0, 0.9);
            rebuild();
        }
    } else if (const std::optional<QPointF> d = arrowDirection(code)) {
        // Only the origin changes, so the path can stay as it is.
        rect.x1 += d->x() * s;
        rect.y1 += d->y() * s;
    }
    if (rect.width == 0 && rect.height == 0) rect = before;
}

void ObjFreehand::changeSize(int step) {
    ProtoObject::changeSize(step);
    // The stroke width is built into the filled outline, so a new size shows only after a rebuild.
    rebuild();
}

std::optional<QString> ObjFreehand::getProperty(const QString& name) const {
    // Reports the kind without its strength: "ccc" reads as "c", and no correction as "x".
    if (name == QLatin1String("correction"))
        return shapeCorrection.isEmpty() ? QStringLiteral("x") : shapeCorrection.left(1);
    if (name == QLatin1String("size")) return QString::number(size);
    if (name == QLatin1String("color")) return hexString(color);
    return std::nullopt;
}

void ObjFreehand::setProperty(const QString& name, const QString& value) {
    if (name == QLatin1String("correction")) {
        // Choosing the same correction again pulls harder: "c", "cc", "ccc" ...
        const bool again =
            (value == QLatin1String("s") || value == QLatin1String("c")) && shapeCorrection.startsWith(value);
        // Repeats lengthen the string, which rebuild turns into strength; changing from "cc" to
        // "s" starts again at one letter. A choice made while the timer is pending also makes
        // correctShape leave the stroke alone.
        shapeCorrection = again ? shapeCorrection + value : value;
    } else {
        ProtoObject::setProperty(name, value);
    }
    rebuild();
}

// ---- Persistence ----

QString ObjFreehand::dump() const {
    // The samples go into the shared table and only their key into the text. Dumping the same
    // stroke again overwrites its entry, so older dumps with that key get the latest samples.
    rawPointsTable()[pointsHash] = rawPoints;
    Dump d;
    d.rect = finiteRect(rect);
    d.size = clampSize(size);
    d.color = hexString(storedColor());
    // JSON has no form for NaN or infinity, so such values are written as 0.
    d.resolution = std::isfinite(resolution) ? resolution : 0;
    d.smoothing = std::isfinite(smoothing) ? smoothing : 0;
    d.capStyle = capStyle;
    d.shapeCorrection = shapeCorrection;
    d.rawRect = finiteRect(rawRect);
    d.pointsHash = pointsHash;
    return encode(d);
}

bool ObjFreehand::restore(const QString& json) {
    Dump d;
    // Fails before any member is touched.
    if (!decode(json, d)) return false;
    rect = d.rect;
    size = clampSize(d.size);
    resolution = d.resolution;
    smoothing = d.smoothing;
    capStyle = d.capStyle;
    shapeCorrection = d.shapeCorrection;
    rawRect = d.rawRect;
    pointsHash = d.pointsHash;
    color = colorFromHex(d.color, 1);
    const auto& table = rawPointsTable();
    // Looks up without inserting. An unknown key gives a stroke without samples, not an error.
    const auto it = table.constFind(pointsHash);
    rawPoints = it == table.constEnd() ? std::vector<Point>() : *it;
    // Has to come last, since the path depends on the samples, both boxes, size, smoothing,
    // resolution, cap and correction set above.
    rebuild();
    return true;
}

} // namespace glimra

/*
 * Measures the span around the pointer in the screenshot and shows it as a line with a length
 * label. Pointer moves go through `setPoint`, ruler keys through `handleKeyDown`; both can lead to
 * `measure`, which takes the span from `scout`, or the full crop for a guide, and stores it in
 * `rect` with its `text`. `draw` turns that state into layer paths, and `commitMeasurement` turns
 * it into an annotation object. `installInto` has to run first, as it connects the ruler to the
 * input router, the layers and the key commands.
 */
#include "canvas/Ruler.h"

#include "annotations/ObjectHandlers.h"
#include "annotations/ProtoObject.h"
#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/PressedKeys.h"
#include "canvas/Undo.h"
#include "content/ObjRuler.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keyLeft = 123, keyRight = 124, keyDown = 125, keyUp = 126, key1 = 18, key2 = 19, keyS = 1, keyD = 2;
// S and D are left out: they start no measurement, but `handleKeyUp` counts them, so releasing a
// ruler key while one of them is held does not turn the ruler off.
constexpr int rulerKeys[] = {keyLeft, keyRight, keyDown, keyUp, key1, key2};

bool anyHeld(std::initializer_list<int> codes) {
    const PressedKeys& p = PressedKeys::shared();
    return std::any_of(codes.begin(), codes.end(), [&](int c) { return p.contains(c); });
}
bool rulerKeyHeld() {
    const PressedKeys& p = PressedKeys::shared();
    return std::any_of(std::begin(rulerKeys), std::end(rulerKeys), [&](int c) { return p.contains(c); });
}
// Rounds halves away from zero, as std::round does.
double rnd(double v) { return std::round(v); }
} // namespace

Ruler& Ruler::shared() {
    static Ruler instance;
    return instance;
}

Ruler::Ruler()
    : layer(Layer::make()), lshape(ShapeLayer::make()), ltext(TextLayer::make()) {
    layer->addSublayer(lshape);
    layer->addSublayer(ltext);
    // No named colour asset ships on this desktop: the fallback shade.
    lshape->setFillColor(QColor::fromRgbF(0.95f, 0.25f, 0.12f, 1));
    ltext->setForegroundColor(Qt::white);
    ltext->setFontSize(11);
    ltext->setFontWeight(500);
    layer->setHidden(true);
}

// Grows with the square: sensitivity 2 gives 8, 3 gives 18 and the upper limit of 20 gives 800. A
// larger threshold makes `scout` pass over more colour steps.
int Ruler::threshold() const { return int(std::trunc(2 * sensitivity * sensitivity)); }

void Ruler::requestRedraw() { EditorLayers::shared().pendingRedraw = 1; }

void Ruler::turnOff() {
    isOn = false;
    sensitivity = defaultSensitivity;
    requestRedraw();
}

void Ruler::draw() {
    const Framer& f = Framer::shared();
    // The stored span was measured at one zoom, so a different zoom ends the ruler instead of
    // drawing it in the wrong place.
    if (f.zoom.get() != validZoom) isOn = false;
    if (!isOn) {
        layer->setHidden(true);
        return;
    }
    layer->setHidden(false);
    const Rect& a = f.area;
    const double d = f.dpr.get();
    const QRectF frame(a.x1 / d, a.y1 / d, a.width / d, a.height / d);
    layer->setFrame(frame);
    lshape->setFrame(QRectF(0, 0, frame.width(), frame.height()));
    auto [path, label] = buildPath();
    lshape->setPath(path);
    ltext->setFrame(label);
    ltext->setHidden(guide);
}

std::pair<QPainterPath, QRectF> Ruler::buildPath() {
    const Framer& f = Framer::shared();
    const double zoom = f.zoom.get(), d = f.dpr.get();
    const QPointF p = f.imageToView(rect.x1, rect.y1);
    const double w = rect.width * zoom, h = rect.height * zoom;
    // The line is one point thick and is centred on the measured image pixel. At zoom 4 and scale
    // 2, a vertical ruler whose pixel starts at 100 gets rnd(102) / 2 - 0.5 = 50.5 points, so it
    // covers device pixels 101 to 103 around the centre 102. At scale 1 the extra 0.5 puts it on
    // whole pixels: 102 - 0.5 - 0.5 = 101.
    const double hx = vertical ? 0.5 : 0, hy = vertical ? 0 : 0.5;
    const double ex = (vertical && d == 1) ? 0.5 : 0, ey = (!vertical && d == 1) ? 0.5 : 0;
    const double x = rnd(p.x() + zoom * hx) / d - hx - ex;
    const double y = rnd(p.y() + zoom * hy) / d - hy - ey;
    // A span has no thickness, so the minimum of 1 makes it visible; it also keeps a zero length
    // from vanishing.
    const double W = std::max(rnd(w) / d, 1.0), Hh = std::max(rnd(h) / d, 1.0);
    QPainterPath path;
    path.addRect(x, y, W, Hh);
    QRectF label;
    if (!guide) {
        if (vertical) {
            path.addRect(x - 3, y, 7, 1);
            path.addRect(x - 3, y + Hh - 1, 7, 1);
        } else {
            path.addRect(x, y - 3, 1, 7);
            path.addRect(x + W - 1, y - 3, 1, 7);
        }
        const QPointF t = labelPosition(x, y);
        ltext->setString(text);
        // The size depends on the string, so that is set first. The box is padded by 4 at the
        // sides and 2 above and below, while the returned rectangle is the text alone.
        const QSizeF ts = ltext->preferredFrameSize();
        path.addRoundedRect(QRectF(t.x(), t.y(), ts.width() + 8, ts.height() + 4), 2, 2);
        label = QRectF(t.x() + 4, t.y() + 2, ts.width(), ts.height());
    }
    return {path, label};
}

QPointF Ruler::labelPosition(double x, double y) const {
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    const QPointF src = f.viewToImage(pointX, pointY);
    const QPointF q = f.imageToView(std::floor(src.x()), std::floor(src.y()));
    const double vw = f.area.width / d, vh = f.area.height / d;
    // The label follows the pointer along the line and changes sides near the edge. In a view 800
    // wide, x = 700 puts it at 720, but x = 750 puts it at 690.
    if (vertical) return {x + 60 < vw ? x + 20 : x - 60, rnd(q.y()) / d - 10};
    return {rnd(q.x()) / d - 20, y + 30 < vh ? y + 10 : y - 30};
}

void Ruler::setPoint(double x, double y) {
    pointX = x;
    pointY = y;
    const QPointF s = Framer::shared().viewToImage(x, y);
    pointSourceX = s.x();
    pointSourceY = s.y();
    validZoom = Framer::shared().zoom.get();
    if (isOn) measure(vertical, persistence, guide, PressedKeys::shared().description());
}

void Ruler::formatText(double v) {
    // `value` stays in image pixels; only the text changes unit. At scale 2, a length of 101 reads
    // 50.5pt, or 101px with real pixels.
    value = v;
    if (Settings::shared().realPixels()) {
        text = QString::number(qint64(std::trunc(v))) + QStringLiteral("px");
        return;
    }
    const double d = v / Framer::shared().dpr.get();
    const QString n = d == std::trunc(d) ? QString::number(qint64(d))
                                         : QString::number(d, 'g', QLocale::FloatingPointShortest);
    text = n + QStringLiteral("pt");
}

void Ruler::measure(bool vert, int persist, bool asGuide, const QString& keys) {
    if (!hub.hasRenderedImage || !hub.hasRenderedImage()) return;
    const Framer& f = Framer::shared();
    // Switched on before the position is checked, and the settings below are stored as well, so
    // that `setPoint` can carry on once the pointer comes over the image.
    isOn = true;
    validZoom = f.zoom.get();
    if (!timerHide) {
        timerHide = std::make_unique<QTimer>();
        timerHide->setSingleShot(true);
        QObject::connect(timerHide.get(), &QTimer::timeout, [this] {
            if (!isOn) return;
            isOn = false;
            EditorLayers::shared().pendingRedraw = 1;
            // The timer fires outside the router's events, so it has to flush its own request.
            EditorLayers::shared().flushPendingRedraw();
        });
    }
    timerHide->start(hideMs);
    vertical = vert;
    persistence = persist;
    guide = asGuide;
    const QPointF s = f.viewToImage(pointX, pointY);
    // A degenerate viewport gives no position to measure from.
    if (!std::isfinite(s.x()) || !std::isfinite(s.y())) return;
    const double px = std::floor(s.x()), py = std::floor(s.y());
    if (px < 0 || py < 0 || px >= f.crop.width || py >= f.crop.height) return;
    double low, high;
    if (vertical) {
        std::tie(low, high) = asGuide ? std::pair<double, double>(0, f.crop.height) : scout(px, py, true, persist);
        rect = Rect(px, low, 0, high - low);
    } else {
        std::tie(low, high) = asGuide ? std::pair<double, double>(0, f.crop.width) : scout(px, py, false, persist);
        rect = Rect(low, py, high - low, 0);
    }
    formatText(high - low);
    Telemetry::shared().eventRep(asGuide ? QStringLiteral("guide") : QStringLiteral("ruler"),
                                 {{QStringLiteral("distance"), value},
                                  {QStringLiteral("vertical"), vertical},
                                  {QStringLiteral("persistence"), persistence},
                                  {QStringLiteral("keys"), keys}});
    requestRedraw();
}

// Walks from the start pixel in both directions until the colour jumps, and returns the half-open
// span between the two edges. A failure returns {0, 0}, which `measure` takes as length 0.
std::pair<double, double> Ruler::scout(double sx, double sy, bool vert, int persist) {
    static const QString fn = QStringLiteral("scout(sx:sy:vertical:persistence:)");
    timerStart(QStringLiteral("scout"));
    std::optional<PixelCopy> copy = hub.pixelCopy ? hub.pixelCopy() : std::nullopt;
    if (!copy || copy->isEmpty()) {
        Telemetry::shared().oops(fn, QStringLiteral("No pixel data"));
        return {0, 0};
    }
    const Rect& c = Framer::shared().crop;
    copy->crop = QRectF(c.x1, c.y1, c.width, c.height);
    // The grid clips the shown part to the copy, so a crop reaching past the buffer cannot
    // read outside it; the scan runs in image pixels (y up), which mirrors the row order.
    const PixelGrid grid(*copy);
    if (!std::isfinite(sx) || !std::isfinite(sy) || !grid.valid()) {
        Telemetry::shared().oops(fn, QStringLiteral("No pixel data"));
        return {0, 0};
    }
    // Converted only after the finite check, since turning NaN or infinity into an int is
    // undefined.
    const int fx = int(std::floor(sx)), fy = int(std::floor(sy));
    if (!grid.inside(fx, fy)) {
        Telemetry::shared().oops(fn, QStringLiteral("Point outside the pixel data"));
        return {0, 0};
    }
    const int L = vert ? grid.ch : grid.cw;
    const int start = vert ? fy : fx;
    auto pixel = [&](int pos) { return vert ? grid.at(fx, pos) : grid.at(pos, fy); };
    const int T = threshold();
    auto scanEdge = [&](int dir) -> int {
        const uint8_t* prev = pixel(start);
        int skips = persist;
        int pos = start;
        for (;;) {
            pos += dir;
            if (pos < 0 || pos >= L) return dir < 0 ? 0 : L;
            const uint8_t* cur = pixel(pos);
            const int diff = colorDistance(cur, prev);
            if (diff > T) {
                // If the next step is at least twice as strong, the edge is taken to lie further
                // on. With T = 18, a step of 30 followed by 70 is passed over, as 70 is not below
                // 60, and the step of 70 is tested next. At the border there is no next pixel, so
                // 0 lets the step count.
                const int next = (pos == 0 || pos == L - 1) ? 0 : colorDistance(cur, pixel(pos + dir));
                if (next < 2 * diff) {
                    // The low end is the last pixel before the jump, the high end the first one
                    // beyond it. From start 12 with jumps at 9 and 25 the result is 10 and 25, a
                    // length of 15.
                    if (skips == 0) return dir < 0 ? pos + 1 : pos;
                    --skips;
                }
            }
            // Neighbours are compared, not the start pixel, so a slow gradient whose steps stay
            // within T does not stop the scan.
            prev = cur;
        }
    };
    const double low = scanEdge(-1), high = scanEdge(+1);
    timeAssert(QStringLiteral("scout"), 4);
    return {low, high};
}

void Ruler::handleMouseMove(double x, double y) {
    setPoint(x, y);
    if (!rulerKeyHeld()) turnOff();
}

void Ruler::handleKeyDown(const KeyEvt& event, bool allowed) {
    if (!rulerKeyHeld()) return;
    PressedKeys& p = PressedKeys::shared();
    const int code = event.keyCode;
    // Forgetting the other direction's keys lets the newest press win: with Right held, pressing
    // Down drops Right and the ruler turns vertical.
    if (code == keyLeft || code == keyRight || code == key2) {
        for (int c : {keyDown, keyUp, key1}) p.remove(c);
    } else if (code == keyDown || code == keyUp || code == key1) {
        for (int c : {keyLeft, keyRight, key2}) p.remove(c);
    }
    if (!allowed) {
        turnOff();
        return;
    }
    measure(anyHeld({keyDown, keyUp, key1}), event.modifierFlags.testFlag(KeyModifier::Shift) ? 1 : 0,
            event.modifierFlags.testFlag(KeyModifier::Option), p.description());
}

void Ruler::handleKeyUp() {
    if (!anyHeld({keyLeft, keyRight, keyDown, keyUp, key1, key2, keyS, keyD})) turnOff();
}

void Ruler::changeSensitivity(const MouseEvt& event) {
    const double delta = event.scrollingDeltaY;
    // A delta that is not finite leaves the sensitivity alone; a NaN would otherwise pass through
    // the clamp and stay.
    if (std::isfinite(delta)) sensitivity = std::clamp(sensitivity + delta, 0.0, 20.0);
    Telemetry::shared().eventRep(QStringLiteral("ruler:sensitivity"), {{QStringLiteral("value"), sensitivity}});
}

void Ruler::commitMeasurement() {
    ObjectHandlers& oh = ObjectHandlers::shared();
    Settings& s = Settings::shared();
    const double d = Framer::shared().dpr.get();
    if (!guide) {
        if (auto* obj = dynamic_cast<ObjRuler*>(oh.addObject(QStringLiteral("ObjRuler"), rect))) {
            // How far along the span the pointer was: at 20 in a span from 10 to 50 it is 0.25.
            const double tperc =
                vertical ? (pointSourceY - rect.y1) / rect.height : (pointSourceX - rect.x1) / rect.width;
            obj->setVertical(vertical);
            // A zero-length span has no place along it: the middle.
            obj->tperc = std::isfinite(tperc) ? tperc : 0.5;
            obj->tdist = 12;
            obj->dpr = s.realPixels() ? 1 : d;
            obj->flipIfNeeded = true;
            Telemetry::shared().event(QStringLiteral("draw"), {{QStringLiteral("object"), QStringLiteral("ObjRuler")},
                                                               {QStringLiteral("color"), s.defaultColor()},
                                                               {QStringLiteral("method"), QStringLiteral("imprint")},
                                                               {QStringLiteral("distance"), value},
                                                               {QStringLiteral("vertical"), vertical},
                                                               {QStringLiteral("persistence"), persistence}});
            // Saved after the object's fields are filled in, and only when an object was made.
            Undo::shared().saveState(QString());
        }
    } else {
        const double off = d == 1 ? 0 : 1;
        Rect r = rect;
        if (vertical)
            r.x1 += off;
        else
            r.y1 += off;
        if (ProtoObject* obj = oh.addObject(QStringLiteral("ObjLine"), r)) {
            obj->size = 0;
            Telemetry::shared().event(QStringLiteral("draw"), {{QStringLiteral("object"), QStringLiteral("ObjLine")},
                                                               {QStringLiteral("color"), s.defaultColor()},
                                                               {QStringLiteral("method"), QStringLiteral("imprint")},
                                                               {QStringLiteral("vertical"), vertical}});
            Undo::shared().saveState(QString());
        }
    }
    oh.deactivate();
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
}

void Ruler::installInto(Handlers& handlers, EditorLayers& layers, EditorKeys& keys,
                        std::function<bool()> hasRenderedImage,
                        std::function<std::optional<PixelCopy>()> pixelCopy) {
    // An empty argument keeps the callback set earlier; the defaults further down fill only what
    // is still empty.
    if (hasRenderedImage) hub.hasRenderedImage = std::move(hasRenderedImage);
    if (pixelCopy) hub.pixelCopy = std::move(pixelCopy);
    handlers.ruler = this;
    layers.owners.rulerLayer = [this] { return layer; };
    layers.owners.drawRuler = [this] { draw(); };
    // A tree built before the ruler joined holds a stand-in: put the real layer in its place.
    if (layers.root && layers.ruler != layer) {
        if (layers.ruler) layers.ruler->removeFromSuperlayer();
        layers.ruler = layer;
        layers.root->addSublayer(layer);
    }
    keys.hub.rulerKeyDown = [this](const KeyEvt& event, bool allowed) { handleKeyDown(event, allowed); };
    keys.hub.rulerKeyUp = [this] { handleKeyUp(); };
    // Has to be filled by the time the router's callback below runs, because that one calls it
    // without a check. The defaults hold a reference to `layers`, which must therefore live as
    // long as they can be called.
    if (!hub.hasRenderedImage) hub.hasRenderedImage = [&layers] { return !layers.image.isNull(); };
    if (!hub.pixelCopy)
        hub.pixelCopy = [&layers]() -> std::optional<PixelCopy> {
            if (layers.image.isNull()) return std::nullopt;
            return PixelCopy::fromImage(layers.image, Framer::shared().dpr.get());
        };
    // The router's click test for committing asks the same question.
    if (!handlers.hub.hasRenderedImage) handlers.hub.hasRenderedImage = [this] { return hub.hasRenderedImage(); };
}

} // namespace glimra

/*
 * Draws a numbered marker and handles its placing, dragging, turning and renumbering. Pointer
 * events switch on the `state` string: a press places the marker or turns the hit under the
 * pointer into the new state, drags act on that state, and release selects the marker. The
 * geometry lives in `rect` as centre plus tip vector, and whatever changes the size or the tip
 * direction must leave that vector 1.5 radii long. The running number is shared through the
 * parent's `counterCount`, while angle and style are kept as defaults for later markers.
 */
#include "content/ObjCounter.h"

#include "core/ColorFormats.h"

#include "annotations/ArrHelper.h"
#include "annotations/ObjectHandlers.h"
#include "annotations/ObjectLayers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/Json.h"
#include "core/Telemetry.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keyLeft = 123, keyRight = 124;
constexpr double pi = 3.141592653589793;
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);

// Tells only that a digit key was hit, not which digit; keyDown reads the value from the typed
// characters. The codes left out of the two ranges belong to other keys.
bool isDigitKey(int code) {
    return (code >= 18 && code <= 29 && code != 24 && code != 27) || (code >= 82 && code <= 92 && code != 90);
}

// A style from a default or a record outside the three shapes falls back to the first pin.
int validStyle(qint64 s) {
    // The range is tested on the 64-bit value, before the cast: 4294967298 would narrow to 2 and
    // pass as a real style, but here it gives 1.
    return s >= 0 && s < ObjCounter::styleCount ? int(s) : 1;
}

double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

// Guards draw, since a NaN or infinite coordinate would otherwise reach the layer frames and the
// path.
bool finite4(const Rect& r) {
    return std::isfinite(r.x1) && std::isfinite(r.y1) && std::isfinite(r.width) && std::isfinite(r.height);
}

double roundHalfAway(double v) {
    return std::round(v);
}
} // namespace

// The number is a sublayer of the shape, so it is painted over the disc and is hidden along with
// it. Unreadable style text gives style 1, as an out-of-range number does.
ObjCounter::ObjCounter(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control) {
    ltext = ObjectLayers::label();
    loadSizeDefault();
    bool ok = false;
    const qint64 s =
        loadDefault(QStringLiteral("counterStyle"), QStringLiteral("1")).trimmed().toLongLong(&ok);
    style = ok ? validStyle(s) : 1;

    shape = ObjectLayers::solid(color);
    shape->setLineJoin(LineJoin::Miter);
    layer = shape;
    layer->addSublayer(ltext);

    addKnobs({"point-rotate"});
    attachLayers(objects, control);
}

double ObjCounter::diameter() const {
    // Sizes from a default or a record may lie outside the table: clamp, never index past it.
    return diameters[std::size_t(std::clamp(size, 0, int(diameters.size()) - 1))];
}

// The table holds diameters in points, so the device pixel ratio is applied here: size 1 at a
// ratio of 2 gives 28 * 0.5 * 2 = 28 image pixels.
double ObjCounter::radius() const {
    return diameter() * 0.5 * Framer::shared().dpr.get();
}

QPainterPath ObjCounter::shapePath() const {
    const double r = radius();
    if (style == 0) {
        QPainterPath p;
        p.addEllipse(QPointF(rect.x1, rect.y1), r, r);
        return p;
    }
    // Pin styles 1 and 2 are passed on as variants 0 and 1.
    return ArrHelper::counterPinPath(style - 1, rect.x1, rect.y1, rect.width, rect.height, r);
}

// Keeps the angle and replaces the length, so callers may store any vector in the right direction
// first. It has to run again after a size change, because the length follows the radius.
void ObjCounter::normalizeTip(bool snap) {
    double a = std::atan2(rect.height, rect.width);
    // atan2 of a non-finite vector is NaN; keep the default direction rather than lose the tip.
    if (!std::isfinite(a)) a = defaultAngle;
    // Rounds in units of 45°: 100° is 2.22 steps, becomes 2 and so gives 90°.
    if (snap) a = std::round(a * 180 / 45 / pi) * pi * 45 / 180;
    const double L = 1.5 * radius();
    rect.width = std::cos(a) * L;
    rect.height = std::sin(a) * L;
}

double ObjCounter::savedAngle() const {
    bool ok = false;
    const double a = loadDefault(QStringLiteral("counterAngle"), QString()).trimmed().toDouble(&ok);
    return ok && std::isfinite(a) ? a : defaultAngle;
}

void ObjCounter::draw() {
    // A zero tip vector means the marker has not been placed yet; getRect uses the same test.
    if ((rect.width == 0 && rect.height == 0) || !finite4(rect)) {
        layer->setHidden(true);
        lcontrol->setHidden(true);
        return;
    }
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();
    const double r = radius();

    shape->setStrokeColor(state == QLatin1String("highlighted") ? highlightColor : QColor(Qt::transparent));
    shape->setFillColor(color);

    // Weighted brightness picks a readable number colour: pure yellow gives 0.886 and black
    // digits, pure red 0.299 and white ones. An invalid colour counts as dark.
    const double lightness = 0.299 * color.redF() + 0.587 * color.greenF() + 0.114 * color.blueF();
    const bool light = color.isValid() && lightness > 0.6;

    ltext->setShouldRasterize(true);
    ltext->setMagnificationFilter(LayerFilter::Nearest);
    ltext->setString(QString::number(count));
    ltext->setForegroundColor(light ? QColor(Qt::black) : QColor(Qt::white));
    // Numbers from 10 up are set 10% smaller to fit the disc: at radius 28 the font is 30.8 for
    // "9" and 27.72 for "10".
    ltext->setFontSize(r * 1.1 * (count >= 10 ? 0.9 : 1.0));
    ltext->setFontWeight(light ? 400 : 500);
    const QSizeF fs = ltext->preferredFrameSize();
    // Scales the small optical shift of the text with the disc. It is added after the rounding:
    // diameter 28 at a pixel ratio of 2 gives k = 2, a shift of 0.6 and 1.0.
    const double k = d * diameter() / 28;
    ltext->setFrame(QRectF(roundHalfAway(rect.x1 - fs.width() / 2) + 0.3 * k,
                           roundHalfAway(rect.y1 - fs.height() / 2) + 0.5 * k, fs.width(), fs.height()));

    shape->setPath(shapePath());
    shape->setLineWidth(3 * d / std::sqrt(z));

    if (state == QLatin1String("selected") && !knobs.empty()) {
        // The knob is placed in points, so view pixels are divided by the pixel ratio. It sits a
        // little beyond the tip, on the line from the centre; the length test avoids dividing by
        // zero.
        const QPointF s = f.imageToView(rect.x1, rect.y1) / d;
        const QPointF v = QPointF(rect.width, rect.height) * z / d;
        const double len = std::hypot(v.x(), v.y());
        if (len > 0) {
            const QPointF at = s + (v / len) * (len + 4 * d);
            knobs[0]->draw(at.x(), at.y());
        }
    }
    showLayers();
}

QString ObjCounter::hitTest(double x, double y) {
    if (state == QLatin1String("selected") || state == QLatin1String("move") ||
        state.contains(QLatin1String("resize"))) {
        // The knob is asked before the disc, so it wins where both are in reach.
        if (const auto k = knobHit(x, y)) return *k;
    }
    const Framer& f = Framer::shared();
    const QPointF p = f.viewToImage(x, y);
    const double dist = std::hypot(p.x() - rect.x1, p.y() - rect.y1);
    // The margin is divided by the zoom to stay the same width on screen. Only the disc is tested;
    // the pin's tip does not count as a hit.
    if (dist < radius() + 5 * f.dpr.get() / f.zoom.get()) return QStringLiteral("move");
    return QStringLiteral("default");
}

void ObjCounter::mouseDown(const MouseEvt&, QPointF point, int) {
    const Framer& f = Framer::shared();
    const QPointF p = f.viewToImage(point.x(), point.y());
    if (!finitePoint(p)) return;
    mdsx = p.x();
    mdsy = p.y();
    mouseDownRect = rect;
    if (state == QLatin1String("creating")) {
        const double a = savedAngle();
        // Sets a pin back from the click so that its tip points at the spot. With radius 28 the
        // centre lies 46.2 pixels away and the tip reaches 42, stopping 4.2 short. The plain disc
        // is centred on the click.
        const double dist = style != 0 ? 1.65 * radius() : 0;
        rect = Rect(std::floor(p.x()) - std::cos(a) * dist, std::ceil(p.y()) - std::sin(a) * dist,
                    std::cos(a), std::sin(a));
        normalizeTip(false);
        if (parent) {
            parent->counterCount += 1;
            count = parent->counterCount;
        } else {
            count = 1;
        }
        // The copy taken above predates the placing, so it is renewed for the drag that may follow
        // the same press.
        mouseDownRect = rect;
    } else if (state == QLatin1String("selected")) {
        state = hitTest(point.x(), point.y());
    }
}

void ObjCounter::mouseDrag(const MouseEvt& event, QPointF point, int button) {
    if (state == QLatin1String("creating")) {
        // Borrows the "move" state so that the base class drags the new marker, then goes back to
        // "creating" until the button is released.
        state = QStringLiteral("move");
        ProtoObject::mouseDrag(event, point, button);
        state = QStringLiteral("creating");
    } else if (state == QLatin1String("move") || state.contains(QLatin1String("resize"))) {
        ProtoObject::mouseDrag(event, point, button);
    } else if (state == QLatin1String("point-rotate")) {
        const QPointF p = Framer::shared().viewToImage(point.x(), point.y());
        // A pointer exactly on the centre gives no direction, so the old tip is kept.
        if (finitePoint(p) && (p.x() != rect.x1 || p.y() != rect.y1)) {
            rect.width = p.x() - rect.x1;
            rect.height = p.y() - rect.y1;
            normalizeTip(event.modifierFlags.testFlag(KeyModifier::Shift));
        }
    }
    EditorLayers::shared().pendingRedraw = 1;
}

void ObjCounter::mouseUp(const MouseEvt&, QPointF, int) {
    if (state == QLatin1String("point-rotate"))
        saveDefault(QStringLiteral("counterAngle"),
                    QString::number(std::atan2(rect.height, rect.width), 'g', 17));
    select();
    EditorLayers::shared().pendingRedraw = 1;
}

// Digits typed within half a second join up to two places: 4 then 2 gives 42, and a quick 7 after
// that starts over at 7. A number above the parent's running count raises it, so the marker after
// 42 becomes 43; a lower number leaves the count alone.
void ObjCounter::setNumber(int digit, double now) {
    if (now - prevDigitHit < 0.5 && count < 10)
        count = count * 10 + digit;
    else
        count = digit;
    prevDigitHit = now;
    if (parent && count > parent->counterCount) parent->counterCount = count;
}

void ObjCounter::keyDown(const KeyEvt& key, bool hasEvent) {
    if (isDigitKey(key.keyCode)) {
        const QString chars = hasEvent ? key.characters : QStringLiteral("0");
        bool ok = false;
        const int v = chars.toInt(&ok);
        // One typed digit only: a pasted "12345" through a digit key must not overflow the join.
        if (ok && chars.size() == 1 && v >= 0 && v <= 9) {
            setNumber(v, nowSeconds());
            Telemetry::shared().event(QStringLiteral("edit"),
                                      {{QStringLiteral("editType"), QStringLiteral("type")}});
        }
    }
    if (!key.modifierFlags.testFlag(KeyModifier::Command)) {
        KeyEvt plain = key;
        plain.modifierFlags &= ~KeyModifiers(KeyModifier::Command);
        ProtoObject::keyDown(plain, hasEvent);
        return;
    }
    // Command with left or right turns the tip by 3°, or 15° with Shift, and keeps its length.
    const double step = (key.modifierFlags.testFlag(KeyModifier::Shift) ? 15 : 3) * pi / 180;
    double turn = 0;
    if (key.keyCode == keyRight) turn = step;
    if (key.keyCode == keyLeft) turn = -step;
    if (turn != 0) {
        const double L = std::hypot(rect.width, rect.height);
        const double a = std::atan2(rect.height, rect.width) + turn;
        rect.width = std::cos(a) * L;
        rect.height = std::sin(a) * L;
        EditorLayers::shared().pendingRedraw = 1;
    }
    saveDefault(QStringLiteral("counterAngle"),
                QString::number(std::atan2(rect.height, rect.width), 'g', 17));
}

void ObjCounter::remove() {
    ProtoObject::remove();
    // The count is cleared before the parent recounts, so the removed marker's number no longer
    // weighs in.
    count = 0;
    if (parent) parent->updateCounterCount();
}

Rect ObjCounter::getRect() const {
    if (rect.width == 0 && rect.height == 0) return ProtoObject::getRect();
    const double r = radius();
    // Covers the disc alone, without the pin's tip.
    return Rect(rect.x1 - r, rect.y1 - r, 2 * r, 2 * r);
}

void ObjCounter::changeSize(int step) {
    ProtoObject::changeSize(step);
    // The tip must be refitted to the new radius before the redraw. That redraw happens at once,
    // so the pending flag is cleared afterwards.
    normalizeTip(false);
    EditorLayers::shared().redraw(true);
    EditorLayers::shared().pendingRedraw = 0;
}

std::optional<QString> ObjCounter::getProperty(const QString& name) const {
    if (name == QLatin1String("count")) return QString::number(count);
    return ProtoObject::getProperty(name);
}

void ObjCounter::setProperty(const QString& name, const QString& value) {
    ProtoObject::setProperty(name, value);
    if (name == QLatin1String("size")) {
        normalizeTip(false);
    } else if (name == QLatin1String("changeStyle")) {
        // Cycles 0, 1, 2 and back to 0; the passed value is not used.
        style = (style + 1) % styleCount;
        saveDefault(QStringLiteral("counterStyle"), QString::number(style));
    }
}

QString ObjCounter::dump() const {
    Dump d;
    takeBase(d);
    d.style = validStyle(style);
    d.count = count;
    return encode(d);
}

bool ObjCounter::restore(const QString& json) {
    Dump d;
    // Decoding goes into a local record, so a bad string leaves the marker as it was.
    if (!decode(json, d)) return false;
    giveBase(d);
    style = validStyle(d.style);
    count = std::max(0, d.count);
    return true;
}

} // namespace glimra

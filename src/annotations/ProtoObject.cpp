/*
 * Keeps what annotation objects share (a rectangle in image pixels, a colour, a size, two layers)
 * and gives default handling for mouse and keys. The string `state` steers it: an object starts as
 * "creating", a press on a selected object replaces the state with the name hitTest() returns,
 * mouseDrag() acts on that name, and mouseUp() returns to "selected" through select(). Drags work
 * from the point and rectangle that mouseDown() recorded, so a press must come first. Selection,
 * drags and size steps don't paint; they leave a level in EditorLayers' pendingRedraw.
 */
#include "annotations/ProtoObject.h"

#include "core/ColorFormats.h"

#include "annotations/ObjectColor.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/PressedKeys.h"
#include "core/Json.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keySpace = 49, keyEscape = 53, keyLeft = 123, keyRight = 124, keyDownArrow = 125,
              keyUpArrow = 126;
// In points; the hit tests multiply it by the dpr because event points are device pixels.
constexpr double knobTolerance = 10;
} // namespace

ProtoObject::ProtoObject(ObjectHandlers* owner, const LayerPtr&)
    : layer(Layer::make()), lcontrol(Layer::make()), parent(owner) {
    color = colorFromHex(
        Settings::shared().getString(QStringLiteral("defaultColor"), QStringLiteral("#F44723")), 1);
}

ProtoObject::~ProtoObject() = default;

QString ProtoObject::qualifiedClassName() const {
    return QStringLiteral("Glimra.") + className();
}

QString ProtoObject::defaultsKey(const QString& name) const {
    return qualifiedClassName() + QStringLiteral(": ") + name;
}

// Takes 64 bits so that a huge parsed number is clamped before it is narrowed: 5000000000 becomes
// 7 instead of wrapping to some other int.
int ProtoObject::clampSize(qint64 value) {
    return int(std::clamp<qint64>(value, 0, maxSize));
}

void ProtoObject::loadSizeDefault() {
    const QString text = loadDefault(QStringLiteral("size"), QStringLiteral("1"));
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    // Text that isn't a whole number gives 1, while a readable number is clamped: "12" becomes 7
    // and "0" stays 0.
    size = ok ? clampSize(v) : 1;
}

void ProtoObject::addKnobs(std::initializer_list<const char*> names) {
    for (const char* name : names)
        knobs.push_back(std::make_unique<Knob>(lcontrol, QLatin1String(name)));
}

void ProtoObject::attachLayers(const LayerPtr& objects, const LayerPtr& control) {
    layer->setShouldRasterize(false);
    layer->setMagnificationFilter(LayerFilter::Nearest);
    if (objects) objects->addSublayer(layer);
    if (control) control->addSublayer(lcontrol);
}

bool ProtoObject::hideIfZeroSized() {
    // Both sides must be 0, so a flat 40 by 0 object still draws. This reads the rectangle itself,
    // not the virtual isEmpty(), so a subclass's override has no effect here.
    if (rect.width != 0 || rect.height != 0) return false;
    layer->setHidden(true);
    lcontrol->setHidden(true);
    return true;
}

void ProtoObject::showLayers() {
    layer->setHidden(false);
    // Needs exactly "selected": a draw during a "move" or "tl-resize" drag hides the handles, and
    // the first draw after mouseUp() shows them again.
    lcontrol->setHidden(state != QLatin1String("selected"));
}

void ProtoObject::takeBase(Rect& r, int& sizeStep, QString& c) const {
    // JSON has no way to write NaN or infinity, so such values must be gone before the record is
    // encoded.
    r = finiteRect(rect);
    sizeStep = clampSize(size);
    c = hexString(color);
}

void ProtoObject::giveBase(const Rect& r, int sizeStep, const QString& c) {
    rect = r;
    // A record can hold any int, so the range is enforced again here: 12 becomes 7 and -3 becomes
    // 0.
    size = clampSize(sizeStep);
    color = colorFromHex(c, 1);
}

void ProtoObject::requestRedraw(int level) {
    EditorLayers::shared().pendingRedraw = level;
}

bool ProtoObject::finitePoint(QPointF p) {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

Rect ProtoObject::finiteRect(const Rect& r) {
    return r.finite();
}

void ProtoObject::draw() {
    if (isEmpty()) {
        layer->setHidden(true);
        lcontrol->setHidden(true);
        return;
    }
    showLayers();
}

std::optional<QPainterPath> ProtoObject::getShapePath() const {
    return std::nullopt;
}

void ProtoObject::unselect() {
    state = QStringLiteral("unselected");
    layer->setShouldRasterize(true);
    for (const auto& k : knobs)
        k->release();
    if (parent) {
        // The index is cleared after this call, so selectedIndex still holds its old value while
        // the status changes. select() goes the other way and sets the index first.
        parent->selectionStatusChanged(QStringLiteral("default"));
        parent->selectedIndex.reset();
    }
    requestRedraw(1);
}

void ProtoObject::select() {
    state = QStringLiteral("selected");
    layer->setShouldRasterize(false);
    // mouseUp() calls select() after each drag, so the status change is sent only when the active
    // object isn't already the selected one. With active 3 and selectedIndex 3 nothing is sent;
    // with no selectedIndex it is.
    if (parent && parent->active && (!parent->selectedIndex || *parent->selectedIndex != *parent->active)) {
        parent->selectedIndex = parent->active;
        parent->selectionStatusChanged(parent->getActiveType());
    }
    // A new, clicked or restored object: the option bar shows its own colour and size, also
    // when the title bar's mode (the object's type) stays the same.
    if (parent) parent->syncToolbar();
    requestRedraw(1);
}

void ProtoObject::escEvent() {
    if (state != QLatin1String("unselected") && parent) parent->deactivate();
}

// The state is asked before the position, so the cursor holds steady during a drag even when the
// pointer leaves the object. A resize state passes these tests, and hitTest() then hands the same
// state back.
QString ProtoObject::getCursor(double x, double y) {
    if (state == QLatin1String("unselected") || state == QLatin1String("highlighted"))
        return QStringLiteral("default");
    if (state.contains(QLatin1String("move"))) return QStringLiteral("move");
    if (state == QLatin1String("creating")) return QStringLiteral("crosshair");
    const QString h = hitTest(x, y);
    if (h.contains(QLatin1String("point"))) return QStringLiteral("point");
    if (h.contains(QLatin1String("move"))) return QStringLiteral("move");
    return h;
}

std::optional<QString> ProtoObject::knobHit(double x, double y) const {
    const double d = Framer::shared().dpr.get();
    // The first match wins, so where two handles overlap the one added earlier is taken. Handle
    // positions are in points: at dpr 2 a handle at 50 sits at 100, and x = 119 hits while 120
    // does not.
    for (const auto& k : knobs) {
        if (k->shown && std::abs(k->dx * d - x) < knobTolerance * d &&
            std::abs(k->dy * d - y) < knobTolerance * d)
            return k->cursor;
    }
    return std::nullopt;
}

std::optional<QString> ProtoObject::knobHitWhileEditing(double x, double y) const {
    if (state == QLatin1String("selected") || state == QLatin1String("move") ||
        state.contains(QLatin1String("resize")) || state.contains(QLatin1String("point")))
        return knobHit(x, y);
    return std::nullopt;
}

bool ProtoObject::escapeOrUnselected(const KeyEvt& key) {
    // Escape is used up in whatever state the object is, even without a parent.
    if (key.keyCode == keyEscape) {
        if (parent) parent->deactivate();
        return true;
    }
    // Arrow keys therefore do nothing while the object is being created or dragged.
    return state != QLatin1String("selected");
}

// The result serves both as cursor name and as the next state, so the names here must match those
// mouseDrag() tests. A move or resize under way returns itself, whatever lies under the pointer.
QString ProtoObject::hitTest(double x, double y) {
    if (state == QLatin1String("move")) return state;
    if (state.contains(QLatin1String("resize"))) return state;
    if (state == QLatin1String("selected") || state.contains(QLatin1String("point"))) {
        // Handles go before the body, or one lying inside the rectangle could never be grabbed.
        if (const auto k = knobHit(x, y)) return *k;
    }
    const QPointF i = Framer::shared().viewToImage(x, y);
    // Extents can be negative, hence min and max: x1 = 100 with width -40 covers 60 to 100. The
    // comparisons are strict, so a rectangle with a zero side has no body to hit.
    if (std::min(rect.x1, rect.x1 + rect.width) < i.x() && i.x() < std::max(rect.x1, rect.x1 + rect.width) &&
        std::min(rect.y1, rect.y1 + rect.height) < i.y() && i.y() < std::max(rect.y1, rect.y1 + rect.height))
        return QStringLiteral("move");
    return QStringLiteral("default");
}

void ProtoObject::mouseDown(const MouseEvt&, QPointF point, int) {
    const QPointF i = Framer::shared().viewToImage(point.x(), point.y());
    if (!finitePoint(i)) return;
    mdsx = i.x();
    mdsy = i.y();
    mouseDownRect = rect;
    if (state == QLatin1String("creating")) {
        // Rounds outwards for a drag to the right and down (y points up), so touched pixels are
        // covered whole. A press at (10.4, 20.6) anchors at (10, 21); dragging to (15.2, 12.7)
        // then gives width 6 and height -9.
        rect = Rect(std::floor(i.x()), std::ceil(i.y()), 0, 0);
    } else if (state == QLatin1String("selected")) {
        // A press that hits nothing sets "default", for which mouseDrag() leaves the rectangle
        // alone.
        state = hitTest(point.x(), point.y());
    }
}

void ProtoObject::moveBy(double dx, double dy) {
    // One bad component drops the whole offset, because a NaN added to the rectangle would stay in
    // it.
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    rect.x1 += dx;
    rect.y1 += dy;
}

void ProtoObject::mouseDrag(const MouseEvt& event, QPointF point, int) {
    const QPointF i = Framer::shared().viewToImage(point.x(), point.y());
    if (!finitePoint(i)) return;
    const bool shift = event.modifierFlags.testFlag(KeyModifier::Shift);
    if (state == QLatin1String("creating")) {
        // With Space held the size stays and the anchor moves, so the dragged corner follows the
        // pointer: at 6 by -9, a pointer at (20.3, 10.8) puts the anchor at (15, 19).
        if (PressedKeys::shared().contains(keySpace)) {
            rect.x1 = std::ceil(i.x()) - rect.width;
            rect.y1 = std::floor(i.y()) - rect.height;
        } else {
            rect.width = std::ceil(i.x()) - rect.x1;
            rect.height = std::floor(i.y()) - rect.y1;
        }
        // Shift makes a square of the longer side, and each side keeps its own sign so that it
        // still grows towards the pointer: 30 by -12 becomes 30 by -30.
        if (shift) {
            // A side of exactly 0 takes the negative sign.
            auto signOf = [](double v) { return v > 0 ? 1.0 : -1.0; };
            if (std::abs(rect.height) < std::abs(rect.width))
                rect.height = std::abs(rect.width) * signOf(rect.height);
            else
                rect.width = std::abs(rect.height) * signOf(rect.width);
        }
    } else if (state == QLatin1String("move") || state.contains(QLatin1String("resize"))) {
        // Whole-pixel offsets keep a rectangle on whole pixels: from 10.2 to 13.9 is 3.7, so 4.
        double dx = std::round(i.x() - mdsx);
        double dy = std::round(i.y() - mdsy);
        // Each event starts again from the rectangle at the press, since dx and dy are the whole
        // way since then. Adding them to the current rectangle would count earlier movement twice.
        rect = mouseDownRect;
        if (state == QLatin1String("move")) {
            if (shift) keepLongerAxis(dx, dy);
            rect.x1 += dx;
            rect.y1 += dy;
        } else {
            double x1 = rect.x1, y1 = rect.y1, x2 = rect.x1 + rect.width, y2 = rect.y1 + rect.height;
            const QString& s = state;
            if (s == QLatin1String("tl-resize")) {
                x1 += dx;
                y2 += dy;
            } else if (s == QLatin1String("tr-resize")) {
                x2 += dx;
                y2 += dy;
            } else if (s == QLatin1String("bl-resize")) {
                x1 += dx;
                y1 += dy;
            } else if (s == QLatin1String("br-resize")) {
                x2 += dx;
                y1 += dy;
            } else if (s == QLatin1String("l-resize")) {
                x1 += dx;
            } else if (s == QLatin1String("r-resize")) {
                x2 += dx;
            } else if (s == QLatin1String("t-resize")) {
                y2 += dy;
            } else if (s == QLatin1String("b-resize")) {
                y1 += dy;
            }
            // An edge dragged past its opposite gives a negative extent, and the same edge stays
            // held: x1 = 10, width 20, "l-resize" by 25 gives x1 = 35, width -5.
            rect = Rect(x1, y1, x2 - x1, y2 - y1);
        }
    }
    requestRedraw(1);
}

void ProtoObject::mouseUp(const MouseEvt&, QPointF, int) {
    select();
    requestRedraw(1);
}

void ProtoObject::dblClick(const MouseEvt&, QPointF, int) {}

double ProtoObject::arrowStep(const KeyEvt& key) {
    // At dpr 2 an arrow key moves 2 image pixels, or 20 with Shift.
    const double s = Settings::shared().realPixels() ? 1.0 : Framer::shared().dpr.get();
    return key.modifierFlags.testFlag(KeyModifier::Shift) ? s * 10 : s;
}

std::optional<QPointF> ProtoObject::arrowDirection(int keyCode) {
    switch (keyCode) {
    case keyLeft:
        return QPointF(-1, 0);
    case keyRight:
        return QPointF(1, 0);
    case keyDownArrow:
        return QPointF(0, -1);
    case keyUpArrow:
        return QPointF(0, 1);
    default:
        return std::nullopt;
    }
}

void ProtoObject::keepLongerAxis(double& dx, double& dy) {
    if (std::abs(dx) > std::abs(dy))
        dy = 0;
    else
        dx = 0;
}

void ProtoObject::keyDown(const KeyEvt& key, bool) {
    if (escapeOrUnselected(key)) return;
    const std::optional<QPointF> d = arrowDirection(key.keyCode);
    if (!d) return;
    const double s = arrowStep(key);
    if (!key.modifierFlags.testFlag(KeyModifier::Command)) {
        rect.x1 += d->x() * s;
        rect.y1 += d->y() * s;
        return;
    }
    // Command resizes, keeping the top edge where it is (y points up).
    rect.width += d->x() * s;
    // y1 and height change by opposite amounts, so their sum stays: y1 = 10, height 30 with Down
    // and a step of 1 gives 9 and 31, top still 40.
    rect.y1 += d->y() * s;
    rect.height -= d->y() * s;
}

void ProtoObject::keyUp(const KeyEvt&, bool) {}

void ProtoObject::remove() {
    for (const auto& k : knobs)
        k->release();
    knobs.clear();
    layer->removeFromSuperlayer();
    lcontrol->removeFromSuperlayer();
}

bool ProtoObject::isEmpty() const {
    return rect.width == 0 && rect.height == 0;
}

Rect ProtoObject::getRect() const {
    // An object without an extent answers with Framer's source rectangle, not with a 0 by 0 one.
    return isEmpty() ? Framer::shared().source : rect;
}

void ProtoObject::changeSize(int step) {
    // Only the direction of `step` counts: 5 adds one, and 0 or less takes one away. At 7 or 0 the
    // clamp holds the value.
    size = clampSize(step >= 1 ? size + 1 : size - 1);
    saveDefault(QStringLiteral("size"), QString::number(size));
    requestRedraw(2);
}

std::optional<QString> ProtoObject::getProperty(const QString& name) const {
    if (name == QLatin1String("size")) return QString::number(size);
    if (name == QLatin1String("color")) return hexString(color);
    return std::nullopt;
}

void ProtoObject::setProperty(const QString& name, const QString& value) {
    if (name == QLatin1String("size")) {
        bool ok = false;
        const qint64 v = value.trimmed().toLongLong(&ok);
        // Unreadable text becomes 1, and that 1 is also saved as the default for the class. A
        // colour set below is not saved.
        size = ok ? clampSize(v) : 1;
        saveDefault(QStringLiteral("size"), QString::number(size));
    } else if (name == QLatin1String("color")) {
        color = colorFromHex(value, 1);
    }
}

void ProtoObject::saveDefault(const QString& name, const QString& value) const {
    UserDefaults::standard().setString(defaultsKey(name), value);
}

QString ProtoObject::loadDefault(const QString& name, const QString& fallback) const {
    const auto stored = UserDefaults::standard().string(defaultsKey(name));
    return stored ? *stored : fallback;
}

QString ProtoObject::dump() const {
    Dump d;
    takeBase(d);
    return encode(d);
}

bool ProtoObject::restore(const QString& json) {
    Dump d;
    // Decoding goes into a local record, so text that can't be read leaves the object untouched.
    if (!decode(json, d)) return false;
    giveBase(d);
    return true;
}

void ProtoObject::highlightKnobs(double x, double y) {
    const double d = Framer::shared().dpr.get();
    for (const auto& k : knobs)
        k->isHighlighted = k->shown && std::abs(k->dx * d - x) < knobTolerance * d &&
                           std::abs(k->dy * d - y) < knobTolerance * d;
}

} // namespace glimra

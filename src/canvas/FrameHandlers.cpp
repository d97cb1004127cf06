/*
 * Turns wheel, trackpad, pinch, mouse and key input into zoom and origin changes on the shared
 * Framer. The gesture handlers change the view and only mark a redraw as pending, while the free
 * zoom commands finish through finishCommand, which draws at once. A wheel or pinch zoom switches
 * enforceConstraints off so the canvas may stray. Two chained single-shot timers settle it again:
 * the wheel's timer starts the adjust timer, and the adjust timer's end pulls the canvas back with
 * an animated redraw.
 */
#include "canvas/FrameHandlers.h"

#include "annotations/ObjectHandlers.h"
#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/PressedKeys.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/layers/LayerAnimation.h"

#include <QColor>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

constexpr int keySpace = 49, keyZ = 6, keyY = 16;
constexpr double scrollZoomUnit = 10;
constexpr double pinchZoomUnit = 0.1;
constexpr double marqueeMinDistance = 6;
constexpr double cornerZoom = 16;

bool held(int code) {
    return PressedKeys::shared().contains(code);
}

// Key codes name positions on the keyboard, not letters. QWERTZ layouts swap these two keys, so
// accepting both lets the key labelled Z work there as well.
bool zoomKeyHeld() {
    return held(keyZ) || held(keyY);
}

bool finite(double a, double b) {
    return std::isfinite(a) && std::isfinite(b);
}

void updateStatusBar() {
    const auto& hook = Handlers::shared().hub.updateStatusBar;
    if (hook) hook();
}

// The last request wins: asking for 1 after 2 in the same event drops the animation.
void request(int kind) {
    EditorLayers::shared().pendingRedraw = kind;
}

// Halves away from zero, as every rounding of the viewport.
double roundHalfAway(double v) {
    return std::round(v);
}

// Half of the whole view in device pixels, including any part the side panel covers;
// getEffectiveArea is the variant that leaves the panel out.
QPointF viewCentre() {
    const Framer& f = Framer::shared();
    return {f.area.width / 2, f.area.height / 2};
}

// The end every command shares: the status texts, the redraw now, and the usage event.
void finishCommand(int kind) {
    updateStatusBar();
    request(kind);
    EditorLayers::shared().flushPendingRedraw();
    Telemetry::shared().eventRep(QStringLiteral("zoom"), {});
}

// Jumps to 16x with one corner of the selection in the middle of the view. Without a selection or
// an active object it does nothing, and reports nothing either.
void zoomToCorner(bool topLeft) {
    const std::optional<Rect> r = FrameHandlers::shared().selectionOrActive();
    if (!r) return;
    Framer& f = Framer::shared();
    const double old = f.zoom.get();
    f.setZoom(cornerZoom);
    const QPointF c = viewCentre();
    // Image y points up: the top edge is y1 + height.
    if (topLeft)
        f.zoomAbout(r->x1, r->y1 + r->height, c.x(), c.y());
    else
        f.zoomAbout(r->x1 + r->width, r->y1, c.x(), c.y());
    // May move the corner off the centre again, when the canvas would otherwise leave a gap at the
    // edge of the view.
    f.checkConstraints(false);
    // Animates only when the jump is at least a doubling: from 4x it glides, from 8x or more it
    // switches at once. This is why the old zoom is read before setZoom.
    finishCommand(old < 8 ? 2 : 1);
}

} // namespace

FrameHandlers& FrameHandlers::shared() {
    static FrameHandlers instance;
    return instance;
}

// The QTimers belong to the thread that first builds this object and need its event loop to fire.
// Their callbacks capture `this`, which is sound because the timers are members and die with it.
FrameHandlers::FrameHandlers()
    : lmarquee(ShapeLayer::make()), timerAdjustPosition(std::make_unique<QTimer>()),
      tmrScrollCheckConstraints(std::make_unique<QTimer>()) {
    lmarquee->setHidden(true);
    lmarquee->setFillColor(Qt::transparent);
    lmarquee->setLineWidth(1);
    lmarquee->setStrokeColor(QColor::fromRgbF(0, 0, 0, 0.7f));
    lmarquee->setLineDashPattern({4, 4});
    // White dashes fill the black ones' gaps, so the outline shows on any image.
    auto white = ShapeLayer::make();
    white->setFillColor(Qt::transparent);
    white->setLineWidth(1);
    white->setStrokeColor(QColor::fromRgbF(1, 1, 1, 0.7f));
    // A zero-length dash and a gap of 4 come first, so white paints units 4 to 8 of each period,
    // exactly where the black pattern pauses.
    white->setLineDashPattern({0, 4, 4, 0});
    lmarquee->addSublayer(white);

    // Being single-shot, a timer that is started again while running begins its wait anew, so a
    // burst of events settles once, after the last of them.
    timerAdjustPosition->setSingleShot(true);
    timerAdjustPosition->setInterval(adjustDelayMs);
    QObject::connect(timerAdjustPosition.get(), &QTimer::timeout, [this] { adjustPosition(); });
    tmrScrollCheckConstraints->setSingleShot(true);
    tmrScrollCheckConstraints->setInterval(scrollSettleMs);
    QObject::connect(tmrScrollCheckConstraints.get(), &QTimer::timeout, [this] { scheduleAdjustPosition(); });
}

FrameHandlers::~FrameHandlers() = default;

// The installed callbacks hold a bare `this`, so this object has to outlive the layers and keys it
// is installed into.
void FrameHandlers::installInto(Handlers& handlers, EditorLayers& layers, EditorKeys& keys) {
    handlers.frameHandlers = this;
    layers.owners.marqueeLayer = [this] { return std::static_pointer_cast<Layer>(lmarquee); };
    keys.hub.zoomHotkey = [](const KeyEvt& key) { zoomHotkey(key); };
    keys.hub.commandReleased = [this] {
        enforceConstraints = true;
        restartAdjustTimer();
    };
}

// Either pans (trackpad without Command and without pressed[1]) or zooms by at most one step per
// event. A trackpad scroll with pressed[1] but no Command uses neither accumulator: each event
// with a vertical delta takes a ladder step.
void FrameHandlers::scrollWheel(const MouseEvt& event, const std::array<bool, 6>& pressed, double x,
                                double y) {
    // A broken event would poison the origin for good.
    if (!finite(x, y) || !finite(event.scrollingDeltaX, event.scrollingDeltaY)) return;
    Framer& f = Framer::shared();
    const bool trackpad = event.hasPreciseScrollingDeltas;
    // Command alone: with Caps Lock, Shift, Option or Control as well it does not count.
    const bool command = event.modifierFlags == KeyModifiers(KeyModifier::Command);
    const bool right = pressed[1];

    if (trackpad && !command && !right) {
        const double d = f.dpr.get();
        // Deltas are doubled and scaled by dpr to reach device pixels: at dpr 2 a horizontal delta
        // of 3 moves the origin by 12.
        f.panBy(2 * event.scrollingDeltaX * d, -2 * event.scrollingDeltaY * d);
        f.checkConstraints(true);
        updateStatusBar();
        request(1);
        Telemetry::shared().eventRep(QStringLiteral("pan"), {{QStringLiteral("method"), QStringLiteral("trackpad")}});
        return;
    }

    // A purely horizontal scroll has no zoom direction. Leaving here also keeps the two strict
    // sign tests for `in` exact opposites.
    if (event.scrollingDeltaY == 0) return;
    const bool smooth = trackpad && command;
    if (smooth) {
        // A flick's momentum would race through the zoom range.
        if (event.momentum) return;
        totalScrollDelta += event.scrollingDeltaY;
        if (std::abs(totalScrollDelta) <= scrollZoomUnit) return;
        // Uses up one unit and keeps the rest. A delta of 25 gives one step and leaves 15, so a
        // following delta of 1 makes 16 and gives the next step, leaving 6.
        totalScrollDelta += totalScrollDelta > 0 ? -scrollZoomUnit : scrollZoomUnit;
    } else if (!trackpad) {
        // One ladder step per notch, also when the wheel reports a notch in eighths; turning
        // the other way starts over.
        if (wheelNotches != 0 && (wheelNotches > 0) != (event.scrollingDeltaY > 0)) wheelNotches = 0;
        wheelNotches += event.scrollingDeltaY;
        // The small tolerance absorbs floating-point error: ten parts of 0.1 add up to slightly
        // less than 1 and still count as a notch. Anything beyond one notch is dropped, so a delta
        // of 3 is also a single step.
        if (std::abs(wheelNotches) < 1 - 1e-9) return;
        wheelNotches = 0;
    }

    // Stopped here and not merely restarted below, because with a button or Command held no new
    // wait begins, and an old one must not settle the view in mid-gesture.
    tmrScrollCheckConstraints->stop();
    enforceConstraints = false;
    // Has to run before the zoom, since it compares the pointer with edges computed at the current
    // zoom.
    keepPointOnImage(x, y);
    bool in = event.scrollingDeltaY > 0;
    if (Settings::shared().altZoomDirection()) in = event.scrollingDeltaY < 0;
    if (smooth)
        f.zoomSmooth(in, x, y);
    else
        f.zoomStep(in, x, y);
    request(1);
    updateStatusBar();

    QString method = trackpad ? QStringLiteral("Trackpad-") : QString();
    method += QStringLiteral("wheel");
    if (right) method += QStringLiteral("+1");
    if (command) method += QStringLiteral("+Cmd");
    Telemetry::shared().eventRep(QStringLiteral("zoom"), {{QStringLiteral("method"), method}});

    // With Command held the position settles when Command is let go instead.
    if (!pressed[0] && !right && !command) tmrScrollCheckConstraints->start();
}

// Collects magnification and takes one smooth step per event once more than 0.1 has built up: an
// event of 0.25 zooms once and leaves 0.15 for later events.
void FrameHandlers::magnify(const MouseEvt& event, double x, double y) {
    if (!finite(x, y) || !std::isfinite(event.magnification)) return;
    enforceConstraints = false;
    accMagnification += event.magnification;
    if (std::abs(accMagnification) > pinchZoomUnit) {
        keepPointOnImage(x, y);
        Framer::shared().zoomSmooth(accMagnification > 0, x, y);
        request(1);
        updateStatusBar();
        accMagnification += accMagnification > 0 ? -pinchZoomUnit : pinchZoomUnit;
    }
    // Phase 3 is handled as the end of the pinch; until then no settling is started from here.
    if (event.phase == 3) {
        enforceConstraints = true;
        restartAdjustTimer();
    }
    Telemetry::shared().eventRep(QStringLiteral("zoom"), {{QStringLiteral("method"), QStringLiteral("pinch")}});
}

// Records two positions: pdx/pdy follow the pointer from event to event, while mdx/mdy stay at the
// press point for the marquee and the click test in panEnd.
void FrameHandlers::panStart(int button, double x, double y) {
    pdx = mdx = x;
    pdy = mdy = y;
    tmrScrollCheckConstraints->stop();
    if (button == 1 || button == 2 || (button == 0 && held(keySpace))) {
        dragging = true;
        // Settling now would shift the canvas under the pointer during the drag; panEnd starts the
        // timer again.
        timerAdjustPosition->stop();
        request(1);
    }
}

void FrameHandlers::setMarquee(bool shown, double x, double y) {
    // The marquee follows the pointer at once, never gliding.
    TransactionScope immediate;
    if (!shown) {
        lmarquee->setHidden(true);
        return;
    }
    const double d = Framer::shared().dpr.get();
    // Rounds in device pixels first and divides by dpr afterwards, so edges fall on whole device
    // pixels: at dpr 2 a press at 101.4 gives 50.5 points. Width and height are negative when the
    // drag goes left or down.
    const QRectF r(roundHalfAway(mdx) / d, roundHalfAway(mdy) / d, roundHalfAway(x - mdx) / d,
                   roundHalfAway(y - mdy) / d);
    QPainterPath path;
    path.addRect(r);
    lmarquee->setHidden(false);
    lmarquee->setPath(path);
    for (const LayerPtr& sub : lmarquee->sublayers())
        if (auto* shape = dynamic_cast<ShapeLayer*>(sub.get())) shape->setPath(path);
}

void FrameHandlers::panDrag(int button, double x, double y) {
    if (!finite(x, y)) return;
    // Decided anew on each drag event, so letting go of the zoom key hides the marquee in
    // mid-drag.
    setMarquee(button == 0 && zoomKeyHeld(), x, y);
    if (!dragging) return;
    Framer& f = Framer::shared();
    f.panBy(x - pdx, y - pdy);
    // While a wheel or pinch zoom is still unsettled, the drag moves freely and the canvas is
    // pulled back only after release.
    if (enforceConstraints) f.checkConstraints(true);
    request(1);
    const QString method =
        QStringLiteral("mouse:") + (held(keySpace) ? QStringLiteral("Space+") : QString()) + QString::number(button);
    Telemetry::shared().eventRep(QStringLiteral("pan"), {{QStringLiteral("method"), method}});
    pdx = x;
    pdy = y;
}

// Ends a pan and, if the zoom key is still down, also zooms: to the drawn rectangle after a drag
// of 6 device pixels or more, otherwise to the next of 4x, 16x and 64x around the pointer.
void FrameHandlers::panEnd(int button, double x, double y) {
    enforceConstraints = true;
    dragging = false;
    restartAdjustTimer();
    setMarquee(false, x, y);
    if (button == 0 && zoomKeyHeld() && finite(x, y)) {
        Framer& f = Framer::shared();
        const double d = std::hypot(x - mdx, y - mdy);
        if (d >= marqueeMinDistance) {
            // Both corners are converted before the zoom changes. Taking minimum and absolute
            // difference makes the rectangle the same whichever way it was drawn.
            const QPointF a = f.viewToImage(mdx, mdy);
            const QPointF e = f.viewToImage(x, y);
            f.zoomToRect(false, std::min(a.x(), e.x()), std::min(a.y(), e.y()), std::abs(e.x() - a.x()),
                         std::abs(e.y() - a.y()));
            Telemetry::shared().event(QStringLiteral("zoom"),
                                      {{QStringLiteral("method"), QStringLiteral("z+drag")},
                                       {QStringLiteral("dragdistance"), QString::number(roundHalfAway(d), 'f', 1)}});
        } else {
            // The image point has to be read at the old zoom for zoomAbout to keep it under the
            // pointer. From 5x a click goes to 16x; at 64x the zoom stays as it is.
            const QPointF i = f.viewToImage(x, y);
            const double z = f.zoom.get();
            if (z < 4)
                f.setZoom(4);
            else if (z < 16)
                f.setZoom(16);
            else if (z < 64)
                f.setZoom(64);
            f.zoomAbout(i.x(), i.y(), x, y);
            Telemetry::shared().event(QStringLiteral("zoom"), {{QStringLiteral("method"), QStringLiteral("z+click")}});
        }
    }
    request(1);
}

void FrameHandlers::scheduleAdjustPosition() {
    enforceConstraints = true;
    restartAdjustTimer();
    request(1);
}

void FrameHandlers::restartAdjustTimer() {
    timerAdjustPosition->start();
}

void FrameHandlers::adjustPosition() {
    Framer::shared().checkConstraints(true);
    EditorLayers::shared().redraw(true);
}

// A selection takes precedence over the active object. A source that returns nothing falls through
// to the object, the same as no source at all.
std::optional<Rect> FrameHandlers::selectionOrActive() const {
    if (selectionSource) {
        if (const std::optional<Rect> s = selectionSource()) return s->normalized();
    }
    ObjectHandlers& objects = ObjectHandlers::shared();
    if (objects.active) return objects.getRect().normalized();
    return std::nullopt;
}

Rect FrameHandlers::selectionTarget() const {
    return selectionOrActive().value_or(Framer::shared().fullCanvasRect());
}

// Shifts the origin just far enough for the nearest canvas edge to meet the pointer. With a 100
// pixel wide image at zoom 2, origin 0 and no paddings, the right edge is at 200; a pointer at 260
// sets the origin to 60, and the edge lands on 260. It reads destFull, which therefore has to
// match the current zoom and origin.
void keepPointOnImage(double x, double y) {
    Framer& f = Framer::shared();
    const Framer::Paddings p = f.paddings();
    const double d = f.dpr.get();
    auto z = [&f] { return f.zoom.get(); };
    if ((f.destFull.x1 + f.destFull.width) * d + (p.padBR + p.padCR) * z() < x) {
        f.bpx = x - (f.source.width + p.padBR + p.padCR) * z();
        f.bx.set(roundHalfAway(f.bpx));
        // Refreshed after each shift, because the next test reads destFull again.
        f.updateDestFull();
    }
    if (f.destFull.x1 * d - (p.padBL + p.padCL) * z() > x) {
        f.bpx = x + (p.padBL + p.padCL) * z();
        f.bx.set(roundHalfAway(f.bpx));
        f.updateDestFull();
    }
    if ((f.destFull.y1 + f.destFull.height) * d + (p.padBT + p.padCT) * z() < y) {
        f.bpy = y - (f.source.height + p.padBT + p.padCT) * z();
        f.by.set(roundHalfAway(f.bpy));
        f.updateDestFull();
    }
    if (f.destFull.y1 * d - (p.padBB + p.padCB) * z() > y) {
        f.bpy = y + (p.padBB + p.padCB) * z();
        f.by.set(roundHalfAway(f.bpy));
        f.updateDestFull();
    }
}

void zoomIn() {
    zoomInOut(true);
}

void zoomOut() {
    zoomInOut(false);
}

void zoomInOut(bool zoomIn) {
    Framer& f = Framer::shared();
    const QPointF c = viewCentre();
    f.zoomStep(zoomIn, c.x(), c.y());
    f.checkConstraints(false);
    finishCommand(2);
}

void zoomTo100() {
    Framer& f = Framer::shared();
    const QPointF c = viewCentre();
    // Read before setZoom: the same view position means another image point once the zoom has
    // changed.
    const QPointF i = f.viewToImage(c.x(), c.y());
    f.setZoom(1);
    f.zoomAbout(i.x(), i.y(), c.x(), c.y());
    f.checkConstraints(false);
    if (f.source.width < f.area.width && f.source.height < f.area.height) {
        // The whole canvas fits: centre it in the room the side panel leaves.
        const Rect e = f.getEffectiveArea();
        const Rect canvas = f.fullCanvasRect();
        // Comes after checkConstraints and replaces the position it chose.
        f.zoomAbout(canvas.midX(), canvas.midY(), e.width / 2, e.height / 2);
    }
    finishCommand(2);
}

void zoomToFit(bool instant) {
    Framer& f = Framer::shared();
    const Rect canvas = f.fullCanvasRect();
    f.zoomToRect(false, canvas.x1, canvas.y1, canvas.width, canvas.height);
    f.checkConstraints(false);
    finishCommand(instant ? 1 : 2);
}

void zoomToSelection() {
    Framer& f = Framer::shared();
    const Rect target = FrameHandlers::shared().selectionTarget();
    f.zoomToRect(false, target.x1, target.y1, target.width, target.height);
    f.checkConstraints(false);
    finishCommand(2);
}

void zoomSelectionTopLeft() {
    zoomToCorner(true);
}

void zoomSelectionBottomRight() {
    zoomToCorner(false);
}

// Other modifiers held together with Shift make no difference here. The switch only picks the
// command, so an unknown key returns before a preset is stored.
bool zoomHotkey(const KeyEvt& key) {
    if (!key.modifierFlags.testFlag(KeyModifier::Shift)) return false;
    std::function<void()> command;
    switch (key.keyCode) {
    case 18:
    case 83:
        command = [] { zoomToFit(false); };
        break;
    case 19:
    case 84:
        command = zoomToSelection;
        break;
    case 24:
    case 69:
        command = zoomIn;
        break;
    case 27:
    case 78:
        command = zoomOut;
        break;
    case 29:
    case 82:
        command = zoomTo100;
        break;
    default:
        return false;
    }
    // Has to precede the command, because finishCommand reports "zoom" with no properties of its
    // own.
    Telemetry::shared().setPreset(QStringLiteral("zoom"),
                                  {{QStringLiteral("method"), QStringLiteral("hotkey:") + keyName(key)}});
    command();
    return true;
}

} // namespace glimra

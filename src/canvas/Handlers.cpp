/*
 * Sends mouse, wheel, pinch and key events to the installed tools and keeps the cursor in step. A
 * press picks an owner and writes its name into `mmode`; drags and the release are then routed by
 * that string, while hovering and the wheel ask the tools whether they are on. The cursor is
 * worked out afresh from the held keys, the held buttons, `mmode` and the last pointer position.
 * Tools and hub callbacks are optional, and an empty one is skipped.
 */
#include "canvas/Handlers.h"

#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/PressedKeys.h"
#include "core/Telemetry.h"

#include <QTimer>

namespace glimra {

namespace {

constexpr int keySpace = 49, keyZ = 6, keyY = 16;

bool controlOnly(const KeyModifiers& m) {
    return m.testFlag(KeyModifier::Control) && !m.testFlag(KeyModifier::Command) &&
           !m.testFlag(KeyModifier::Shift) && !m.testFlag(KeyModifier::Option);
}

} // namespace

Handlers& Handlers::shared() {
    static Handlers instance;
    return instance;
}

Handlers::Handlers() = default;

bool Handlers::hasImage() const {
    return hub.hasImage ? hub.hasImage() : !EditorLayers::shared().image.isNull();
}

// With a scale of 2, view point (100, 50) becomes (199, 100): only x is shifted.
std::pair<double, double> Handlers::pointerToDevice(double x, double y) {
    const double d = Framer::shared().dpr.get();
    return {x * d - 1, y * d};
}

void Handlers::endOfEvent() {
    updateCursor();
    if (hub.updateStatusBar) hub.updateStatusBar();
    // The flush comes last, so that redraw requests the tools made during the event are served at
    // once.
    EditorLayers::shared().flushPendingRedraw();
}

void Handlers::mouseDown(const MouseEvt& event, int button, double x, double y) {
    if (!hasImage()) return;
    // A Control-drag drags the image out; its press does nothing here.
    if (controlOnly(event.modifierFlags)) return;
    mmodePrev = mmode;
    const auto [px, py] = pointerToDevice(x, y);
    const auto& keysHeld = PressedKeys::shared();
    const bool panKey = keysHeld.contains(keySpace) || keysHeld.contains(keyZ) || keysHeld.contains(keyY);

    // The order decides: panning is tested first, so buttons 1 and 2 pan whatever tool is on.
    if (button == 1 || button == 2 || (button == 0 && panKey)) {
        if (frameHandlers) frameHandlers->panStart(button, px, py);
        mmode = QStringLiteral("pan");
    } else if (button == 0 && rulerOn()) {
        if (hub.hasRenderedImage && hub.hasRenderedImage()) ruler->commitMeasurement();
    } else if (!cropOn() && objectHandlers && objectHandlers->handlesMouse(button, px, py)) {
        mmode = QStringLiteral("objectHandlers");
        objectHandlers->mouseDown(event, px, py, button);
    } else if (mmode == QLatin1String("default") && (button == 0 || button == 3) && cropTool) {
        // Only the default mode gets here, so a press during another gesture starts no crop. The
        // objects get `escEvent` before the crop tool sees the press.
        if (objectHandlers) objectHandlers->escEvent();
        cropTool->mouseDown(event, button, px, py);
        mmode = QStringLiteral("croptool");
    }

    // The tools may change what lies under the pointer a moment after the press.
    QTimer::singleShot(10, timerContext.get(), [this] { updateCursor(); });
    // The button is recorded below, after this call. With Space held and button 0 pressed, this
    // call still gives open-hand; the timer's call sees the button down and can give the pan
    // cursor.
    updateCursor();
    if (hub.updateStatusBar) hub.updateStatusBar();
    if (button >= 0 && button < int(pressedMouseButtons.size()))
        pressedMouseButtons[std::size_t(button)] = true;
    EditorLayers::shared().flushPendingRedraw();
}

void Handlers::mouseDrag(const MouseEvt& event, int button, double x, double y) {
    if (!hasImage()) return;
    if (controlOnly(event.modifierFlags)) {
        Telemetry::shared().setPreset(QStringLiteral("dragout"),
                                      {{QStringLiteral("method"), QStringLiteral("ctrl+drag")}});
        if (hub.dragOut) hub.dragOut(event);
        return;
    }
    const auto [px, py] = pointerToDevice(x, y);
    // Kept for `chooseCursor`, which key events and the timer also trigger without a position of
    // their own.
    mouseDX = px;
    mouseDY = py;
    if (mmode == QLatin1String("pan")) {
        if (frameHandlers) frameHandlers->panDrag(button, px, py);
    } else if (mmode == QLatin1String("croptool")) {
        if (cropTool) cropTool->mouseDrag(event, px, py);
    } else if (mmode == QLatin1String("objectHandlers")) {
        if (objectHandlers) objectHandlers->mouseDrag(event, px, py, button);
    }
    endOfEvent();
}

// The release is not filtered for Control as the press and drag are, so a gesture begun before
// Control went down still ends here.
void Handlers::mouseUp(const MouseEvt& event, int button, double x, double y) {
    if (!hasImage()) return;
    const auto [px, py] = pointerToDevice(x, y);
    // Turns true when the mode names an owner, even if that tool is null. The mode then goes back
    // one level: a pan begun during a crop has `mmodePrev` croptool, so its release restores
    // croptool; at the crop's own release both are equal and the mode becomes default.
    bool routed = false;
    if (mmode == QLatin1String("pan")) {
        if (frameHandlers) frameHandlers->panEnd(button, px, py);
        routed = true;
    } else if (mmode == QLatin1String("croptool")) {
        if (cropTool) cropTool->mouseUp(event, px, py);
        routed = true;
    } else if (mmode == QLatin1String("objectHandlers")) {
        if (objectHandlers) {
            objectHandlers->mouseUp(event, px, py, button);
            if (event.clickCount == 2) objectHandlers->dblClick(event, px, py, button);
        }
        routed = true;
    }
    // A gesture begun inside another one hands the mode back to the outer gesture.
    if (routed) mmode = mmode != mmodePrev ? mmodePrev : QStringLiteral("default");
    if (button >= 0 && button < int(pressedMouseButtons.size()))
        pressedMouseButtons[std::size_t(button)] = false;
    endOfEvent();
}

void Handlers::keyDown(const KeyEvt& event) {
    // Recorded before the key commands and the cursor choice run, since both can ask which keys
    // are held.
    PressedKeys::shared().keyPressed(event.keyCode);
    if (keys) keys->keyDown(event);
    updateCursor();
    EditorLayers::shared().flushPendingRedraw();
}

void Handlers::keyUp(const KeyEvt& event) {
    // Removed first, so the key commands see only the keys that remain held.
    PressedKeys::shared().remove(event.keyCode);
    if (keys) keys->keyUp(event);
    updateCursor();
    EditorLayers::shared().flushPendingRedraw();
}

void Handlers::scrollWheel(const MouseEvt& event, double x, double y) {
    // Wheel and pinch positions are scaled without the shift of `pointerToDevice`.
    const double d = Framer::shared().dpr.get();
    if (rulerOn())
        ruler->changeSensitivity(event);
    else if (frameHandlers)
        frameHandlers->scrollWheel(event, pressedMouseButtons, x * d, y * d);
    EditorLayers::shared().flushPendingRedraw();
}

void Handlers::magnify(const MouseEvt& event, double x, double y) {
    const double d = Framer::shared().dpr.get();
    if (frameHandlers) frameHandlers->magnify(event, x * d, y * d);
    EditorLayers::shared().flushPendingRedraw();
}

void Handlers::mouseMoved(const MouseEvt& event, double x, double y) {
    if (!hasImage()) return;
    const auto [px, py] = pointerToDevice(x, y);
    mouseDX = px;
    mouseDY = py;
    // Goes first because a move without a ruler key held can turn the ruler off, and the tests
    // below must see that.
    if (ruler) ruler->handleMouseMove(px, py);
    if (cropOn()) cropTool->mouseMoved(px, py);
    if (!rulerOn() && !cropOn() && objectHandlers) {
        const std::optional<int> r = objectHandlers->getResponder(px, py);
        const int n = objectHandlers->objectCount();
        // Only unselected and highlighted change places, so other states survive the pointer
        // passing over. With responder 2, a highlighted object 0 becomes unselected and an
        // unselected object 2 highlighted.
        for (int i = 0; i < n; ++i) {
            const QString state = objectHandlers->objectState(i);
            if (r && *r == i && state == QLatin1String("unselected"))
                objectHandlers->setObjectState(i, QStringLiteral("highlighted"));
            else if ((!r || *r != i) && state == QLatin1String("highlighted"))
                objectHandlers->setObjectState(i, QStringLiteral("unselected"));
        }
        if (n > 0) EditorLayers::shared().pendingRedraw = 1;
        if (objectHandlers->hasActive()) objectHandlers->highlightKnobs(px, py);
    }
    if (hub.identifyColor) {
        const QPointF i = Framer::shared().viewToImage(px, py);
        hub.identifyColor(event.modifierFlags.testFlag(KeyModifier::Shift), i.x(), i.y());
    }
    updateCursor();
    EditorLayers::shared().flushPendingRedraw();
}

QString Handlers::chooseCursor() const {
    const auto& held = PressedKeys::shared();
    // Space gives the open hand only until button 0, 1 or 2 goes down; then the checks below
    // decide.
    if (held.contains(keySpace) && !pressedMouseButtons[0] && !pressedMouseButtons[1] &&
        !pressedMouseButtons[2])
        return QStringLiteral("open-hand");
    if (held.contains(keyZ) || held.contains(keyY)) return QStringLiteral("zoom");
    if (mmode == QLatin1String("pan"))
        return frameHandlers && frameHandlers->isDragging() ? QStringLiteral("closed-hand")
                                                            : QStringLiteral("default");
    if (cropOn()) return cropTool->cursor(mouseDX, mouseDY);
    if (!objectHandlers) return QStringLiteral("default");
    bool creating = false;
    for (int i = 0; i < objectHandlers->objectCount() && !creating; ++i)
        creating = objectHandlers->objectState(i) == QLatin1String("creating");
    if (!objectHandlers->hasActive() && objectHandlers->createOnClick().isEmpty() && !creating)
        return QStringLiteral("default");
    return objectHandlers->getCursor(mouseDX, mouseDY);
}

void Handlers::updateCursor() {
    if (hub.setCursor) hub.setCursor(chooseCursor());
}

} // namespace glimra

#pragma once

#include "annotations/Rect.h"
#include "canvas/Handlers.h"
#include "canvas/MouseEvt.h"
#include "core/KeyEvt.h"
#include "platform/layers/ShapeLayer.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace glimra {

class EditorKeys;
class EditorLayers;

// The gestures that move the view: panning with the right or middle button or Space+left,
// trackpad scrolling, wheel and pinch zoom, and the marquee zoom drawn or clicked with Z or Y
// held. Positions are view device pixels. Every change raises the render request; the router
// flushes it at the end of the event.
class FrameHandlers : public Handlers::PanZoom {
public:
    static FrameHandlers& shared();
    FrameHandlers();
    ~FrameHandlers() override;
    FrameHandlers(const FrameHandlers&) = delete;
    FrameHandlers& operator=(const FrameHandlers&) = delete;

    static constexpr int adjustDelayMs = 50;
    static constexpr int scrollSettleMs = 400;

    double pdx = -1;
    double pdy = -1;
    double mdx = 0;
    double mdy = 0;
    // Off from the start of a wheel or pinch zoom until the position is settled again.
    bool enforceConstraints = true;
    bool dragging = false;
    std::shared_ptr<ShapeLayer> lmarquee;
    // Vertical delta of Command-trackpad zooming and pinch magnification still to be used;
    // a remainder carries over to the next gesture.
    double totalScrollDelta = 0;
    double accMagnification = 0;
    // Mouse-wheel notches not yet zoomed: a high-resolution wheel reports a notch in parts.
    double wheelNotches = 0;

    // The crop tool's selection in image pixels while it is on; unset, or empty, when there is none.
    std::function<std::optional<Rect>()> selectionSource;

    void scrollWheel(const MouseEvt& event, const std::array<bool, 6>& pressed, double x, double y) override;
    void magnify(const MouseEvt& event, double x, double y) override;
    void panStart(int button, double x, double y) override;
    void panDrag(int button, double x, double y) override;
    void panEnd(int button, double x, double y) override;
    bool isDragging() const override { return dragging; }

    // The 0.4 s wheel timer's end: constraints back on, settle 0.05 s later.
    void scheduleAdjustPosition();
    // Puts the canvas back in view with an animation.
    void adjustPosition();
    // Restarts the 0.05 s settling timer (end of a pinch, a mouse gesture, or Command let go).
    void restartAdjustTimer();

    bool adjustPending() const { return timerAdjustPosition->isActive(); }
    bool scrollSettlePending() const { return tmrScrollCheckConstraints->isActive(); }

    // The crop selection or else the active object's rectangle, normalised; none without either.
    std::optional<Rect> selectionOrActive() const;
    // What "zoom to selection" fits: the above, else the whole canvas.
    Rect selectionTarget() const;

    // Installs itself as the router's pan and zoom owner, the marquee into the layer tree and
    // the zoom keys and Command release into the key commands.
    void installInto(Handlers& handlers, EditorLayers& layers, EditorKeys& keys);

private:
    void setMarquee(bool shown, double x, double y);
    std::unique_ptr<QTimer> timerAdjustPosition;
    std::unique_ptr<QTimer> tmrScrollCheckConstraints;
};

// Moves the image so that the canvas reaches the pointer, so that a wheel or pinch zoom pivots
// on a point of the canvas.
void keepPointOnImage(double x, double y);

// The zoom commands of the menu, the zoom buttons and the zoom keys. Their caller sets the
// "zoom" preset with its "method" first; each reports "zoom" and redraws at once.
void zoomIn();
void zoomOut();
void zoomInOut(bool zoomIn);
void zoomTo100();
void zoomToFit(bool instant);
void zoomToSelection();
void zoomSelectionTopLeft();
void zoomSelectionBottomRight();
// Shift with 1, 2, =, - or 0 (main row or keypad): fit, selection, in, out, 100 %.
// True when the key was a zoom key.
bool zoomHotkey(const KeyEvt& key);

} // namespace glimra

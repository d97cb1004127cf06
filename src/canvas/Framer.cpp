/*
 * Keeps the viewport's zoom and origin and converts between image pixels and view device pixels
 * with view = zoom * image + origin. The zooming methods share one order: note an image point,
 * change the zoom, then let zoomAbout work out the origin that puts the point where it belongs.
 * Every origin change made here goes through setOrigin, which also refreshes destFull. Keeping the
 * canvas in view is a separate step, checkConstraints, which most callers have to ask for
 * themselves.
 */
#include "canvas/Framer.h"

#include "core/Telemetry.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <execinfo.h>
#include <unistd.h>

namespace glimra {

namespace {

// Upper limit for zoomStep, zoomSmooth and the ladder in zoomToRect. setZoom does not apply it.
constexpr double maxZoom = 64;

// Without an application object there is no main thread to compare with, so the answer is yes.
bool onMainThread() {
    const auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Writes straight to the standard error descriptor and allocates no symbol array; deeper stacks
// are cut at 64 frames.
void printCallStack() {
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

} // namespace

// The telemetry hooks are set once, on the first call, and read this instance; a Framer
// constructed elsewhere does not install them.
Framer& Framer::shared() {
    static Framer instance;
    static const bool hooked = [] {
        // Every usage event carries the zoom and ratio the editor shows.
        Telemetry::shared().zoomSource = [] { return instance.zoom.get(); };
        Telemetry::shared().dprSource = [] { return instance.dpr.get(); };
        return true;
    }();
    (void)hooked;
    return instance;
}

Framer::Framer() = default;

Framer::Paddings Framer::paddings() const {
    return paddingsSource ? paddingsSource() : Paddings{};
}

// With y pointing up, the left and bottom paddings move the corner and all of them add to the
// size. A 100 pixel wide image with padBL 10, padCL 5 and padBR 10 gives x1 = -15 and width 125.
Rect Framer::fullCanvasRect() const {
    const Paddings p = paddings();
    return Rect(source.x1 - (p.padBL + p.padCL), source.y1 - (p.padBB + p.padCB),
                source.width + p.padBL + p.padCL + p.padBR + p.padCR,
                source.height + p.padBT + p.padCT + p.padBB + p.padCB);
}

// A refused value leaves the old zoom in place. An accepted one moves neither the origin nor
// destFull, so a zoomAbout has to follow.
void Framer::setZoom(double value) {
    if (std::isfinite(value) && value > 0) zoom.set(value);
}

void Framer::setDpr(double value) {
    if (std::isfinite(value) && value > 0) dpr.set(value);
}

// The view less the side panel and a 20 point gap: 1200 device pixels at dpr 2 with a 200 point
// panel leave 760. A call from another thread is reported but still answered. The width is not
// clamped and can turn negative in a narrow view.
Rect Framer::getEffectiveArea() {
    if (!onMainThread()) {
        printCallStack();
        Telemetry::shared().oops(QStringLiteral("getEffectiveArea()"),
                                 QStringLiteral("Calling .getEffectiveArea() from background thread"));
    }
    Rect r = area;
    const double panel = sidePanelWidth ? sidePanelWidth() : 0;
    if (std::isfinite(panel) && panel > 0) {
        const double d = dpr.get();
        r.width = r.width - panel * d - 20 * d;
    }
    return r;
}

// Snaps to a ladder of half powers of two: 1, 2, 4, 6, 8, 12, 16, 22, 32, 46, 64, and plain powers
// of two below 1. For example 3 becomes 2.83 and then 2.
void Framer::snapZoom() {
    const double z0 = zoom.get();
    if (!(z0 > 0) || !std::isfinite(z0)) return;
    double e = std::round(2 * std::log2(z0));
    // Below 1 the exponent is forced to an even number, so 0.3 gives -3, then -4, and ends at
    // 0.25.
    if (e < 0) e = 2 * std::round(e / 2);
    double z = std::sqrt(std::pow(2.0, e));
    if (z > 2)
        z = 2 * std::round(z / 2);
    else if (z >= 1)
        z = std::round(z);
    setZoom(z);
}

// Lowers the zoom-out limit so that `rect` can be seen whole; it never raises it.
void Framer::updateMinZoom(const Rect& rect) {
    const Rect e = getEffectiveArea();
    double w = e.width;
    if (w < area.width) w -= 20 * dpr.get();
    const double fit = std::min(w / std::abs(rect.width), e.height / std::abs(rect.height));
    // A zero-sized rectangle fits at any zoom and an empty view fits nothing: neither lowers the limit.
    if (!std::isfinite(fit) || fit <= 0) return;
    if (fit < minzoom) {
        double ex = std::floor(2 * std::log2(fit));
        // Odd negative exponents round away from zero, that is downwards, so the limit stays at or
        // below the fit: 0.024 gives -11, then -12, and a limit of 1/64.
        if (ex < 0) ex = 2 * std::round(ex / 2);
        minzoom = std::sqrt(std::pow(2.0, ex));
    }
}

// One ladder step about a view point: doubling or halving up to 4, about a factor of 1.414 rounded
// to even numbers above it, as in 4, 6, 8, 12, 16.
void Framer::zoomStep(bool zoomIn, double x, double y) {
    const QPointF i = viewToImage(x, y);
    const double z0 = zoom.get();
    double z;
    if (zoomIn)
        z = z0 < 4 ? 2 * z0 : 2 * std::round(z0 * 1.414 / 2);
    else
        z = z0 <= 4 ? z0 / 2 : 2 * std::round(z0 / 1.414 / 2);
    setZoom(z);
    snapZoom();
    // Clamped after snapping, since the snap could otherwise step past a limit that is not on the
    // ladder.
    setZoom(std::min(std::max(minzoom, zoom.get()), maxZoom));
    zoomAbout(i.x(), i.y(), x, y);
}

// The factor is about the fourth root of 2, so four steps double the zoom. Rounding to a grid that
// widens with the zoom gives plain values: 1, 1.25, 1.5, 1.75, 2. Below 0.2 nothing is rounded.
void Framer::zoomSmooth(bool zoomIn, double x, double y) {
    const QPointF i = viewToImage(x, y);
    double z = zoomIn ? zoom.get() * 1.1892 : zoom.get() / 1.1892;
    if (z > 6)
        z = std::round(z);
    else if (z > 2)
        z = std::round(2 * z) / 2;
    else if (z > 0.65)
        z = std::round(4 * z) / 4;
    else if (z >= 0.5)
        z = std::round(10 * z) / 10;
    else if (z >= 0.2)
        z = std::round(20 * z) / 20;
    setZoom(std::min(std::max(minzoom, z), maxZoom));
    zoomAbout(i.x(), i.y(), x, y);
}

// Fits a rectangle into the effective area and centres it there. With `exact`, or when the fit is
// below 0.8, the fit becomes the zoom as it is, without regard to minzoom or maxZoom. Otherwise
// the largest ladder value not above it is taken: 3.3 gives 2.
void Framer::zoomToRect(bool exact, double x, double y, double width, double height) {
    const Rect e = getEffectiveArea();
    const double m = 20 * dpr.get();
    const double w = std::abs(width), h = std::abs(height);
    double fit;
    if (w <= 0 || h <= 0 || !std::isfinite(w) || !std::isfinite(h)) {
        // Nothing to fit: treat as an endless fit, which the ladder caps.
        fit = INFINITY;
    } else {
        const double fitMargin = std::min((e.width - m) / w, (e.height - m) / h);
        const double fitPlain = std::min(e.width / w, e.height / h);
        // A plain fit of exactly one half is kept, as subtracting the margin would make it an
        // uneven value.
        fit = fitPlain == 0.5 ? 0.5 : fitMargin;
        // A view smaller than the margin would give a negative zoom: fit without the margin.
        if (!(fit > 0)) fit = fitPlain;
    }
    if (fit > 0 && std::isfinite(fit) && (exact || fit < 0.8)) {
        setZoom(fit);
    } else if (fit > 0) {
        if (minzoom >= maxZoom) {
            setZoom(minzoom);
        } else {
            // Climbs from minzoom, so a fit below that limit yields the limit. From 1/32 the last
            // value under 64 is 46, which is where an endless fit ends.
            double best = minzoom, candidate = minzoom;
            while (candidate < maxZoom) {
                if (candidate <= fit) best = candidate;
                candidate = candidate < 4 ? std::pow(2.0, std::round(std::log2(2 * candidate)))
                                          : 2 * std::round(candidate * 1.414 / 2);
            }
            setZoom(best);
        }
    }
    zoomAbout(x + width / 2, y + height / 2, e.width / 2, e.height / 2);
}

// Uses the rounded origin, the one destFull is built from, and not bpx/bpy. imageToView is its
// exact counterpart.
QPointF Framer::viewToImage(double x, double y) const {
    const double z = zoom.get();
    return QPointF((x - bx.get()) / z, (y - by.get()) / z);
}

QPointF Framer::imageToView(double x, double y) const {
    const double z = zoom.get();
    return QPointF(z * x + bx.get(), z * y + by.get());
}

Rect Framer::imageRectToView(const Rect& rect) const {
    const QPointF o = imageToView(rect.minX(), rect.minY());
    const double z = zoom.get();
    return Rect(o.x(), o.y(), std::abs(rect.width) * z, std::abs(rect.height) * z);
}

// The image alone, without paddings, in view points. Rounding happens in device pixels: 333 pixels
// at zoom 0.5 give 167, or 83.5 points at dpr 2.
void Framer::updateDestFull() {
    const double d = dpr.get(), z = zoom.get();
    destFull = Rect(std::round(bx.get()) / d, std::round(by.get()) / d, std::round(source.width * z) / d,
                    std::round(source.height * z) / d);
}

void Framer::setOrigin(double px, double py) {
    if (!std::isfinite(px) || !std::isfinite(py)) return;
    // The unrounded origin is kept so that small moves add up: three pans of 0.4 make 1.2 and
    // shift the image by a pixel, where adding to the rounded value would lose each of them.
    bpx = px;
    bpy = py;
    bx.set(std::round(bpx));
    by.set(std::round(bpy));
    updateDestFull();
}

// Solves the view equation for the origin: at zoom 2, image x 50 at view x 300 needs origin 200.
// The zoom has to be set already.
void Framer::zoomAbout(double imageX, double imageY, double viewX, double viewY) {
    const double z = zoom.get();
    setOrigin(viewX - z * imageX, viewY - z * imageY);
}

void Framer::panBy(double dx, double dy) {
    setOrigin(bpx + dx, bpy + dy);
}

// A canvas that fits the view is pushed fully inside. A larger one may leave a gap of at most m at
// either edge: with m = 20 and its low edge at 50, it moves back by 30. Above 100 % the margin
// grows with the zoom, to 60 at 3x.
void Framer::checkConstraints(bool withMargin) {
    const double z = zoom.get();
    double m = withMargin ? 20 : 0;
    if (z > 1) m *= z;
    const Paddings p = paddings();
    const QPointF lb = imageToView(-(p.padBL + p.padCL), -(p.padBB + p.padCB));
    const QPointF rt = imageToView(source.x1 + source.width + p.padBR + p.padCR,
                                   source.y1 + source.height + p.padBT + p.padCT);
    // Corrections start from the rounded origin, because the edges were computed from it; an axis
    // that needs none keeps its fraction.
    const double x0 = bx.get(), y0 = by.get();
    double px = bpx, py = bpy;
    auto axis = [m](double lo, double hi, double extent, double origin, double& out) {
        if (hi - lo <= extent) {
            if (lo < 0) out = origin - lo;
            if (hi > extent) out = origin - (hi - extent);
        } else {
            if (hi < extent - m) out = origin - (m + hi - extent);
            if (lo > m) out = m + origin - lo;
        }
    };
    axis(lb.x(), rt.x(), area.width, x0, px);
    axis(lb.y(), rt.y(), area.height, y0, py);
    setOrigin(px, py);
}

void Framer::fitToCanvas(bool exact) {
    shared().fitCanvas(exact);
}

// minzoom is reset first because zoomToRect starts its ladder there, and afterwards becomes the
// fitted zoom, so stepping out stops at the whole canvas.
void Framer::fitCanvas(bool exact) {
    minzoom = 1.0 / 32;
    const Rect c = fullCanvasRect();
    zoomToRect(exact, c.x1, c.y1, c.width, c.height);
    setZoom(std::min(zoom.get(), 1.0));
    minzoom = zoom.get();
    const Rect e = getEffectiveArea();
    // Centred once more, since capping the zoom at 1 does not move the origin.
    zoomAbout(c.midX(), c.midY(), e.width / 2, e.height / 2);
}

void Framer::setViewSize(double widthPoints, double heightPoints) {
    if (!std::isfinite(widthPoints) || !std::isfinite(heightPoints)) return;
    const double d = dpr.get();
    // Taken while area still has the old size; afterwards the old centre could not be found.
    const QPointF centre = viewToImage(area.width / 2, area.height / 2);
    area = Rect(0, 0, std::max(0.0, widthPoints) * d, std::max(0.0, heightPoints) * d);
    zoomAbout(centre.x(), centre.y(), area.width / 2, area.height / 2);
    checkConstraints(false);
}

// Sizes that are zero, negative or not finite leave the current image in place. Unlike fitCanvas,
// it leaves minzoom at 1/32, so zooming out past the fit stays possible.
void Framer::openImage(double width, double height) {
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return;
    source = crop = original = Rect(0, 0, width, height);
    minzoom = 1.0 / 32;
    const Rect c = fullCanvasRect();
    zoomToRect(false, c.x1, c.y1, c.width, c.height);
    setZoom(std::min(zoom.get(), 1.0));
    const Rect e = getEffectiveArea();
    zoomAbout(c.midX(), c.midY(), e.width / 2, e.height / 2);
}

} // namespace glimra

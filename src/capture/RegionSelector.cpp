/*
 * Runs the selection as a one-way sequence of states that each input handler checks first. While a
 * screen is being chosen, a timer and the mouse-move events both feed pointerMoved(), which moves
 * the overlay to the pointer's screen. A press fixes the screen and starts the drag; the release
 * cuts the hole, gives up keyboard and mouse, and reports the region. Positions stay relative to
 * the window until that report adds the screen's origin.
 */
#include "capture/RegionSelector.h"

#include "platform/ScreenGrabber.h"

#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace glimra {

namespace {

// Stands in for a global mouse-moved monitor: the overlay follows the pointer across screens.
constexpr int mouseCheckMs = 30;

QFont labelFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(12);
    f.setWeight(QFont::Medium);
    return f;
}

QColor rgba(double r, double g, double b, double a) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Left and top edges inside, right and bottom outside.
bool screenContains(const QRect& frame, const QPointF& p) {
    // With half-open edges a point on a shared border belongs to one screen: for screens 1920 wide
    // side by side, x = 1920 lies in the second only.
    return p.x() >= frame.x() && p.x() < frame.x() + frame.width() && p.y() >= frame.y() &&
           p.y() < frame.y() + frame.height();
}

} // namespace

RegionSelector::RegionSelector()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::Tool) {
    setWindowTitle(QStringLiteral("Glimra region selector"));
    // paintEvent() covers the whole widget with the backdrop or black, so Qt need not erase it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    // Must be set before placeOnMouseScreen(), which picks the screen from it.
    mouseLocation = QCursor::pos();
    connect(&tmrMouseCheck, &QTimer::timeout, this, [this] { pointerMoved(QCursor::pos()); });
    tmrMouseCheck.start(mouseCheckMs);
    placeOnMouseScreen();
}

RegionSelector::~RegionSelector() {
    tmrMouseCheck.stop();
    releaseKeyboard();
    unsetCursor();
}

void RegionSelector::pointerMoved(const QPointF& global) {
    if (global != mouseLocation) {
        mouseLocation = global;
        placeOnMouseScreen();
        if (state == State::selectingScreen) redrawOverlay();
    }
}

void RegionSelector::placeOnMouseScreen() {
    // Once the drag starts, dragStart and the cut-out are relative to this window, so it must not
    // move to another screen.
    if (state != State::selectingScreen) return;
    QScreen* target = nullptr;
    for (QScreen* s : QGuiApplication::screens())
        if (screenContains(s->geometry(), mouseLocation)) {
            target = s;
            break;
        }
    // A pointer outside every screen's geometry leaves the overlay where it is.
    if (!target) return;
    if (target != screen_ || !viewSet) {
        screen_ = target;
        const QRect frame = target->geometry();
        // The picture is taken before the overlay covers this screen.
        const double k = target->devicePixelRatio();
        // The grab works in device pixels, the geometry in points: a 1280 by 800 screen at ratio 2
        // is grabbed as 2560 by 1600.
        backdrop = ScreenGrabber::shared().grab(
            QRectF(frame.x() * k, frame.y() * k, frame.width() * k, frame.height() * k).toAlignedRect());
        backdrop.setDevicePixelRatio(k);
        setGeometry(frame);
        viewSet = true;
        show();
        raise();
        // The window bypasses the window manager, which therefore gives it no focus; without the
        // grab Escape might never arrive.
        grabKeyboard();
    }
    redrawOverlay();
}

QRectF RegionSelector::spanned(const QPointF& a, const QPointF& b, const QSizeF& bounds) {
    QRectF r(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
             QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
    // Sorting the corners allows a drag in any direction, and empty bounds mean no clipping. From
    // (300, 200) to (100, -20) within 1280 by 800 gives x 100 to 300, y 0 to 200.
    if (!bounds.isEmpty()) r = r.intersected(QRectF(QPointF(0, 0), bounds));
    return r;
}

RegionSelector::Guides RegionSelector::guides() const {
    const QRect frame = screen_ ? screen_->geometry() : QRect(0, 0, 1280, 1280);
    const double mx = std::floor(mouseLocation.x() - frame.x()),
                 my = std::floor(mouseLocation.y() - frame.y());
    const double W = frame.width(), H = frame.height();
    // The order is h1, h2, v1, v2. With the pointer at (50, 50) the rows are 49 and 50, the
    // columns 50 and 49; the painter makes the first of each pair light and the second dark, so a
    // guide shows on either kind of content.
    return {QRectF(0, my - 1, W, 1), QRectF(0, my, W, 1), QRectF(mx, 0, 1, H), QRectF(mx - 1, 0, 1, H)};
}

QSizeF RegionSelector::labelSize() const {
    return QFontMetricsF(labelFont()).size(Qt::TextSingleLine, labelText);
}

QRectF RegionSelector::labelFrame(const QSizeF& s) const {
    const double screenHeight = screen_ ? screen_->geometry().height() : height();
    double y = currentCutout.bottom() + 10; // under the cut-out
    // Moves the label above when it would come within 6 points of the screen's bottom. On a screen
    // 800 high, with a cut-out from 500 to 770 and text 15 high, 780 + 15 exceeds 794, so y
    // becomes 475.
    if (y + s.height() > screenHeight - 6) y = currentCutout.top() - 10 - s.height();
    return QRectF(currentCutout.center().x() - s.width() / 2, y, s.width(), s.height());
}

QRectF RegionSelector::labelBoxFrame(const QSizeF& s) const {
    return labelFrame(s).adjusted(-8, -6, 8, 6);
}

void RegionSelector::redrawOverlay() {
    update();
}

void RegionSelector::setLabel(const std::optional<QString>& text) {
    if (text) labelText = *text;
    applyShape();
    update();
}

void RegionSelector::applyShape() {
    // Before the release the window keeps its full shape, and an empty cut-out leaves nothing to
    // remove.
    if (state != State::scrolling || currentCutout.isEmpty()) {
        clearMask();
        return;
    }
    // The cut-out is a hole: the screen shows through it live and takes the wheel.
    setMask(QRegion(rect()).subtracted(QRegion(currentCutout.toAlignedRect())));
}

void RegionSelector::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!backdrop.isNull())
        p.drawImage(QRectF(rect()), backdrop);
    else
        p.fillRect(rect(), Qt::black);
    QPainterPath dim;
    // The cut-out lies inside both rectangles, an even count, so the fill leaves it clear.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(rect()));
    if (!currentCutout.isEmpty()) dim.addRect(currentCutout.adjusted(-1, -1, 1, 1));
    p.fillPath(dim, dimmed ? rgba(0, 0, 0, 0.4) : rgba(0.5, 0.5, 0.5, 0.01));
    if (!currentCutout.isEmpty()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(rgba(1, 1, 1, 0.4), 1));
        p.drawRect(currentCutout.adjusted(-1.5, -1.5, 0.5, 0.5));
        p.setPen(QPen(rgba(0, 0, 0, 0.6), 1));
        p.drawRect(currentCutout.adjusted(-2.5, -2.5, 1.5, 1.5));
    }
    if (state == State::selectingScreen) {
        const Guides g = guides();
        p.fillRect(g.h1, rgba(1, 1, 1, 0.6));
        p.fillRect(g.v1, rgba(1, 1, 1, 0.6));
        p.fillRect(g.h2, rgba(0, 0, 0, 0.4));
        p.fillRect(g.v2, rgba(0, 0, 0, 0.4));
    }
    if (state == State::scrolling && !labelText.isEmpty()) {
        const QSizeF s = labelSize();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(rgba(0, 0, 0, 0.5));
        p.drawRoundedRect(labelBoxFrame(s), 8, 8);
        p.setFont(labelFont());
        p.setPen(rgba(0.95, 0.95, 0.95, 1));
        p.drawText(labelFrame(s), Qt::AlignCenter, labelText);
    }
}

void RegionSelector::mousePressEvent(QMouseEvent* e) {
    if (state == State::scrolling) return;
    state = State::dragging;
    dragStart = e->position();
    // Pressing a second button during a drag also comes here and restarts the selection from that
    // point.
    currentCutout = QRectF();
    dimmed = true;
    redrawOverlay();
}

void RegionSelector::mouseMoveEvent(QMouseEvent* e) {
    if (state != State::dragging) {
        pointerMoved(e->globalPosition());
        return;
    }
    currentCutout = spanned(dragStart, e->position(), screen_ ? QSizeF(size()) : QSizeF());
    redrawOverlay();
}

void RegionSelector::mouseReleaseEvent(QMouseEvent*) {
    if (state == State::scrolling) return;
    // Must precede applyShape(), which cuts the hole only in this state.
    state = State::scrolling;
    // Keys go to other windows again, so Escape no longer cancels from here on.
    releaseKeyboard();
    setCursor(Qt::ArrowCursor);
    // The whole overlay, not just the hole, now lets the mouse through.
    if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowTransparentForInput, true);
    applyShape();
    redrawOverlay();
    const QPointF origin = screen_ ? QPointF(screen_->geometry().topLeft()) : QPointF();
    // A click without a drag gives the empty cut-out at the screen's top-left corner.
    const QRectF global =
        currentCutout.isNull() ? QRectF(origin, QSizeF(0, 0)) : currentCutout.translated(origin);
    // Position and size are rounded separately, so the far edge can shift: x 10.4 and width 20.4
    // end at 30.8, but are reported as 10 and 20, ending at 30.
    if (onSelection)
        onSelection(QRectF(std::round(global.x()), std::round(global.y()), std::round(global.width()),
                           std::round(global.height())));
}

void RegionSelector::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && state != State::scrolling) {
        // Only reports the cancellation; the overlay and its state stay as they are until the
        // owner removes it.
        if (onSelection) onSelection(QRectF());
        return;
    }
    QWidget::keyPressEvent(e);
}

} // namespace glimra

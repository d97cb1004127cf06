/*
 * Runs an interactive selection: the session holds all state, and one overlay per screen shows it
 * and feeds it input. Overlays pass mouse positions on in global points, so a drag can cross
 * screens; each change makes every overlay repaint from the session's selection or hovered window.
 * The owner sets `done` before start(), which shows the overlays and begins trying to grab the
 * input. A drag, a picked window or a cancel ends in finish(), which calls `done` once and then
 * hides the overlays.
 */
#include "SelectionOverlay.h"

#include "platform/PrecisePointer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace glimra {

namespace {

// Measured in points on each axis separately: a release 2 right and 2 down is a click, 3 right is
// a drag.
constexpr double kClickSlop = 3.0; // a press and release closer than this is a click
const QString kTitle = QStringLiteral("glimra-screencapture");

} // namespace

// Either mode option fixes the mode, so Space is ignored; only windowOnly starts in window mode.
SelectionSession::SelectionSession(QImage frozen, QList<WindowInfo> windows, bool windowOnly,
                                   bool selectionOnlyMode, bool noShadowMode)
    : frozenImage(std::move(frozen)), windowList(std::move(windows)), windowMode(windowOnly),
      fixedMode(windowOnly || selectionOnlyMode), selectionOnly(selectionOnlyMode), noShadow(noShadowMode) {}

// The overlays have no parent widget, so nothing else deletes them.
SelectionSession::~SelectionSession() {
    qDeleteAll(overlays);
}

double SelectionSession::ratio() const {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->devicePixelRatio() : 1.0;
}

void SelectionSession::start() {
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* o = new SelectionOverlay(*this, screen);
        overlays.append(o);
        o->show();
    }
    // The grab needs an exposed window, which takes a turn of the event loop after show().
    QTimer::singleShot(0, this, &SelectionSession::tryGrab);
}

// The keyboard may still be held by whoever started us (a hotkey's key is down): retry.
void SelectionSession::tryGrab() {
    // Ends the chain of retries when the user has already finished or there is no screen.
    if (finished || overlays.isEmpty()) return;
    QWindow* w = overlays.first()->windowHandle();
    const bool exposed = w && w->isExposed();
    // The pointer is tried only once the keyboard is held; if either fails, both are asked for
    // again 20 ms later.
    if (exposed && w->setKeyboardGrabEnabled(true) && w->setMouseGrabEnabled(true)) {
        // Tests and scripts wait for this title before they send input.
        for (SelectionOverlay* o : overlays)
            o->setWindowTitle(kTitle + QStringLiteral(" ready"));
        return;
    }
    // 150 retries of 20 ms. The title still turns ready, so a waiting script goes on and the
    // overlays stay usable without the grab.
    if (++grabAttempts > 150) { // 3 s
        std::fprintf(stderr, "glimra-screencapture: note: can't grab the keyboard and pointer\n");
        for (SelectionOverlay* o : overlays)
            o->setWindowTitle(kTitle + QStringLiteral(" ready"));
        return;
    }
    QTimer::singleShot(20, this, &SelectionSession::tryGrab);
}

QRectF SelectionSession::pointsOf(const QRect& pixels) const {
    const double r = ratio();
    return QRectF(pixels.x() / r, pixels.y() / r, pixels.width() / r, pixels.height() / r);
}

// The first match in list order wins. A returned window has bounds, which move() and release()
// rely on when they dereference them.
std::optional<WindowInfo> SelectionSession::windowAt(const QPointF& p) const {
    for (const WindowInfo& w : windowList)
        if (w.layer == 0 && w.bounds && pointsOf(*w.bounds).contains(p)) return w;
    return std::nullopt;
}

// Empty in window mode, which sends the overlays to the hover drawing. A drag from 300,200 up to
// 100,50 gives 100,50 with size 200 by 150.
std::optional<QRectF> SelectionSession::selection() const {
    if (!anchor || windowMode) return std::nullopt;
    return QRectF(*anchor, current).normalized();
}

void SelectionSession::refresh() {
    for (SelectionOverlay* o : overlays)
        o->update();
}

void SelectionSession::press(const QPointF& p) {
    anchor = p;
    current = p;
    refresh();
}

void SelectionSession::move(const QPointF& p) {
    current = p;
    // During an area drag the hover is left alone; otherwise it follows the pointer in window mode
    // and is cleared in area mode.
    if (windowMode || !anchor) {
        const auto w = windowMode ? windowAt(p) : std::nullopt;
        hoverRect = w ? std::optional<QRectF>(pointsOf(*w->bounds)) : std::nullopt;
    }
    refresh();
}

void SelectionSession::release(const QPointF& p) {
    // Space during a drag drops the anchor, so the release that follows has nothing to end.
    if (!anchor) return;
    current = p;
    const QPointF d = current - *anchor;
    const bool click = std::abs(d.x()) < kClickSlop && std::abs(d.y()) < kClickSlop;
    const QPointF start = *anchor;
    anchor.reset();
    // In area mode a drag gives an area and a click picks the window below, unless only selections
    // are allowed. In window mode only a click picks. Whatever finishes nothing falls through to
    // the refresh, and the session goes on.
    if (!click && !windowMode) {
        finish(Result{QRectF(start, current).normalized(), 0});
        return;
    }
    if (click && !selectionOnly) {
        if (const auto w = windowAt(p)) {
            // The shadow is in pixels like the bounds, so it comes off before the conversion: 840
            // by 640 with 20 on each side leaves 800 by 600.
            const QRect frame = noShadow ? w->bounds->marginsRemoved(w->shadow) : *w->bounds;
            finish(Result{pointsOf(frame), w->number});
            return;
        }
    }
    refresh();
}

void SelectionSession::key(int key) {
    if (key == Qt::Key_Escape) {
        finish(std::nullopt);
    } else if (key == Qt::Key_Space && !fixedMode) {
        windowMode = !windowMode;
        anchor.reset();
        // Replays the last position, so the window under a resting pointer lights up, or goes
        // dark, without a mouse move.
        move(current);
    }
}

void SelectionSession::finish(std::optional<Result> r) {
    if (finished) return;
    // Set before `done` runs, so input arriving during the callback can't finish a second time.
    finished = true;
    // The result is taken while the overlays still cover the screen: a picked window is grabbed
    // before their going makes it repaint, so half-drawn parts can't be mistaken for it.
    if (done) done(r);
    // Hidden, not deleted: this usually runs inside an overlay's own event handler, which still
    // has to return.
    for (SelectionOverlay* o : overlays)
        o->hide();
}

// Bypassing the window manager lets the overlay cover panels too, but also means no keyboard focus
// is handed to it; hence the grab in tryGrab().
SelectionOverlay::SelectionOverlay(SelectionSession& s, QScreen* screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint),
      session(s) {
    setWindowTitle(kTitle);
    // paintEvent() covers the whole widget with the picture, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is down and hovering would not work.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setScreen(screen);
    setGeometry(screen->geometry());
    const double r = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    pixelRect = QRect(qRound(g.x() * r), qRound(g.y() * r), qRound(g.width() * r), qRound(g.height() * r));
}

void SelectionOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(QRectF(rect()), session.frozen(), pixelRect);
    // The session speaks global points; subtracting the origin gives this widget's own
    // coordinates.
    const QPointF origin = geometry().topLeft();
    const QColor dim(0, 0, 0, 90);
    if (const auto sel = session.selection()) {
        const QRectF local = sel->translated(-origin);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        QPainterPath inside;
        inside.addRect(local);
        // Only the outside is dimmed, so the selection keeps its full brightness.
        p.fillPath(outside.subtracted(inside), dim);
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(local.adjusted(-0.5, -0.5, 0.5, 0.5));
        const QString label = QStringLiteral("%1 × %2").arg(qRound(sel->width())).arg(qRound(sel->height()));
        const QRectF box = p.fontMetrics().boundingRect(label).adjusted(-4, -2, 4, 2);
        QRectF at(local.bottomRight() + QPointF(6, 6), box.size());
        // The size label sits below and right of the selection; where it would leave the screen it
        // moves inside the corner.
        if (!rect().contains(at.toAlignedRect())) at.moveBottomRight(local.bottomRight() - QPointF(6, 6));
        p.fillRect(at, QColor(0, 0, 0, 170));
        p.drawText(at, Qt::AlignCenter, label);
    } else if (session.pickingWindows()) {
        p.fillRect(rect(), dim);
        if (const auto w = session.hovered()) {
            const QRectF local = w->translated(-origin);
            // Redraws the window undimmed. The source is in pixels of the whole picture:
            // 100,50,400,300 at ratio 2 reads 200,100,800,600. A window across two screens is
            // clipped by each overlay to its own part.
            p.drawImage(local, session.frozen(),
                        QRectF(w->x() * session.ratio(), w->y() * session.ratio(),
                               w->width() * session.ratio(), w->height() * session.ratio()));
            p.fillRect(local, QColor(70, 130, 230, 60));
        }
    }
}

void SelectionOverlay::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        session.press(PrecisePointer::shared().global(*e));
    else if (e->button() == Qt::RightButton)
        session.key(Qt::Key_Escape);
}

void SelectionOverlay::mouseMoveEvent(QMouseEvent* e) {
    session.move(PrecisePointer::shared().global(*e));
    setCursor(session.pickingWindows() ? Qt::PointingHandCursor : Qt::CrossCursor);
}

void SelectionOverlay::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) session.release(PrecisePointer::shared().global(*e));
}

void SelectionOverlay::keyPressEvent(QKeyEvent* e) {
    session.key(e->key());
}

} // namespace glimra

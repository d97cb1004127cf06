/*
 * Tells a click from a drag on one handle. A left press stores its position in pressedAt; a move
 * past the start distance sets dragged and hands over to FileDraggOut, while a release that finds
 * pressedAt without dragged is logged as a click. Moves without a pending press feed the owner's
 * tooltip instead.
 */
#include "ui/CtrlDragOut.h"

#include "core/Telemetry.h"
#include "ui/FileDraggOut.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

namespace glimra {

CtrlDragOut::CtrlDragOut(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("btnDragOut"));
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    setCursor(Qt::OpenHandCursor);
    // Without tracking, moves arrive only while a button is held, and the tooltip callback would
    // not run on hover.
    setMouseTracking(true);
}

bool CtrlDragOut::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) return true; // the owner shows its own tooltip
    return QToolButton::event(e);
}

void CtrlDragOut::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QToolButton::mousePressEvent(event);
    setCursor(Qt::ClosedHandCursor);
    pressedAt = event->position().toPoint();
    dragged = false;
    setDown(true);
    event->accept();
}

void CtrlDragOut::mouseMoveEvent(QMouseEvent* event) {
    if (pressedAt && (event->buttons() & Qt::LeftButton)) {
        // With a start distance of 10, a move of 6 across and 4 down starts the drag.
        if (dragged ||
            (event->position().toPoint() - *pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        dragged = true;
        setDown(false);
        Telemetry::shared().setPreset(QStringLiteral("dragout"), {{QStringLiteral("method"), method}});
        FileDraggOut::initiate(this);
        pressedAt.reset();
        setCursor(Qt::OpenHandCursor);
        return;
    }
    // The text moves from the widget to the cache at the first hover; a later setToolTip is not
    // picked up while the cache holds text.
    if (tooltipCached.isEmpty()) {
        tooltipCached = toolTip();
        setToolTip(QString());
    }
    if (tooltipCallback)
        tooltipCallback(tooltipCached, int(std::lround(mapTo(window(), event->position()).x())));
}

void CtrlDragOut::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QToolButton::mouseReleaseEvent(event);
    setDown(false);
    setCursor(Qt::OpenHandCursor);
    const bool click = pressedAt.has_value() && !dragged;
    pressedAt.reset();
    dragged = false;
    if (click)
        Telemetry::shared().event(QStringLiteral("draggerClick"),
                                  {{QStringLiteral("method"), QStringLiteral("toolbar")}});
    event->accept();
}

void CtrlDragOut::leaveEvent(QEvent* event) {
    QToolButton::leaveEvent(event);
    if (tooltipCallbackHide) tooltipCallbackHide();
}

} // namespace glimra

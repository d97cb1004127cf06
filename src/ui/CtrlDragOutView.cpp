/*
 * Turns a press and drag on a label into a file drag, with a cursor that shows the state. A press
 * stores its point in pressedAt; a move past Qt's drag distance clears it and calls
 * FileDraggOut::initiate, and a release clears it too. While pressedAt is empty, a move just
 * refreshes the cursor.
 */
#include "ui/CtrlDragOutView.h"

#include "core/Telemetry.h"
#include "ui/FileDraggOut.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>

namespace glimra {

CtrlDragOutView::CtrlDragOutView(QWidget* parent) : QLabel(parent) {
    setMouseTracking(true);
    setCursor(Qt::OpenHandCursor);
}

QRect CtrlDragOutView::arrowCorner() const {
    return QRect(0, 0, width() > 100 ? 15 : 0, 15);
}

Qt::CursorShape CtrlDragOutView::cursorAt(const QPoint& point) const {
    return arrowCorner().contains(point) ? Qt::ArrowCursor : Qt::OpenHandCursor;
}

void CtrlDragOutView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
    // Stored for the arrow corner too, so a drag can start there; just the closed hand is left
    // out.
    pressedAt = event->position().toPoint();
    if (cursorAt(*pressedAt) != Qt::ArrowCursor) setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void CtrlDragOutView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!pressedAt || !(event->buttons() & Qt::LeftButton)) {
        setCursor(cursorAt(at));
        return;
    }
    if ((at - *pressedAt).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared first, so further moves in the same press cannot start a second drag.
    pressedAt.reset();
    Telemetry::shared().setPreset(QStringLiteral("dragout"),
                                  {{QStringLiteral("method"), QStringLiteral("preview")}});
    FileDraggOut::initiate(this);
    setCursor(cursorAt(mapFromGlobal(QCursor::pos())));
}

void CtrlDragOutView::mouseReleaseEvent(QMouseEvent* event) {
    pressedAt.reset();
    setCursor(cursorAt(event->position().toPoint()));
    QLabel::mouseReleaseEvent(event);
}

} // namespace glimra

/*
 * Shows the crosshair through Qt's application-wide override cursor stack, where each push on
 * entry needs exactly one pop on leave, hide or destruction.
 */
#include "capture/CrosshairView.h"

#include <QGuiApplication>

namespace glimra {

CrosshairView::CrosshairView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

CrosshairView::~CrosshairView() {
    release();
}

void CrosshairView::enterEvent(QEnterEvent* e) {
    if (!isTrackingCursor) {
        QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        isTrackingCursor = true;
    }
    QWidget::enterEvent(e);
}

void CrosshairView::leaveEvent(QEvent* e) {
    release();
    QWidget::leaveEvent(e);
}

// A view taken away while the pointer is inside gives the cursor back.
void CrosshairView::hideEvent(QHideEvent* e) {
    release();
    QWidget::hideEvent(e);
}

void CrosshairView::release() {
    // Hiding or destruction can follow a leave, so the flag keeps a second call from popping an
    // override pushed elsewhere.
    if (!isTrackingCursor) return;
    QGuiApplication::restoreOverrideCursor();
    isTrackingCursor = false;
}

} // namespace glimra

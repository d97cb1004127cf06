/*
 * Reports the pointer's coming and going through the mouseInside callback, if one is set, before
 * passing the event to the base class.
 */
#include "ui/CtrlMouseListener.h"

#include <QEnterEvent>

namespace glimra {

CtrlMouseListener::CtrlMouseListener(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
}

void CtrlMouseListener::enterEvent(QEnterEvent* event) {
    if (mouseInside) mouseInside(true);
    QWidget::enterEvent(event);
}

void CtrlMouseListener::leaveEvent(QEvent* event) {
    if (mouseInside) mouseInside(false);
    QWidget::leaveEvent(event);
}

} // namespace glimra

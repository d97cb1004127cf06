/*
 * Keeps one pixmap as the current image, switched on enter and leave and drawn centred; a missing
 * image leaves the current one in place.
 */
#include "ui/CtrlButtonHover.h"

#include <QMouseEvent>
#include <QPainter>

namespace glimra {

CtrlButtonHover::CtrlButtonHover(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void CtrlButtonHover::paintEvent(QPaintEvent*) {
    // Picked up at the first paint, since the images are set after construction; a normalImage
    // replaced later shows once the pointer leaves.
    if (current.isNull()) current = normalImage;
    if (current.isNull()) return;
    QPainter p(this);
    const QSizeF size = current.deviceIndependentSize();
    p.drawPixmap(QPointF(width() / 2.0 - size.width() / 2, height() / 2.0 - size.height() / 2), current);
}

void CtrlButtonHover::enterEvent(QEnterEvent* event) {
    if (!hoverImage.isNull()) {
        current = hoverImage;
        update();
    }
    QAbstractButton::enterEvent(event);
}

void CtrlButtonHover::leaveEvent(QEvent* event) {
    if (!normalImage.isNull()) {
        current = normalImage;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

void CtrlButtonHover::mousePressEvent(QMouseEvent* event) {
    // The action fires on the press: a release elsewhere must not cancel it.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // Runs the whole press, release and clicked sequence at once, so the release handler has
        // nothing left to do.
        click();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void CtrlButtonHover::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

} // namespace glimra

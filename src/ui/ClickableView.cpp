/*
 * Turns pointer events into a grey level and paints it: the handlers for enter, leave, press and
 * release pass an alpha to setGround, which stores the colour and schedules a repaint, and
 * paintEvent fills a rounded rectangle with it.
 */
#include "ui/ClickableView.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace glimra {

ClickableView::ClickableView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover, true);
}

void ClickableView::setGround(float alpha) {
    ground = alpha > 0 ? QColor::fromRgbF(grey, grey, grey, alpha) : QColor(Qt::transparent);
    update();
}

void ClickableView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Hover belongs to the active window only.
    if (window()->isActiveWindow()) setGround(hoverAlpha);
}

void ClickableView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setGround(0);
}

void ClickableView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    setGround(pressedAlpha);
}

void ClickableView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Every release sends the action, wherever the pointer is by then.
    if (action) action();
    // Clears the ground even with the pointer still inside, so the hover grey comes back only
    // after the pointer leaves and enters again.
    setGround(0);
}

void ClickableView::paintEvent(QPaintEvent*) {
    if (ground.alpha() == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, ground);
}

} // namespace glimra

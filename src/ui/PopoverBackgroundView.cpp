/*
 * Paints one opaque colour over the whole area of its parent, following the parent's size through
 * an event filter and letting mouse events pass.
 */
#include "ui/PopoverBackgroundView.h"

#include <QEvent>
#include <QPainter>

namespace glimra {

PopoverBackgroundView::PopoverBackgroundView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("popoverBackground"));
    // paintEvent() covers every pixel, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The ground only: clicks belong to the popover's content.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

bool PopoverBackgroundView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void PopoverBackgroundView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), color());
}

} // namespace glimra

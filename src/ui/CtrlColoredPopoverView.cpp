#include "ui/CtrlColoredPopoverView.h"

#include "ui/PopoverBackgroundView.h"

#include <QEvent>
#include <QShowEvent>

namespace glimra {

CtrlColoredPopoverView::CtrlColoredPopoverView(QWidget* parent) : QWidget(parent) {}

void CtrlColoredPopoverView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewDidMoveToWindow();
}

bool CtrlColoredPopoverView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange) viewDidMoveToWindow();
    return handled;
}

void CtrlColoredPopoverView::viewDidMoveToWindow() {
    // The window's frame is the top-level widget holding this view; a view that is its own
    // window has none. The ground is laid once.
    QWidget* frame = window();
    if (frame == this || backgroundView) return;
    backgroundView = new PopoverBackgroundView(frame);
    backgroundView->lower();
    backgroundView->show();
}

} // namespace glimra

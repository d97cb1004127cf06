#include "ui/KeyableWindow.h"

#include <QKeyEvent>

namespace glimra {

KeyableWindow::KeyableWindow(Qt::WindowFlags flags, QWidget* parent) : QWidget(parent, flags) {
    setFocusPolicy(Qt::StrongFocus);
}

bool KeyableWindow::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress && keyDown) {
        auto& key = static_cast<QKeyEvent&>(*event);
        if (keyDown(key)) {
            key.accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void KeyableWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && didResignKey) didResignKey();
}

} // namespace glimra

/*
 * Gives key presses to the keyDown callback before QWidget's own handling and reports when the
 * window stops being active. A key the callback refuses goes on to QWidget as usual.
 */
#include "ui/KeyableWindow.h"

#include "platform/WindowList.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace glimra {

KeyableWindow::KeyableWindow(Qt::WindowFlags flags, QWidget* parent) : QWidget(parent, flags) {
    setFocusPolicy(Qt::StrongFocus);
}

void KeyableWindow::takeKeyboard(QWidget& window) {
    window.raise();
    window.activateWindow();
    // The second request goes through X11 window messages, so other platforms stop here.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    constexpr int activationCheckMs = 100;
    QPointer<QWidget> w(&window);
    QTimer::singleShot(activationCheckMs, &window, [w] {
        // By now the window may be deleted, hidden or already active; then nothing is asked for.
        if (!w || !w->isVisible() || w->isActiveWindow()) return;
        // Source 2: a pager or taskbar, which window managers refuse less often.
        WindowList::shared().requestActivation(quint32(w->winId()), 2);
    });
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
    // ActivationChange comes for gaining and losing activation alike, so the current state tells
    // which it was.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && didResignKey) didResignKey();
}

} // namespace glimra

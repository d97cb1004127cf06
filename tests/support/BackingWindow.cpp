/*
 * Fills the primary screen with one flat colour and reads single pixels back from the X server, so
 * a test shows the window with showExposed before it samples.
 */
#include "support/BackingWindow.h"

#include "support/TestUtil.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

namespace glimra::test {

BackingWindow::BackingWindow()
    : QWidget(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint) {
    setGeometry(QGuiApplication::primaryScreen()->geometry());
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(colour));
    setPalette(p);
    setAutoFillBackground(true);
}

bool BackingWindow::showExposed() {
    show();
    // The window handle is null until a native window exists, so it is tested first.
    return waitFor([this] { return windowHandle() && windowHandle()->isExposed(); }, 3000);
}

QColor BackingWindow::screenPixel(QPoint at) {
    return QColor(
        QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0));
}

} // namespace glimra::test

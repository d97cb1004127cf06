#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

namespace glimra::test {

// One known colour over the whole primary screen, placed outside the window manager's list, so
// what shows through a window's cut corners or shadow can be told from black.
class BackingWindow : public QWidget {
public:
    static constexpr QRgb colour = 0xffc83c3c;

    BackingWindow();
    // Shows it and waits until the X server has it on screen.
    bool showExposed();

    // The pixel the X server shows at a screen point.
    static QColor screenPixel(QPoint at);
};

} // namespace glimra::test

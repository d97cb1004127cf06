#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace glimra {

// The burst of tiny dots around the tray icon after a capture that needs no editor. The tray
// gives no layer to draw into, so the dots fly in a small frameless window over the icon that
// never takes the focus or a click. Without a compositor it is cut to the dots themselves.
class TrayConfetti : public QWidget {
public:
    // `icon` is the tray icon's rectangle on the screen; `dark` picks white dots over black ones.
    TrayConfetti(const QRect& icon, bool dark);

    // Starts a burst: dots are born for the first tenth of a second.
    void start();
    int born() const { return int(dots.size()); }
    int alive() const;

    static constexpr int cells = 150;
    static constexpr double birthRate = 2 * 5; // per cell and second: the cells' rate times the layer's
    static constexpr double birthSeconds = 0.1;
    static constexpr double lifetime = 3 * 0.1; // the cells' lifetime times the layer's multiplier
    static constexpr double velocity = 140, velocityRange = 5;
    static constexpr double alphaSpeed = -6;
    static constexpr double scale = 0.11, scaleRange = 0.125;
    static constexpr double particleSize = 6; // the dot image's side
    static constexpr double clearRadius = 8;  // the icon stays clear inside this circle

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Dot {
        double bornAt, angle, speed, size;
    };
    void tick();
    QPointF position(const Dot& d, double t) const;
    double alpha(const Dot& d, double t) const;
    double now() const { return clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0; }

    std::vector<Dot> dots;
    QColor colour;
    QElapsedTimer clock;
    QTimer frames;
    double carry = 0;
};

} // namespace glimra

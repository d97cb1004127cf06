/*
 * Simulates and paints a short burst of dots flying outwards from the tray icon. start() resets
 * the clock and the frame timer; each tick() then adds the dots due by now, reshapes the window if
 * there is no compositor, and asks for a repaint. A dot stores only its birth values, and its
 * place and opacity are computed from the clock when needed, so a late frame does not slow the
 * flight.
 */
#include "app/TrayConfetti.h"

#include "platform/CompositorWatch.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace glimra {

namespace {
constexpr int frameMs = 16;
// Room for the farthest flight: the clear circle, the fastest dot over a lifetime, the largest dot.
const int reach =
    int(std::ceil(TrayConfetti::clearRadius +
                  (TrayConfetti::velocity + TrayConfetti::velocityRange) * TrayConfetti::lifetime +
                  TrayConfetti::particleSize));
} // namespace

TrayConfetti::TrayConfetti(const QRect& icon, bool dark)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      colour(dark ? Qt::white : Qt::black) {
    setObjectName(QStringLiteral("lconfetti"));
    setWindowTitle(QStringLiteral("Glimra confetti"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With the current constants `reach` is 8 + 145 * 0.3 + 6 = 57.5, rounded up to 58, so the
    // window is a 116 pixel square around the icon's centre.
    setGeometry(QRect(icon.center() - QPoint(reach, reach), QSize(2 * reach, 2 * reach)));
    frames.setInterval(frameMs);
    connect(&frames, &QTimer::timeout, this, [this] { tick(); });
}

void TrayConfetti::start() {
    dots.clear();
    carry = 0;
    clock.start();
    frames.start();
    tick();
    show();
    raise();
}

int TrayConfetti::alive() const {
    const double t = now();
    return int(std::count_if(dots.begin(), dots.end(), [&](const Dot& d) { return alpha(d, t) > 0; }));
}

// Screen y grows downwards, so the sine is subtracted to send angles between 0 and pi upwards.
QPointF TrayConfetti::position(const Dot& d, double t) const {
    const double age = t - d.bornAt;
    const double r = clearRadius + d.speed * age;
    return QPointF(width() / 2.0 + r * std::cos(d.angle), height() / 2.0 - r * std::sin(d.angle));
}

double TrayConfetti::alpha(const Dot& d, double t) const {
    const double age = t - d.bornAt;
    if (age < 0 || age > lifetime) return 0;
    // Opacity falls by 6 per second: 0.4 at 0.1 s and zero at about 0.17 s, well before the
    // lifetime ends.
    return std::clamp(1.0 + alphaSpeed * age, 0.0, 1.0);
}

void TrayConfetti::tick() {
    const double t = now();
    // Births until the rate drops to zero, spread evenly over the cells' combined rate.
    const double until = std::min(t, birthSeconds);
    // `carry` counts the dots already born. At 1500 per second, 16 ms asks for 24; at 33 ms 49.5
    // are due, so 25 more are born and the half waits. The total stops at 150.
    const double due = cells * birthRate * until - carry;
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < int(due); ++i) {
        // The scale can come out as low as -0.015, hence the floor at zero. Sizes end up between 1
        // and 1.41 pixels.
        const double s = std::max(0.0, scale + scaleRange * (random->generateDouble() * 2 - 1));
        dots.push_back({until, random->generateDouble() * 2 * std::numbers::pi,
                        velocity + velocityRange * (random->generateDouble() * 2 - 1),
                        std::max(1.0, particleSize * s)});
    }
    carry += int(due);
    // Both conditions are needed: early in the burst no dot may be alive yet, and that must not
    // stop the timer.
    if (t > birthSeconds && alive() == 0) {
        frames.stop();
        hide(); // nothing left to draw: an empty window would show as a black square uncomposited
        return;
    }
    // Asked on every frame, so a compositor that starts or stops during a burst switches between
    // mask and transparency.
    if (!CompositorWatch::shared().active()) {
        QRegion shape;
        for (const Dot& d : dots)
            if (alpha(d, t) > 0) {
                const QPointF p = position(d, t);
                shape += QRect(int(p.x() - d.size / 2), int(p.y() - d.size / 2), int(std::ceil(d.size)),
                               int(std::ceil(d.size)));
            }
        if (!shape.isEmpty()) setMask(shape);
    } else if (!mask().isEmpty()) {
        clearMask();
    }
    update();
}

void TrayConfetti::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double t = now();
    const bool composited = CompositorWatch::shared().active();
    for (const Dot& d : dots) {
        const double a = alpha(d, t);
        if (a <= 0) continue;
        QColor c = colour;
        // Uncomposited, a fading dot cannot blend with the desktop: it stays solid until it goes.
        c.setAlphaF(float(composited ? a : 1.0));
        p.setBrush(c);
        p.drawEllipse(position(d, t), d.size / 2, d.size / 2);
    }
}

} // namespace glimra

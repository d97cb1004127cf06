/*
 * Keeps the set of held key codes and, for each code, one reusable single-shot timer that drops
 * the code when no new press renews it.
 */
#include "canvas/PressedKeys.h"

#include <QStringList>

namespace glimra {

PressedKeys& PressedKeys::shared() {
    static PressedKeys instance;
    return instance;
}

PressedKeys::PressedKeys() = default;
PressedKeys::~PressedKeys() = default;

void PressedKeys::keyPressed(int code) {
    pressed.insert(code);
    auto& timer = timers[code];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [this, code] { pressed.erase(code); });
    }
    timer->start(expiryMs);
}

void PressedKeys::remove(int code) {
    // The timer keeps running: its later erase finds nothing, and a new press restarts it for the
    // full time, so no old expiry cuts that press short.
    pressed.erase(code);
}

void PressedKeys::clear() {
    pressed.clear();
    for (auto& [code, timer] : timers)
        timer->stop();
}

bool PressedKeys::contains(int code) const {
    return pressed.count(code) > 0;
}

QString PressedKeys::description() const {
    QStringList parts;
    for (int code : pressed)
        parts << QString::number(code);
    return parts.join(QStringLiteral(", "));
}

} // namespace glimra

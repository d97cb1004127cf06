/*
 * Turns a pair of animated values and a clock reading into the value to show, and keeps the nested
 * settings that decide whether a layer change animates. A running animation's progress at a given
 * time passes through its timing curve, and the result is the blend factor for interpolation.
 * Transaction settings live in one shared stack: setters write to its top entry, getters read it,
 * and each begin needs a matching commit. The clock is a shared hook with a built-in timer as
 * fallback.
 */
#include "platform/layers/LayerAnimation.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace glimra {

namespace {

struct TransactionState {
    double duration = 0;
    bool disableActions = false;
    TimingFunction timing = TimingFunction::EaseInEaseOut;
};

std::vector<TransactionState>& stack() {
    static std::vector<TransactionState> s;
    return s;
}

std::function<double()>& clockHook() {
    static std::function<double()> clock;
    return clock;
}

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    // Blends straight (not premultiplied) RGB and alpha, so the result is an RGB colour whatever
    // spec the inputs use.
    return QColor::fromRgbF(float(lerp(a.redF(), b.redF(), t)), float(lerp(a.greenF(), b.greenF(), t)),
                            float(lerp(a.blueF(), b.blueF(), t)), float(lerp(a.alphaF(), b.alphaF(), t)));
}

QPainterPath lerpPath(const QPainterPath& a, const QPainterPath& b, double t) {
    if (a.elementCount() != b.elementCount()) return t < 0.5 ? a : b;
    for (int i = 0; i < a.elementCount(); ++i)
        if (a.elementAt(i).type != b.elementAt(i).type) return t < 0.5 ? a : b;
    // Starting from a copy keeps the element types and fill rule of `b`; only the positions are
    // overwritten below.
    QPainterPath out = b;
    for (int i = 0; i < a.elementCount(); ++i) {
        const auto ea = a.elementAt(i), eb = b.elementAt(i);
        out.setElementPositionAt(i, lerp(ea.x, eb.x, t), lerp(ea.y, eb.y, t));
    }
    return out;
}

} // namespace

double applyTiming(TimingFunction timing, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (timing) {
    case TimingFunction::Linear:
        return t;
    case TimingFunction::EaseIn:
        return t * t * t;
    case TimingFunction::EaseOut:
        return 1 - std::pow(1 - t, 3);
    case TimingFunction::EaseInEaseOut:
        // Two cubic halves meet at 0.5: t = 0.25 gives 4 * 0.015625 = 0.0625, and t = 0.75 gives 1
        // - 0.125 / 2 = 0.9375.
        return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
    }
    return t;
}

double LayerAnimation::progress(double now) const {
    // Written as a negation so that a NaN duration also counts as finished.
    if (!(duration > 0)) return -1;
    const double elapsed = now - beginTime;
    if (elapsed < 0) return 0;
    // A cycle is one pass in one direction. With duration 0.25, repeatCount 2 and autoreverses
    // there are 4 cycles, so the animation finishes at 1 second; an infinite repeatCount skips the
    // end check.
    const double cycles = std::max(repeatCount, 1.0) * (autoreverses ? 2 : 1);
    if (std::isfinite(cycles) && elapsed >= duration * cycles) return -1;
    const double cycle = std::floor(elapsed / duration);
    double f = elapsed / duration - cycle;
    // Odd cycles run backwards. With duration 0.25 and elapsed 0.3, cycle is 1 and f goes from 0.2
    // to 0.8. Flipping before the timing curve makes the way back retrace the way out.
    if (autoreverses && std::fmod(cycle, 2.0) == 1.0) f = 1 - f;
    return applyTiming(timing, f);
}

AnimValue interpolate(const AnimValue& a, const AnimValue& b, double t) {
    // Values of different kinds cannot blend, so the target shows at once, also when `a` is still
    // empty.
    if (a.index() != b.index()) return b;
    if (const auto* x = std::get_if<double>(&a)) return lerp(*x, std::get<double>(b), t);
    if (const auto* x = std::get_if<QPointF>(&a)) {
        const QPointF& y = std::get<QPointF>(b);
        return QPointF(lerp(x->x(), y.x(), t), lerp(x->y(), y.y(), t));
    }
    if (const auto* x = std::get_if<QRectF>(&a)) {
        const QRectF& y = std::get<QRectF>(b);
        return QRectF(lerp(x->x(), y.x(), t), lerp(x->y(), y.y(), t), lerp(x->width(), y.width(), t),
                      lerp(x->height(), y.height(), t));
    }
    if (const auto* x = std::get_if<QTransform>(&a)) {
        const QTransform& y = std::get<QTransform>(b);
        return QTransform(lerp(x->m11(), y.m11(), t), lerp(x->m12(), y.m12(), t), lerp(x->m13(), y.m13(), t),
                          lerp(x->m21(), y.m21(), t), lerp(x->m22(), y.m22(), t), lerp(x->m23(), y.m23(), t),
                          lerp(x->m31(), y.m31(), t), lerp(x->m32(), y.m32(), t), lerp(x->m33(), y.m33(), t));
    }
    if (const auto* x = std::get_if<QColor>(&a)) return lerpColor(*x, std::get<QColor>(b), t);
    if (const auto* x = std::get_if<QPainterPath>(&a)) return lerpPath(*x, std::get<QPainterPath>(b), t);
    return b;
}

void Transaction::begin() {
    // The parent's settings are copied, so changes made in the nested transaction vanish with its
    // commit.
    TransactionState next = stack().empty() ? TransactionState{} : stack().back();
    stack().push_back(next);
}

void Transaction::commit() {
    if (!stack().empty()) stack().pop_back();
}

void Transaction::setAnimationDuration(double seconds) {
    // Negative, infinite and NaN durations become 0, which means no animation.
    if (!stack().empty()) stack().back().duration = std::isfinite(seconds) ? std::max(0.0, seconds) : 0;
}

void Transaction::setDisableActions(bool disable) {
    if (!stack().empty()) stack().back().disableActions = disable;
}

void Transaction::setTimingFunction(TimingFunction timing) {
    if (!stack().empty()) stack().back().timing = timing;
}

// Outside a transaction nothing animates: implicit animation is opt-in here.
double Transaction::animationDuration() {
    return stack().empty() ? 0 : stack().back().duration;
}
bool Transaction::disableActions() {
    return stack().empty() || stack().back().disableActions;
}
TimingFunction Transaction::timingFunction() {
    return stack().empty() ? TimingFunction::EaseInEaseOut : stack().back().timing;
}
int Transaction::depth() {
    return int(stack().size());
}

double Transaction::now() {
    if (clockHook()) return clockHook()();
    // Starts at the first call without a hook, so times count from then, not from program start.
    static QElapsedTimer timer;
    if (!timer.isValid()) timer.start();
    return double(timer.nsecsElapsed()) / 1e9;
}

// An empty function brings back the built-in timer. The two clocks need not share a zero point, so
// begin times taken on one do not carry over to the other.
void Transaction::setClock(std::function<double()> clock) {
    clockHook() = std::move(clock);
}

} // namespace glimra

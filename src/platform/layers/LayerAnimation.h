#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <functional>
#include <variant>

namespace glimra {

// The properties that animate, implicitly inside a transaction with a duration or
// explicitly through Layer::addAnimation.
enum class AnimKey {
    Position,
    Bounds,
    Transform,
    Opacity,
    BackgroundColor,
    BorderColor,
    BorderWidth,
    CornerRadius,
    ShadowOpacity,
    Path,
    FillColor,
    StrokeColor,
    LineWidth,
};

using AnimValue = std::variant<std::monostate, double, QPointF, QRectF, QTransform, QColor, QPainterPath>;

enum class TimingFunction { Linear, EaseIn, EaseOut, EaseInEaseOut };

struct LayerAnimation {
    AnimKey key = AnimKey::Opacity;
    // An empty `from` starts at what is shown when the animation is added.
    AnimValue from;
    AnimValue to;
    double duration = 0.25;
    // Layer clock seconds; 0 means "when added".
    double beginTime = 0;
    TimingFunction timing = TimingFunction::Linear;
    double repeatCount = 1;
    bool autoreverses = false;

    // Progress 0..1 at `now`, or a negative number once finished.
    double progress(double now) const;
};

// Blends two values of the same kind; paths blend point by point when they have the same
// elements, and otherwise jump to `b` half way.
AnimValue interpolate(const AnimValue& a, const AnimValue& b, double t);
double applyTiming(TimingFunction timing, double t);

// Groups layer changes. Outside any transaction, and inside one with actions disabled or
// without a duration, changes are immediate. Nested transactions inherit their parent's
// settings until they set their own.
class Transaction {
public:
    static void begin();
    static void commit();
    static void setAnimationDuration(double seconds);
    static void setDisableActions(bool disable);
    static void setTimingFunction(TimingFunction timing);
    static double animationDuration();
    static bool disableActions();
    static TimingFunction timingFunction();
    static int depth();

    // Seconds on the layer clock; tests install their own.
    static double now();
    static void setClock(std::function<double()> clock);
};

// Begins a transaction and commits it when it goes out of scope.
class TransactionScope {
public:
    explicit TransactionScope(double duration = 0, bool disableActions = true) {
        Transaction::begin();
        Transaction::setAnimationDuration(duration);
        Transaction::setDisableActions(disableActions);
    }
    ~TransactionScope() { Transaction::commit(); }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;
};

} // namespace glimra

#include "ui/Animator.h"

#include "ui/CtrlTooltippedSegments.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

constexpr double throttleSeconds = 0.7;
constexpr double showSeconds = 0.15;
constexpr double hideSeconds = 0.09;
const char* const effectName = "animatorOpacity";

quintptr key(const QWidget* view) {
    return reinterpret_cast<quintptr>(view);
}

// How many hides each view was asked for: a plain delayed show yields to a later hide.
QHash<quintptr, int>& hideRequests() {
    static QHash<quintptr, int> requests;
    return requests;
}

// The view's opacity holder: ours, made on first use. A view that already carries another
// graphics effect has none, and is shown and hidden without fading.
QGraphicsOpacityEffect* effectOf(QWidget* view, bool create) {
    QGraphicsEffect* current = view->graphicsEffect();
    if (auto* mine = qobject_cast<QGraphicsOpacityEffect*>(current);
        mine && mine->objectName() == QLatin1String(effectName))
        return mine;
    if (current || !create) return nullptr;
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setObjectName(QLatin1String(effectName));
    effect->setOpacity(1.0);
    view->setGraphicsEffect(effect);
    return effect;
}

// A fade still running would overwrite the opacity a later step sets.
void stopFades(QWidget* view) {
    if (QGraphicsOpacityEffect* effect = effectOf(view, false))
        for (QPropertyAnimation* a : effect->findChildren<QPropertyAnimation*>())
            a->stop();
}

int ms(double seconds) {
    return std::max(0, int(std::lround(seconds * 1000)));
}

// Fades the view's opacity after the delay; false when it has no opacity of its own to fade.
bool fade(QWidget* view, double from, double to, double seconds, double delay, QEasingCurve::Type curve) {
    QGraphicsOpacityEffect* effect = effectOf(view, true);
    if (!effect || seconds <= 0) return false;
    QPointer<QGraphicsOpacityEffect> guard(effect);
    QTimer::singleShot(ms(delay), effect, [guard, from, to, seconds, curve] {
        if (!guard) return;
        auto* animation = new QPropertyAnimation(guard.data(), "opacity", guard.data());
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->setDuration(ms(seconds));
        animation->setEasingCurve(curve);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
    return true;
}

} // namespace

double Animator::lastShowTime = 0;
std::function<double()> Animator::clock = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };

QHash<quintptr, QString>& Animator::states() {
    static QHash<quintptr, QString> table;
    return table;
}

QString Animator::state(const QWidget* view) {
    return states().value(key(view));
}

double Animator::opacity(const QWidget* view) {
    auto* effect = effectOf(const_cast<QWidget*>(view), false);
    return effect ? effect->opacity() : 1.0;
}

void Animator::setOpacity(QWidget* view, double value) {
    if (auto* effect = effectOf(view, true)) effect->setOpacity(value);
}

void Animator::markShown(QWidget* view) {
    stopFades(view);
    states().insert(key(view), QStringLiteral("shown"));
    setOpacity(view, 1.0);
    view->show();
}

void Animator::hideNow(QWidget* view) {
    if (!view) return;
    stopFades(view);
    states().insert(key(view), QStringLiteral("hidden"));
    ++hideRequests()[key(view)];
    view->hide();
    setOpacity(view, 1.0);
}

void Animator::animatedShow(QWidget* view, bool keepLastShowTime, double delay) {
    if (!view) return;
    const QString previous = state(view);
    states().insert(key(view), QStringLiteral("showing"));
    stopFades(view);
    if (!view->isHidden() && previous != QLatin1String("hiding")) {
        setOpacity(view, 1.0);
        return;
    }
    const double now = clock();
    // Shows that follow each other closely are not animated, across all views.
    const bool animate = now - lastShowTime > throttleSeconds;
    const double duration = animate ? showSeconds : 0.0;
    const double amount = animate ? 1.0 : 0.0;
    if (!keepLastShowTime) lastShowTime = now;
    setOpacity(view, 0.0);
    QPointer<QWidget> guard(view);
    if (delay == 0) {
        view->show();
    } else {
        QTimer::singleShot(ms(delay), view, [guard] {
            if (guard) finishShow(guard);
        });
    }
    // A segmented control only changes its opacity and visibility; without a fade the view
    // turns opaque halfway through the movement's time.
    const bool segmented = qobject_cast<CtrlTooltippedSegments*>(view) != nullptr;
    if (segmented || !fade(view, 1.0 - amount, 1.0, 1.5 * duration, delay, QEasingCurve::OutCubic)) {
        QTimer::singleShot(ms(delay + duration / 2), view, [guard] {
            if (guard) setOpacity(guard, 1.0);
        });
    }
}

void Animator::finishShow(QWidget* view) {
    if (state(view) == QLatin1String("showing")) {
        stopFades(view);
        states().insert(key(view), QStringLiteral("shown"));
        setOpacity(view, 1.0);
        view->show();
        return;
    }
    std::fprintf(stdout, "!!! .animatedHide() Prevented showing %s\n", qPrintable(view->objectName()));
    std::fflush(stdout);
}

void Animator::animatedHide(QWidget* view, double delay) {
    if (!view) return;
    states().insert(key(view), QStringLiteral("hiding"));
    ++hideRequests()[key(view)];
    if (view->isHidden()) return;
    QPointer<QWidget> guard(view);
    if (!fade(view, 1.0, 0.0, hideSeconds, delay, QEasingCurve::OutCubic)) {
        QTimer::singleShot(ms(delay + hideSeconds / 2), view, [guard] {
            if (guard) setOpacity(guard, 0.0);
        });
    }
    QTimer::singleShot(ms(delay + hideSeconds), view, [guard] {
        if (guard) finishHide(guard);
    });
}

void Animator::finishHide(QWidget* view) {
    if (state(view) != QLatin1String("hiding")) return;
    stopFades(view);
    view->hide();
    // Fully opaque again, so that a later plain show shows it whole.
    setOpacity(view, 1.0);
    states().insert(key(view), QStringLiteral("hidden"));
}

void Animator::showAfter(QWidget* view, double delay) {
    if (!view) return;
    QPointer<QWidget> guard(view);
    const int hidesBefore = hideRequests().value(key(view));
    QTimer::singleShot(ms(delay), view, [guard, hidesBefore] {
        if (guard && hideRequests().value(key(guard)) == hidesBefore) markShown(guard);
    });
}

} // namespace glimra

#pragma once

#include <QHash>
#include <QString>

#include <functional>

class QWidget;

namespace glimra {

// Shows and hides the editor's toolbar groups with a short fade, keeping a state per view so
// that a hide arriving while a delayed show is pending wins, and a show arriving during a hide
// takes over. Everything belongs to the type; main thread only.
class Animator {
public:
    // "showing", "shown", "hiding" or "hidden" by the view's identity; no entry: no state.
    static QHash<quintptr, QString>& states();
    // Seconds since 1970 of the last animated show of any view; 0 at start.
    static double lastShowTime;
    // The clock (seconds since 1970); tests put their own.
    static std::function<double()> clock;

    static void animatedShow(QWidget* view, bool keepLastShowTime, double delay);
    static void animatedHide(QWidget* view, double delay);
    // After the delay, markShown, unless the view was asked to hide in the meantime.
    static void showAfter(QWidget* view, double delay);
    static void markShown(QWidget* view);
    // Hides at once, and cancels a show of the view still pending.
    static void hideNow(QWidget* view);
    static void finishShow(QWidget* view);
    static void finishHide(QWidget* view);
    static void setOpacity(QWidget* view, double opacity);

    static QString state(const QWidget* view);
    // The view's opacity as drawn (1 without an opacity of its own).
    static double opacity(const QWidget* view);
};

} // namespace glimra

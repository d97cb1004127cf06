/*
 * Recovers the fractions of mouse positions with an application-wide event filter. The filter
 * stores the exact position as the event reaches the window, and global() and local() use it when
 * a widget later asks about its rounded copy.
 */
#include "platform/PrecisePointer.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <cmath>

namespace glimra {

PrecisePointer& PrecisePointer::shared() {
    static PrecisePointer* instance = new PrecisePointer; // lives as long as the application
    return *instance;
}

PrecisePointer::PrecisePointer() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        setParent(app);
        app->installEventFilter(this);
    }
}

bool PrecisePointer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // Only windows count here; the widget's own event passes this filter as well and would
        // overwrite the exact position with the rounded one.
        if (watched->isWindowType()) lastGlobal = static_cast<QMouseEvent*>(event)->globalPosition();
        break;
    default:
        break;
    }
    return false;
}

QPointF PrecisePointer::global(const QMouseEvent& widgetEvent) const {
    const QPointF rounded = widgetEvent.globalPosition();
    // Less than a point apart: the same event, before Qt rounded it.
    if (lastGlobal && std::abs(lastGlobal->x() - rounded.x()) < 1 &&
        std::abs(lastGlobal->y() - rounded.y()) < 1)
        return *lastGlobal;
    return rounded;
}

QPointF PrecisePointer::local(const QMouseEvent& widgetEvent) const {
    // Shifts the local position by the fraction lost globally: exact 100.4 against rounded 100
    // turns a local 20 into 20.4.
    return widgetEvent.position() + (global(widgetEvent) - widgetEvent.globalPosition());
}

} // namespace glimra

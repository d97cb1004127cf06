#pragma once

#include <QObject>
#include <QPointF>

#include <optional>

class QMouseEvent;

namespace glimra {

// Qt hands widgets their mouse positions rounded to whole points. At a device pixel ratio of
// 1.5 or 2 that leaves device pixels the pointer cannot reach. The window gets the exact
// position first; this remembers it while Qt passes the event on to the widget.
class PrecisePointer : public QObject {
public:
    // Watches the application's windows from the first call on.
    static PrecisePointer& shared();

    // The event's global position with its fractions, when the window saw the same event.
    QPointF global(const QMouseEvent& widgetEvent) const;
    // The event's position in the widget, likewise.
    QPointF local(const QMouseEvent& widgetEvent) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PrecisePointer();
    std::optional<QPointF> lastGlobal;
};

} // namespace glimra

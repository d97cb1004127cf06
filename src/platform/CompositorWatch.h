#pragma once

#include <QObject>
#include <QRectF>

class QWidget;

namespace glimra {

// Whether a compositing manager runs on the X screen (it owns the _NET_WM_CM_S<screen>
// selection), and word when one starts or stops. Without one, the transparent parts of a
// window show black, so rounded windows cut their corners with a shape instead.
class CompositorWatch : public QObject {
    Q_OBJECT
public:
    static CompositorWatch& shared();
    ~CompositorWatch() override;

    bool active() const { return composited; }
    // Cuts `window` to the rounded rectangle when nothing composites its transparent corners,
    // and lifts the cut again when something does.
    void shapeRounded(QWidget& window, const QRectF& rect, double radius) const;

Q_SIGNALS:
    void changed(bool active);

private:
    CompositorWatch();
    void readEvents();
    bool queryOwner();

    struct Impl;
    Impl* impl = nullptr;
    bool composited = false;
};

} // namespace glimra

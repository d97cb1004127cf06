#pragma once

#include "platform/layers/Layer.h"
#include "platform/layers/LayerDamage.h"

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QInputEvent;
class QMimeData;
class QTimer;

namespace glimra {

struct MouseEvt;

// The editor's canvas: hosts the layer tree (its own layer is the tree's root) and turns
// pointer, wheel, pinch, key and drop events into calls on the router. Positions are handed
// on in view points, origin bottom-left, y up.
class ShotView : public QWidget {
    Q_OBJECT
public:
    explicit ShotView(QWidget* parent = nullptr);
    ~ShotView() override;

    const LayerPtr& layer() const { return rootLayer; }
    // The frame pixels drawn afresh for the last paint (the rest were kept).
    const QRegion& lastRepaint() const { return lastDamage; }

    // Hands a dropped file on (path, drop location in window coordinates, y up); true when
    // it was taken. Installed by the application hub.
    std::function<bool(const QString& file, double x, double y)> droppedImageAt;

    // Shows `image` on the checkerboard with the viewport fitted, for a device pixel ratio of
    // `dpr`: the canvas's part of opening a screenshot, and the path tests and tools use to
    // put an image on screen.
    void showImage(const QImage& image, double dpr);

    // The file types a drag may carry while hovering.
    static bool acceptsDroppedFile(const QString& path);
    // The first local file of a drag, or empty.
    static QString firstDroppedFile(const QMimeData* mime);

    // Mouse button numbers as the router counts them: left 0, right 1, middle 2, then extras.
    static int buttonNumber(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab is a canvas key (colour copy, next object), never a focus move.
    bool focusNextPrevChild(bool) override { return false; }
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPointF toViewPoints(const QPointF& widgetPos) const;
    MouseEvt mouseEvt(const QInputEvent& event, int clickCount) const;
    void appearanceChanged();
    void viewResized();
    bool canvasEvent(QEvent* event);
    // Renders what changed in the tree into the frame on the next turn of the event loop.
    void scheduleFrame();
    // Brings the frame up to date with the tree; returns the widget's area that changed.
    QRegion renderFrame();
    bool frameOutdated() const;
    QColor ground() const;

    LayerPtr rootLayer;
    // The canvas renders (in bands, on several threads when large) into this frame, then
    // copies it out; between paints it keeps what did not change.
    QImage frame;
    LayerDamage damage;
    QColor frameGround;
    double frameRatio = 0;
    bool frameAnimated = false;
    bool frameStale = false;
    bool frameScheduled = false;
    QRegion freshSincePaint;
    QRegion lastDamage;
    QTimer* animationTimer = nullptr;
    // Held buttons, most recent last: a drag belongs to the newest gesture.
    std::vector<int> heldButtons;
    int clickCount = 1;
};

} // namespace glimra

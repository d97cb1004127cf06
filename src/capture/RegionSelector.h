#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace glimra {

// The overlay on which the user drags out the region of a manual scrolling capture. It
// covers the screen under the pointer with crosshair guides through the pointer, dims all but
// the cut-out while dragging, and afterwards lets the mouse through the cut-out so that the
// content underneath can be scrolled, with a label beside it for the stitcher's hints.
// Without a compositor nothing shows through a window, so the overlay shows a picture of the
// screen taken when it opened and leaves the cut-out out of its shape.
class RegionSelector : public QWidget {
    Q_OBJECT
public:
    enum class State { selectingScreen, dragging, scrolling };

    RegionSelector();
    ~RegionSelector() override;

    // The selection in global points (origin top-left of the primary screen, y down), each
    // value rounded; the empty rectangle when the user pressed Escape before the end.
    std::function<void(const QRectF&)> onSelection;

    void placeOnMouseScreen();
    void redrawOverlay();
    // Shows `text` beside the cut-out (nothing: the old text, laid out again).
    void setLabel(const std::optional<QString>& text);

    State state = State::selectingScreen;
    QPointF mouseLocation;
    QPointF dragStart;
    QRectF currentCutout; // window coordinates, points
    QString labelText;

    // Geometry of the look, in window coordinates, for the painter and its tests.
    struct Guides {
        QRectF h1, h2, v1, v2;
    };
    Guides guides() const;
    QRectF labelFrame(const QSizeF& textSize) const;
    QRectF labelBoxFrame(const QSizeF& textSize) const;
    static QRectF spanned(const QPointF& a, const QPointF& b, const QSizeF& bounds);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void pointerMoved(const QPointF& global);
    void applyShape();
    QSizeF labelSize() const;
    QScreen* screen_ = nullptr;
    QImage backdrop;
    bool dimmed = false;
    bool viewSet = false;
    QTimer tmrMouseCheck;
};

} // namespace glimra

#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace glimra {

class PinViewController;

// One pinned screenshot: a frameless window that floats above other windows and shows one
// image. It places and sizes itself, zooms in steps, snaps while resized, answers its keys and
// leaves the hub's registry when it closes. Its content is a PinViewController.
class PinWindowController : public QWidget {
    Q_OBJECT
public:
    explicit PinWindowController(QWidget* parent = nullptr);
    ~PinWindowController() override;

    std::optional<QImage> image;
    double dpr = 1.0;
    // The size at 100 %, in points.
    double width = 0;
    double height = 0;
    PinViewController* controller = nullptr; // a child of this window
    double pinTime = 0;
    int currentZoom = 100;

    void closePin();
    void updateZoom();
    void zoom(bool in);
    // Shows the image centred on (midX, midY), global points with y down.
    void pin(const QImage& image, double midX, double midY);
    // The size a live resize may take for a proposed one: close to half, full or double size
    // it snaps there; never below 44 points.
    QSizeF windowWillResize(const QSizeF& proposed);
    // The frame (width x p %, height x p %) centred on the present frame's centre.
    void zoomTo(double percent);

    // The registry key: this window's identity as an integer.
    quintptr pinId() const { return quintptr(this); }

    static constexpr double minSide = 44;
    static constexpr double zoomFactor = 1.25993;
    // Pixels along the edges where a drag resizes instead of moving the pin.
    static constexpr int resizeMargin = 6;
    // Seconds since 1970; tests install their own.
    static std::function<double()>& clock();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setFrame(const QRectF& frame);
    // The frame as last set, before rounding to whole points, while the window still has it:
    // repeated zoom steps then keep their centre instead of drifting by the rounding.
    QRectF frame() const;
    QRectF exactFrame;
    QRect roundedFrame;
    Qt::Edges edgesAt(const QPoint& local) const;

    bool closed = false;
    // The drag in progress: moving (no edges) or resizing by the edges held.
    std::optional<Qt::Edges> dragEdges;
    QPoint dragStart;
    QRect dragFrame;
};

} // namespace glimra

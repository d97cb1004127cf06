#pragma once

#include "annotations/Rect.h"
#include "platform/Atomic.h"

#include <QPointF>

#include <functional>

namespace glimra {

// The editor's viewport: which image is edited, how large the canvas view is, the zoom and
// where image pixel (0, 0) lies in the view. Three spaces: view points (y up), view device
// pixels (points x dpr; area, origin and zoom live here) and image pixels (y up).
class Framer {
public:
    // The canvas grows around the image by the backdrop's paddings (image pixels).
    struct Paddings {
        double padBT = 0, padBB = 0, padBL = 0, padBR = 0;
        double padCT = 0, padCB = 0, padCL = 0, padCR = 0;
    };

    static Framer& shared();
    Framer();
    Framer(const Framer&) = delete;
    Framer& operator=(const Framer&) = delete;

    Rect crop{0, 0, 100, 100};
    Rect destFull{0, 0, 100, 100};
    Rect source{0, 0, 100, 100};
    Rect original{0, 0, 100, 100};
    Rect area{0, 0, 600, 400};
    Atomic<double> zoom{0.5};
    Atomic<double> dpr{2.0};
    double bpx = 0, bpy = 0;
    Atomic<double> bx{0.0};
    Atomic<double> by{0.0};
    double minzoom = 1.0 / 32;

    // Hooks the backdrop and the editor window install. Without them the canvas is the
    // image alone and no side panel takes room.
    std::function<Paddings()> paddingsSource;
    // Width in view points of the backdrop side panel while it is shown, else 0.
    std::function<double()> sidePanelWidth;

    Rect getEffectiveArea();
    void snapZoom();
    void updateMinZoom(const Rect& rect);
    void zoomStep(bool zoomIn, double x, double y);
    void zoomSmooth(bool zoomIn, double x, double y);
    void zoomToRect(bool exact, double x, double y, double width, double height);
    QPointF viewToImage(double x, double y) const;
    QPointF imageToView(double x, double y) const;
    Rect imageRectToView(const Rect& rect) const;
    void updateDestFull();
    void zoomAbout(double imageX, double imageY, double viewX, double viewY);
    void panBy(double dx, double dy);
    void checkConstraints(bool withMargin);
    static void fitToCanvas(bool exact);
    void fitCanvas(bool exact);

    // Refuse what would poison every later conversion: zero, negative or non-finite values.
    void setZoom(double value);
    void setDpr(double value);
    // The view was resized to `widthPoints` x `heightPoints`: keeps the image point at the old
    // centre at the new centre and the canvas in view.
    void setViewSize(double widthPoints, double heightPoints);
    // A new image of `width` x `height` pixels becomes the edited one: source, crop and original
    // take its rectangle, the lower zoom limit starts over and the canvas is fitted (at most 100 %).
    void openImage(double width, double height);

    Paddings paddings() const;
    // The image grown by both sets of paddings, image pixels.
    Rect fullCanvasRect() const;

private:
    void setOrigin(double px, double py);
};

} // namespace glimra

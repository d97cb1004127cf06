#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QVariantMap>

#include <functional>
#include <optional>

class QPainter;

namespace glimra {

// The backdrop padding (B) and the canvas expansion (C) around the screenshot, in pixels.
struct CanvasPaddings {
    double padBT = 0, padBB = 0, padBL = 0, padBR = 0;
    double padCT = 0, padCB = 0, padCL = 0, padCR = 0;
};

// Everything the final image is drawn from. The painters are the editor's own layer
// renderers, so the file shows what the canvas shows.
struct CompileRequest {
    QImage source;    // the screenshot as loaded
    QRect crop;       // the crop of the source; empty means all of it
    double dpr = 1.0; // travels with the result as its resolution, never as scaling
    CanvasPaddings pads;
    int backdropIsOn = 0; // only 1 counts as on
    QColor canvasColor;   // fills the canvas expansion; invalid leaves it transparent
    // Rounds the corners of the screenshot with its canvas expansion (pixels; 0: square).
    double innerRadius = 0;
    // Draws the annotations in screenshot coordinates: (0, 0) is the screenshot's top-left
    // pixel, one unit one pixel; the expansion lies at negative and beyond-size coordinates.
    std::function<void(QPainter&)> paintObjects;
    // Draws the backdrop over the whole final canvas, (0, 0) its top-left corner.
    std::function<void(QPainter&, const QSize&)> paintBackdrop;
    // Runs first on the calling thread: deselects objects, picks the crop tool and so on.
    std::function<void()> prepareEditor;
    // The output event fields for the closing "timer" event.
    std::function<QVariantMap()> eventData;
};

// The final image: the screenshot with its annotations and, when on, its backdrop, at one
// image pixel per pixel.
class FinalImage {
public:
    static std::optional<QImage> compile(const std::optional<CompileRequest>& request);
    static QSize finalSize(const QSize& screenshot, const CanvasPaddings& pads);
    // Where the screenshot's top-left corner lands in the final image.
    static QPointF screenshotOrigin(const QSize& screenshot, const CanvasPaddings& pads);
    // Scales to width × height; a height below 1 keeps the aspect ratio. Whole-number
    // enlargements keep hard pixel edges.
    static QImage resize(const QImage& image, int width, int height);
};

} // namespace glimra

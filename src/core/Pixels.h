#pragma once

#include "core/PixelCopy.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

namespace glimra {

// A colour read from the screenshot: the 8-bit sRGB triple and the same colour as a QColor.
// X11 captures are sRGB already, so no conversion sits between the pixel copy and this.
struct SampledColor {
    int r = 0, g = 0, b = 0;
    QColor color = QColor(0, 0, 0);
    bool operator==(const SampledColor& o) const { return r == o.r && g == o.g && b == o.b; }
};

// All positions below are points of the cropped image (origin lower-left, y up, one unit per pixel);
// the crop comes with the pixel copy.

// The pixel under a point; black outside the image or without a pixel copy.
SampledColor pixelColorAt(const PixelCopy& copy, QPointF point);

// Average colour of a rectangle, or with mode "darkest" its darkest pixel; black when it covers
// no pixel of the image.
SampledColor avgColorFast(const PixelCopy& copy, const QRectF& selection, const QString& mode);

// The box around the region of similar colour grown from a pixel; the point with zero size when the
// region grew past a box of 4,000,000 pixels, lies outside the image or there is no pixel copy.
QRectF floodFill(const PixelCopy& copy, QPointF point);

// Mosaic cells (left, bottom, width, height) of 1 to 3 block sizes per side tiling the rectangle.
// `random` gives uniform values in [0, 1); empty uses a shared generator.
std::vector<QRectF> pixelationCells(const QRectF& rect, double blockSize,
                                    std::function<double()> random = {});

} // namespace glimra

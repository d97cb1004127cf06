#pragma once

#include "platform/layers/Layer.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegion>

namespace glimra {

class TextLayer;

// Draws layer trees with QPainter: the same code paints the canvas widget and renders
// off screen, so a saved image looks like the screen. Layers are y-up; the flip to the
// painter's y-down space happens once at the root, and images and text stay upright.
class LayerRenderer {
public:
    // Paints `root` (and its tree) into a painter whose space is y-down and `height` units
    // tall; the root's frame is read in that space after flipping. Device pixels are the
    // painter's own, so a widget painter at ratio 2 gets crisp output.
    static void render(QPainter& painter, const Layer& root, double height, double now);
    static void render(QPainter& painter, const Layer& root, double height);

    // Off screen: `size` device pixels, `scale` device pixels per layer unit of the root's
    // superlayer space. Transparent where nothing is drawn.
    static QImage renderToImage(const Layer& root, const QSize& size, double scale, double now);
    static QImage renderToImage(const Layer& root, const QSize& size, double scale = 1.0);
    // Into an existing image (cleared first when `clear`); reusing the image saves the
    // allocation on every frame.
    static void renderInto(QImage& target, const Layer& root, double scale, double now, bool clear = true);
    // Only the pixels of `only` (target pixels; empty: all of them) are drawn.
    static void renderInto(QImage& target, const Layer& root, double scale, double now, bool clear,
                           const QRegion& only);

    // The device pixels a layer and its tree may touch when drawn with `transform` (its space
    // to device pixels), shadow included; empty when it draws nothing.
    static QRect deviceReach(const Layer& layer, const QTransform& transform, double now);
    // Whether the layer casts a shadow: then a change anywhere below it moves that shadow.
    static bool shadowed(const Layer& layer);

    // The font and layout flags a text layer draws with (also used for its preferred size).
    static QFont fontFor(const TextLayer& layer);
    static int textFlags(const TextLayer& layer);

    // Separable blur of a premultiplied image in place (three box passes, close to a Gaussian
    // of the given standard deviation in pixels).
    static void blur(QImage& image, double sigma);
};

} // namespace glimra

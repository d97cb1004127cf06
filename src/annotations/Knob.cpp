/*
 * Builds and places the two nested layers of a handle. The first draw() makes them, later calls
 * reuse them with a new place and look, and release() drops them so that the next draw() builds
 * them anew.
 */
#include "annotations/Knob.h"

namespace glimra {

namespace {
QColor grey(double v, double a = 1) {
    return QColor::fromRgbF(float(v), float(v), float(v), float(a));
}
} // namespace

Knob::Knob(const LayerPtr& parentLayer, const QString& name) : parent(parentLayer) {
    cursor = name;
}

void Knob::release() {
    if (layer) layer->removeFromSuperlayer();
    layer.reset();
    sublayer.reset();
}

void Knob::draw(double x, double y) {
    if (!layer) {
        layer = Layer::make();
        sublayer = GradientLayer::make();
        layer->setCornerRadius(3);
        layer->setBackgroundColor(grey(0, 0.7));
        layer->setShadowColor(Qt::black);
        layer->setShadowOpacity(0.05);
        layer->setShadowOffset(QPointF(0, -3));
        layer->setShadowRadius(4);

        sublayer->setColors({grey(0.95), Qt::white});
        sublayer->setCornerRadius(2.5);
        sublayer->setShadowColor(Qt::black);
        sublayer->setShadowOpacity(0.1);
        sublayer->setShadowOffset(QPointF(0, -1));
        sublayer->setShadowRadius(1);
        sublayer->setBorderColor(Qt::white);
        sublayer->setBorderWidth(1);

        layer->addSublayer(sublayer);
        // The parent is held weakly; if it is gone, the layers are still made but hang on nothing.
        if (const LayerPtr p = parent.lock()) p->addSublayer(layer);
    }
    layer->setHidden(!shown);
    // Both looks stay centred on (x, y): 10 wide from x - 5, or 9 wide from x - 4.5, around the
    // same 8-point inner square.
    if (isHighlighted) {
        sublayer->setFrame(QRectF(1, 1, 8, 8));
        layer->setFrame(QRectF(x - 5, y - 5, 10, 10));
        layer->setBackgroundColor(grey(0, 0.5));
        sublayer->setColors({Qt::white, Qt::white});
    } else {
        sublayer->setFrame(QRectF(0.5, 0.5, 8, 8));
        layer->setFrame(QRectF(x - 4.5, y - 4.5, 9, 9));
        layer->setBackgroundColor(grey(0, 0.7));
        sublayer->setColors({grey(0.95), Qt::white});
    }
    dx = x;
    dy = y;
}

} // namespace glimra

/*
 * Builds fresh layers preset for stroking, filling or labelling; they come back without a path or
 * text, which the caller sets, sharing ownership through the returned pointer.
 */
#include "annotations/ObjectLayers.h"

namespace glimra {

std::shared_ptr<ShapeLayer> ObjectLayers::outline(const QColor& stroke, double width, LineCap cap) {
    auto s = ShapeLayer::make();
    s->setStrokeColor(stroke);
    s->setLineWidth(width);
    s->setFillColor(Qt::transparent);
    s->setLineCap(cap);
    s->setLineJoin(LineJoin::Round);
    return s;
}

std::shared_ptr<ShapeLayer> ObjectLayers::solid(const QColor& fill) {
    auto s = ShapeLayer::make();
    s->setFillColor(fill);
    s->setStrokeColor(Qt::transparent);
    // Zero width and the transparent stroke together keep the painted area to the path itself.
    s->setLineWidth(0);
    return s;
}

std::shared_ptr<TextLayer> ObjectLayers::label() {
    auto t = TextLayer::make();
    t->setShouldRasterize(true);
    t->setForegroundColor(Qt::white);
    t->setFontSize(11);
    t->setFontWeight(500);
    return t;
}

} // namespace glimra

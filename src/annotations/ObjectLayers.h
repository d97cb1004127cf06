#pragma once

#include "platform/layers/ShapeLayer.h"
#include "platform/layers/TextLayer.h"

#include <QColor>

#include <memory>

namespace glimra {

// The content layers the object classes start from, set up alike in one place.
class ObjectLayers {
public:
    // A stroked path: `stroke` at `width` device pixels, no fill, round joins.
    static std::shared_ptr<ShapeLayer> outline(const QColor& stroke, double width, LineCap cap);
    // A filled path in `fill` with no stroke (the counter's badge, the ruler's band).
    static std::shared_ptr<ShapeLayer> solid(const QColor& fill);
    // The white label drawn on a solid shape; kept as a bitmap, it changes rarely.
    static std::shared_ptr<TextLayer> label();
};

} // namespace glimra

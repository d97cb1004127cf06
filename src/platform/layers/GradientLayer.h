#pragma once

#include "platform/layers/Layer.h"

#include <vector>

namespace glimra {

enum class GradientType { Axial, Radial, Conic };

// A layer filled with a colour gradient. Points are in the unit square of the bounds,
// (0, 0) at the bottom-left corner; locations run from 0 to 1 (empty: evenly spread).
class GradientLayer : public Layer {
public:
    static std::shared_ptr<GradientLayer> make() { return std::make_shared<GradientLayer>(); }
    Kind kind() const override { return Kind::Gradient; }

    const std::vector<QColor>& colors() const { return colors_; }
    void setColors(const std::vector<QColor>& colors);
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(const std::vector<double>& locations);
    const QPointF& startPoint() const { return startPoint_; }
    void setStartPoint(const QPointF& point);
    const QPointF& endPoint() const { return endPoint_; }
    void setEndPoint(const QPointF& point);
    GradientType type() const { return type_; }
    void setType(GradientType type);

private:
    std::vector<QColor> colors_;
    std::vector<double> locations_;
    QPointF startPoint_{0.5, 0};
    QPointF endPoint_{0.5, 1};
    GradientType type_ = GradientType::Axial;
};

} // namespace glimra

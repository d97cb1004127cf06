/*
 * Declares a layer whose look is a path plus fill and stroke settings, each kept as a plain model
 * value. Getters return that model value, while `presentedPath` asks for the path at a given time,
 * so the two can differ while the path is animating. `modelValue` links the animatable members to
 * the base class by key. Fill rule, cap, join, miter limit and dashes have no key there.
 */
#pragma once

#include "platform/layers/Layer.h"

#include <QPainterPath>

#include <vector>

namespace glimra {

enum class FillRule { NonZero, EvenOdd };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// A layer that fills and strokes a path given in its own coordinates (y up).
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }
    Kind kind() const override { return Kind::Shape; }

    const QPainterPath& path() const { return path_; }
    void setPath(const QPainterPath& path);
    const QColor& fillColor() const { return fillColor_; }
    void setFillColor(const QColor& color);
    FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule rule);
    const QColor& strokeColor() const { return strokeColor_; }
    void setStrokeColor(const QColor& color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);
    LineCap lineCap() const { return lineCap_; }
    void setLineCap(LineCap cap);
    LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(LineJoin join);
    double miterLimit() const { return miterLimit_; }
    void setMiterLimit(double limit);
    // Dash and gap lengths in layer units (not line widths); empty for a solid line.
    const std::vector<double>& lineDashPattern() const { return dashPattern_; }
    void setLineDashPattern(const std::vector<double>& pattern);
    double lineDashPhase() const { return dashPhase_; }
    void setLineDashPhase(double phase);

    // The path to show at time `now`; falls back to the model path when no path value comes back.
    QPainterPath presentedPath(double now) const;

protected:
    // Covers path, fill colour, stroke colour and line width; a new animatable member needs a case
    // here as well as a keyed `changed` call in its setter.
    AnimValue modelValue(AnimKey key) const override;

private:
    QPainterPath path_;
    QColor fillColor_ = Qt::black;
    FillRule fillRule_ = FillRule::NonZero;
    // Transparent by default, so the line width of 1 shows nothing until a stroke colour is set.
    QColor strokeColor_ = Qt::transparent;
    double lineWidth_ = 1;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
    double miterLimit_ = 10;
    std::vector<double> dashPattern_;
    double dashPhase_ = 0;
};

} // namespace glimra

/*
 * Holds a shape's path and paint settings, refusing or clamping bad input before it is stored.
 * Path, both colours and line width go through a keyed route: the setter captures the presented
 * value, stores the new one, then hands key, old and new to `changed`. The other settings call
 * `changed()` with no key or values. In both routes a value equal to the stored one returns early,
 * so no change is announced.
 */
#include "platform/layers/ShapeLayer.h"

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
// Checks every element, curve control points included; an empty path has none and passes.
bool finitePath(const QPainterPath& path) {
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (!std::isfinite(e.x) || !std::isfinite(e.y)) return false;
    }
    return true;
}
} // namespace

AnimValue ShapeLayer::modelValue(AnimKey key) const {
    switch (key) {
    case AnimKey::Path:
        return path_;
    case AnimKey::FillColor:
        return fillColor_;
    case AnimKey::StrokeColor:
        return strokeColor_;
    case AnimKey::LineWidth:
        return lineWidth_;
    default:
        // Keys that belong to every layer are answered by the base class.
        return Layer::modelValue(key);
    }
}

QPainterPath ShapeLayer::presentedPath(double now) const {
    const AnimValue v = presented(AnimKey::Path, now);
    // `get_if` gives null when the variant holds another type, and the model path is used instead.
    if (const auto* p = std::get_if<QPainterPath>(&v)) return *p;
    return path_;
}

void ShapeLayer::setPath(const QPainterPath& path) {
    if (!finitePath(path)) {
        if (onInvalidValue()) onInvalidValue()(QStringLiteral("path"));
        return;
    }
    if (path == path_) return;
    // Must be read before `path_` is overwritten, since `from` is what was showing until now.
    const AnimValue from = presented(AnimKey::Path, Transaction::now());
    path_ = path;
    changed(AnimKey::Path, from, path_);
}

void ShapeLayer::setFillColor(const QColor& color) {
    if (color == fillColor_) return;
    const AnimValue from = presented(AnimKey::FillColor, Transaction::now());
    fillColor_ = color;
    changed(AnimKey::FillColor, from, fillColor_);
}

void ShapeLayer::setFillRule(FillRule rule) {
    if (rule == fillRule_) return;
    fillRule_ = rule;
    changed();
}

void ShapeLayer::setStrokeColor(const QColor& color) {
    if (color == strokeColor_) return;
    const AnimValue from = presented(AnimKey::StrokeColor, Transaction::now());
    strokeColor_ = color;
    changed(AnimKey::StrokeColor, from, strokeColor_);
}

void ShapeLayer::setLineWidth(double width) {
    if (!std::isfinite(width)) {
        if (onInvalidValue()) onInvalidValue()(QStringLiteral("lineWidth"));
        return;
    }
    // Clamping comes after the finite check because `std::max(0.0, NaN)` would yield 0 and hide
    // the bad input. A width of -3 becomes 0.
    width = std::max(0.0, width);
    if (width == lineWidth_) return;
    const AnimValue from = presented(AnimKey::LineWidth, Transaction::now());
    lineWidth_ = width;
    changed(AnimKey::LineWidth, from, lineWidth_);
}

void ShapeLayer::setLineCap(LineCap cap) {
    if (cap == lineCap_) return;
    lineCap_ = cap;
    changed();
}

void ShapeLayer::setLineJoin(LineJoin join) {
    if (join == lineJoin_) return;
    lineJoin_ = join;
    changed();
}

void ShapeLayer::setMiterLimit(double limit) {
    if (!std::isfinite(limit) || limit == miterLimit_) return;
    miterLimit_ = std::max(1.0, limit);
    changed();
}

void ShapeLayer::setLineDashPattern(const std::vector<double>& pattern) {
    // One bad entry rejects the whole pattern: {4, -1} leaves the old dashes in place. Zero
    // lengths and an empty list pass.
    for (double d : pattern)
        if (!std::isfinite(d) || d < 0) {
            if (onInvalidValue()) onInvalidValue()(QStringLiteral("lineDashPattern"));
            return;
        }
    if (pattern == dashPattern_) return;
    dashPattern_ = pattern;
    changed();
}

void ShapeLayer::setLineDashPhase(double phase) {
    if (!std::isfinite(phase) || phase == dashPhase_) return;
    dashPhase_ = phase;
    changed();
}

} // namespace glimra

/*
 * Stores the text and its styling, and measures the size the string needs. Each setter compares
 * first and calls `changed()` only for a different value, without an animation key. Measuring
 * takes font and flags from the renderer, so it uses the same ones as drawing.
 */
#include "platform/layers/TextLayer.h"

#include "platform/layers/LayerRenderer.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace glimra {

void TextLayer::setString(const QString& text) {
    if (text == string_) return;
    string_ = text;
    changed();
}

void TextLayer::setFontFamily(const QString& family) {
    if (family == fontFamily_) return;
    fontFamily_ = family;
    changed();
}

void TextLayer::setFontSize(double size) {
    if (!std::isfinite(size)) {
        if (onInvalidValue()) onInvalidValue()(QStringLiteral("fontSize"));
        return;
    }
    size = std::max(0.0, size);
    if (size == fontSize_) return;
    fontSize_ = size;
    changed();
}

void TextLayer::setFontWeight(int weight) {
    // Clamped before comparing, so 1200 on a layer already at 1000 changes nothing.
    weight = std::clamp(weight, 1, 1000);
    if (weight == fontWeight_) return;
    fontWeight_ = weight;
    changed();
}

void TextLayer::setForegroundColor(const QColor& color) {
    if (color == foregroundColor_) return;
    foregroundColor_ = color;
    changed();
}

void TextLayer::setAlignmentMode(TextAlignment alignment) {
    if (alignment == alignment_) return;
    alignment_ = alignment;
    changed();
}

void TextLayer::setWrapped(bool wrapped) {
    if (wrapped == wrapped_) return;
    wrapped_ = wrapped;
    changed();
}

QSizeF TextLayer::preferredFrameSize() const {
    const QFontMetricsF metrics(LayerRenderer::fontFor(*this));
    // Wrapping is removed even for a wrapped layer, so the width is that of the unwrapped text.
    const int flags = LayerRenderer::textFlags(*this) & ~Qt::TextWordWrap;
    const QRectF r = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), flags, string_);
    // Rounded up so a fraction is not cut off: 41.2 becomes 42. The font height is the minimum,
    // which keeps an empty string one line tall.
    return QSizeF(std::ceil(r.width()), std::ceil(std::max(r.height(), metrics.height())));
}

} // namespace glimra

/*
 * Resizes an image to given pixel dimensions without keeping its proportions, and returns nothing
 * when the input or the size is unusable.
 */
#include "core/Util.h"

#include <QColorSpace>

#include <cmath>

namespace glimra {

std::optional<QImage> Util::rescaleImage(const QImage& image, bool highQuality, double width, double height) {
    if (image.isNull() || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    // Fractions are cut before the range check: 0.9 becomes 0 and is refused, 65535.9 passes as
    // 65535.
    const double w = std::trunc(width);
    const double h = std::trunc(height);
    if (w < 1 || h < 1 || w > 65535 || h > 65535) return std::nullopt;
    QImage out = image.scaled(int(w), int(h), Qt::IgnoreAspectRatio,
                              highQuality ? Qt::SmoothTransformation : Qt::FastTransformation);
    if (out.isNull()) return std::nullopt;
    out.setColorSpace(image.colorSpace());
    return out;
}

} // namespace glimra

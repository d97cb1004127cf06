#pragma once

#include <QImage>

#include <optional>

namespace glimra {

class Util {
public:
    // Redraws `image` at width x height pixels (fractions cut off); nothing for an empty
    // source or a size that is not finite and at least one pixel.
    static std::optional<QImage> rescaleImage(const QImage& image, bool highQuality, double width,
                                              double height);
};

} // namespace glimra

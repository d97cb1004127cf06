#pragma once

#include "platform/GifWriter.h"

#include <QImage>

namespace glimra {

// Reduces an image to at most 256 colours for GIF. Images with few colours (most UI
// screenshots) keep their exact colours; others get a variance-splitting median cut over a
// 6-bit histogram, with each pixel mapped to its nearest palette colour. Pixels under half
// alpha become the transparent index.
class ColorQuantizer {
public:
    static IndexedFrame quantize(const QImage& image, int maxColors = 256);
};

} // namespace glimra

/*
 * Turns an image into a flat BGRA buffer that owns its bytes, and clips such a buffer's crop to
 * whole pixels the buffer really holds.
 */
#include "core/PixelCopy.h"

#include <QtEndian>

#include <algorithm>

namespace glimra {

PixelCopy PixelCopy::fromImage(const QImage& image, double dpr) {
    PixelCopy copy;
    if (image.isNull()) return copy;
    // ARGB32 is stored as one 32-bit word per pixel; on a little-endian machine its bytes are B, G, R, A.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the pixel copy assumes little-endian ARGB32 words");
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    copy.width = argb.width();
    copy.height = argb.height();
    copy.bytesPerRow = int(argb.bytesPerLine());
    copy.pixels = QByteArray(reinterpret_cast<const char*>(argb.constBits()), qsizetype(argb.sizeInBytes()));
    copy.dpr = dpr;
    copy.crop = QRectF(0, 0, copy.width, copy.height);
    return copy;
}

PixelGrid::PixelGrid(const PixelCopy& copy) {
    if (copy.isEmpty()) return;
    ppr = copy.bytesPerRow / 4;
    // The emptiness test above rules out a zero divisor. A buffer shorter than `height` rows
    // counts only its complete rows.
    const int rows = int(std::min<qsizetype>(copy.height, copy.pixels.size() / copy.bytesPerRow));
    bytes = qsizetype(rows) * copy.bytesPerRow;
    const int cols = std::min(copy.width, ppr);
    cx1 = std::clamp(int(copy.crop.x()), 0, cols);
    cy1 = std::clamp(int(copy.crop.y()), 0, rows);
    // The origin comes first because it limits the size: crop x 90 and width 50 in 100 columns
    // give cw 10.
    cw = std::clamp(int(copy.crop.width()), 0, cols - cx1);
    ch = std::clamp(int(copy.crop.height()), 0, rows - cy1);
    // Borrowed from the copy, which must outlive the grid unchanged.
    data = copy.data();
}

} // namespace glimra

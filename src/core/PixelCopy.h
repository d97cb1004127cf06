#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>

#include <cstdint>

namespace glimra {

// The raw pixel copy of the current screenshot: four bytes per pixel (blue, green, red, alpha),
// rows from the top, `bytesPerRow` bytes per row. `crop` is the shown part of it in pixels of the
// copy (x1 from the left, y1 from the top), as the viewport keeps it; a fresh load shows everything.
struct PixelCopy {
    QByteArray pixels;
    int bytesPerRow = 0;
    int width = 0;
    int height = 0;
    double dpr = 1.0;
    QRectF crop;

    bool isEmpty() const { return pixels.isEmpty() || width <= 0 || height <= 0 || bytesPerRow < width * 4; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(pixels.constData()); }

    // Copies an image into the byte order above; the crop covers the whole image.
    static PixelCopy fromImage(const QImage& image, double dpr = 1.0);
};

// Whole-pixel access to the cropped image of a pixel copy, in image coordinates: origin at the
// lower-left corner, y up. The crop is truncated to integers and clipped to the copy, so no
// position the grid accepts can read outside the buffer.
struct PixelGrid {
    const uint8_t* data = nullptr;
    qsizetype bytes = 0; // size of the copy: rows times bytesPerRow
    int ppr = 0;         // pixels per row of the copy
    int cx1 = 0, cy1 = 0;
    int cw = 0, ch = 0;

    explicit PixelGrid(const PixelCopy& copy);
    bool valid() const { return data && cw > 0 && ch > 0; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < cw && y < ch; }
    // The pixel at (x, y); the caller checks `inside` first.
    const uint8_t* at(int x, int y) const {
        return data + (qsizetype(cy1 + (ch - 1 - y)) * ppr + (cx1 + x)) * 4;
    }
};

// |red difference| + |green difference| + |blue difference| of two BGRA pixels (0 to 765).
inline int colorDistance(const uint8_t* a, const uint8_t* b) {
    auto diff = [](int u, int v) { return u > v ? u - v : v - u; };
    return diff(a[0], b[0]) + diff(a[1], b[1]) + diff(a[2], b[2]);
}

} // namespace glimra

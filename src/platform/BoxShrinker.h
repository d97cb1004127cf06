#pragma once

#include <QImage>
#include <QSize>

#include <vector>

namespace glimra {

// Shrinks an image that arrives a row at a time (8-bit RGBA, from the top) to a smaller size
// with a box filter: each small pixel is the mean of the source pixels that fall in it. Only one
// row of sums is held besides the small image.
class BoxShrinker {
public:
    // `size` is clamped to the source's own.
    BoxShrinker(int width, int height, QSize size);

    void addRow(int y, const unsigned char* rgba);
    // The small image (ARGB32, not premultiplied), once every row was added.
    QImage finish();

private:
    void flush();

    int w, h, lw, lh;
    QImage out;
    std::vector<quint32> sums;
    std::vector<int> colOf;
    std::vector<int> perColumn;
    int row = 0;
    int rowsIn = 0;
};

} // namespace glimra

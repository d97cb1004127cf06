/*
 * Adds each source row into per-column sums and writes out a small row once the input moves past
 * it. Rows must therefore come in rising order, and finish() writes whatever is still pending.
 */
#include "platform/BoxShrinker.h"

#include <algorithm>

namespace glimra {

BoxShrinker::BoxShrinker(int width, int height, QSize size)
    : w(std::max(1, width)), h(std::max(1, height)), lw(std::clamp(size.width(), 1, w)),
      lh(std::clamp(size.height(), 1, h)), out(lw, lh, QImage::Format_ARGB32), sums(size_t(lw) * 4, 0),
      colOf(static_cast<size_t>(w)), perColumn(static_cast<size_t>(lw), 0) {
    for (int x = 0; x < w; ++x) {
        // Five columns shrunk to two map to 0, 0, 0, 1, 1, so perColumn becomes 3 and 2; the
        // 64-bit product cannot overflow for wide images.
        colOf[size_t(x)] = std::min(lw - 1, int(qint64(x) * lw / w));
        ++perColumn[size_t(colOf[size_t(x)])];
    }
}

void BoxShrinker::flush() {
    if (row >= lh) return;
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(row));
    for (int c = 0; c < lw; ++c) {
        // A small row that received no source rows has n = 0 and becomes transparent instead of
        // dividing by zero.
        const quint32 n = quint32(perColumn[size_t(c)] * rowsIn);
        const quint32* s = &sums[size_t(c) * 4];
        line[c] = n ? qRgba(int(s[0] / n), int(s[1] / n), int(s[2] / n), int(s[3] / n)) : 0;
    }
    std::fill(sums.begin(), sums.end(), 0);
    rowsIn = 0;
    ++row;
}

void BoxShrinker::addRow(int y, const unsigned char* rgba) {
    const int target = std::min(lh - 1, int(qint64(y) * lh / h));
    // Closes the finished small rows before adding: with 5 rows shrunk to 2, y = 3 is the first
    // with target 1 and flushes row 0.
    while (row < target)
        flush();
    for (int x = 0; x < w; ++x) {
        quint32* s = &sums[size_t(colOf[size_t(x)]) * 4];
        const unsigned char* p = rgba + 4 * x;
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
        s[3] += p[3];
    }
    ++rowsIn;
}

QImage BoxShrinker::finish() {
    while (row < lh)
        flush();
    return out;
}

} // namespace glimra

#pragma once

#include "core/PixelCopy.h"

#include <QRectF>

#include <utility>

namespace glimra {

// Snaps a rough selection to the content it encloses. Selections are rectangles of the cropped image
// (origin lower-left, y up); the crop comes with the pixel copy.
// It reads the copy in place: keep the copy alive while the SmartAdjust is used.
class SmartAdjust {
public:
    explicit SmartAdjust(const PixelCopy& copy) : grid(copy) {}

    // The two colour edges around (sx, sy) along a row, or along a column when vertical: the first
    // position of the run of similar pixels and the first position after it. `persistence` edges are
    // skipped on each side.
    std::pair<double, double> scout(double sx, double sy, bool vertical, int persistence) const;

    // Whether the side's line lies on a plain margin: (first line that is not margin, false), or
    // (0, true) when the line is on content or the margin reaches `stop` and the scout must decide.
    std::pair<int, bool> checkHomogeneitySide(QSizeF selection, int start, int stop, int inc, bool vertical,
                                              int ortFrom, int ortTo) const;

    QRectF adjustMinXSide(QRectF r) const;
    QRectF adjustMaxXSide(QRectF r) const;
    QRectF adjustMinYSide(QRectF r) const;
    QRectF adjustMaxYSide(QRectF r) const;

    // All four sides, left, right, bottom, top, each on the result of the one before.
    QRectF smartAdjust(const QRectF& selection) const;

    // Distances above this between neighbouring pixels are edge candidates for the scout.
    static constexpr int edgeJump = 25;
    static constexpr int firstLineTolerance = 40;
    static constexpr int marginTolerance = 20;
    static constexpr double choiceFactor = 3.0;
    static constexpr double scoutLimitMs = 4.0;

private:
    double scoutRun(int start, int fixed, bool vertical, int direction, int persistence) const;
    int lineDistance(int q, int o, bool vertical, const uint8_t* reference) const;

    PixelGrid grid;
};

} // namespace glimra

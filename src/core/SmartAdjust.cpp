/*
 * Moves the four sides of a selection onto nearby edges in the screenshot. For each side,
 * checkHomogeneitySide first walks inward over lines that match a reference pixel; if that finds
 * no margin, scout looks both ways for a colour jump and the side takes one of the two edges.
 * smartAdjust runs the sides in turn, each on the rectangle left by the one before. Selections
 * have y pointing up while the bitmap rows count from the top, and scout converts between them.
 */
#include "core/SmartAdjust.h"

#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

constexpr int outsideDistance = 1000;

// A negative width or height is flipped: (x + width, -width), likewise for y.
QRectF normal(const QRectF& r) {
    double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return QRectF(x, y, w, h);
}

QRectF fromSides(double minX, double minY, double maxX, double maxY) {
    return normal(QRectF(minX, minY, maxX - minX, maxY - minY));
}

} // namespace

// Positions along the scanned axis: a column of the crop for a row scan, a row of the crop counted
// from the top for a column scan; `fixed` is the other coordinate in the same terms.
double SmartAdjust::scoutRun(int start, int fixed, bool vertical, int direction, int persistence) const {
    const int limit = vertical ? grid.ch : grid.cw;
    auto index = [&](int p) -> qsizetype {
        return vertical ? qsizetype(p + grid.cy1) * grid.ppr + (fixed + grid.cx1)
                        : qsizetype(fixed + grid.cy1) * grid.ppr + (p + grid.cx1);
    };
    int p = std::clamp(start, 0, limit - 1);
    const uint8_t* prev = grid.data + index(p) * 4;
    for (;;) {
        p += direction;
        const qsizetype idx = index(p);
        const qsizetype offset = idx * 4;
        if (idx < 0 || offset >= grid.bytes)
            std::printf("OUCH, scout() is out of bounds %lld %lld %d %d\n", static_cast<long long>(offset),
                        static_cast<long long>(grid.bytes), direction, grid.ppr);
        // p is tested as well as the index, because stepping left of column 0 can land on a valid
        // pixel of the previous row. Reaching the border counts as an edge there.
        if (p >= limit || p < 0 || idx < 0 || offset >= grid.bytes) return direction > 0 ? limit : 0;
        const uint8_t* here = grid.data + offset;
        // Neighbours are compared, not the starting colour, so a gradient of steps up to edgeJump
        // is crossed without stopping.
        const int j = colorDistance(prev, here);
        prev = here;
        if (j <= edgeJump) continue;
        int k = 0;
        // On the outermost pixels k stays 0 and the jump counts. Elsewhere a jump of 20 followed
        // by 45 is skipped, since 45 >= 40, and the 45 is judged next.
        if (p > 0 && p < limit - 1) k = colorDistance(here, grid.data + index(p + direction) * 4);
        // A step followed by one at least twice as strong is the soft start of that stronger edge.
        if (k >= 2 * j) continue;
        // Both directions return the boundary between pixels. With one colour in 0 to 4 and
        // another in 5 to 9, going back from 7 stops at p = 4 and returns 5; going forward from 2
        // stops at p = 5 and returns 5.
        if (persistence == 0) return direction < 0 ? p + 1 : p;
        --persistence;
    }
}

// Returns the edges below and above the point along the scanned axis, passing over `persistence`
// edges each way. A point off the image is not scanned and gets the same value twice.
std::pair<double, double> SmartAdjust::scout(double sx, double sy, bool vertical, int persistence) const {
    const double W = grid.valid() ? grid.cw : 1, H = grid.valid() ? grid.ch : 1;
    if (sx < 0) return vertical ? std::pair{sy, sy} : std::pair{0.0, 0.0};
    if (sy < 0) return vertical ? std::pair{0.0, 0.0} : std::pair{sx, sx};
    if (sx >= W) return vertical ? std::pair{sy, sy} : std::pair{W - 1, W - 1};
    if (sy >= H) return vertical ? std::pair{H - 1, H - 1} : std::pair{sx, sx};

    const QString watch = QStringLiteral("scout");
    timerStart(watch);
    if (!grid.valid()) {
        Telemetry::shared().oops(QStringLiteral("scout(sx:sy:vertical:persistence:)"),
                                 QStringLiteral("No pixel data"));
        return {0.0, 0.0};
    }
    const int col = int(std::floor(sx));
    // With ch 100, sy 30 gives row 70. The clamp is for sy 0, which would give row 100, one past
    // the last.
    const int rowFromTop = std::clamp(grid.ch - int(std::ceil(sy)), 0, grid.ch - 1);
    const int start = vertical ? rowFromTop : col;
    const int fixed = vertical ? col : rowFromTop;
    double low = scoutRun(start, fixed, vertical, -1, persistence);
    double high = scoutRun(start, fixed, vertical, +1, persistence);
    timeAssert(watch, scoutLimitMs);
    if (vertical) {
        // Flipping the axis swaps the ends: with ch 100, rows 20 and 70 become y 80 and 30.
        const double l = grid.ch - high, h = grid.ch - low;
        low = l;
        high = h;
    }
    return {low, high};
}

int SmartAdjust::lineDistance(int q, int o, bool vertical, const uint8_t* reference) const {
    const int x = vertical ? q : o, y = vertical ? o : q;
    return grid.inside(x, y) ? colorDistance(reference, grid.at(x, y)) : outsideDistance;
}

// Returns the new side and false, or {0, true} when no margin was found and the caller must fall
// back to scout. The reference is the pixel at ortFrom on the starting line, and every line is
// compared with it, so slow drift adds up.
std::pair<int, bool> SmartAdjust::checkHomogeneitySide(QSizeF selection, int start, int stop, int inc,
                                                       bool vertical, int ortFrom, int ortTo) const {
    if (int(selection.width()) < 2 || int(selection.height()) < 2) return {0, true};
    if (!grid.valid()) {
        Telemetry::shared().oops(
            QStringLiteral("checkHomogeneitySide(selection:start:stop:inc:vertical:ortFrom:ortTo:)"),
            QStringLiteral("Can't get pixel data"));
        return {0, true};
    }
    const int rx = vertical ? start : ortFrom, ry = vertical ? ortFrom : start;
    // A side outside the image has no margin of its own to walk.
    if (!grid.inside(rx, ry)) return {0, true};
    const uint8_t* reference = grid.at(rx, ry);
    auto lineWithin = [&](int q, int tolerance) {
        for (int o = ortFrom; o < ortTo; ++o)
            if (lineDistance(q, o, vertical, reference) > tolerance) return false;
        return true;
    };
    if (!lineWithin(start, firstLineTolerance)) return {0, true};
    int p = start;
    while ((p < stop && inc > 0) || (p > stop && inc < 0)) {
        p += inc;
        if (!lineWithin(p, marginTolerance)) break;
    }
    // Matching lines all the way across would collapse the selection, so this counts as no margin.
    if (p == stop) return {0, true};
    // Line p covers p to p + 1. Walking up, a first mismatch at 15 puts the side at 15; walking
    // down, one at 30 puts it at 31.
    return {inc > 0 ? p : p + 1, false};
}

QRectF SmartAdjust::adjustMinXSide(QRectF r) const {
    r = normal(r);
    double minX = r.x(), maxX = r.x() + r.width();
    const double minY = r.y(), maxY = r.y() + r.height();
    const auto [q, flag] =
        checkHomogeneitySide(r.size(), int(minX), int(maxX), +1, true, int(minY), int(maxY));
    if (!flag) {
        minX = q;
    } else {
        const double x = std::round(minX);
        const auto [low, high] = scout(x, std::round(minY + r.height() * 0.5), false, 0);
        // The inward edge wins if its distance is under choiceFactor times the outward one: for x
        // 50 with edges 44 and 58, 8 is compared with 6 * choiceFactor. An edge at or past maxX is
        // then ignored, leaving the side in place.
        const double choice = std::abs(x - high) < choiceFactor * std::abs(x - low) ? high : low;
        if (choice < maxX) minX = choice;
    }
    return fromSides(minX, minY, maxX, maxY);
}

QRectF SmartAdjust::adjustMaxXSide(QRectF r) const {
    r = normal(r);
    const double minX = r.x(), minY = r.y(), maxY = r.y() + r.height();
    double maxX = r.x() + r.width();
    // maxX is the boundary after the last column, so a side at 40 starts the walk at column 39.
    const auto [q, flag] =
        checkHomogeneitySide(r.size(), int(maxX - 1), int(minX), -1, true, int(minY), int(maxY));
    if (!flag) {
        maxX = q;
    } else {
        const double x = std::round(maxX);
        const auto [low, high] = scout(x, std::round(minY + r.height() * 0.5), false, 0);
        const double choice = std::abs(x - low) < choiceFactor * std::abs(x - high) ? low : high;
        if (choice > minX) maxX = choice;
    }
    return fromSides(minX, minY, maxX, maxY);
}

QRectF SmartAdjust::adjustMinYSide(QRectF r) const {
    r = normal(r);
    const double minX = r.x(), maxX = r.x() + r.width(), maxY = r.y() + r.height();
    double minY = r.y();
    const auto [q, flag] =
        checkHomogeneitySide(r.size(), int(minY), int(maxY), +1, false, int(minX), int(maxX));
    if (!flag) {
        minY = q;
    } else {
        const double y = std::round(minY);
        // Scans the middle column; the results are already y-up and compare directly with y.
        const auto [low, high] = scout(std::round(minX + r.width() * 0.5), y, true, 0);
        const double choice = std::abs(y - high) < choiceFactor * std::abs(y - low) ? high : low;
        if (choice < maxY) minY = choice;
    }
    return fromSides(minX, minY, maxX, maxY);
}

QRectF SmartAdjust::adjustMaxYSide(QRectF r) const {
    r = normal(r);
    const double minX = r.x(), maxX = r.x() + r.width(), minY = r.y();
    double maxY = r.y() + r.height();
    const auto [q, flag] =
        checkHomogeneitySide(r.size(), int(maxY - 1), int(minY), -1, false, int(minX), int(maxX));
    if (!flag) {
        maxY = q;
    } else {
        const double y = std::round(maxY);
        const auto [low, high] = scout(std::round(minX + r.width() * 0.5), y, true, 0);
        // For a maximum side the inward edge is low, so the preference is mirrored.
        const double choice = std::abs(y - low) < choiceFactor * std::abs(y - high) ? low : high;
        if (choice > minY) maxY = choice;
    }
    return fromSides(minX, minY, maxX, maxY);
}

QRectF SmartAdjust::smartAdjust(const QRectF& selection) const {
    const QString watch = QStringLiteral("Smart Adjust");
    timerStart(watch);
    // The order matters: the y sides are checked only across the columns left between the adjusted
    // x sides.
    QRectF r = adjustMinXSide(selection);
    r = adjustMaxXSide(r);
    r = adjustMinYSide(r);
    r = adjustMaxYSide(r);
    timerEnd(watch);
    return r;
}

} // namespace glimra

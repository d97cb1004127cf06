/*
 * Reads colours from a pixel copy, finds the box around an evenly coloured area, and cuts a
 * rectangle into random cells for pixelation. The functions that read pixels first build a
 * PixelGrid and work in its coordinates, with y up from the lower edge of the crop; without a
 * usable grid they return an empty result. The flood fill takes seeds from a queue, walks each one
 * left and right along its row, and queues new seeds from the rows above and below until none
 * remain or its box grows too large. The pixelation cells depend on geometry and random numbers
 * alone.
 */
#include "core/Pixels.h"

#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

SampledColor sampled(int r, int g, int b) {
    return {r, g, b, QColor(r, g, b)};
}

// The flood fill's tolerance between neighbouring pixels: a distance of 10 or more separates them.
constexpr int fillTolerance = 10;
// Compared with the area of the bounding box, not with the number of pixels joined.
constexpr double fillAbortArea = 4000000.0;
// Above 765, the largest possible colour distance, so a row outside the image never joins.
constexpr int outsideDistance = 1000;

// State of one fill. `visited` holds a byte per pixel of the cropped grid, and `queue` is read
// through `head` without removing entries. A pixel may be queued more than once; `span` drops a
// seed that a run has already flagged. The grid is held by reference and must outlive the fill.
struct Fill {
    const PixelGrid& grid;
    std::vector<uint8_t> visited;
    std::vector<std::pair<int, int>> queue;
    size_t head = 0;
    int minX, maxX, minY, maxY;

    Fill(const PixelGrid& g, int sx, int sy)
        : grid(g), visited(size_t(g.cw) * size_t(g.ch), 0), minX(sx), maxX(sx), minY(sy), maxY(sy) {
        queue.reserve(4096);
        queue.emplace_back(sx, sy);
    }

    // Row pointers are worked out once per run; the pixel of column c is row + 4 c.
    const uint8_t* rowAt(int y) const { return grid.inside(0, y) ? grid.at(0, y) : nullptr; }

    struct Run {
        uint8_t* flags;
        const uint8_t* row;
        const uint8_t* above; // row py - 1, or null outside the image
        const uint8_t* below; // row py + 1
        int py;
    };

    // The pixel above or below joins the queue once per stretch of similar pixels along the run.
    [[gnu::always_inline]] inline void side(const uint8_t* here, const uint8_t* other, int c, int y,
                                            bool& flag) {
        const int e = other ? colorDistance(here, other + 4 * c) : outsideDistance;
        if (e < fillTolerance) {
            if (!flag) {
                queue.emplace_back(c, y);
                flag = true;
            }
        } else {
            // At exactly 10 the pixel does not join, but the stretch goes on; only a larger
            // distance ends it. Distances 4, 10, 6 queue one seed, while 4, 11, 6 queue two.
            flag = flag && e <= fillTolerance;
        }
    }

    // Walks from px in direction dir (the first step compares px with itself); returns the last joined
    // column.
    template <int dir> [[gnu::always_inline]] inline int run(const Run& r, int px, int from) {
        bool above = false, below = false;
        const uint8_t* prev = r.row + 4 * px;
        int last = px;
        for (int c = from; dir > 0 ? c < grid.cw : c >= 0; c += dir) {
            if (r.flags[c]) break;
            r.flags[c] = 1;
            const uint8_t* here = r.row + 4 * c;
            // Each pixel is compared with the one before it, not with the seed, so a soft gradient
            // is followed to its end: grey steps of 3 per channel add up to 9 and join, steps of 4
            // make 12 and stop the run.
            const int d = colorDistance(prev, here);
            prev = here;
            if (d >= fillTolerance) break;
            last = c;
            side(here, r.above, c, r.py - 1, above);
            side(here, r.below, c, r.py + 1, below);
        }
        return last;
    }

    void span(int px, int py) {
        if (!grid.inside(px, py)) return;
        const Run r{visited.data() + size_t(py) * size_t(grid.cw), rowAt(py), rowAt(py - 1), rowAt(py + 1),
                    py};
        if (r.flags[px]) return;
        // The rightward run takes in px itself, so the leftward one starts at px - 1. Each returns
        // px when nothing further joins, which keeps lo <= px <= hi.
        const int hi = run<+1>(r, px, px);
        const int lo = px >= 1 ? std::min(px, run<-1>(r, px, px - 1)) : px;
        minX = std::min(minX, lo);
        maxX = std::max(maxX, hi);
        minY = std::min(minY, py);
        maxY = std::max(maxY, py);
    }

    // Uses differences without the + 1, so a fill one row or one column wide has area 0 and never
    // aborts.
    double area() const { return double(maxX - minX) * double(maxY - minY); }
};

} // namespace

SampledColor pixelColorAt(const PixelCopy& copy, QPointF point) {
    const PixelGrid grid(copy);
    if (!grid.valid()) return {};
    const double col = std::floor(point.x());
    // Row counted from the top. A whole y belongs to the pixel below it: with ch 100, y 1.0 gives
    // row 99, the lowest, while y 0 gives row 100 and is rejected.
    const double r = grid.ch - std::ceil(point.y());
    // Written as a negated test so that NaN coordinates fail it too, before the casts to int.
    if (!(col >= 0 && col < grid.cw && r >= 0 && r < grid.ch)) return {};
    const uint8_t* p = grid.at(int(col), grid.ch - 1 - int(r));
    return sampled(p[2], p[1], p[0]);
}

// Rounds the selection to whole pixels and clips it to the grid: x -3.2 with width 10 becomes
// columns 0 to 6. The mode "darkest" returns the pixel with the smallest channel sum, the first
// one found on a tie; any other mode returns the mean of each channel, rounded down.
SampledColor avgColorFast(const PixelCopy& copy, const QRectF& selection, const QString& mode) {
    const PixelGrid grid(copy);
    const double rx = std::round(selection.x()), ry = std::round(selection.y());
    const double rw = std::round(selection.width()), rh = std::round(selection.height());
    const double cw = copy.isEmpty() ? 0 : grid.cw, ch = copy.isEmpty() ? 0 : grid.ch;
    const double x0 = std::max(rx, 0.0), y0 = std::max(ry, 0.0);
    const double w = std::max(0.0, std::min(rx + rw, cw) - x0);
    const double h = std::max(0.0, std::min(ry + rh, ch) - y0);
    if (w == 0 || h == 0) return {};
    if (!grid.valid()) {
        Telemetry::shared().oops(QStringLiteral("avgColorFast(selection:mode:)"),
                                 QStringLiteral("Can't get appl.pixels"));
        return {};
    }
    qint64 sumR = 0, sumG = 0, sumB = 0, count = 0;
    // Starts at white, so an all-white selection, where no sum is below 765, still gives the right
    // darkest colour.
    int darkR = 255, darkG = 255, darkB = 255, darkSum = 765;
    const int xEnd = int(x0 + w), yEnd = int(y0 + h);
    for (int x = int(x0); x < xEnd; ++x) {
        for (int y = int(y0); y < yEnd; ++y) {
            const uint8_t* p = grid.at(x, y);
            sumR += p[2];
            sumG += p[1];
            sumB += p[0];
            ++count;
            const int s = p[0] + p[1] + p[2];
            if (s < darkSum) {
                darkSum = s;
                darkR = p[2];
                darkG = p[1];
                darkB = p[0];
            }
        }
    }
    if (count == 0) return {};
    if (mode == QLatin1String("darkest")) return sampled(darkR, darkG, darkB);
    return sampled(int(sumR / count), int(sumG / count), int(sumB / count));
}

QRectF floodFill(const PixelCopy& copy, QPointF point) {
    const QString watch = QStringLiteral("scanline floodfill");
    timerStart(watch);
    const PixelGrid grid(copy);
    if (!grid.valid()) {
        std::fputs("\n", stdout);
        return QRectF(point.x(), point.y(), 0, 0);
    }
    // The casts cut toward zero, so -0.5 would become column 0; that is why the sign of the point
    // itself is tested below.
    const int sx = int(point.x()), sy = int(point.y());
    // A click beside the image selects nothing rather than a pixel that is not there.
    if (!grid.inside(sx, sy) || point.x() < 0 || point.y() < 0) return QRectF(point.x(), point.y(), 0, 0);

    Fill fill(grid, sx, sy);
    do {
        // Copied out of the queue, because `span` appends to it and may move its storage.
        const auto [px, py] = fill.queue[fill.head++];
        fill.span(px, py);
    } while (fill.head < fill.queue.size() && fill.area() <= fillAbortArea);
    timerEnd(watch);

    const bool aborted = fill.area() > fillAbortArea;
    // The extremes are both inside the fill, hence the + 1: columns 3 to 7 are 5 wide. An aborted
    // fill reports size 0 and selects nothing.
    const int width = aborted ? 0 : fill.maxX - fill.minX + 1;
    const int height = aborted ? 0 : fill.maxY - fill.minY + 1;
    Telemetry::shared().event(
        QStringLiteral("floodfill-select"),
        {{QStringLiteral("aborted"), aborted ? QStringLiteral("true") : QStringLiteral("false")},
         {QStringLiteral("width"), width},
         {QStringLiteral("height"), height},
         {QStringLiteral("timer"), timerString(watch)}});
    if (aborted) return QRectF(point.x(), point.y(), 0, 0);
    return QRectF(fill.minX, fill.minY, width, height);
}

// Splits the rectangle into a coarse grid, then cuts each grid cell at random until no side needs
// cutting. `random` must return values from 0 to 1; passing a repeatable one makes the cells
// repeatable. A rectangle without positive width and height gives no cells.
std::vector<QRectF> pixelationCells(const QRectF& rect, double blockSize, std::function<double()> random) {
    if (!random) random = [] { return QRandomGenerator::global()->generateDouble(); };
    const double s = std::max(blockSize, 2.0);
    const double c = 3 * s;
    const double width = rect.width(), height = rect.height();
    // Grid cells are at most about 6 s wide: block size 10 and width 100 give n = 2, each 50 wide.
    const int n = int(std::ceil(width / c * 0.5));
    const int m = int(std::ceil(height / c * 0.5));
    std::vector<QRectF> out;
    if (n <= 0 || m <= 0) return out;
    const double w0 = width / n, h0 = height / m;
    const double x0 = std::min(rect.x(), rect.x() + width), y0 = std::min(rect.y(), rect.y() + height);

    std::vector<QRectF> work;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            // Neighbours compute their shared edge with the same expression, so rounding leaves no
            // gap or overlap between them.
            const double left = std::round(x0 + w0 * i), right = std::round(x0 + w0 * (i + 1));
            const double bottom = std::round(y0 + h0 * j), top = std::round(y0 + h0 * (j + 1));
            work.emplace_back(left, bottom, right - left, top - bottom);
        }
    }
    auto piece = [&](double v) {
        // A side up to 2 s stays whole; a longer one yields a piece from s to 3 s and leaves about
        // s or more. With s = 10, a side of 25 is cut somewhere from 10 to 15. The piece is always
        // shorter than the side, so the loop below ends.
        return v <= 2 * s ? v : std::min(std::round((v - 2 * s) * random()) + s, 3 * s);
    };
    while (!work.empty()) {
        const QRectF cell = work.back();
        work.pop_back();
        const double x = cell.x(), y = cell.y(), w = cell.width(), h = cell.height();
        const double cw = piece(w);
        const double chh = piece(h);
        out.emplace_back(x, y, cw, chh);
        // The emitted piece is the lower-left corner; what remains to its right, above it and
        // diagonally goes back on the stack, so the pieces tile the cell exactly. Comparing
        // doubles with != works because `piece` returns an uncut side unchanged.
        if (cw != w) work.emplace_back(x + cw, y, w - cw, chh);
        if (chh != h) {
            work.emplace_back(x, y + chh, cw, h - chh);
            if (cw != w) work.emplace_back(x + cw, y + chh, w - cw, h - chh);
        }
    }
    return out;
}

} // namespace glimra

#include "core/Pixels.h"

#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

SampledColor sampled(int r, int g, int b) { return {r, g, b, QColor(r, g, b)}; }

// The flood fill's tolerance between neighbouring pixels: a distance of 10 or more separates them.
constexpr int fillTolerance = 10;
constexpr double fillAbortArea = 4000000.0;
constexpr int outsideDistance = 1000;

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

    uint8_t& flag(int x, int y) { return visited[size_t(y) * size_t(grid.cw) + size_t(x)]; }

    int distanceTo(const uint8_t* color, int x, int y) const {
        return grid.inside(x, y) ? colorDistance(color, grid.at(x, y)) : outsideDistance;
    }

    // One step of a run at column c; false ends the run.
    bool step(int c, int py, int& prev, bool& above, bool& below) {
        uint8_t& f = flag(c, py);
        if (f) return false;
        f = 1;
        const uint8_t* here = grid.at(c, py);
        const int d = colorDistance(grid.at(prev, py), here);
        if (d < fillTolerance) {
            minX = std::min(minX, c);
            maxX = std::max(maxX, c);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
            auto side = [&](int y, bool& sideFlag) {
                const int e = distanceTo(here, c, y);
                if (e < fillTolerance && !sideFlag) {
                    queue.emplace_back(c, y);
                    sideFlag = true;
                } else {
                    sideFlag = sideFlag && e <= fillTolerance;
                }
            };
            side(py - 1, above);
            side(py + 1, below);
        }
        prev = c;
        return d < fillTolerance;
    }

    void span(int px, int py) {
        if (!grid.inside(px, py) || flag(px, py)) return;
        bool above = false, below = false;
        int prev = px;
        for (int c = px; c < grid.cw; ++c)
            if (!step(c, py, prev, above, below)) break;
        if (px < 1) return;
        above = below = false;
        prev = px;
        for (int c = px - 1; c >= 0; --c)
            if (!step(c, py, prev, above, below)) break;
    }

    double area() const { return double(maxX - minX) * double(maxY - minY); }
};

} // namespace

SampledColor pixelColorAt(const PixelCopy& copy, QPointF point) {
    const PixelGrid grid(copy);
    if (!grid.valid()) return {};
    const double col = std::floor(point.x());
    const double r = grid.ch - std::ceil(point.y());
    if (!(col >= 0 && col < grid.cw && r >= 0 && r < grid.ch)) return {};
    const uint8_t* p = grid.at(int(col), grid.ch - 1 - int(r));
    return sampled(p[2], p[1], p[0]);
}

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
        Telemetry::shared().oops(QStringLiteral("avgColorFast(selection:mode:)"), QStringLiteral("Can't get appl.pixels"));
        return {};
    }
    qint64 sumR = 0, sumG = 0, sumB = 0, count = 0;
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
    const int sx = int(point.x()), sy = int(point.y());
    // A click beside the image selects nothing rather than a pixel that is not there.
    if (!grid.inside(sx, sy) || point.x() < 0 || point.y() < 0) return QRectF(point.x(), point.y(), 0, 0);

    Fill fill(grid, sx, sy);
    do {
        const auto [px, py] = fill.queue[fill.head++];
        fill.span(px, py);
    } while (fill.head < fill.queue.size() && fill.area() <= fillAbortArea);
    timerEnd(watch);

    const bool aborted = fill.area() > fillAbortArea;
    const int width = aborted ? 0 : fill.maxX - fill.minX + 1;
    const int height = aborted ? 0 : fill.maxY - fill.minY + 1;
    Telemetry::shared().event(QStringLiteral("floodfill-select"),
                              {{QStringLiteral("aborted"), aborted ? QStringLiteral("true") : QStringLiteral("false")},
                               {QStringLiteral("width"), width},
                               {QStringLiteral("height"), height},
                               {QStringLiteral("timer"), timerString(watch)}});
    if (aborted) return QRectF(point.x(), point.y(), 0, 0);
    return QRectF(fill.minX, fill.minY, width, height);
}

std::vector<QRectF> pixelationCells(const QRectF& rect, double blockSize, std::function<double()> random) {
    if (!random) random = [] { return QRandomGenerator::global()->generateDouble(); };
    const double s = std::max(blockSize, 2.0);
    const double c = 3 * s;
    const double width = rect.width(), height = rect.height();
    const int n = int(std::ceil(width / c * 0.5));
    const int m = int(std::ceil(height / c * 0.5));
    std::vector<QRectF> out;
    if (n <= 0 || m <= 0) return out;
    const double w0 = width / n, h0 = height / m;
    const double x0 = std::min(rect.x(), rect.x() + width), y0 = std::min(rect.y(), rect.y() + height);

    std::vector<QRectF> work;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            const double left = std::round(x0 + w0 * i), right = std::round(x0 + w0 * (i + 1));
            const double bottom = std::round(y0 + h0 * j), top = std::round(y0 + h0 * (j + 1));
            work.emplace_back(left, bottom, right - left, top - bottom);
        }
    }
    auto piece = [&](double v) { return v <= 2 * s ? v : std::min(std::round((v - 2 * s) * random()) + s, 3 * s); };
    while (!work.empty()) {
        const QRectF cell = work.back();
        work.pop_back();
        const double x = cell.x(), y = cell.y(), w = cell.width(), h = cell.height();
        const double cw = piece(w);
        const double chh = piece(h);
        out.emplace_back(x, y, cw, chh);
        if (cw != w) work.emplace_back(x + cw, y, w - cw, chh);
        if (chh != h) {
            work.emplace_back(x, y + chh, cw, h - chh);
            if (cw != w) work.emplace_back(x + cw, y + chh, w - cw, h - chh);
        }
    }
    return out;
}

} // namespace glimra

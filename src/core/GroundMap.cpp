#include "core/GroundMap.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

namespace glimra {

namespace {

int otsuThreshold(const std::array<qint64, 256>& hist, qint64 total) {
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += double(i) * double(hist[i]);
    double sumB = 0, best = -1;
    qint64 wB = 0;
    int threshold = 128;
    for (int t = 0; t < 256; ++t) {
        wB += hist[t];
        if (wB == 0) continue;
        const qint64 wF = total - wB;
        if (wF == 0) break;
        sumB += double(t) * double(hist[t]);
        const double mB = sumB / double(wB), mF = (sum - sumB) / double(wF);
        const double between = double(wB) * double(wF) * (mB - mF) * (mB - mF);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

// A 3x3 neighbourhood of ground spans at most this many grey levels (gradients, noise); the edges
// of text span far more.
constexpr int flatTolerance = 10;
// Flat patches smaller than this are the insides of strokes or holes of letters, not ground.
constexpr int minGroundArea = 400;
// ... and a ground holds a flat pixel this far from any edge (chamfer units, 3 a pixel): strokes of
// text up to some 80 pixels tall are thinner.
constexpr int minGroundDepth = 3 * 8;
// ... unless it is longer than any letter.
constexpr int minThinGroundLength = 200;

// Grounds that differ by more than this meet in an edge, not in text.
constexpr int boundaryContrast = 24;

// Two passes of a chamfer propagation over a w x h grid (3 straight, 4 diagonal): `step(i, from,
// cost)` carries a neighbour's value to pixel i; pixels for which `fixed(i)` holds are left alone.
template <typename Fixed, typename Step> void chamfer(int w, int h, Fixed fixed, Step step) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (fixed(i)) continue;
            if (x > 0) step(i, i - 1, 3);
            if (y > 0) {
                step(i, i - size_t(w), 3);
                if (x > 0) step(i, i - size_t(w) - 1, 4);
                if (x + 1 < w) step(i, i - size_t(w) + 1, 4);
            }
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (fixed(i)) continue;
            if (x + 1 < w) step(i, i + 1, 3);
            if (y + 1 < h) {
                step(i, i + size_t(w), 3);
                if (x + 1 < w) step(i, i + size_t(w) + 1, 4);
                if (x > 0) step(i, i + size_t(w) - 1, 4);
            }
        }
}

struct Grounds {
    std::vector<uchar> value; // the ground each pixel lies on
    std::vector<bool> edge;   // where two different grounds meet
};

// The ground each pixel lies on: its own value inside a large flat area, else the value of the
// nearest pixel of one; without any flat area, the median grey everywhere. Where the nearest flat
// areas of neighbouring pixels differ in shade, the pixels are the soft edge between two grounds
// (a window's side, a rounded corner) and hold no text.
Grounds groundMap(const QImage& grey) {
    const int w = grey.width(), h = grey.height();
    const size_t n = size_t(w) * size_t(h);
    std::vector<uchar> lo(n), hi(n);
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        uchar* l = lo.data() + size_t(y) * size_t(w);
        uchar* u = hi.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const uchar a = row[std::max(0, x - 1)], b = row[x], c = row[std::min(w - 1, x + 1)];
            l[x] = std::min({a, b, c});
            u[x] = std::max({a, b, c});
        }
    }
    // Flat runs per row, joined across rows into connected patches.
    struct Run {
        int y, x0, x1; // x1 exclusive
        int parent;
    };
    std::vector<Run> runs;
    std::vector<int> rowStart(size_t(h) + 1, 0);
    const auto find = [&runs](int i) {
        while (runs[size_t(i)].parent != i) {
            runs[size_t(i)].parent = runs[size_t(runs[size_t(i)].parent)].parent;
            i = runs[size_t(i)].parent;
        }
        return i;
    };
    for (int y = 0; y < h; ++y) {
        rowStart[size_t(y)] = int(runs.size());
        const size_t above = size_t(std::max(0, y - 1)) * size_t(w), here = size_t(y) * size_t(w),
                     below = size_t(std::min(h - 1, y + 1)) * size_t(w);
        int x = 0;
        while (x < w) {
            const auto flat = [&](int i) {
                const int l = std::min({lo[above + size_t(i)], lo[here + size_t(i)], lo[below + size_t(i)]});
                const int u = std::max({hi[above + size_t(i)], hi[here + size_t(i)], hi[below + size_t(i)]});
                return u - l <= flatTolerance;
            };
            if (!flat(x)) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < w && flat(x))
                ++x;
            runs.push_back({y, x0, x, int(runs.size())});
        }
    }
    rowStart[size_t(h)] = int(runs.size());
    for (int y = 1; y < h; ++y) {
        int j = rowStart[size_t(y) - 1];
        const int jEnd = rowStart[size_t(y)];
        for (int i = rowStart[size_t(y)]; i < rowStart[size_t(y) + 1]; ++i) {
            while (j < jEnd && runs[size_t(j)].x1 <= runs[size_t(i)].x0)
                ++j;
            for (int k = j; k < jEnd && runs[size_t(k)].x0 < runs[size_t(i)].x1; ++k) {
                const int a = find(i), b = find(k);
                if (a != b) runs[size_t(std::max(a, b))].parent = std::min(a, b);
            }
        }
    }
    std::vector<qint64> area(runs.size(), 0);
    for (size_t i = 0; i < runs.size(); ++i)
        area[size_t(find(int(i)))] += runs[i].x1 - runs[i].x0;

    // The strokes of large bold text are flat inside and can cover as much as a small ground, but
    // no stroke is thick: a ground holds a flat pixel some way from anything that is not flat.
    // Chamfer depth into the flat pixels (3 straight, 4 diagonal); the image's border does not
    // bound it, as the ground goes on past a crop.
    std::vector<quint16> depth(n, 0);
    for (const Run& r : runs)
        std::fill(depth.begin() + std::ptrdiff_t(size_t(r.y) * size_t(w) + size_t(r.x0)),
                  depth.begin() + std::ptrdiff_t(size_t(r.y) * size_t(w) + size_t(r.x1)), quint16(0xffff));
    const auto deepen = [&](size_t i, size_t from, int step) {
        if (depth[from] + step < depth[i]) depth[i] = quint16(depth[from] + step);
    };
    chamfer(
        w, h, [&](size_t i) { return depth[i] == 0; }, deepen);
    // A long thin patch (a scroll bar's track, a rule) is ground too: no letter is that long.
    struct Extent {
        int thickness = 0, x0 = INT_MAX, x1 = 0, y0 = INT_MAX, y1 = 0;
        bool ground() const {
            return thickness >= minGroundDepth || x1 - x0 >= minThinGroundLength ||
                   y1 - y0 >= minThinGroundLength;
        }
    };
    std::vector<Extent> extent(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        Extent& e = extent[size_t(find(int(i)))];
        for (int x = r.x0; x < r.x1; ++x)
            e.thickness = std::max(e.thickness, int(depth[size_t(r.y) * size_t(w) + size_t(x)]));
        e.x0 = std::min(e.x0, r.x0);
        e.x1 = std::max(e.x1, r.x1);
        e.y0 = std::min(e.y0, r.y);
        e.y1 = std::max(e.y1, r.y + 1);
    }

    // Nearest ground by a two-pass chamfer distance (3 straight, 4 diagonal).
    constexpr quint16 far = 0xffff;
    std::vector<quint16> dist(n, far);
    std::vector<uchar> value(n, 0);
    std::vector<int> region(n, -1);
    bool any = false;
    for (size_t i = 0; i < runs.size(); ++i) {
        const int root = find(int(i));
        if (area[size_t(root)] < minGroundArea || !extent[size_t(root)].ground()) continue;
        any = true;
        const Run& r = runs[i];
        const uchar* row = grey.constScanLine(r.y);
        const size_t base = size_t(r.y) * size_t(w);
        for (int x = r.x0; x < r.x1; ++x) {
            dist[base + size_t(x)] = 0;
            value[base + size_t(x)] = row[x];
            region[base + size_t(x)] = root;
        }
    }
    if (!any) {
        std::array<qint64, 256> hist{};
        for (int y = 0; y < h; ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < w; ++x)
                ++hist[row[x]];
        }
        qint64 seen = 0;
        int median = 0;
        while (median < 255 && (seen += hist[size_t(median)]) < (qint64(n) + 1) / 2)
            ++median;
        std::fill(value.begin(), value.end(), uchar(median));
        return {value, std::vector<bool>(n, false)};
    }
    const auto relax = [&](size_t i, size_t from, int step) {
        const int d = dist[from] + step;
        if (d < dist[i]) {
            dist[i] = quint16(std::min(d, int(far) - 1));
            value[i] = value[from];
            region[i] = region[from];
        }
    };
    chamfer(
        w, h, [&](size_t i) { return dist[i] == 0; }, relax); // ground itself stays
    std::vector<bool> edge(n, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (dist[i] == 0) continue; // ground holds no edge
            bool meets = false;
            for (int dy = -1; dy <= 1 && !meets; ++dy) {
                if (y + dy < 0 || y + dy >= h) continue;
                for (int dx = -1; dx <= 1 && !meets; ++dx) {
                    if (x + dx < 0 || x + dx >= w) continue;
                    const size_t j = size_t(y + dy) * size_t(w) + size_t(x + dx);
                    meets =
                        region[j] != region[i] && std::abs(int(value[j]) - int(value[i])) > boundaryContrast;
                }
            }
            edge[i] = meets;
        }
    }
    return {std::move(value), std::move(edge)};
}

} // namespace

int GroundMap::inkOnWhite(QImage& grey) {
    const Grounds ground = groundMap(grey);
    const int w = grey.width(), h = grey.height();
    const auto contrastAt = [&](const uchar* row, int y, int x) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        return ground.edge[i] ? 0 : std::abs(int(row[x]) - int(ground.value[i]));
    };
    std::array<qint64, 256> contrastHist{};
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < w; ++x)
            ++contrastHist[size_t(contrastAt(row, y, x))];
    }
    // Levels stretched so that the strongest ink is black: faint ink on a white ground is read
    // less well than the same strokes in full contrast.
    const qint64 total = qint64(w) * h;
    int strongest = 255;
    for (qint64 n = 0; strongest > 0 && (n += contrastHist[size_t(strongest)]) <= total / 2000;)
        --strongest;
    const int span = strongest > 16 ? strongest : 255;
    std::array<qint64, 256> hist{};
    for (int y = 0; y < h; ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int contrast = contrastAt(row, y, x);
            row[x] = uchar(255 - std::min(255, contrast * 255 / span));
            ++hist[row[x]];
        }
    }
    return otsuThreshold(hist, total);
}

} // namespace glimra

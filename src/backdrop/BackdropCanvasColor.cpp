// The colour that continues the screenshot's border into the grown canvas.
#include "backdrop/Backdrop.h"

#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace glimra {

namespace {

// The shortest text that reads back as the same double, so keys match only when the crop's numbers
// do.
QString numberText(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QColor Backdrop::bestCanvasColor() {
    AppLogic& app = AppLogic::shared();
    std::scoped_lock lock(app.lockImageData);
    const Rect crop = Framer::shared().crop;
    const QString key = numberText(crop.x1) + QLatin1Char(' ') + numberText(crop.y1) + QLatin1Char(' ') +
                        numberText(crop.width) + QLatin1Char(' ') + numberText(crop.height);
    // The object manager asks from a worker while the main thread may reset the cache.
    std::unique_lock cache(bestCanvasColorLock);
    if (key == cachedCrop) return cachedCanvasColor;
    // Released before the scan, so that a reset on the main thread need not wait for it. The mutex
    // is not recursive either: the stores below would deadlock if it were still held.
    cache.unlock();

    const QColor clear(Qt::transparent);
    timerStart(QStringLiteral("bestCanvasColor"));
    // The destructor stops the timer on every way out from here on.
    struct StopWatch {
        ~StopWatch() { timerEnd(QStringLiteral("bestCanvasColor")); }
    } stopwatch;
    // This return and the next two leave the cache untouched, so a later call with the same crop
    // tries again.
    if (!app.imgPrecompiled) return clear;
    if (app.pixels.isEmpty()) {
        Telemetry::shared().oops(QStringLiteral("bestCanvasColor()"),
                                 QStringLiteral("Can't get appl.pixels"));
        return clear;
    }
    // Non-finite values become -1, which the bounds test below turns away.
    const auto truncated = [](double v) { return std::isfinite(v) ? qint64(v) : qint64(-1); };
    const qint64 x1 = truncated(crop.x1), y1 = truncated(crop.y1);
    const qint64 w = truncated(crop.width), h = truncated(crop.height);
    // Counted in pixels and taken from the row length in bytes, so padding at the end of a row is
    // stepped over.
    const qint64 stride = app.bytesPerRow / 4;
    const qint64 rows = stride > 0 ? qint64(app.pixels.size()) / app.bytesPerRow : 0;
    // A crop that leaves the pixel copy would read outside it: no border to continue.
    if (x1 < 0 || y1 < 0 || w < 1 || h < 1 || x1 + w > stride || y1 + h > rows) return clear;

    const auto* px = reinterpret_cast<const uchar*>(app.pixels.constData());
    auto at = [&](qint64 x, qint64 y) { return px + (y * stride + x) * 4; }; // B, G, R, A
    // One corner pixel decides: with an alpha of 249 or less there is no solid border to continue,
    // and that answer is cached like a colour.
    if (at(x1, y1 + h - 1)[3] <= 249) {
        std::scoped_lock store(bestCanvasColorLock);
        cachedCrop = key;
        cachedCanvasColor = clear;
        return clear;
    }
    std::unordered_map<RGBColor, int, RGBColorHash> histogram;
    auto count = [&](qint64 x, qint64 y) {
        const uchar* p = at(x, y);
        histogram[RGBColor{p[2], p[1], p[0]}] += 1;
    };
    // Corners are counted by both loops, so a 100 x 50 crop gives 300 counts.
    for (qint64 i = 0; i < w; ++i) {
        count(x1 + i, y1 + h - 1);
        count(x1 + i, y1);
    }
    for (qint64 j = 0; j < h; ++j) {
        const qint64 y = y1 + h - 1 - j;
        count(x1, y);
        count(x1 + w - 1, y);
    }
    std::vector<std::pair<RGBColor, int>> entries(histogram.begin(), histogram.end());
    // The most frequent colours come first and found the clusters. A cluster keeps its founder's
    // colour instead of averaging, so the answer is a colour that really occurs on the border.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    struct Cluster {
        RGBColor colour;
        qint64 total;
    };
    std::vector<Cluster> clusters;
    for (const auto& [colour, n] : entries) {
        int best = -1, bestDistance = 0;
        for (int k = 0; k < int(clusters.size()); ++k) {
            const RGBColor& r = clusters[std::size_t(k)].colour;
            // A weighted difference from 0 to 255, green counting most. (200, 200, 200) and (210,
            // 190, 230) are (30 + 50 + 60) / 10 = 14 apart, under 40, and share a cluster.
            const int d = (3 * std::abs(int(colour.r) - int(r.r)) + 5 * std::abs(int(colour.g) - int(r.g)) +
                           2 * std::abs(int(colour.b) - int(r.b))) /
                          10;
            if (best < 0 || d < bestDistance) {
                best = k;
                bestDistance = d;
            }
        }
        if (best >= 0 && bestDistance < 40)
            clusters[std::size_t(best)].total += n;
        else
            clusters.push_back({colour, n});
    }
    QColor answer = QColor::fromRgbF(0, 0, 0, 1);
    const Cluster* top = nullptr;
    // The strict comparison lets the earlier cluster win a tie, the one whose founding colour is
    // at least as frequent.
    for (const Cluster& cl : clusters)
        if (!top || cl.total > top->total) top = &cl;
    if (top) answer = QColor(top->colour.r, top->colour.g, top->colour.b);
    std::scoped_lock store(bestCanvasColorLock);
    cachedCrop = key;
    cachedCanvasColor = answer;
    return answer;
}

} // namespace glimra

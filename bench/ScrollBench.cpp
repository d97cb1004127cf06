// The image work of scrolling captures, on generated content of screen-like detail. Targets:
// one registration of two 5/7 x 3/5 frame crops well inside the 0.3 s frame interval (and the
// plain (12, -7) shift to 0.01 px in under 10 ms); the final join of a 1000-point region,
// measured as the "Overlay" time, quick enough not to be noticed after the scrolling stops.
#include "capture/ScrollCapturer.h"
#include "capture/VisionStitcher.h"
#include "platform/ImageRegistration.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace glimra;

namespace {

QImage content(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(17);
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; x += 4) {
            const QRgb c = 0xff000000u | (rng.generate() & 0xffffffu);
            for (int dy = 0; dy < 4 && y + dy < height; ++dy)
                for (int dx = 0; dx < 4 && x + dx < width; ++dx)
                    reinterpret_cast<quint32*>(img.scanLine(y + dy))[x + dx] = c;
        }
    return img;
}

void registrationOfAKnownShift(benchmark::State& state) {
    const QImage all = content(700, 500);
    const QImage a = all.copy(50, 50, 512, 384), b = all.copy(50 - 12, 50 + 7, 512, 384);
    double error = 0;
    for (auto _ : state) {
        const auto r = ImageRegistration::translation(a, b);
        if (!r) {
            state.SkipWithError("no registration");
            return;
        }
        error = std::hypot(r->translation.x() - 12, r->translation.y() + 7);
        benchmark::DoNotOptimize(error);
    }
    state.counters["error_px"] = error;
}
BENCHMARK(registrationOfAKnownShift)->Unit(benchmark::kMillisecond);

// One frame of manual capture: a 1000 x 800 region, 60 rows moved, at density 1 and 2 (the
// rows of both frames are compared at every shift, so the cost grows with the height squared).
void manualFrame(benchmark::State& state) {
    const int k = int(state.range(0));
    const QImage all = content(1000 * k, 1200 * k);
    const QImage last = all.copy(0, 100 * k, 1000 * k, 800 * k),
                 now = all.copy(0, 160 * k, 1000 * k, 800 * k);
    VisionStitcher& s = VisionStitcher::shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.detectShift(last, now));
}
BENCHMARK(manualFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Appending to a stitched image that is already 8000 rows high.
void appendToATallImage(benchmark::State& state) {
    const QImage base = content(1000, 8000), frame = content(1000, 800);
    for (auto _ : state)
        benchmark::DoNotOptimize(VisionStitcher::appendRows(base, frame, 60).constBits());
}
BENCHMARK(appendToATallImage)->Unit(benchmark::kMillisecond);

// The end of an automatic capture of a 1000-point region at density 1: 40 stripes composed,
// then the last screen found and joined. arg 0: detailed rows (the profile search decides),
// arg 1: flat rows (the pixel search decides).
void finalJoin(benchmark::State& state) {
    const int h = 1000, step = 100, offset = (h - step) / 2, stripe = step + offset;
    QImage all = content(800, h + 40 * step + 60);
    if (state.range(0) == 1)
        for (int y = 0; y < all.height(); ++y)
            std::fill_n(reinterpret_cast<quint32*>(all.scanLine(y)), all.width(),
                        qRgb(y % 200, 200 - y % 200, 100));
    QList<QImage> shots{all.copy(0, 0, all.width(), h)};
    for (int i = 1; i <= 40; ++i)
        shots.append(all.copy(0, i * step + h - stripe, all.width(), stripe));
    const int last = 40 * step + 60;
    shots.append(all.copy(0, last + h - stripe, all.width(), stripe));
    shots.append(shots.last());
    const QImage final = all.copy(0, last, all.width(), h);
    for (auto _ : state) {
        const auto joined = ScrollCapturer::joinFinal(shots, final, step, offset, 1.0, -1);
        if (!joined || joined->image.height() != all.height()) {
            state.SkipWithError("wrong join");
            return;
        }
    }
}
BENCHMARK(finalJoin)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

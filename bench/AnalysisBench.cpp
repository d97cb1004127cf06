// Pixel analysis on screenshot-sized images: flood fill and dominant colours of 3840x2160 (target
// under 50 ms each), Smart Adjust of a loose selection (the scout's own limit is 4 ms).
#include "core/ColorMagic.h"
#include "core/Pixels.h"
#include "core/SmartAdjust.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

using namespace glimra;

namespace {

// A desktop-like 4K screenshot: a wallpaper gradient, windows with title bars, text-like specks.
QImage screenshot4k() {
    QImage img(3840, 2160, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient wallpaper(0, 0, 3840, 2160);
    wallpaper.setColorAt(0, QColor(40, 90, 160));
    wallpaper.setColorAt(1, QColor(180, 80, 60));
    p.fillRect(img.rect(), wallpaper);
    QRandomGenerator rng(7);
    const QRect windows[] = {{200, 150, 1900, 1300}, {1500, 700, 2000, 1300}, {100, 1500, 1200, 600}};
    const QColor grounds[] = {QColor(250, 250, 250), QColor(30, 30, 34), QColor(236, 240, 244)};
    for (int i = 0; i < 3; ++i) {
        const QRect w = windows[i];
        p.fillRect(w, grounds[i]);
        p.fillRect(QRect(w.left(), w.top(), w.width(), 60), QColor(200, 200, 205));
        for (int k = 0; k < 4000; ++k) {
            const int x = w.left() + 20 + int(rng.bounded(w.width() - 60));
            const int y = w.top() + 80 + int(rng.bounded(w.height() - 100));
            p.fillRect(x, y, 2 + int(rng.bounded(8)), 3 + int(rng.bounded(9)),
                       QColor::fromRgb(rng.generate()));
        }
    }
    return img;
}

const QImage& image() {
    static const QImage img = screenshot4k();
    return img;
}

const PixelCopy& copy() {
    static const PixelCopy c = PixelCopy::fromImage(image());
    return c;
}

// A fill of a large plain region: the 3840x2160 screen with a window of 3700x1050 in one colour.
void BM_FloodFillLargeRegion(benchmark::State& state) {
    QImage img(3840, 2160, QImage::Format_ARGB32);
    img.fill(QColor(20, 20, 20));
    QPainter(&img).fillRect(60, 60, 3700, 1050, QColor(240, 240, 240));
    const PixelCopy c = PixelCopy::fromImage(img);
    QRectF r;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = floodFill(c, {1900, 1500}));
    state.counters["width"] = r.width();
    state.counters["height"] = r.height();
}

// The whole 4K screen in one colour: the fill stops at the 4,000,000-pixel box.
void BM_FloodFillAbortsOnUniform4k(benchmark::State& state) {
    QImage img(3840, 2160, QImage::Format_ARGB32);
    img.fill(QColor(240, 240, 240));
    const PixelCopy c = PixelCopy::fromImage(img);
    for (auto _ : state)
        benchmark::DoNotOptimize(floodFill(c, {1920, 1080}));
}

// The wallpaper of the desktop-like screenshot: a gradient under and around windows.
void BM_FloodFillDesktopWallpaper(benchmark::State& state) {
    QRectF r;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = floodFill(copy(), {3800, 100}));
    state.counters["width"] = r.width();
    state.counters["height"] = r.height();
}

void BM_SmartAdjust(benchmark::State& state) {
    // A loose selection around the third window (image coordinates, y up).
    const QRectF loose(70, 2160 - 2130, 1270, 680);
    const SmartAdjust adjust(copy());
    QRectF r;
    for (auto _ : state)
        benchmark::DoNotOptimize(r = adjust.smartAdjust(loose));
    state.counters["x"] = r.x();
    state.counters["w"] = r.width();
}

void BM_Scout(benchmark::State& state) {
    const SmartAdjust adjust(copy());
    for (auto _ : state)
        benchmark::DoNotOptimize(adjust.scout(1000, 1000, state.range(0) != 0, 0));
}

void BM_DominantColors4k(benchmark::State& state) {
    std::vector<QColor> colors;
    for (auto _ : state)
        benchmark::DoNotOptimize(colors = ColorMagic::dominantColors(image(), 8, 400));
    state.counters["colors"] = double(colors.size());
}

} // namespace

BENCHMARK(BM_FloodFillLargeRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodFillAbortsOnUniform4k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodFillDesktopWallpaper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartAdjust)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scout)->ArgName("vertical")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DominantColors4k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The routines print their stopwatches on standard output at every call; the figures go to the
    // original standard output, the stopwatch lines to /dev/null.
    const int figures = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    std::ofstream out("/dev/fd/" + std::to_string(figures));
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&std::cerr);
    image();
    copy();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

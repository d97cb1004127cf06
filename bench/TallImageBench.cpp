// A 1920 x 20000 PNG brought into the editor by each road that reads it while the user waits
// (handed to the app as `glimra tall.png` does, dropped as the new screenshot, onto the shot as
// an overlay, onto the backdrop's margin, pasted from the clipboard) while the event loop is
// watched: the longest gap between two of its turns (target under 50 ms: the window keeps
// answering); then a small image opened after it and the memory the process holds then
// (target: what the tall one took is given back, near the figure before it); and the two
// opened in turn many times.

#include "SandboxedMain.h"
#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "backdrop/Backdrop.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include <benchmark/benchmark.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include <unistd.h>

using namespace glimra;

namespace {

long residentKB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

QString writeImage(const QString& path, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(230, 230, 235));
    QPainter p(&image);
    for (int y = 0; y < size.height(); y += 40)
        p.fillRect(20, y, size.width() - 40, 18, QColor(40, 40, 60)); // lines of "text"
    p.end();
    QImageWriter writer(path, "png");
    writer.setCompression(1);
    writer.write(image);
    return path;
}

// Turns the event loop from `start` until `done`, and a few turns more (what follows the load,
// fitting and the first paint, counts too); returns the longest gap between two turns, in
// milliseconds.
double watched(const std::function<void()>& start, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    QTimer::singleShot(0, [&] {
        last = clock.elapsed();
        start();
    });
    while (!done() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 end = clock.elapsed() + 300;
    while (clock.elapsed() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    return double(longest);
}

bool shows(QSize size) {
    const AppLogic& hub = AppLogic::shared();
    return hub.imgSource && hub.imgSource->size() == size;
}

// Opens `file` the way a file handed to the app is opened, and turns the event loop until the
// editor shows an image of `size`; returns the longest gap.
double openWatched(const QString& file, QSize size, bool inBackground) {
    AppLogic& hub = AppLogic::shared();
    return watched(
        [&] {
            if (inBackground)
                hub.openImageInBackground(file, {});
            else
                hub.openImage(file);
        },
        [&] { return shows(size); });
}

// The window point (y up, as drops give it) of an image pixel.
QPointF windowPoint(QPointF imagePixel) {
    const Framer& f = Framer::shared();
    const QPointF view = f.imageToView(imagePixel.x(), imagePixel.y());
    const double d = f.dpr.get();
    return {(view.x() + 1) / d, view.y() / d};
}

enum class Road { File, FileOnTheMainThread, Drop, DropOnto, DropOnBackdrop, Clipboard };

// The tall image brought in by `road`, then the small one opened; returns the two gaps.
std::pair<double, double> bringTall(Road road, const QString& tall, const QString& small) {
    AppLogic& hub = AppLogic::shared();
    const QSize tallSize(1920, 20000), smallSize(800, 600);
    if (road == Road::DropOnBackdrop) hub.switchBackdrop(QStringLiteral("bench"));
    const Rect source = Framer::shared().source;
    double gap = 0;
    switch (road) {
    case Road::File:
    case Road::FileOnTheMainThread:
        gap = openWatched(tall, tallSize, road == Road::File);
        break;
    case Road::Drop:
        // Outside the shot (the canvas's corner) a file opens as the new screenshot.
        gap = watched(
            [&] {
                const QPointF at = windowPoint({source.x1 - 200, source.y1 - 200});
                hub.droppedImageAt(tall, at.x(), at.y());
            },
            [&] { return shows(tallSize); });
        break;
    case Road::DropOnto: {
        ObjectHandlers& oh = ObjectHandlers::shared();
        gap = watched(
            [&] {
                const QPointF at = windowPoint({source.midX(), source.midY()});
                hub.droppedImageAt(tall, at.x(), at.y());
            },
            [&] { return !oh.objects.empty(); });
        break;
    }
    case Road::DropOnBackdrop: {
        // Done once the picture is the backdrop: the panel saved it under a name of its own.
        const Backdrop& b = Backdrop::shared();
        const QString before = b.c.filepath;
        gap = watched(
            [&] {
                const Rect canvas = Framer::shared().fullCanvasRect();
                const QPointF at = windowPoint({(canvas.x1 + source.x1) / 2, source.midY()});
                hub.droppedImageAt(tall, at.x(), at.y());
            },
            [&] { return b.c.filepath != before && b.c.mode == QLatin1String("image"); });
        break;
    }
    case Road::Clipboard: {
        QFile f(tall);
        f.open(QIODevice::ReadOnly);
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), f.readAll());
        QGuiApplication::clipboard()->setMimeData(mime);
        gap =
            watched([&] { hub.loadFromClipboard(QStringLiteral("bench")); }, [&] { return shows(tallSize); });
        // The PNG's bytes (115 MB at this compression) are the bench's own, as another program
        // holds them in use: they do not count in the memory after the switch.
        QGuiApplication::clipboard()->clear();
        break;
    }
    }
    if (road == Road::DropOnBackdrop) Backdrop::shared().reset();
    const double smallGap = openWatched(small, smallSize, road != Road::FileOnTheMainThread);
    return {gap, smallGap};
}

void bringTall(benchmark::State& state, Road road) {
    QTemporaryDir dir;
    const QString tall = writeImage(dir.filePath(QStringLiteral("tall.png")), {1920, 20000});
    const QString small = writeImage(dir.filePath(QStringLiteral("small.png")), {800, 600});
    MainWindowController window;
    new ViewController(window);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &window;
    window.resize(1200, 800);
    window.show();
    openWatched(small, {800, 600}, true);
    const long before = residentKB();
    double gap = 0, smallGap = 0;
    for (auto _ : state) {
        const auto [tallGap, afterGap] = bringTall(road, tall, small);
        gap = std::max(gap, tallGap);
        smallGap = std::max(smallGap, afterGap);
    }
    state.counters["longestGapMs"] = gap;
    state.counters["longestGapSmallMs"] = smallGap;
    state.counters["MBbefore"] = double(before) / 1024;
    state.counters["MBafterSmall"] = double(residentKB()) / 1024;
    hub.winMain = nullptr;
}

// As a file handed to the app opens: read and prepared in the background.
void BM_OpenTallImage(benchmark::State& state) {
    bringTall(state, Road::File);
}
BENCHMARK(BM_OpenTallImage)->Iterations(3)->Unit(benchmark::kMillisecond);

// For comparison: the same read on the main thread.
void BM_OpenTallImageOnTheMainThread(benchmark::State& state) {
    bringTall(state, Road::FileOnTheMainThread);
}
BENCHMARK(BM_OpenTallImageOnTheMainThread)->Iterations(3)->Unit(benchmark::kMillisecond);

// Dropped beside the shot: it becomes the new screenshot.
void BM_DropTallImage(benchmark::State& state) {
    bringTall(state, Road::Drop);
}
BENCHMARK(BM_DropTallImage)->Iterations(3)->Unit(benchmark::kMillisecond);

// Dropped onto the shot: an overlay.
void BM_DropTallImageOntoTheShot(benchmark::State& state) {
    bringTall(state, Road::DropOnto);
}
BENCHMARK(BM_DropTallImageOntoTheShot)->Iterations(3)->Unit(benchmark::kMillisecond);

// Dropped onto the backdrop's margin: the backdrop picture (saved as the panel's JPEGs).
void BM_DropTallImageOnTheBackdrop(benchmark::State& state) {
    bringTall(state, Road::DropOnBackdrop);
}
BENCHMARK(BM_DropTallImageOnTheBackdrop)->Iterations(3)->Unit(benchmark::kMillisecond);

// Another program's PNG on the clipboard, opened as the new screenshot.
void BM_PasteTallImage(benchmark::State& state) {
    bringTall(state, Road::Clipboard);
}
BENCHMARK(BM_PasteTallImage)->Iterations(3)->Unit(benchmark::kMillisecond);

// The tall image and a small one opened in turn, 24 times each, as `glimra tall.png` and
// `glimra small.png` do: the memory held with the small one shown after the first round and
// after the last (target: within 30 MB of each other; what a decode leaves behind on its
// thread must not pile up from one helper thread to the next).
void BM_TallAndSmallInTurn(benchmark::State& state) {
    QTemporaryDir dir;
    const QString tall = writeImage(dir.filePath(QStringLiteral("tall.png")), {1920, 20000});
    const QString small = writeImage(dir.filePath(QStringLiteral("small.png")), {800, 600});
    MainWindowController window;
    new ViewController(window);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &window;
    window.resize(1200, 800);
    window.show();
    openWatched(small, {800, 600}, true);
    constexpr int rounds = 24;
    double first = 0, last = 0;
    for (auto _ : state) {
        for (int i = 0; i < rounds; ++i) {
            openWatched(tall, {1920, 20000}, true);
            openWatched(small, {800, 600}, true);
            if (i == 0) first = double(residentKB()) / 1024;
        }
        last = double(residentKB()) / 1024;
    }
    state.counters["MBafterFirst"] = first;
    state.counters["MBafterLast"] = last;
    state.counters["MBgrowth"] = last - first;
    hub.winMain = nullptr;
}
BENCHMARK(BM_TallAndSmallInTurn)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

// A 1920 x 20000 PNG opened in the editor, as `glimra tall.png` does, while the event loop is
// watched: the longest gap between two of its turns (target under 50 ms: the window keeps
// answering), then a small image opened after it and the memory the process holds then
// (target: what the tall one took is given back, near the figure before it).

#include "SandboxedMain.h"
#include "app/AppLogic.h"
#include "canvas/ShotView.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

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

// Opens `file` the way a file handed to the app is opened, and turns the event loop until the
// editor shows an image of `size`; returns the longest gap between two turns, in milliseconds.
double openWatched(const QString& file, QSize size, bool inBackground) {
    AppLogic& hub = AppLogic::shared();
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
        if (inBackground)
            hub.openImageInBackground(file, {});
        else
            hub.openImage(file);
    });
    while (!(hub.imgSource && hub.imgSource->size() == size) && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // A few more turns: what follows the load (fitting, the first paint) counts too.
    const qint64 end = clock.elapsed() + 300;
    while (clock.elapsed() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    return double(longest);
}

void openTall(benchmark::State& state, bool inBackground) {
    QTemporaryDir dir;
    const QString tall = writeImage(dir.filePath(QStringLiteral("tall.png")), {1920, 20000});
    const QString small = writeImage(dir.filePath(QStringLiteral("small.png")), {800, 600});
    MainWindowController window;
    new ViewController(window);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &window;
    window.resize(1200, 800);
    window.show();
    openWatched(small, {800, 600}, inBackground);
    const long before = residentKB();
    double gap = 0, smallGap = 0;
    for (auto _ : state) {
        gap = openWatched(tall, {1920, 20000}, inBackground);
        smallGap = openWatched(small, {800, 600}, inBackground);
    }
    state.counters["longestGapMs"] = gap;
    state.counters["longestGapSmallMs"] = smallGap;
    state.counters["MBbefore"] = double(before) / 1024;
    state.counters["MBafterSmall"] = double(residentKB()) / 1024;
    hub.winMain = nullptr;
}

// As a file handed to the app opens: read and prepared in the background.
void BM_OpenTallImage(benchmark::State& state) {
    openTall(state, true);
}
BENCHMARK(BM_OpenTallImage)->Iterations(3)->Unit(benchmark::kMillisecond);

// For comparison: the same read on the main thread.
void BM_OpenTallImageOnTheMainThread(benchmark::State& state) {
    openTall(state, false);
}
BENCHMARK(BM_OpenTallImageOnTheMainThread)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

// Full-screen grab of the X screen into a pixel buffer: MIT-SHM against plain GetImage, and
// the fast PNG write that the selection tool ends with. Needs an X display (bench/capture-peers.sh
// runs it on its own Xvfb with a picture on screen).
#include "platform/PngEncoder.h"
#include "platform/ScreenGrabber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

using namespace glimra;

namespace {

// Every benchmark here opens its own grabber and tests for failure before its timed loop, so a run
// without a usable display ends as skipped with the grabber's message. The two grab benchmarks
// share one body and differ only in the method they pass. The PNG benchmark grabs once, untimed,
// and measures just the encoding and writing of that one image.
void grab(benchmark::State& state, ScreenGrabber::Method method) {
    ScreenGrabber grabber;
    if (!grabber.connected()) {
        state.SkipWithError(grabber.lastError().toStdString().c_str());
        return;
    }
    // Asked before timing, so a server without the extension is reported as such and no figure
    // appears under the Shm name.
    if (method == ScreenGrabber::Method::Shm && !grabber.hasShm()) {
        state.SkipWithError("the X server has no MIT-SHM");
        return;
    }
    const QRect all = grabber.rootRect();
    for (auto _ : state) {
        QImage img = grabber.grab(all, method);
        if (img.isNull()) {
            // SkipWithError does not leave the loop by itself, hence the return.
            state.SkipWithError(grabber.lastError().toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetLabel(QStringLiteral("%1x%2").arg(all.width()).arg(all.height()).toStdString());
    // Four bytes a pixel: a 1920x1080 screen counts 8,294,400 bytes per grab.
    state.SetBytesProcessed(state.iterations() * qint64(all.width()) * all.height() * 4);
}

void BM_FullScreenGrabShm(benchmark::State& state) {
    grab(state, ScreenGrabber::Method::Shm);
}
void BM_FullScreenGrabGetImage(benchmark::State& state) {
    grab(state, ScreenGrabber::Method::GetImage);
}

void BM_FastPngOfTheScreen(benchmark::State& state) {
    ScreenGrabber grabber;
    const QImage img = grabber.grab(grabber.rootRect());
    if (img.isNull()) {
        state.SkipWithError(grabber.lastError().toStdString().c_str());
        return;
    }
    // The process id keeps two runs at once from writing the same file.
    const QString path =
        QDir::tempPath() + QStringLiteral("/glimra-bench-%1.png").arg(QCoreApplication::applicationPid());
    PngEncoder::Options fast;
    fast.fast = true;
    for (auto _ : state)
        if (!PngEncoder::writeFile(img, path, fast)) state.SkipWithError("write failed");
    // The size has to be read before the file is removed.
    state.SetLabel(QStringLiteral("%1 bytes").arg(QFileInfo(path).size()).toStdString());
    QFile::remove(path);
}

} // namespace

BENCHMARK(BM_FullScreenGrabShm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScreenGrabGetImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastPngOfTheScreen)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

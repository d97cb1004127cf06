// What a background index run leaves to the user: N screenshots of 1280x800 text indexed by a
// real run (`IndexMachine::scan` with indexing, as "Add Screenshots" starts it), while the user
// asks for a quick text recognition of a 1000x400 region now and then (`Ocr::ocr`, as the
// instant-recognition hotkey does). Targets: the run takes at most half the cores
// (`cores_used` <= `cores_half`), and the user's recognition during the run stays within 20 % of
// its time on an idle machine (`user_slowdown_%`).
#include "SandboxedMain.h"
#include "core/Ocr.h"
#include "core/Settings.h"
#include "library/IndexMachine.h"
#include "library/ScreenLib.h"
#include "platform/DispatchQueue.h"
#include "platform/TextRecognizer.h"
#include "support/TextScenes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <sys/resource.h>

using namespace glimra;

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double userOcrMs(const QImage& region) {
    QElapsedTimer timer;
    timer.start();
    QString text;
    Ocr::ocr(region, 1.0, [&](const QString& t) { text = t; });
    benchmark::DoNotOptimize(text);
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void IndexBesideTheUser(benchmark::State& state) {
    const int count = int(state.range(0));
    const QString folder =
        QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("shots-%1").arg(count));
    QDir().mkpath(folder);
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setDefaultFolderURL(folder);
    const QImage page = test::tallCapture(1280, 800).image;
    for (int i = 0; i < count; ++i)
        page.save(
            QDir(folder).filePath(QStringLiteral("SCR-20240301-%1.png").arg(i, 4, 10, QLatin1Char('0'))));
    const QImage region = test::tallCapture(1000, 400).image;

    ScreenLib lib(folder);
    lib.load();
    QEventLoop loop;
    while (!lib.loaded)
        loop.processEvents(QEventLoop::AllEvents, 10);
    TextRecognizer::warmUp(Ocr::tesseractLanguages(settings.primaryOCRLang()));
    std::vector<double> idle;
    for (int i = 0; i < 5; ++i)
        idle.push_back(userOcrMs(region));

    for (auto _ : state) {
        bool finished = false;
        lib.indexMachine->statusUpdate = [&](int, int total, const QString&, bool) {
            if (total == 0) finished = true;
        };
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = cpuSeconds();
        lib.indexMachine->scan(true);
        // The run alone for a while: what it takes of the machine.
        while (!finished && wall.elapsed() < 3000)
            loop.processEvents(QEventLoop::AllEvents, 10);
        state.counters["cores_used"] = (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
        // Then the user's own recognitions, while the run goes on.
        std::vector<double> during;
        while (!finished && during.size() < 5) {
            during.push_back(userOcrMs(region));
            loop.processEvents(QEventLoop::AllEvents, 10);
        }
        while (!finished)
            loop.processEvents(QEventLoop::AllEvents, 10);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        state.counters["user_ocr_idle_ms"] = median(idle);
        state.counters["user_ocr_during_ms"] = median(during);
        state.counters["user_slowdown_%"] = during.empty() ? 0 : 100.0 * (median(during) / median(idle) - 1);
    }
    state.counters["cores"] = QThread::idealThreadCount();
    state.counters["cores_half"] = std::max(1, QThread::idealThreadCount() / 2);
    state.counters["indexed"] = lib.recordCount();
    // The run's last save is still on the queue after it reports the end; the library must
    // outlive it.
    DispatchQueue::global().waitIdle();
}
BENCHMARK(IndexBesideTheUser)
    ->Arg(20)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

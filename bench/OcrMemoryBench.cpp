// Resident memory of text recognition over a day in the tray: before any recognition, right after
// reading a full screen of text (every worker's engine started), and once the engines have been
// idle for the idle delay (a minute in the app; 3 s here unless GLIMRA_BENCH_IDLE_SECONDS says
// otherwise). Then the time of the first recognition of a 1000x400 region after that (target:
// under 400 ms; the one engine kept reads while the others start) and of the one after it, and
// what starting one engine costs.
#include "core/Ocr.h"
#include "platform/TextRecognizer.h"
#include "support/TextScenes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace glimra;

namespace {

double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

double readMs(const QImage& image) {
    QElapsedTimer timer;
    timer.start();
    QString text;
    Ocr::ocr(image, 1.0, [&](const QString& t) { text = t; });
    benchmark::DoNotOptimize(text);
    return double(timer.nsecsElapsed()) / 1e6;
}

void MemoryAtRest(benchmark::State& state) {
    const int idleSeconds = qEnvironmentVariableIsSet("GLIMRA_BENCH_IDLE_SECONDS")
                                ? qEnvironmentVariableIntValue("GLIMRA_BENCH_IDLE_SECONDS")
                                : 3;
    TextRecognizer::setIdleDelay(std::chrono::seconds(idleSeconds));
    const QImage screen = test::tallCapture(1920, 1080).image;
    const QImage region = test::tallCapture(1000, 400).image;
    for (auto _ : state) {
        state.counters["rss_before_MB"] = residentMB();
        state.counters["screen_ms"] = readMs(screen);
        state.counters["rss_during_MB"] = residentMB();
        state.counters["engines_during"] = TextRecognizer::liveEngines();
        // The pool's own thread ends the engines; it looks at least once a second.
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds) + std::chrono::milliseconds(1500));
        state.counters["rss_idle_MB"] = residentMB();
        state.counters["engines_idle"] = TextRecognizer::liveEngines();
        const double first = readMs(region);
        state.counters["first_after_ms"] = first;
        state.counters["second_after_ms"] = readMs(region);
        state.counters["rss_after_read_MB"] = residentMB();
        // What one engine costs to start, for comparison: a language set not read before.
        QElapsedTimer start;
        start.start();
        QImage blank(8, 8, QImage::Format_Grayscale8);
        blank.fill(255);
        TextRecognizer::recognize(blank, QStringLiteral("fra+eng"));
        state.counters["engine_start_ms"] = double(start.nsecsElapsed()) / 1e6;
        state.SetIterationTime(first / 1000);
    }
}
BENCHMARK(MemoryAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

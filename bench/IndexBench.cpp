// Indexing one tall scrolling capture (1000x6000 of text) into the library, as the save path does
// it: on the global queue, the whole analysis (reading the file, text recognition, colours) of
// `IndexMachine::indexFile`. Target: under 3 s. Also shown: the longest the main thread's event
// loop went without running meanwhile (the UI never waits for the library), and the error rate
// of the text the record holds.
#include "SandboxedMain.h"
#include "core/Ocr.h"
#include "core/Settings.h"
#include "library/IndexMachine.h"
#include "library/ScreenLib.h"
#include "platform/DispatchQueue.h"
#include "platform/TextRecognizer.h"
#include "support/TextScenes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

using namespace glimra;

namespace {

void IndexTallCapture(benchmark::State& state) {
    const QString folder = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("shots"));
    QDir().mkpath(folder);
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setDefaultFolderURL(folder);
    const test::TextScene scene = test::tallCapture(int(state.range(0)), int(state.range(1)));
    const QString file = QDir(folder).filePath(QStringLiteral("SCR-20240301-tall.png"));
    scene.image.save(file);

    ScreenLib lib(folder);
    lib.load();
    QEventLoop loop;
    while (!lib.loaded)
        loop.processEvents(QEventLoop::AllEvents, 10);
    // The engines as a user has them after the first instant recognition.
    TextRecognizer::warmUp(Ocr::tesseractLanguages(settings.primaryOCRLang()));

    double longestGap = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        clock.start();
        DispatchQueue::global().async([&] {
            lib.indexMachine->indexFile(file, {});
            done = true;
        });
        qint64 last = clock.nsecsElapsed();
        while (!done) {
            loop.processEvents(QEventLoop::AllEvents, 5);
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, double(now - last) / 1e6);
            last = now;
        }
    }
    QString text;
    {
        std::scoped_lock guard(lib.recLock);
        if (const auto record = lib.recordForFilename(QStringLiteral("SCR-20240301-tall.png")))
            text = record->text(QStringLiteral("ocr"));
    }
    QStringList read;
    for (const QString& line : text.split(QLatin1Char('\n')))
        read.append(line.simplified());
    const QString truth = scene.lines.join(QLatin1Char('\n'));
    state.counters["lines"] = double(scene.lines.size());
    state.counters["CER_%"] = 100.0 * test::editDistance(read.join(QLatin1Char('\n')), truth) /
                              std::max<qsizetype>(1, truth.size());
    state.counters["ui_gap_ms"] = longestGap;
}
BENCHMARK(IndexTallCapture)
    ->Args({1000, 6000})
    ->Args({788, 5710})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

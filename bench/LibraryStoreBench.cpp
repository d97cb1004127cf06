// The library store at growing sizes: a full rewrite (`ScreenLib::save`, what every change but
// an append costs) and a whole load (`ScreenLib::load` until `loaded`, reading the sealed store
// once), for libraries of N records with some 300 characters of recognised text each. Target:
// both grow linearly: the time per record (`us_per_record`) stays about the same from 100 to
// 10,000 records.
#include "SandboxedMain.h"
#include "core/Settings.h"
#include "library/ScreenLib.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <benchmark/benchmark.h>

using namespace glimra;

namespace {

QString folderFor(int n) {
    const QString folder =
        QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("shots-%1").arg(n));
    QDir().mkpath(folder);
    // No store from an earlier run of the same size: a library that never read the file it
    // finds merges with it at its first save.
    QFile::remove(QDir(folder).filePath(QLatin1String(DataLayer::fileName)));
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setDefaultFolderURL(folder);
    return folder;
}

void fill(ScreenLib& lib, int n) {
    const QString words =
        QStringLiteral("Invoice 42 paid on time, see https://example.com/pay for the receipt. ");
    std::scoped_lock guard(lib.recLock);
    for (int i = 0; i < n; ++i) {
        LibRecord r{{QStringLiteral("filename"), QStringLiteral("SCR-20240101-%1.png").arg(i)},
                    {QStringLiteral("ts"), QString::number(1704100000 + i)},
                    {QStringLiteral("ocr"), words.repeated(4) + QString::number(i)},
                    {QStringLiteral("colors"), QStringLiteral("#306090,#FFFFFF,#202020")},
                    {QStringLiteral("basecolor"), QStringLiteral("#306090")},
                    {QStringLiteral("width"), QStringLiteral("1920")},
                    {QStringLiteral("height"), QStringLiteral("1080")}};
        lib.records.push_back(std::make_shared<GrabData>(r));
    }
}

void waitLoaded(ScreenLib& lib) {
    QEventLoop loop;
    while (!lib.loaded || lib.isLoading())
        loop.processEvents(QEventLoop::AllEvents, 1);
}

void StoreRewrite(benchmark::State& state) {
    const int n = int(state.range(0));
    ScreenLib lib(folderFor(n));
    fill(lib, n);
    for (auto _ : state)
        lib.save();
    state.counters["us_per_record"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}
BENCHMARK(StoreRewrite)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The rewrite when another copy of Glimra on the same folder added a record since this one last
// wrote: the file is read and merged first. The other copy's append is not timed.
void StoreRewriteAfterAnotherCopy(benchmark::State& state) {
    const int n = int(state.range(0));
    const QString folder = folderFor(n);
    ScreenLib lib(folder);
    fill(lib, n);
    lib.save();
    ScreenLib other(folder);
    int added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        other.add(std::make_shared<GrabData>(
            LibRecord{{QStringLiteral("filename"), QStringLiteral("SCR-other-%1.png").arg(++added)},
                      {QStringLiteral("ts"), QString::number(1800000000 + added)}}));
        state.ResumeTiming();
        lib.save();
    }
    if (lib.recordCount() != n + added) state.SkipWithError("the other copy's records did not come in");
    state.counters["us_per_record"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}
BENCHMARK(StoreRewriteAfterAnotherCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void StoreLoad(benchmark::State& state) {
    const int n = int(state.range(0));
    const QString folder = folderFor(n);
    {
        ScreenLib writer(folder);
        fill(writer, n);
        writer.save();
    }
    ScreenLib lib(folder);
    for (auto _ : state) {
        lib.load();
        waitLoaded(lib);
    }
    if (lib.recordCount() != n) state.SkipWithError("the load did not give every record back");
    state.counters["us_per_record"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::kIs1000);
}
BENCHMARK(StoreLoad)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

// A long indexing run: 1,000 shots with text indexed into the library one after another, as the
// library's indexer does it (the whole analysis of `IndexMachine::indexFile`, text recognition
// included). Shown: the process's CPU-seconds per shot over the first and the last hundred, and
// their ratio (target: within 20 %, that is 0.8 to 1.2), and the threads the process has before
// and after. Threads left behind by each reading would make every later one dearer.
#include "SandboxedMain.h"
#include "core/Settings.h"
#include "library/IndexMachine.h"
#include "library/ScreenLib.h"
#include "platform/DispatchQueue.h"

#include <QDir>
#include <QEventLoop>
#include <QFont>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>

using namespace glimra;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A small window's worth of text: four lines of a listing, different on every shot.
QImage shot(int i) {
    QImage image(640, 160, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int line = 0; line < 4; ++line)
        p.drawText(
            12, 32 + 34 * line,
            QStringLiteral("drwxr-xr-x  %1 user  report-%2-part-%3.txt").arg(i % 9 + 1).arg(i).arg(line));
    return image;
}

void IndexThousandShots(benchmark::State& state) {
    const int shots = int(state.range(0));
    constexpr int block = 100;
    const QString folder = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("shots"));
    QDir().mkpath(folder);
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setDefaultFolderURL(folder);
    QStringList files;
    for (int i = 0; i < shots; ++i) {
        files << QDir(folder).filePath(QStringLiteral("SCR-20260101-%1.png").arg(i, 4, 10, QLatin1Char('0')));
        shot(i).save(files.last());
    }
    ScreenLib lib(folder);
    lib.load();
    QEventLoop loop;
    while (!lib.loaded)
        loop.processEvents(QEventLoop::AllEvents, 10);

    for (auto _ : state) {
        const int threadsBefore = threadCount();
        double first = 0, last = 0;
        std::atomic<bool> done{false};
        DispatchQueue::global().async([&] {
            for (int i = 0; i < shots; ++i) {
                const double start = cpuSeconds();
                lib.indexMachine->indexFile(files[i], {});
                const double spent = cpuSeconds() - start;
                if (i < block) first += spent;
                if (i >= shots - block) last += spent;
            }
            done = true;
        });
        while (!done)
            loop.processEvents(QEventLoop::AllEvents, 10);
        state.counters["cpu_s_per_shot_first100"] = first / block;
        state.counters["cpu_s_per_shot_last100"] = last / block;
        state.counters["last_to_first"] = first > 0 ? last / first : 0;
        state.counters["threads_before"] = threadsBefore;
        state.counters["threads_after"] = threadCount();
    }
}
BENCHMARK(IndexThousandShots)->Arg(1000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

// Typing a query into the library window's search field when every record matches it, at several
// library sizes. Keys arrive from another thread at a typing pace (every 60 ms), as the window
// system would deliver them, while the window searches and shows the results of the keys before.
// Shown per size: "echo_ms", the longest a key waited until the search field took it in (target:
// within 16 ms at 10,000 records), and "result_ms", from the last key until the gallery shows that
// query's results (target: within 100 ms), with "stall_ms", the longest the main thread's event
// loop went without running meanwhile, and "placed_ms", from the last key until every cell of the
// result has its place and the scroll bar its final length.
#include "SandboxedMain.h"
#include "core/Settings.h"
#include "library/GalleryDelegate.h"
#include "library/GalleryView.h"
#include "library/IndexMachine.h"
#include "library/LibViewController.h"
#include "library/ScreenLib.h"
#include "library/ThumbnailCache.h"
#include "platform/DispatchQueue.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace glimra;

namespace {

QEventLoop& loop() {
    static QEventLoop l;
    return l;
}

template <class Done> void waitUntil(Done done) {
    while (!done())
        loop().processEvents(QEventLoop::AllEvents, 5);
}

// When each key was posted and when the search field took it in, on one clock.
class KeyTimes : public QObject {
public:
    explicit KeyTimes(const QElapsedTimer& clock) : clock(clock) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            std::scoped_lock guard(lock);
            taken.push_back(clock.nsecsElapsed());
        }
        return false;
    }
    const QElapsedTimer& clock;
    std::mutex lock;
    std::vector<qint64> posted, taken;
};

// A library of `count` screenshots whose recognised text all holds the query, attached to a
// shown library window.
struct Library {
    explicit Library(int count) {
        // A new folder and a new library for each size: nothing of the last one's load is left.
        const QString folder =
            QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("shots-%1").arg(count));
        QDir().mkpath(folder);
        Settings& settings = Settings::shared();
        settings.setLibEnabled(true);
        settings.setLibLayout(QStringLiteral("medium"));
        settings.setDefaultFolderURL(folder);
        ScreenLib::dropShared();
        lib = &ScreenLib::makeShared(folder);
        window = std::make_unique<LibViewController>();
        window->show();
        // The scan after the load has run to its end: it would find none of the files below and
        // mark their records gone.
        waitUntil([&] { return lib->loaded.load() && !window->isLoading; });
        for (int round = 0; round < 3; ++round) {
            DispatchQueue::global().waitIdle();
            loop().processEvents();
        }
        waitUntil([&] { return !lib->indexMachine->scanInProgress && !lib->indexMachine->indexInProgress; });
        QRandomGenerator rng(7);
        // About a screenful of recognised text, as real screenshots carry; the query comes last.
        QString screenText;
        for (int line = 0; line < 40; ++line)
            screenText += QStringLiteral("Lorem ipsum dolor sit amet consectetur line %1\n").arg(line);
        screenText += QStringLiteral("quarterly invoice %1 for the team");
        {
            std::scoped_lock guard(lib->recLock);
            lib->records.clear();
            lib->filenames.clear();
            for (int i = 0; i < count; ++i) {
                const QString name = QStringLiteral("SCR-%1.png").arg(i, 5, 10, QLatin1Char('0'));
                lib->records.push_back(std::make_shared<GrabData>(
                    LibRecord{{QStringLiteral("filename"), name},
                              {QStringLiteral("ts"), QString::number(1700000000 + i)},
                              {QStringLiteral("width"), QString::number(800 + rng.bounded(2000))},
                              {QStringLiteral("height"), QString::number(500 + rng.bounded(1500))},
                              {QStringLiteral("ocr"), screenText.arg(i)}}));
                lib->filenames.insert(name, i);
            }
        }
        window->reloadGallery();
        loop().processEvents();
    }
    ~Library() { window.reset(); }
    ScreenLib* lib = nullptr;
    std::unique_ptr<LibViewController> window;
};

void TypeQueryMatchingAll(benchmark::State& state) {
    const int count = int(state.range(0));
    Library library(count);
    LibViewController& window = *library.window;
    QLineEdit* field = window.tbSearch;
    const QString query = QStringLiteral("invoice");
    constexpr int paceMs = 60;
    // Made here, on the main thread: the typist's key events would otherwise make it on theirs.
    QInputDevice::primaryKeyboard();
    double echo = 0, result = 0, stall = 0, placedMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        field->clear();
        window.search(QString());
        loop().processEvents();
        field->setFocus();
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        KeyTimes times(clock);
        field->installEventFilter(&times);
        std::atomic<bool> typed{false};
        std::unique_ptr<QThread> typist(QThread::create([&] {
            for (qsizetype i = 0; i < query.size(); ++i) {
                if (i > 0) QThread::msleep(paceMs);
                const QChar c = query.at(i);
                {
                    std::scoped_lock guard(times.lock);
                    times.posted.push_back(clock.nsecsElapsed());
                }
                QCoreApplication::postEvent(field,
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_A + (c.unicode() - 'a'),
                                                          Qt::NoModifier, QString(c)));
            }
            typed = true;
        }));
        typist->start();
        qint64 last = clock.nsecsElapsed(), longest = 0;
        const auto shown = [&] {
            return typed && field->text() == query && !window.isSearching &&
                   int(window.gallery->records.size()) == count;
        };
        const auto placed = [&] {
            const QAbstractItemView& view = *window.cvGallery;
            return view.visualRect(view.model()->index(count - 1, 0)).isValid();
        };
        qint64 end = -1;
        while (end < 0 || !placed()) {
            if (clock.elapsed() > 20000) {
                state.SkipWithError("the results never reached the gallery");
                break;
            }
            loop().processEvents(QEventLoop::AllEvents, 2);
            const qint64 now = clock.nsecsElapsed();
            if (end < 0) {
                longest = std::max(longest, now - last);
                last = now;
                if (shown()) end = clock.nsecsElapsed();
            }
        }
        const qint64 settled = clock.nsecsElapsed();
        typist->wait();
        field->removeEventFilter(&times);
        qint64 worstEcho = 0;
        for (size_t i = 0; i < times.posted.size() && i < times.taken.size(); ++i)
            worstEcho = std::max(worstEcho, times.taken[i] - times.posted[i]);
        echo = std::max(echo, worstEcho / 1e6);
        result = std::max(result, (end - times.posted.back()) / 1e6);
        stall = std::max(stall, longest / 1e6);
        placedMs = std::max(placedMs, (settled - times.posted.back()) / 1e6);
    }
    state.counters["echo_ms"] = echo;
    state.counters["result_ms"] = result;
    state.counters["stall_ms"] = stall;
    state.counters["placed_ms"] = placedMs;
}
BENCHMARK(TypeQueryMatchingAll)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The main thread's part of one search: the results handed to the gallery, and the event-loop
// turns that follow until the gallery has laid out and drawn them. "thumbnail_asks", the cells
// that asked for their thumbnails per hand-over, shows how many were drawn.
void HandResultsToGallery(benchmark::State& state) {
    const int count = int(state.range(0));
    Library library(count);
    LibViewController& window = *library.window;
    const std::vector<LibObject> results = library.lib->search(QStringLiteral("invoice"));
    int sequence = 1000;
    const int asked = ThumbnailCache::shared().requestsMade();
    for (auto _ : state) {
        window.showSearchResults(results, ++sequence);
        window.cvGallery->viewport()->repaint();
        loop().processEvents();
    }
    state.counters["thumbnail_asks"] =
        double(ThumbnailCache::shared().requestsMade() - asked) / double(state.iterations());
}
BENCHMARK(HandResultsToGallery)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

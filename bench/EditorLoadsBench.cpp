// Fifty screenshots loaded one after another into the editor, each given a freehand stroke and
// an image overlay that the undo history records. Target: resident memory stops growing after
// the first loads (counter MBgrowthLast40 near 0; each leaked overlay would add about 1 MB).

#include "SandboxedMain.h"
#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <unistd.h>

using namespace glimra;

namespace {

// Drives a main window through fifty rounds inside one benchmark iteration and samples the
// process's resident memory after each. A round loads an image, draws with synthetic mouse events,
// adds an overlay, saves an undo state and lets the event loop run before the sample. The editor's
// state sits in shared objects that outlive the benchmark function, so it is cleared at the end.
long residentKB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    // The second field counts resident pages: with 4096-byte pages, 25,600 of them give 102,400
    // KB.
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

QImage shot(int round) {
    QImage image(1920, 1080, QImage::Format_ARGB32);
    // Rounds 0 to 49 give red 0 to 245 in steps of 5, so no two loads look alike; round 51 would
    // repeat round 0.
    image.fill(QColor(round * 5 % 255, 120, 200));
    return image;
}

QImage overlay(int round) {
    // Different pixels each time, so no two overlays share an entry.
    QImage image(640, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, round * 5 % 255, 40));
    QPainter(&image).fillRect(round % 600, 0, 40, 400, Qt::black);
    return image;
}

void BM_FiftyLoadsWithStrokesAndOverlays(benchmark::State& state) {
    MainWindowController window;
    auto* controller = new ViewController(window);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &window;
    window.resize(1200, 800);
    window.show();
    ShotView* view = controller->shotView();
    // A move names no causing button, only the held ones.
    auto mouse = [&](QEvent::Type type, QPointF p, Qt::MouseButtons held) {
        QMouseEvent e(type, p, view->mapToGlobal(p),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &e);
    };
    std::vector<long> rss;
    for (auto _ : state) {
        for (int round = 0; round < 50; ++round) {
            hub.loadImage(shot(round), false);
            QCoreApplication::processEvents();
            hub.chooseDrawingTool(QStringLiteral("ObjFreehand"), QStringLiteral("bench"));
            const QPointF from(view->width() * 0.3, view->height() * 0.3);
            mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
            // At i = 200 the offset is (400, 0), exactly where the release follows.
            for (int i = 1; i <= 200; ++i)
                mouse(QEvent::MouseMove, from + QPointF(i * 2, (i % 20) * 3), Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, from + QPointF(400, 0), Qt::NoButton);
            hub.addImageObject(overlay(round));
            Undo::shared().saveState(QString());
            QCoreApplication::processEvents();
            rss.push_back(residentKB());
        }
    }
    state.counters["objectsLastRound"] = double(ObjectHandlers::shared().objects.size());
    if (rss.size() >= 50) {
        state.counters["MBfirst10"] = double(rss[9]) / 1024.0;
        // Growth from the tenth sample to the fiftieth, leaving the warm-up out.
        state.counters["MBgrowthLast40"] = double(rss[49] - rss[9]) / 1024.0;
    }
    ObjectHandlers::shared().removeAll();
    // The window is a local and dies on return, so the hub must not keep its address.
    hub.winMain = nullptr;
}
BENCHMARK(BM_FiftyLoadsWithStrokesAndOverlays)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

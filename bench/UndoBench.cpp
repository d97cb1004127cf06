// One undo or redo step on a 4K screenshot with 50, 200 and 500 rectangles, the step moving one
// of them, with the canvas painted after it as the editor does. Target: under 20 ms at 500
// objects, and within 5 ms of the 50-object step: a step costs what changed, not the scene.

#include "SandboxedMain.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

using namespace glimra;

namespace {

struct Editor {
    ShotView view;
    Editor() {
        ObjectHandlers::shared().installInto(EditorLayers::shared());
        ObjectHandlers::shared().installInto(Handlers::shared());
        Handlers::shared().hub.hasImage = [] { return true; };
        view.resize(1600, 900);
        QImage img(3840, 2160, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        view.showImage(img, 1);
        Framer::shared().fitToCanvas(true);
    }
};

Editor& editor() {
    static Editor e;
    return e;
}

void BM_UndoRedoStep(benchmark::State& state) {
    Editor& e = editor();
    const int n = int(state.range(0));
    ObjectHandlers& oh = ObjectHandlers::shared();
    Undo& u = Undo::shared();
    oh.removeAll();
    u.startNewHistory();
    // Drawn one by one, each a step of the history, as the user would.
    for (int i = 0; i < n; ++i) {
        ProtoObject* o = oh.createObject(QStringLiteral("ObjRectangle"));
        o->rect = Rect(20 + (i % 25) * 150, 20 + (i / 25) * 100, 120, 80);
        o->setProperty(QStringLiteral("size"), QString::number(1 + i % 8));
        o->unselect();
        oh.deactivate();
        u.saveState(QString());
    }
    // The step walked back and forth: one rectangle moved.
    oh.objects[std::size_t(n / 2)]->moveBy(40, 25);
    u.saveState(QString());
    QImage target(e.view.size(), QImage::Format_ARGB32_Premultiplied);
    bool back = true;
    QElapsedTimer clock;
    qint64 stepNs = 0, paintNs = 0, repainted = 0;
    for (auto _ : state) {
        clock.start();
        if (back)
            u.undo();
        else
            u.redo();
        back = !back;
        stepNs += clock.nsecsElapsed();
        clock.start();
        QPainter p(&target);
        e.view.render(&p);
        paintNs += clock.nsecsElapsed();
        for (const QRect& r : e.view.lastRepaint())
            repainted += qint64(r.width()) * r.height();
    }
    state.counters["objects"] = double(oh.objects.size());
    // Where the time goes: the step itself (history and scene), and the painting after it.
    state.counters["stepMs"] = double(stepNs) / 1e6 / double(state.iterations());
    state.counters["paintMs"] = double(paintNs) / 1e6 / double(state.iterations());
    // The share of the view's pixels a paint draws afresh (the rest it keeps from the last).
    state.counters["repainted"] =
        double(repainted) / double(state.iterations()) /
        (double(e.view.width()) * e.view.height() * e.view.devicePixelRatioF() * e.view.devicePixelRatioF());
    oh.removeAll();
    u.startNewHistory();
}
BENCHMARK(BM_UndoRedoStep)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

// Snapshot and restore of scenes of rectangles, and one drag step on a canvas with 1000
// objects. Targets: a snapshot of 100 objects under 1 ms, its restore under 10 ms, a drag
// step with 1000 objects under 8 ms; 1000 duplicated rectangles add under 50 MB.

#include "SandboxedMain.h"
#include "annotations/ObjRectangle.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>

using namespace glimra;

namespace {

void fillScene(int n) {
    ObjectHandlers& oh = ObjectHandlers::shared();
    oh.removeAll();
    for (int i = 0; i < n; ++i) {
        ProtoObject* o = oh.createObject(QStringLiteral("ObjRectangle"));
        o->rect = Rect(10 + (i % 40) * 45, 10 + (i / 40) * 35, 40, 30);
        o->setProperty(QStringLiteral("size"), QString::number(i % 8));
        o->unselect();
    }
}

void BM_Snapshot(benchmark::State& state) {
    fillScene(int(state.range(0)));
    Undo& u = Undo::shared();
    for (auto _ : state) {
        // Each round stores a new snapshot: one object moves, so nothing is skipped as unchanged.
        ObjectHandlers::shared().objects[0]->moveBy(1, 0);
        u.saveState(QString());
    }
    u.states.clear();
    u.position = -1;
}
BENCHMARK(BM_Snapshot)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Restore(benchmark::State& state) {
    fillScene(int(state.range(0)));
    const QString scene = ObjectHandlers::shared().sceneJSON();
    for (auto _ : state) {
        const bool ok = ObjectHandlers::shared().restore(scene, 0);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Restore)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

struct Editor {
    ShotView view;
    Editor() {
        ObjectHandlers::shared().installInto(EditorLayers::shared());
        ObjectHandlers::shared().installInto(Handlers::shared());
        Handlers::shared().hub.hasImage = [] { return true; };
        view.resize(1600, 1000);
        QImage img(3200, 2000, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        view.showImage(img, 2);
    }
};

Editor& editor() {
    static Editor e;
    return e;
}

// One pointer move while an object is dragged: the router, the object and the relayout of
// the whole layer tree; with `paint` also the repaint of the canvas into a window-sized bitmap.
void dragStep(benchmark::State& state, bool paint) {
    Editor& e = editor();
    fillScene(1000);
    ObjectHandlers& oh = ObjectHandlers::shared();
    Handlers& h = Handlers::shared();
    oh.select(500);
    const Rect r = oh.objects[500]->rect;
    const QPointF at = Framer::shared().imageToView(r.x1, r.midY());
    const double d = Framer::shared().dpr.get();
    MouseEvt ev;
    h.mouseDown(ev, 0, (at.x() + 1) / d, at.y() / d);
    QImage target(e.view.size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        ++step;
        h.mouseDrag(ev, 0, (at.x() + 1) / d + (step % 50), at.y() / d + (step % 30));
        if (paint) {
            QPainter p(&target);
            e.view.render(&p);
        }
    }
    h.mouseUp(ev, 0, (at.x() + 1) / d, at.y() / d);
}

void BM_DragStep1000(benchmark::State& state) {
    dragStep(state, false);
}
BENCHMARK(BM_DragStep1000)->Unit(benchmark::kMicrosecond);

void BM_DragStep1000WithPaint(benchmark::State& state) {
    dragStep(state, true);
}
BENCHMARK(BM_DragStep1000WithPaint)->Unit(benchmark::kMicrosecond);

long residentKB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// One rectangle duplicated 1000 times as Ctrl+D does, each copy in the undo history and the canvas
// painted after each: the memory the thousand objects add (target under 50 MB), then one
// drag step among them.
void BM_ThousandDuplicatedRectangles(benchmark::State& state) {
    Editor& e = editor();
    ObjectHandlers& oh = ObjectHandlers::shared();
    Handlers& h = Handlers::shared();
    oh.removeAll();
    Undo& u = Undo::shared();
    u.startNewHistory();
    QImage target(e.view.size(), QImage::Format_ARGB32_Premultiplied);
    auto paint = [&] {
        QPainter p(&target);
        e.view.render(&p);
    };
    ProtoObject* first = oh.createObject(QStringLiteral("ObjRectangle"));
    first->rect = Rect(200, 200, 300, 200);
    oh.select(0);
    u.saveState(QString());
    paint();
    const long before = residentKB();
    for (int i = 0; i < 1000; ++i) {
        oh.duplicate(10); // what Ctrl+D runs
        u.saveState(QString());
        paint();
    }
    const long added = residentKB() - before;
    state.counters["objects"] = double(oh.objects.size());
    state.counters["MBadded"] = double(added) / 1024.0;
    state.counters["KBperObject"] = double(added) / 1000.0;
    // A drag step of the last copy with all of them on the canvas, painted.
    const Rect r = oh.objects.back()->rect;
    const QPointF at = Framer::shared().imageToView(r.x1, r.midY());
    const double d = Framer::shared().dpr.get();
    MouseEvt ev;
    h.mouseDown(ev, 0, (at.x() + 1) / d, at.y() / d);
    int step = 0;
    for (auto _ : state) {
        ++step;
        h.mouseDrag(ev, 0, (at.x() + 1) / d + (step % 50), at.y() / d + (step % 30));
        paint();
    }
    h.mouseUp(ev, 0, (at.x() + 1) / d, at.y() / d);
    oh.removeAll();
    u.startNewHistory();
}
BENCHMARK(BM_ThousandDuplicatedRectangles)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

// One undo or redo step on a 4K screenshot with 50, 200, 500 and 1,000 rectangles, the step
// moving one of them, with the canvas painted after it as the editor does; and rectangles drawn
// one by one with the pointer, each painted and saved as a step, with the memory each adds.
// Targets: a step and a new rectangle under 20 ms at 500 objects and under 35 ms at 1,000
// (a step costs what changed, not the scene); the heap each rectangle adds ("heapKBperObject",
// its layers and its share of the history) flat, under 50 KB, to 1,000.

#include "SandboxedMain.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <malloc.h>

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
BENCHMARK(BM_UndoRedoStep)
    ->Arg(50)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Bytes the heap holds in use, large blocks (images) included.
double heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

// Rectangles drawn with the rectangle tool by pointer events on the canvas, up to the count,
// each saved as a step when its drag ends and the canvas painted; the time of the last one's
// release and paint, and the heap in use per rectangle over the drawing.
void BM_DrawRectangles(benchmark::State& state) {
    Editor& e = editor();
    const int n = int(state.range(0));
    ObjectHandlers& oh = ObjectHandlers::shared();
    Undo& u = Undo::shared();
    QImage target(e.view.size(), QImage::Format_ARGB32_Premultiplied);
    auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButtons held) {
        QMouseEvent m(type, p, e.view.mapToGlobal(p),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&e.view, &m);
    };
    auto paint = [&] {
        QPainter p(&target);
        e.view.render(&p);
    };
    // 40 x 25 cells; each rectangle keeps clear of the handles of the one drawn before it.
    const double cw = e.view.width() / 40.0, ch = e.view.height() / 25.0;
    auto draw = [&](int i) {
        const QPointF cell((i % 40) * cw, (i / 40 % 25) * ch);
        oh.createOnClick = QStringLiteral("ObjRectangle");
        send(QEvent::MouseButtonPress, cell + QPointF(cw * 0.3, ch * 0.3), Qt::LeftButton);
        send(QEvent::MouseMove, cell + QPointF(cw * 0.5, ch * 0.5), Qt::LeftButton);
        paint();
        send(QEvent::MouseMove, cell + QPointF(cw * 0.65, ch * 0.65), Qt::LeftButton);
        paint();
        send(QEvent::MouseButtonRelease, cell + QPointF(cw * 0.65, ch * 0.65), Qt::NoButton);
        paint();
    };
    QElapsedTimer clock;
    qint64 lastNs = 0;
    double heapPerObject = 0;
    for (auto _ : state) {
        oh.removeAll();
        u.startNewHistory();
        paint();
        malloc_trim(0);
        const double before = heapBytes();
        for (int i = 0; i < n - 1; ++i)
            draw(i);
        clock.start();
        draw(n - 1);
        lastNs = clock.nsecsElapsed();
        heapPerObject = (heapBytes() - before) / 1024.0 / double(oh.objects.size());
    }
    state.counters["objects"] = double(oh.objects.size());
    state.counters["steps"] = double(u.states.size());
    // The last rectangle, from its press to its paint after the release.
    state.counters["newObjectMs"] = double(lastNs) / 1e6;
    state.counters["heapKBperObject"] = heapPerObject;
    state.counters["historyKB"] = double(u.storedBytes()) / 1024.0;
    oh.removeAll();
    u.startNewHistory();
}
BENCHMARK(BM_DrawRectangles)
    ->Arg(50)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

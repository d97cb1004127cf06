// Redraw of the editor's layer tree off screen for a 3840 x 2160 screenshot in a
// 1920 x 1080 point view at ratio 2 (3840 x 2160 device pixels), as the canvas paints it.
// Targets: a full redraw under 8 ms, a pan step under 4 ms.
#include "SandboxedMain.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "platform/layers/LayerAnimation.h"
#include "platform/layers/LayerRenderer.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace glimra;

namespace {

constexpr int shotW = 3840, shotH = 2160;
constexpr double viewW = 1920, viewH = 1080, ratio = 2;

QImage screenshot() {
    QImage img(shotW, shotH, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, shotW, shotH);
    g.setColorAt(0, QColor(30, 60, 120));
    g.setColorAt(1, QColor(240, 200, 90));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    for (int y = 0; y < shotH; y += 40)
        p.drawLine(0, y, shotW, y + 20);
    return img;
}

struct Canvas {
    QImage target{int(viewW * ratio), int(viewH* ratio), QImage::Format_ARGB32_Premultiplied};
    EditorLayers& layers = EditorLayers::shared();
    Framer& framer = Framer::shared();

    Canvas() {
        static const QImage shot = screenshot();
        framer.setDpr(ratio);
        framer.area = Rect(0, 0, viewW * ratio, viewH * ratio);
        if (!layers.root) {
            layers.root = Layer::make();
            layers.root->setAnchorPoint(QPointF(0, 0));
            layers.root->setFrame(QRectF(0, 0, viewW, viewH));
        }
        framer.openImage(shotW, shotH);
        layers.setImage(shot);
    }

    // zoom 0 means "fit".
    void zoomTo(double zoom) {
        framer.openImage(shotW, shotH);
        if (zoom > 0) {
            framer.setZoom(zoom);
            framer.zoomAbout(shotW / 2.0, shotH / 2.0, framer.area.width / 2, framer.area.height / 2);
        }
        layers.pendingRedraw = 1;
        layers.flushPendingRedraw();
        draw();
    }

    void draw() { LayerRenderer::renderInto(target, *layers.root, ratio, Transaction::now(), false); }
};

void FullRedraw(benchmark::State& state) {
    Canvas c;
    c.zoomTo(double(state.range(0)) / 100);
    for (auto _ : state) {
        c.layers.pendingRedraw = 1;
        c.layers.flushPendingRedraw();
        c.draw();
        benchmark::DoNotOptimize(c.target.constBits());
    }
}
// Zoom in percent; 0 is the fitted view.
BENCHMARK(FullRedraw)->Arg(0)->Arg(100)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->UseRealTime();

void PanStep(benchmark::State& state) {
    Canvas c;
    c.zoomTo(double(state.range(0)) / 100);
    int step = 0;
    for (auto _ : state) {
        // Back and forth by 7 points, so the view stays inside the image.
        c.framer.panBy((step++ % 2 ? -7 : 7) * ratio, 0);
        c.layers.pendingRedraw = 1;
        c.layers.flushPendingRedraw();
        c.draw();
        benchmark::DoNotOptimize(c.target.constBits());
    }
}
BENCHMARK(PanStep)->Arg(0)->Arg(100)->Arg(200)->Arg(800)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first frame after a zoom change at the fitted view: the shrunk copy is made again.
void FirstFrameAfterZoom(benchmark::State& state) {
    Canvas c;
    c.zoomTo(0);
    for (auto _ : state) {
        c.layers.imageLayer->contentsCache = {};
        c.layers.pendingRedraw = 1;
        c.layers.flushPendingRedraw();
        c.draw();
        benchmark::DoNotOptimize(c.target.constBits());
    }
}
BENCHMARK(FirstFrameAfterZoom)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

// The library gallery with 10,000 screenshots: a layout pass for each layout; a result handed to
// a shown gallery until every cell has its place and the scroll bar its final length ("turns", the
// event-loop turns that took, and "size_asks", how often the view asked for a cell's size); and one
// frame of the gallery after a jump to another place (the layout is reused, only visible cells are
// drawn; a smooth scroll needs well under 16 ms).
#include "SandboxedMain.h"
#include "library/GalleryDelegate.h"
#include "library/GalleryItemView.h"
#include "library/GalleryView.h"
#include "library/LibViewController.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace glimra;

namespace {

std::vector<LibObject> records(int n) {
    QRandomGenerator rng(3);
    std::vector<LibObject> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        out.push_back({QStringLiteral("/nowhere/SCR-%1.png").arg(i), 400 + int(rng.bounded(3000)),
                       300 + int(rng.bounded(2000)), QColor::fromHsv(i % 360, 120, 200)});
    return out;
}

void Layout(benchmark::State& state) {
    GalleryView view;
    view.resize(560, 900);
    GalleryDelegate gallery(&view);
    gallery.records = records(10000);
    const char* layouts[] = {"medium", "medium", "large", "square80", "list"};
    const char* sizes[] = {"small", "medium", "small", "small", "small"};
    const int k = int(state.range(0));
    for (auto _ : state) {
        gallery.layoutFor(QLatin1String(layouts[k]), QLatin1String(sizes[k]), 540);
        benchmark::DoNotOptimize(gallery.sizes.data());
    }
    state.SetLabel(std::string(layouts[k]) + "/" + sizes[k]);
}
BENCHMARK(Layout)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The cells as the gallery draws them, counting the view's asks for a cell's size.
class CountingCells : public GalleryItemView {
public:
    using GalleryItemView::GalleryItemView;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++asks;
        return GalleryItemView::sizeHint(option, index);
    }
    mutable qint64 asks = 0;
};

void PlaceResult(benchmark::State& state) {
    LibViewController controller;
    auto* cells = new CountingCells(*controller.gallery, controller);
    controller.cvGallery->setItemDelegate(cells);
    controller.show();
    controller.cvGallery->show();
    GalleryDelegate& gallery = *controller.gallery;
    const std::vector<LibObject> items = records(10000);
    QApplication::processEvents();
    double turns = 0, asks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gallery.records.clear();
        gallery.relayout();
        gallery.reload();
        QApplication::processEvents();
        cells->asks = 0;
        state.ResumeTiming();
        gallery.records = items;
        gallery.relayout();
        gallery.reload();
        const QModelIndex end = controller.cvGallery->model()->index(int(items.size()) - 1, 0);
        int n = 0;
        while (!controller.cvGallery->visualRect(end).isValid()) {
            QApplication::processEvents();
            ++n;
        }
        turns = std::max(turns, double(n));
        asks = std::max(asks, double(cells->asks));
    }
    state.counters["turns"] = turns;
    state.counters["size_asks"] = asks;
}
BENCHMARK(PlaceResult)->Unit(benchmark::kMillisecond)->UseRealTime();

void FrameAfterJump(benchmark::State& state) {
    LibViewController controller;
    controller.show();
    controller.cvGallery->show();
    GalleryDelegate& gallery = *controller.gallery;
    gallery.records = records(10000);
    gallery.relayout();
    gallery.reload();
    QApplication::processEvents();
    QScrollBar* bar = controller.cvGallery->verticalScrollBar();
    QRandomGenerator rng(5);
    for (auto _ : state) {
        bar->setValue(int(rng.bounded(bar->maximum() + 1)));
        benchmark::DoNotOptimize(controller.cvGallery->viewport()->grab());
    }
}
BENCHMARK(FrameAfterJump)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

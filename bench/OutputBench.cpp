// Saving speed: Glimra's PNG, JPEG and "Auto" encodings against Qt's default PNG writer on
// 1920x1080 and 3840x2160 captures, one text-like (a UI with text) and one photo-like.
// Before the Google Benchmark runs it prints the ratios the targets are stated in.
#include "output/FinalImage.h"
#include "output/ImageSaver.h"
#include "platform/PngEncoder.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

using namespace glimra;

namespace {

// Draws the text-like picture: a dark header, a grey sidebar, rows of short coloured words and six
// flat blocks. The generator has a fixed seed and all draws come from it in sequence, so adding,
// removing or reordering a draw changes everything painted after it and with it the byte counts.
// The width must exceed 300 and the height 200, or the block positions below have no range to draw
// from.
QImage textLike(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(250, 250, 250));
    QPainter p(&img);
    QRandomGenerator rng(7);
    p.fillRect(0, 0, w, 40, QColor(40, 44, 52));
    p.fillRect(0, 40, 260, h, QColor(235, 236, 240));
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    for (int y = 70; y < h; y += 22) {
        // Brightness stays below 150 of 255, so whatever the hue, the text is dark on the
        // near-white page.
        p.setPen(QColor::fromHsv(int(rng.bounded(360)), 200, int(rng.bounded(150))));
        QString line;
        // The bound is drawn anew on each pass, so a row has 12 to 31 words, each with its own
        // random cut of the phrase.
        for (int i = 0; i < 12 + int(rng.bounded(20)); ++i)
            line += QStringLiteral("lorem ipsum dolor").mid(int(rng.bounded(6)), 3 + int(rng.bounded(8))) +
                    QLatin1Char(' ');
        p.drawText(280, y, line);
        p.drawText(10, y, QStringLiteral("Item %1").arg(y));
    }
    // The margins of 300 and 200 keep each 280x180 block inside the picture: x is at most w - 301,
    // so the right edge ends before w - 20.
    for (int i = 0; i < 6; ++i)
        p.fillRect(QRect(int(rng.bounded(w - 300)), int(rng.bounded(h - 200)), 280, 180),
                   QColor::fromHsv(int(rng.bounded(360)), 90, 230));
    return img;
}

// Builds the photo-like picture from slow sine waves plus fine noise, which leaves few exact
// repeats for a lossless encoder to use. The fixed seed makes a given size come out the same each
// time.
QImage photoLike(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(3);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The waves keep v between about 0.1 and 0.9.
            const double v =
                0.5 + 0.25 * std::sin(x * 0.01) * std::cos(y * 0.013) + 0.15 * std::sin((x + y) * 0.05);
            // One noise value from -4 to 4 is shared by the three channels, so it shifts
            // brightness more than hue. At pixel (0, 0) v is 0.5; with n = 2 that gives red 127 +
            // 2 = 129, green 102 + 2 = 104 and blue 76 + 2 = 78.
            const int n = int(rng.bounded(9)) - 4;
            auto c = [&](double k) { return std::clamp(int(255 * v * k) + n, 0, 255); };
            row[x] = qRgb(c(1.0), c(0.8), c(0.6 + 0.3 * std::sin(y * 0.002)));
        }
    }
    return img;
}

// Draws each picture on first request and keeps it until exit, so the table and the benchmarks
// encode the same pixels. Callers may hold the reference while other sizes are added, because a
// std::map does not move its entries. The cache has no lock, so call this from one thread.
const QImage& picture(int height, bool photo) {
    static std::map<std::pair<int, bool>, QImage> cache;
    auto& img = cache[{height, photo}];
    if (img.isNull()) {
        // Integer 16:9 width: 1080 gives 1920 and 2160 gives 3840.
        const int width = height * 16 / 9;
        img = photo ? photoLike(width, height) : textLike(width, height);
    }
    return img;
}

// The baseline for speed and size: no compression or quality is set, so Qt's own defaults apply.
// It writes to memory, which keeps the disk out of the timing.
QByteArray qtPng(const QImage& img) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(img);
    return data;
}

// Registers four runs per benchmark, each height with each kind of picture. The bodies read the
// height as range(0) and the photo flag as range(1), so the order here must match. Real time is
// used because CPU time of the calling thread would miss work done on other threads.
void args(benchmark::internal::Benchmark* b) {
    for (int h : {1080, 2160})
        for (int photo : {0, 1})
            b->Args({h, photo});
    b->ArgNames({"height", "photo"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_QtDefaultPng(benchmark::State& state) {
    // Fetched before the loop, so drawing the picture is not timed; the other benchmarks do the
    // same.
    const QImage& img = picture(int(state.range(0)), state.range(1));
    qsizetype size = 0;
    for (auto _ : state)
        size = qtPng(img).size();
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_QtDefaultPng)->Apply(args);

void BM_GlimraPng(benchmark::State& state) {
    const QImage& img = picture(int(state.range(0)), state.range(1));
    qsizetype size = 0;
    for (auto _ : state)
        size = ImageSaver::encodePng(img, 1.0).size();
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_GlimraPng)->Apply(args);

void BM_GlimraPngOneThread(benchmark::State& state) {
    const QImage& img = picture(int(state.range(0)), state.range(1));
    qsizetype size = 0;
    // Calls the encoder directly with explicit options, where BM_GlimraPng goes through
    // ImageSaver.
    for (auto _ : state)
        size = PngEncoder::encode(img, {4, 1, 2835}).size();
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_GlimraPngOneThread)->Apply(args);

void BM_GlimraJpeg(benchmark::State& state) {
    const QImage& img = picture(int(state.range(0)), state.range(1));
    qsizetype size = 0;
    for (auto _ : state)
        size = ImageSaver::encodeJpeg(img, 92, 1.0, true).size();
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_GlimraJpeg)->Apply(args);

// Both encodings one after the other, the cost that "Auto" is measured against. Its arguments must
// match those in printRatios and BM_GlimraJpeg for the figures to be comparable.
void BM_PngThenJpeg(benchmark::State& state) {
    const QImage& img = picture(int(state.range(0)), state.range(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImageSaver::encodePng(img, 1.0));
        benchmark::DoNotOptimize(ImageSaver::encodeJpeg(img, 92, 1.0, true));
    }
}
BENCHMARK(BM_PngThenJpeg)->Apply(args);

void BM_GlimraAuto(benchmark::State& state) {
    const QImage& img = picture(int(state.range(0)), state.range(1));
    qsizetype size = 0;
    for (auto _ : state)
        size = ImageSaver::encodeForFolder(img, QStringLiteral("Auto"), true, 1.0).data.size();
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_GlimraAuto)->Apply(args);

// The whole folder save: encode, write, sync, mark.
void BM_SaveToFolderAuto(benchmark::State& state) {
    const QImage& img = picture(int(state.range(0)), state.range(1));
    // Created outside the timed loop and shared by all passes, which save under the same base
    // name; the folder and its files are deleted when the function returns.
    QTemporaryDir dir;
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageSaver::saveImgToFolder(img, QStringLiteral("shot"), dir.path(), false,
                                                             QStringLiteral("Auto"), {}, 1.0));
}
BENCHMARK(BM_SaveToFolderAuto)->Apply(args);

// What a save costs the UI thread: the final image is compiled there (the encoding is not).
void BM_CompileOnMainThread(benchmark::State& state) {
    // The request is built once, outside the timing. Its paint callback draws 20 thick lines, the
    // last ending at (1060, 600), so all fit the smallest picture.
    CompileRequest r;
    r.source = picture(int(state.range(0)), state.range(1));
    r.paintObjects = [](QPainter& p) {
        p.setPen(QPen(Qt::red, 6));
        for (int i = 0; i < 20; ++i)
            p.drawLine(40 * i, 40, 40 * i + 300, 600);
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(FinalImage::compile(r));
}
BENCHMARK(BM_CompileOnMainThread)->Apply(args);

// Times f on the wall clock and returns the middle result, so one slow run does not shift the
// figure. With 7 runs it takes the fourth smallest; with an even count, the upper of the middle
// two. At least one run is required, since an empty list has no middle.
template <class F> double medianMs(F&& f, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void printRatios() {
    std::printf("%-18s %10s %10s %8s %9s %10s %10s %9s\n", "picture", "Qt PNG ms", "our PNG ms", "speed",
                "size", "PNG+JPEG", "Auto ms", "Auto/seq");
    for (int h : {1080, 2160})
        for (bool photo : {false, true}) {
            const QImage& img = picture(h, photo);
            QByteArray qt, ours;
            // The lambdas keep the last encoded bytes, so the size column needs no extra encoding.
            const double tq = medianMs([&] { qt = qtPng(img); }, 3);
            const double tg = medianMs([&] { ours = ImageSaver::encodePng(img, 1.0); }, 7);
            const double seq = medianMs(
                [&] {
                    benchmark::DoNotOptimize(ImageSaver::encodePng(img, 1.0));
                    benchmark::DoNotOptimize(ImageSaver::encodeJpeg(img, 92, 1.0, true));
                },
                5);
            const double tauto = medianMs(
                [&] {
                    benchmark::DoNotOptimize(
                        ImageSaver::encodeForFolder(img, QStringLiteral("Auto"), true, 1.0));
                },
                5);
            const QString label =
                QStringLiteral("%1x%2 %3").arg(img.width()).arg(h).arg(photo ? "photo" : "text");
            // Speed is Qt's time over ours: 300 ms against 75 ms prints 4.0x. Size is relative to
            // Qt's: 110 bytes against 100 prints +10.0%. Auto/seq below 1 means "Auto" beats
            // encoding both formats in turn.
            std::printf("%-18s %10.1f %10.1f %7.1fx %+8.1f%% %10.1f %10.1f %8.2fx\n", qPrintable(label), tq,
                        tg, tq / tg, 100.0 * (double(ours.size()) / double(qt.size()) - 1.0), seq, tauto,
                        tauto / seq);
        }
    std::printf("targets: PNG speed >= 3x, size <= +15%%, Auto/seq < 1\n\n");
    // Pushes the table out before the benchmarks start, even when stdout is a buffered pipe or
    // file.
    std::fflush(stdout);
}

// Helper modes for bench/output-peer.sh, which compares with scrot on a real X screen:
//   --picture text|photo HEIGHT FILE   writes a test picture
//   --show FILE                        shows it full-screen until killed
//   --save FILE RUNS                   times Glimra's folder save of that picture (PNG)
int peerMode(int argc, char** argv) {
    // The result becomes the exit code: 0 for success, 1 when the picture could not be written, 2
    // for an unknown mode or a wrong number of arguments. The caller must ensure argv[1] exists.
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("--picture") && argc == 5) {
        const bool photo = QString::fromLocal8Bit(argv[2]) == QLatin1String("photo");
        return picture(QString::fromLocal8Bit(argv[3]).toInt(), photo).save(QString::fromLocal8Bit(argv[4]))
                   ? 0
                   : 1;
    }
    if (mode == QLatin1String("--show") && argc == 3) {
        QLabel label;
        label.setPixmap(QPixmap::fromImage(QImage(QString::fromLocal8Bit(argv[2]))));
        label.setWindowFlag(Qt::FramelessWindowHint);
        label.move(0, 0);
        label.showFullScreen();
        return QApplication::exec();
    }
    if (mode == QLatin1String("--save") && argc == 4) {
        // A loaded file may come in another pixel format; converting it gives the save the same
        // format picture() produces, and happens before the timing.
        const QImage img = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB32);
        QTemporaryDir dir;
        qint64 size = 0;
        const double ms = medianMs(
            [&] {
                const auto r = ImageSaver::saveImgToFolder(img, QStringLiteral("shot"), dir.path(), false,
                                                           QStringLiteral("PNG"), {}, 1.0);
                size = r.path ? QFileInfo(*r.path).size() : 0;
            },
            QString::fromLocal8Bit(argv[3]).toInt());
        std::printf("RESULT %.1f %lld\n", ms, static_cast<long long>(size));
        return 0;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Options starting with --benchmark fall through to Google Benchmark; other double-dash
    // options select a helper mode.
    if (argc > 1 && QByteArray(argv[1]).startsWith("--") && !QByteArray(argv[1]).startsWith("--benchmark")) {
        // --show needs a real screen, so it keeps the default platform. The variable has to be set
        // before the application object is built, which is when Qt chooses its platform.
        if (QByteArray(argv[1]) != "--show" && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The label shown by --show is a widget and needs QApplication; the benchmarks only paint
        // images, so QGuiApplication is enough for them.
        QApplication app(argc, argv);
        return peerMode(argc, argv);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The encoder's console lines would drown the table.
    std::freopen("/dev/null", "w", stderr);
    // Runs before the benchmark flags are parsed, so the table is printed whatever filter is
    // given.
    printRatios();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

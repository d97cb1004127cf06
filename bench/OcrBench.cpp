// Recognition of rendered UI text with a warm engine: time per image and character error rate
// against the strings drawn. Targets: a 1000x400 region under 400 ms, error rate under 1%.
// BM_OcrSlide: a slide's title far above screen text size with small lines under it, through
// the editor's recognition and the library's; both must be read.
#include "core/Ocr.h"
#include "library/IndexMachine.h"
#include "platform/TextRecognizer.h"
#include "support/TextScenes.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

using namespace glimra;

namespace {

// Vocabulary for `makeText`, with versions, times, prices and bracketed tokens mixed in so that
// digits and punctuation get tested too. Words are picked by index from a seeded generator, so
// adding, removing or reordering entries changes every generated text, and error rates from before
// and after no longer compare.
const char* const words[] = {
    "Settings", "File",     "Edit",    "View",         "Window",     "Help",       "Open",
    "Save",     "Export",   "Import",  "Print",        "Close",      "the",        "and",
    "for",      "with",     "your",    "this",         "from",       "that",       "will",
    "have",     "more",     "about",   "when",         "screenshot", "selection",  "capture",
    "folder",   "image",    "preview", "editor",       "toolbar",    "shortcut",   "Preferences",
    "General",  "Advanced", "Account", "Network",      "Privacy",    "Updates",    "Download",
    "Upload",   "message",  "version", "available",    "install",    "restart",    "connection",
    "server",   "password", "email",   "Monday",       "January",    "today",      "yesterday",
    "minutes",  "seconds",  "hours",   "files",        "items",      "selected",   "Cancel",
    "Apply",    "Delete",   "Rename",  "Duplicate",    "Share",      "Copy",       "Paste",
    "Undo",     "Redo",     "Search",  "notification", "display",    "resolution", "brightness",
    "keyboard", "language", "region",  "battery",      "report",     "project",    "document",
    "invoice",  "customer", "order",   "payment",      "total",      "amount",     "status",
    "2.4.1",    "12:45",    "100%",    "3,200",        "2024",       "#4",         "v1.0",
    "(beta)",   "42",       "8 GB",    "$19.99",       "15 MB/s",
};

// Builds text from random words until it holds at least `chars` characters, then cuts it to that
// length. The same seed gives the same text on every run. The cut may fall inside the last word,
// and if it falls just after a space the trim leaves the result one character short.
QString makeText(int chars, quint32 seed) {
    QRandomGenerator rng(seed);
    QString text;
    const int count = int(sizeof(words) / sizeof(words[0]));
    while (text.size() < chars) {
        QString word = QString::fromLatin1(words[rng.bounded(count)]);
        if (!text.isEmpty()) text += QLatin1Char(' ');
        text += word;
        // One draw out of ten decides the punctuation, so a word gets at most one mark and about
        // three words in ten get one.
        const int mark = int(rng.bounded(10));
        if (mark == 0) text += QLatin1Char(',');
        if (mark == 1) text += QLatin1Char('.');
        if (mark == 2) text += QLatin1Char(':');
    }
    return text.left(chars).trimmed();
}

// A picture together with the text that can really be seen in it; lines that did not fit are not
// part of `truth`.
struct Rendered {
    QImage image;
    QString truth; // lines joined by "\n"
};

// Word-wrapped text in DejaVu Sans at a UI size, as a window would show it.
Rendered render(int width, int height, int pixelSize, bool dark, int chars, quint32 seed) {
    Rendered out{QImage(width, height, QImage::Format_ARGB32), {}};
    out.image.fill(dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xff, 0xff, 0xff));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    QPainter painter(&out.image);
    painter.setFont(font);
    painter.setPen(dark ? QColor(0xe6, 0xe6, 0xe6) : QColor(0x20, 0x20, 0x20));
    const QFontMetrics fm(font);
    // Truncated to whole pixels: size 11 gives 16, size 13 gives 19.
    const int lineHeight = int(pixelSize * 1.5);
    const QStringList tokens = makeText(chars, seed).split(QLatin1Char(' '));
    QStringList lines;
    QString current;
    for (const QString& token : tokens) {
        const QString candidate = current.isEmpty() ? token : current + QLatin1Char(' ') + token;
        // 24 is the 12-pixel left margin used in `drawText` plus as much on the right, so a
        // 1000-pixel image holds lines of up to 976 pixels. The check for an empty `current` lets
        // a token wider than the line stand alone instead of adding an empty line before it.
        if (fm.horizontalAdvance(candidate) > width - 24 && !current.isEmpty()) {
            lines.append(current);
            current = token;
        } else {
            current = candidate;
        }
    }
    // The loop stores a line only when the next token overflows it, so the last one is still
    // pending here.
    if (!current.isEmpty()) lines.append(current);
    QStringList drawn;
    // `drawText` takes the baseline, hence the ascent on top of the 10-pixel margin.
    int y = 10 + fm.ascent();
    for (const QString& line : lines) {
        // Stops at the first line that would reach into the bottom 6 pixels. Only drawn lines go
        // into `truth`; otherwise text cut off by the image height would count as recognition
        // errors.
        if (y + fm.descent() > height - 6) break;
        painter.drawText(12, y, line);
        drawn.append(line);
        y += lineHeight;
    }
    out.truth = drawn.join(QLatin1Char('\n'));
    return out;
}

// Turns line breaks and runs of spaces into single spaces, so a different line division costs
// nothing in the error rate, while lines read in the wrong order still do.
QString normalized(const QString& text) {
    return text.simplified();
}

// Edit distance with insertions, deletions and substitutions at cost 1, keeping just two rows of
// the table. For "cat" against "cut" the rows are 0 1 2 3, then 1 0 1 2, then 2 1 1 2, then 3 2 2
// 1, and the last cell gives 1.
int levenshtein(const QString& a, const QString& b) {
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        prev[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // After the swap the finished row is in `prev`, which is why the result is read from
        // there. With an empty `a` the loop never runs and the first row gives the length of `b`.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

void BM_OcrUiText(benchmark::State& state) {
    const int pixelSize = int(state.range(0));
    const bool dark = state.range(1) != 0;
    const int chars = int(state.range(2));
    // The seed leaves out `dark`, so the light and dark cases of one size show the same words and
    // differ only in colour.
    const Rendered sample = render(1000, 400, pixelSize, dark, chars, quint32(pixelSize * 7919 + chars));
    QString text;
    TextRecognizer::warmUp(Ocr::tesseractLanguages(QStringLiteral("en-US")));
    // An untimed first recognition, so that one-time costs stay out of the loop. The callback
    // writes to a local that is read right after the call, which relies on `ocr` having delivered
    // its text by the time it returns.
    Ocr::ocr(sample.image, 1.0, [&](const QString& t) { text = t; });
    for (auto _ : state) {
        Ocr::ocr(sample.image, 1.0, [&](const QString& t) { text = t; });
        benchmark::DoNotOptimize(text);
    }
    const QString truth = normalized(sample.truth);
    const int errors = levenshtein(normalized(text), truth);
    state.counters["chars"] = double(truth.size());
    {
        // The resident memory after the loop, given by Linux in kB: a value of 204800 is shown as
        // 200 MB.
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("VmRSS:"))
                state.counters["rss_MB"] = l.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    // The lower bound of 1 avoids dividing by zero when nothing was drawn. The rate can pass 100
    // if far more text is read than was there.
    state.counters["CER_%"] = 100.0 * errors / std::max<qsizetype>(1, truth.size());
    if (std::getenv("GLIMRA_BENCH_SHOW_TEXT"))
        std::fprintf(stderr, "--- truth\n%s\n--- read\n%s\n", qPrintable(sample.truth), qPrintable(text));
}

// For comparison: the same text given to the same engine as it is, without preparation or bands
// (the engine's own inversion is off, since the preparation inverts).
void BM_OcrUnprepared(benchmark::State& state) {
    const int pixelSize = int(state.range(0));
    const bool dark = state.range(1) != 0;
    // Same seed formula as `BM_OcrUiText` with 2000 characters, so both benchmarks read identical
    // pictures and their error rates can be set side by side.
    const Rendered sample = render(1000, 400, pixelSize, dark, 2000, quint32(pixelSize * 7919 + 2000));
    const QImage grey = sample.image.convertToFormat(QImage::Format_Grayscale8);
    QString text;
    for (auto _ : state) {
        QStringList lines;
        // A failed recognition leaves `lines` empty, which shows up as an error rate of 100 %.
        if (const auto found = TextRecognizer::recognize(grey, QStringLiteral("eng")))
            for (const auto& line : *found)
                lines.append(line.text);
        text = lines.join(QLatin1Char('\n'));
    }
    const QString truth = normalized(sample.truth);
    state.counters["CER_%"] =
        100.0 * levenshtein(normalized(text), truth) / std::max<qsizetype>(1, truth.size());
}

// The parts before recognition: the QR-code search and the preparation of the image.
void BM_OcrSteps(benchmark::State& state) {
    const Rendered sample = render(1000, 400, 12, state.range(0) != 0, 2000, 17);
    for (auto _ : state) {
        // The second argument selects the step: 0 times the QR-code search, 1 the preparation.
        if (state.range(1) == 0)
            benchmark::DoNotOptimize(Ocr::detectQRCode(sample.image));
        else
            benchmark::DoNotOptimize(Ocr::prepare(sample.image));
    }
}

// Pictures that mix light and dark grounds, and a listing of aligned columns: time and error
// rate per line (rows read in order count; a listing read down its columns scores badly).
void BM_OcrScene(benchmark::State& state) {
    // Indexed by the benchmark argument, so the `DenseRange` of the registration has to cover
    // exactly these entries.
    const test::TextScene scenes[] = {test::lightWindowOnDarkDesktop(), test::terminalInLightPage(),
                                      test::framedShot(), test::listing(true), test::listing(false)};
    const test::TextScene& scene = scenes[state.range(0)];
    TextRecognizer::warmUp(Ocr::tesseractLanguages(QStringLiteral("en-US")));
    QString text;
    for (auto _ : state) {
        Ocr::ocr(scene.image, 1.0, [&](const QString& t) { text = t; });
        benchmark::DoNotOptimize(text);
    }
    const QString truth = scene.lines.join(QLatin1Char('\n'));
    QStringList read;
    // Each line is simplified on its own: the wide gaps between columns shrink to one space, but
    // the line breaks stay and count, unlike with `normalized`.
    for (const QString& line : text.split(QLatin1Char('\n')))
        read.append(line.simplified());
    state.counters["CER_%"] =
        100.0 * levenshtein(read.join(QLatin1Char('\n')), truth) / std::max<qsizetype>(1, truth.size());
    state.SetLabel(scene.name);
    if (std::getenv("GLIMRA_BENCH_SHOW_TEXT"))
        std::fprintf(stderr, "--- truth\n%s\n--- read\n%s\n", qPrintable(truth), qPrintable(text));
}

// A 3000x1500 slide: its title `px` pixels high (a shorter one past 300, so that it fits), two
// lines of 16-pixel text under it.
void BM_OcrSlide(benchmark::State& state) {
    const int px = int(state.range(0));
    const bool dark = state.range(1) != 0;
    const bool library = state.range(2) != 0;
    const test::TextScene scene = px > 300 ? test::slide(3000, 1500, px, dark, QStringLiteral("Sales 2026"))
                                           : test::slide(3000, 1500, px, dark);
    TextRecognizer::warmUp(Ocr::tesseractLanguages(QStringLiteral("en-US")));
    QString text;
    for (auto _ : state) {
        if (library)
            text = IndexMachine::ocrSync(scene.image);
        else
            Ocr::ocr(scene.image, 1.0, [&](const QString& t) { text = t; });
        benchmark::DoNotOptimize(text);
    }
    const QString truth = scene.lines.join(QLatin1Char('\n'));
    // The text is compared as it was read, so stray spaces and blank lines count as errors here.
    state.counters["CER_%"] = 100.0 * levenshtein(text, truth) / std::max<qsizetype>(1, truth.size());
    if (std::getenv("GLIMRA_BENCH_SHOW_TEXT"))
        std::fprintf(stderr, "--- truth\n%s\n--- read\n%s\n", qPrintable(truth), qPrintable(text));
}

} // namespace

// The order of the names and value lists must match the `state.range` indices; the product gives 3
// x 2 x 2 = 12 cases.
BENCHMARK(BM_OcrSlide)
    ->ArgNames({"title_px", "dark", "library"})
    ->ArgsProduct({{48, 200, 400}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OcrScene)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OcrUnprepared)
    ->ArgNames({"px", "dark"})
    ->ArgsProduct({{11, 13, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OcrSteps)
    ->ArgNames({"dark", "prepare"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
// The CPU column covers the whole process, including threads the recognition may start, while
// wall-clock time decides how many iterations run.
BENCHMARK(BM_OcrUiText)
    ->ArgNames({"px", "dark", "chars"})
    ->ArgsProduct({{11, 12, 13, 14, 16}, {0, 1}, {200, 2000}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(0.5);

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin on construction.
    // Without a display the offscreen plugin still allows text drawing; a platform set by the
    // caller is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

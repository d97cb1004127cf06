// Peak memory of indexing one huge, small-on-disk screenshot into the library: a mostly white PNG
// of N x N pixels with a few lines of text, through `IndexMachine::indexFile` as the index loop
// calls it (reading, text recognition, colours, the record stored), with the image readers'
// allocation limit raised as the app raises it. Target: under 1 GB for 15000 x 15000 (whole, the
// pixels alone would take 900 MB). Printed: the resident memory before, the peak during the
// indexing, the file's size and whether the text was found.
#include "SandboxedMain.h"
#include "core/Settings.h"
#include "library/IndexMachine.h"
#include "library/ScreenLib.h"
#include "platform/ImageLoader.h"
#include "support/TextScenes.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImageWriter>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace glimra;

namespace {

double statusMB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// From here on the peak (VmHWM) counts only what follows.
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

QString writeHugeShot(const QString& folder, int side) {
    const QString file = QDir(folder).filePath(QStringLiteral("SCR-20260103-huge%1.png").arg(side));
    QImage big(side, side, QImage::Format_Grayscale8);
    big.fill(255);
    QImage words(900, 60, QImage::Format_ARGB32);
    words.fill(Qt::white);
    {
        QPainter p(&words);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(30);
        p.setFont(font);
        p.setPen(QColor(0x20, 0x20, 0x20));
        p.drawText(10, 42, QStringLiteral("Quarterly report 2026"));
    }
    const QImage grey = words.convertToFormat(QImage::Format_Grayscale8);
    for (const QPoint at : {QPoint(100, 100), QPoint(side / 2, side / 2), QPoint(side - 1000, side - 200)})
        for (int y = 0; y < grey.height(); ++y)
            std::memcpy(big.scanLine(at.y() + y) + at.x(), grey.constScanLine(y), size_t(grey.width()));
    QImageWriter writer(file, "png");
    writer.write(big);
    return file;
}

void IndexHugePng(benchmark::State& state) {
    const int side = int(state.range(0));
    const QString folder = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("shots"));
    QDir().mkpath(folder);
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setDefaultFolderURL(folder);
    const QString file = writeHugeShot(folder, side);
    ImageLoader::install();

    ScreenLib lib(folder);
    lib.load();
    QEventLoop loop;
    while (!lib.loaded)
        loop.processEvents(QEventLoop::AllEvents, 10);
    for (auto _ : state) {
        state.counters["rss_before_MB"] = statusMB("VmRSS:");
        resetPeak();
        lib.indexMachine->indexFile(file, {});
        state.counters["peak_MB"] = statusMB("VmHWM:");
    }
    std::scoped_lock guard(lib.recLock);
    const auto record = lib.recordForFilename(QFileInfo(file).fileName());
    state.counters["file_KB"] = double(QFileInfo(file).size()) / 1024;
    state.counters["text_found"] =
        record && record->text(QStringLiteral("ocr")).contains(QStringLiteral("Quarterly report 2026")) ? 1
                                                                                                        : 0;
    QFile::remove(file);
}
BENCHMARK(IndexHugePng)->Arg(8000)->Arg(15000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return glimra::bench::runSandboxed(argc, argv);
}

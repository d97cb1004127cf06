#include "platform/TextRecognizer.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QThread>
#include <QThreadPool>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <latch>
#include <map>
#include <memory>
#include <string>

namespace glimra {

namespace {

// Tesseract splits each network step over a few OpenMP threads; with several engines reading bands
// side by side that oversubscribes the machine and is many times slower than one thread per engine.
// Parallel regions are made serial on each thread that reads (the setting is per thread). The runtime
// is already loaded with Tesseract, so it is looked up rather than linked.
void serialiseOpenMP() {
    using SetLevels = void (*)(int);
    static const auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    thread_local const bool done = [] {
        if (set) set(0);
        return true;
    }();
    (void)done;
}

using Engines = std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>>;

Engines& engines() {
    thread_local Engines cache;
    return cache;
}

tesseract::TessBaseAPI* engineFor(const QString& languages, QString* error) {
    const std::string langs = languages.toStdString();
    const std::string path = QDir(TextRecognizer::dataPath()).absolutePath().toStdString();
    // An engine is kept per data folder too: a changed folder must not be answered from the old one.
    const std::string key = path + '\n' + langs;
    auto& cache = engines();
    if (auto it = cache.find(key); it != cache.end()) return it->second.get();

    serialiseOpenMP();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(path.c_str(), langs.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        if (error)
            *error = QStringLiteral("Tesseract could not load \"%1\" from %2")
                         .arg(languages, QString::fromStdString(path));
        return nullptr;
    }
    // Quiet: no resolution guesses or warnings on the console.
    api->SetVariable("debug_file", "/dev/null");
    // The caller prepares dark text on a light ground, so the engine's own inverted retry only costs time.
    api->SetVariable("tessedit_do_invert", "0");
    api->SetVariable("user_defined_dpi", "300");
    api->SetPageSegMode(tesseract::PSM_AUTO);
    auto* raw = api.get();
    cache.emplace(key, std::move(api));
    return raw;
}

// Each worker keeps engines of its own (tens of megabytes each), so their number is bounded.
constexpr int maxWorkers = 12;

// Worker threads that never expire, so that each keeps its warm engines. The pool is never
// destroyed: tearing its engines down during exit, after the libraries' own statics, crashed.
QThreadPool& workers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, maxWorkers));
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

} // namespace

int TextRecognizer::parallelism() {
    return workers().maxThreadCount();
}

void TextRecognizer::warmUp(const QString& languages) {
    const int n = parallelism();
    // Every job waits for all others to start, so that each runs on its own worker.
    std::latch started(n), done(n);
    for (int i = 0; i < n; ++i) {
        workers().start([&] {
            started.arrive_and_wait();
            engineFor(languages, nullptr);
            done.count_down();
        });
    }
    done.wait();
}

std::optional<std::vector<RecognizedLine>> TextRecognizer::recognizeBands(const QImage& image,
                                                                          const std::vector<QRect>& bands,
                                                                          const QString& languages,
                                                                          QString* error) {
    if (bands.size() <= 1) return recognize(image, languages, error);
    // Each band gets a blank border like the page had, so lines near its cut read as well as elsewhere.
    const int pad = 16;
    struct Job {
        QImage image;
        QPoint offset;
        std::optional<std::vector<RecognizedLine>> lines;
        QString error;
    };
    std::vector<Job> jobs(bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
        const QRect band = bands[i].intersected(image.rect());
        QImage framed(band.width() + 2 * pad, band.height() + 2 * pad, QImage::Format_Grayscale8);
        framed.fill(255);
        QPainter painter(&framed);
        painter.drawImage(QPoint(pad, pad), image, band);
        painter.end();
        jobs[i].image = framed;
        jobs[i].offset = band.topLeft() - QPoint(pad, pad);
    }
    std::latch done(std::ptrdiff_t(jobs.size()));
    for (auto& job : jobs) {
        workers().start([&job, &languages, &done] {
            job.lines = recognize(job.image, languages, &job.error);
            done.count_down();
        });
    }
    done.wait();
    std::vector<RecognizedLine> lines;
    for (auto& job : jobs) {
        if (!job.lines) {
            if (error) *error = job.error;
            return std::nullopt;
        }
        for (auto& line : *job.lines) {
            line.box.translate(job.offset);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

QString TextRecognizer::dataPath() {
    const QString env = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!env.isEmpty()) return env;
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

QStringList TextRecognizer::installedLanguages() {
    QStringList names;
    const auto files =
        QDir(dataPath()).entryInfoList({QStringLiteral("*.traineddata")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        const QString name = file.completeBaseName();
        if (name != QLatin1String("osd")) names.append(name);
    }
    return names;
}

int TextRecognizer::enginesOnThisThread() {
    return int(engines().size());
}

std::optional<std::vector<RecognizedLine>>
TextRecognizer::recognize(const QImage& image, const QString& languages, QString* error) {
    if (image.isNull()) {
        if (error) *error = QStringLiteral("No image");
        return std::nullopt;
    }
    try {
        serialiseOpenMP();
        tesseract::TessBaseAPI* api = engineFor(languages, error);
        if (!api) return std::nullopt;
        const QImage grey = image.format() == QImage::Format_Grayscale8
                                ? image
                                : image.convertToFormat(QImage::Format_Grayscale8);
        api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
        api->SetSourceResolution(300);
        if (api->Recognize(nullptr) != 0) {
            api->Clear();
            if (error) *error = QStringLiteral("Tesseract could not recognise the image");
            return std::nullopt;
        }
        std::vector<RecognizedLine> lines;
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!text) continue;
                QString line = QString::fromUtf8(text.get()).trimmed();
                if (line.isEmpty()) continue;
                int left = 0, top = 0, right = 0, bottom = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
                lines.push_back({line, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)),
                                 it->Confidence(tesseract::RIL_TEXTLINE)});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        api->Clear();
        return lines;
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

} // namespace glimra

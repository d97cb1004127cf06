#include "platform/TextRecognizer.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QThread>
#include <QThreadPool>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace glimra {

namespace {

std::atomic<bool> stopped{false};

bool stopRequested(void*, int) {
    return stopped.load(std::memory_order_relaxed);
}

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

using Api = std::unique_ptr<tesseract::TessBaseAPI>;

std::unique_ptr<tesseract::TessBaseAPI> makeEngine(const std::string& path, const std::string& languages,
                                                   QString* error) {
    serialiseOpenMP();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(path.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        if (error)
            *error = QStringLiteral("Tesseract could not load \"%1\" from %2")
                         .arg(QString::fromStdString(languages), QString::fromStdString(path));
        return nullptr;
    }
    // Quiet: no resolution guesses or warnings on the console.
    api->SetVariable("debug_file", "/dev/null");
    // The caller prepares dark text on a light ground, so the engine's own inverted retry only costs time.
    api->SetVariable("tessedit_do_invert", "0");
    api->SetVariable("user_defined_dpi", "300");
    // Screen text is read as one block of lines: the automatic layout splits aligned columns (a file
    // listing, a table) into blocks and reads them one column after another, where a user pasting
    // the text expects it row by row. The caller cuts the picture into bands and blanks what is not
    // text (the edges between a window and its desktop) so that one block suits.
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    return api;
}

// Whether a reading is refused before it starts (no image, or recognition stopped for good).
bool refused(const QImage& image, QString* error) {
    if (image.isNull() || stopped) {
        if (error)
            *error =
                image.isNull() ? QStringLiteral("No image") : QStringLiteral("Text recognition was stopped");
        return true;
    }
    return false;
}

// One reading with an engine the caller holds.
std::optional<std::vector<RecognizedLine>> recognizeWith(tesseract::TessBaseAPI& engine, const QImage& image,
                                                         QString* error) {
    if (refused(image, error)) return std::nullopt;
    tesseract::TessBaseAPI* api = &engine;
    try {
        serialiseOpenMP();
        const QImage grey = image.format() == QImage::Format_Grayscale8
                                ? image
                                : image.convertToFormat(QImage::Format_Grayscale8);
        api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
        api->SetSourceResolution(300);
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = stopRequested;
        if (api->Recognize(&monitor) != 0 || stopped) {
            api->Clear();
            if (error)
                *error = stopped ? QStringLiteral("Text recognition was stopped")
                                 : QStringLiteral("Tesseract could not recognise the image");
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

// Started engines shared by every thread that reads. An engine costs several hundred milliseconds to
// start and some 27 MB to keep, so engines are lent out and taken back, and those left idle for
// the idle delay are ended, all but one of the language set read last.
class EnginePool {
public:
    struct Lease {
        std::string key; // data folder and languages
        Api api;
    };

    static EnginePool& shared() {
        // Never destroyed: ending engines during exit, after the libraries' own statics, crashed.
        static EnginePool* pool = new EnginePool();
        return *pool;
    }

    // A warm engine for the languages, else a new one. `chosen`, when given, is called as soon as
    // it is settled which (before a new engine starts): from then on the count includes it.
    Lease take(const std::string& languages, QString* error, const std::function<void()>& chosen = {}) {
        const std::string path = QDir(TextRecognizer::dataPath()).absolutePath().toStdString();
        const std::string key = path + '\n' + languages;
        {
            std::scoped_lock guard(lock);
            lastUse = now();
            ++busy;
            for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
                if (it->key != key) continue;
                Lease lease = std::move(*it);
                idle.erase(std::next(it).base());
                if (chosen) chosen();
                return lease;
            }
            ++live;
        }
        if (chosen) chosen();
        Lease lease{key, makeEngine(path, languages, error)};
        if (!lease.api) {
            std::scoped_lock guard(lock);
            --live;
            --busy;
        }
        return lease;
    }

    void give(Lease lease) {
        if (!lease.api) return;
        {
            std::scoped_lock guard(lock);
            lastUse = now();
            --busy;
            idle.push_back(std::move(lease));
            // One release thread for the pool's life, from the first engine given back until quit.
            if (!reaper.joinable() && !ending) reaper = std::thread([this] { reap(); });
        }
        wake.notify_all();
    }

    // Ends the release thread (at quit); the engines stay as they are.
    void endReleases() {
        std::thread finishing;
        {
            std::scoped_lock guard(lock);
            ending = true;
            finishing = std::move(reaper);
        }
        wake.notify_all();
        if (finishing.joinable()) finishing.join();
    }

    // Ends the idle engines once nothing was read for the idle delay; true when it ended any.
    bool releaseIdle() {
        std::vector<Lease> ending;
        {
            std::scoped_lock guard(lock);
            if (busy > 0 || idle.size() <= size_t(keepWarm) || now() - lastUse < idleDelay) return false;
            // The engine given back last is of the language set read last: that one stays.
            ending.assign(std::make_move_iterator(idle.begin()),
                          std::make_move_iterator(idle.end() - keepWarm));
            idle.erase(idle.begin(), idle.end() - keepWarm);
            live -= int(ending.size());
        }
        for (Lease& lease : ending)
            lease.api->End();
        ending.clear();
        // Each reading thread freed into its own arena: hand the pages back to the system.
        malloc_trim(0);
        return true;
    }

    int count() {
        std::scoped_lock guard(lock);
        return live;
    }

    void setIdleDelay(std::chrono::milliseconds delay) {
        {
            std::scoped_lock guard(lock);
            idleDelay = delay;
        }
        wake.notify_all();
    }

    void setClock(std::function<std::chrono::steady_clock::time_point()> c) {
        {
            std::scoped_lock guard(lock);
            clock = std::move(c);
        }
        wake.notify_all();
    }

private:
    std::chrono::steady_clock::time_point now() const {
        return clock ? clock() : std::chrono::steady_clock::now();
    }

    void reap() {
        std::unique_lock guard(lock);
        while (!ending) {
            if (busy > 0 || idle.size() <= size_t(keepWarm)) {
                wake.wait(guard);
                continue;
            }
            const auto left = lastUse + idleDelay - now();
            if (left > std::chrono::steady_clock::duration::zero()) {
                // Looked at again at least every second, so that a clock set by a test is followed.
                wake.wait_for(guard,
                              std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(1)));
                continue;
            }
            guard.unlock();
            releaseIdle();
            guard.lock();
        }
    }

    static constexpr int keepWarm = 1;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Lease> idle; // the one given back last at the end
    int live = 0;
    int busy = 0;
    std::chrono::steady_clock::time_point lastUse{};
    std::chrono::milliseconds idleDelay{std::chrono::minutes(1)};
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::thread reaper;
    bool ending = false;
};

// Each reader holds an engine (some 27 MB), so their number is bounded.
constexpr int maxWorkers = 12;

// The threads that read bands side by side. The engines live in the pool, not in the threads, so
// the threads may come and go.
QThreadPool& workers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, maxWorkers));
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
    const std::string key = languages.toStdString();
    // Every job takes its engine before any gives one back, so that n engines are started.
    std::vector<EnginePool::Lease> leases(static_cast<size_t>(n));
    std::latch done(n);
    for (int i = 0; i < n; ++i) {
        workers().start([&, i] {
            leases[size_t(i)] = EnginePool::shared().take(key, nullptr);
            done.count_down();
        });
    }
    done.wait();
    for (auto& lease : leases)
        EnginePool::shared().give(std::move(lease));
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
    // Shared with the readers, which may outlive this call (below).
    struct Work {
        std::string key;
        std::vector<Job> jobs;
        std::atomic<size_t> next{0};
        std::mutex lock;
        std::condition_variable finished;
        size_t done = 0;
        int entered = 0; // readers whose engine is chosen
    };
    auto work = std::make_shared<Work>();
    work->key = languages.toStdString();
    work->jobs.resize(bands.size());
    for (size_t i = 0; i < bands.size(); ++i) {
        const QRect band = bands[i].intersected(image.rect());
        QImage framed(band.width() + 2 * pad, band.height() + 2 * pad, QImage::Format_Grayscale8);
        framed.fill(255);
        QPainter painter(&framed);
        painter.drawImage(QPoint(pad, pad), image, band);
        painter.end();
        work->jobs[i].image = framed;
        work->jobs[i].offset = band.topLeft() - QPoint(pad, pad);
    }
    // Readers take the next unread band until none is left. A reader with a warm engine starts at
    // once; one that has to start its engine first joins when it is ready. The answer comes when
    // the last band is read, not when the last engine has started: after the idle engines were
    // ended, the one kept may read everything before the others are ready.
    const int readers = std::min(int(work->jobs.size()), parallelism());
    for (int r = 0; r < readers; ++r) {
        workers().start([work] {
            // The engine first, then the bands: a band is never held while an engine starts.
            QString startError;
            EnginePool::Lease lease = EnginePool::shared().take(work->key, &startError, [&work] {
                {
                    std::scoped_lock guard(work->lock);
                    ++work->entered;
                }
                work->finished.notify_all();
            });
            for (size_t i; (i = work->next.fetch_add(1)) < work->jobs.size();) {
                Job& job = work->jobs[i];
                if (!lease.api)
                    job.error = startError;
                else
                    job.lines = recognizeWith(*lease.api, job.image, &job.error);
                {
                    std::scoped_lock guard(work->lock);
                    ++work->done;
                }
                work->finished.notify_all();
            }
            EnginePool::shared().give(std::move(lease));
        });
    }
    {
        std::unique_lock guard(work->lock);
        // Every reader has its engine chosen by then, so the engines are counted once this returns.
        work->finished.wait(
            guard, [&work, readers] { return work->done == work->jobs.size() && work->entered == readers; });
    }
    std::vector<Job>& jobs = work->jobs;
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

int TextRecognizer::liveEngines() {
    return EnginePool::shared().count();
}

void TextRecognizer::setIdleDelay(std::chrono::milliseconds delay) {
    EnginePool::shared().setIdleDelay(delay);
}

void TextRecognizer::setClock(std::function<std::chrono::steady_clock::time_point()> clock) {
    EnginePool::shared().setClock(std::move(clock));
}

bool TextRecognizer::releaseIdleEngines() {
    return EnginePool::shared().releaseIdle();
}

void TextRecognizer::stopAll() {
    stopped = true;
    EnginePool::shared().endReleases();
}

bool TextRecognizer::stopping() {
    return stopped;
}

std::optional<std::vector<RecognizedLine>>
TextRecognizer::recognize(const QImage& image, const QString& languages, QString* error) {
    // Checked before an engine is taken too: starting one costs a quarter of a second.
    if (refused(image, error)) return std::nullopt;
    EnginePool::Lease lease = EnginePool::shared().take(languages.toStdString(), error);
    if (!lease.api) return std::nullopt;
    auto lines = recognizeWith(*lease.api, image, error);
    EnginePool::shared().give(std::move(lease));
    return lines;
}

} // namespace glimra

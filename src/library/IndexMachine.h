#pragma once

#include "library/GrabData.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QIODevice;

namespace glimra {

class ScreenLib;

// Keeps the library in step with its folder: scans for screenshots that are not fully
// indexed, indexes them one after another on the global queue and reports progress.
class IndexMachine {
public:
    explicit IndexMachine(ScreenLib& lib);

    // Main thread. With indexToo the files found are indexed at once and onReady is not called;
    // without it onReady gets the number of files queued and whether the folder sync changed a record.
    void scan(bool indexToo, std::function<void(int newFiles, bool changed)> onReady = {});
    static bool isScreenshotName(const QString& name);

    void indexQueue();
    void indexLoop();
    void reportProgress();
    void finishIndexing();
    // The time-left text of a run: "", "20s", "8m", "2h".
    static QString timeLeftText(int processed, int queued, qint64 elapsedSeconds);
    // Empties the queue (the library does it when it loads).
    void clearQueue();
    QStringList queuedPaths();
    // A file of the folder that could not be read as an image is not queued again until it
    // changes; a file indexed after all is forgotten.
    void rememberUnreadable(const QString& path);
    void forgetUnreadable(const QString& path);
    bool knownUnreadable(const QString& path);

    // A new record for a file, with what the capture knew (dict: app, window, dpr, mode, labels,
    // objects, timestamp). Blocks the calling thread; any background thread.
    void indexFile(const QString& url, const QMap<QString, QString>& dict);
    // Analyses again the record the library holds for the file (after a second save).
    void reindexFile(const QString& url);
    void analyzeFile(const QString& url, const std::shared_ptr<GrabData>& rec, bool forced);

    // Capture time from the file name, weighed against the file's creation date.
    qint64 dateFromFileName(const QString& url);
    static qint64 dateFromName(const QString& name, std::optional<qint64> created);

    // Recognised lines joined by line feeds, "" when none or when recognition failed.
    static void ocr(const QImage& image, const std::function<void(const QString&)>& onReady);
    // The recognised text, "~" when there is none or recognition took over 100 s.
    static QString ocrSync(const QImage& image);
    static QString getDomains(const QString& text);
    static QStringList getColors(const QImage& image);
    // The average colour; an invalid colour (after an error-log entry) when the image cannot be drawn.
    static QColor getAvgColor(const QImage& image);

    ScreenLib& lib;
    QStringList filesQueue;
    std::atomic<bool> indexInitiated{false};
    std::atomic<bool> indexInProgress{false};
    std::atomic<bool> scanInProgress{false};
    std::mutex scanLock;
    std::atomic<int> queuedFiles{0};
    std::atomic<int> availableFiles{0};
    std::atomic<int> processedFiles{0};
    std::atomic<bool> pleaseStop{false};
    std::atomic<qint64> indexStarted{0};
    std::function<void(int processed, int total, const QString& timeLeft, bool canceled)> statusUpdate =
        [](int, int, const QString&, bool) {};

    // The file's creation date in seconds since 1970; tests install their own.
    std::function<std::optional<qint64>(const QString& path)> creationDate;
    // Seconds since 1970 for the time-left estimate.
    std::function<qint64()> clock;

    static constexpr int maxListing = 20000;
    // Past this many pixels an image is never decoded whole: a PNG is read row by row, text
    // recognised in bands and colours taken from a small copy; other formats are decoded scaled.
    static constexpr qint64 wholeDecodePixels = 40000000;
    // The side of the small copy the colours of such an image are taken from.
    static constexpr int lookSide = 2048;
    static constexpr int ocrTimeoutSeconds = 100;

private:
    struct Looked {
        QSize size;
        QImage look;                // the picture the colours are taken from
        std::optional<QString> ocr; // when recognition was asked for and ran
    };
    // Row by row: a small copy for the colours, and text recognised band by band, cut in blank rows.
    std::optional<Looked> lookAtLargePng(QIODevice& file, QSize size, bool wantText);
    void scanBody(bool indexToo, std::function<void(int, bool)> onReady);
    std::mutex queueLock;
    // Runs the block on the main queue unless this indexer is gone by then.
    void onMain(std::function<void()> block);
    std::shared_ptr<int> life = std::make_shared<int>(0);
    std::mutex unreadableLock;
    // File name to the file's stamp when it failed.
    QHash<QString, QByteArray> unreadable;
};

} // namespace glimra

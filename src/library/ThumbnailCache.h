#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace glimra {

// The process's gallery thumbnails, keyed by file path. Files are read scaled (never at full
// size) on worker threads; the newest requests go first, so the cells on screen after a fast
// scroll are served before the ones scrolled past.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    static ThumbnailCache& shared();
    ThumbnailCache();
    ~ThumbnailCache() override;

    // A cached thumbnail good enough for `wanted` device pixels: more than 0.6 of it both ways.
    std::optional<QImage> cached(const QString& path, const QSize& wanted);
    // Asks for a thumbnail covering `wanted`; `ready` follows on the main thread. A request
    // for a path already pending only updates its size.
    void request(const QString& path, const QSize& wanted);
    void drop(const QString& path);
    void setCountLimit(int count);
    int countLimit() const;
    int pendingCount();
    // Files asked for since start (each path once while it is pending).
    int requestsMade() const { return requests; }

    // Reads an image scaled to cover `wanted` (aspect kept), or a null image; `whole` tells
    // that the file was no larger than that.
    static QImage readScaled(const QString& path, const QSize& wanted, bool* whole = nullptr);
    static bool goodEnough(const QSize& have, const QSize& wanted);

    static constexpr double reuseRatio = 0.6;
    // The cache's budget per counted image, in pixels: room for a screenful of small squares
    // as for a few large cells, so the cells on screen never push each other out.
    static constexpr qint64 pixelsPerImage = 256 * 1024;
    // Requests beyond this many are dropped, oldest first: they belong to cells long gone.
    static constexpr int maxPending = 96;
    static constexpr int workers = 3;

Q_SIGNALS:
    void ready(const QString& path);

private:
    struct Job {
        QString path;
        QSize wanted;
    };
    void runWorker();
    void deliver(const QString& path, const QImage& image, bool whole);

    struct Entry {
        QImage image;
        // Read at the file's own size: no larger thumbnail exists, so it serves every cell.
        bool whole = false;
    };
    QCache<QString, Entry> cache;
    int limit = 50;
    std::mutex jobsLock;
    std::deque<Job> jobs;
    QHash<QString, QSize> pending;
    int running = 0;
    std::atomic<int> requests{0};
};

} // namespace glimra

#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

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

    // Reads an image scaled to cover `wanted` (aspect kept), or a null image.
    static QImage readScaled(const QString& path, const QSize& wanted);
    static bool goodEnough(const QSize& have, const QSize& wanted);

    static constexpr double reuseRatio = 0.6;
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
    void deliver(const QString& path, const QImage& image);

    QCache<QString, QImage> cache;
    std::mutex jobsLock;
    std::deque<Job> jobs;
    QHash<QString, QSize> pending;
    int running = 0;
};

} // namespace glimra

/*
 * Serves gallery thumbnails from a cache bounded by pixel cost and fills it from a few workers. A
 * request joins a job list that workers take from the back; the scaled image then goes to the main
 * queue, where it is cached and announced through `ready`. Jobs, pending sizes and the worker
 * count are shared between threads under jobsLock, while the cache itself has no lock and is
 * filled on the main thread.
 */
#include "library/ThumbnailCache.h"

#include "platform/DispatchQueue.h"
#include "platform/ImageLoader.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
ThumbnailCache* sharedCache = nullptr;
void dropSharedCache() {
    delete sharedCache;
    sharedCache = nullptr;
}
} // namespace

ThumbnailCache& ThumbnailCache::shared() {
    static ThumbnailCache* c = [] {
        sharedCache = new ThumbnailCache();
        qAddPostRoutine(dropSharedCache);
        return sharedCache;
    }();
    return *c;
}

ThumbnailCache::ThumbnailCache() {
    setCountLimit(limit);
}

ThumbnailCache::~ThumbnailCache() {
    // Workers still reading a file hold this object: let them finish before it goes.
    {
        std::scoped_lock guard(jobsLock);
        jobs.clear();
    }
    for (int i = 0; i < 5000; ++i) {
        {
            // The lock is released before each sleep, since a worker needs it to count itself out.
            std::scoped_lock guard(jobsLock);
            if (running == 0) return;
        }
        QThread::msleep(1);
    }
}

bool ThumbnailCache::goodEnough(const QSize& have, const QSize& wanted) {
    // Without a real wanted size, a non-empty image will do. Otherwise both ratios must exceed
    // 0.6: for 200 x 200, an image of 130 x 130 passes and one of 120 x 200 does not.
    if (wanted.width() <= 0 || wanted.height() <= 0) return !have.isEmpty();
    return double(have.width()) / wanted.width() > reuseRatio &&
           double(have.height()) / wanted.height() > reuseRatio;
}

std::optional<QImage> ThumbnailCache::cached(const QString& path, const QSize& wanted) {
    const Entry* entry = cache.object(path);
    if (!entry || (!entry->whole && !goodEnough(entry->image.size(), wanted))) return std::nullopt;
    return entry->image;
}

void ThumbnailCache::setCountLimit(int count) {
    limit = std::max(count, 1);
    // Cost is in pixels, as deliver() counts it: a limit of 50 gives 13,107,200, enough for 50
    // images of 512 x 512 or 200 of 256 x 256.
    cache.setMaxCost(limit * pixelsPerImage);
}

int ThumbnailCache::countLimit() const {
    return limit;
}

int ThumbnailCache::pendingCount() {
    std::scoped_lock guard(jobsLock);
    return int(pending.size());
}

void ThumbnailCache::drop(const QString& path) {
    cache.remove(path);
}

QImage ThumbnailCache::readScaled(const QString& path, const QSize& wanted, bool* whole) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (whole) *whole = true;
    if (full.isValid() && !full.isEmpty() && wanted.width() > 0 && wanted.height() > 0) {
        // The larger ratio makes the result cover both sides: a 2000 x 1000 file for a 200 x 200
        // cell gives 0.2, so 400 x 200.
        const double s =
            std::max(double(wanted.width()) / full.width(), double(wanted.height()) / full.height());
        // Never larger than the file: a small screenshot stays sharp in a big cell.
        if (s < 1.0) {
            if (whole) *whole = false;
            const QSize scaled(std::max(1, int(std::lround(full.width() * s))),
                               std::max(1, int(std::lround(full.height() * s))));
            // A huge screenshot would be decoded whole for its cell: a gigabyte for a moment.
            if (qint64(full.width()) * full.height() > ImageLoader::rowReadPixels)
                return ImageLoader::readShrunk(path, scaled);
            reader.setScaledSize(scaled);
        }
    }
    return reader.read();
}

void ThumbnailCache::request(const QString& path, const QSize& wanted) {
    bool start = false;
    {
        std::scoped_lock guard(jobsLock);
        if (pending.contains(path)) {
            pending.insert(path, wanted);
            return;
        }
        pending.insert(path, wanted);
        jobs.push_back({path, wanted});
        ++requests;
        // The path leaves `pending` with its job; otherwise later requests for it would only
        // update a size nobody reads.
        while (int(jobs.size()) > maxPending) {
            pending.remove(jobs.front().path);
            jobs.pop_front();
        }
        // Counted under the lock before the worker starts, so a burst of requests cannot launch
        // more than `workers`.
        if (running < workers) {
            ++running;
            start = true;
        }
    }
    if (start) DispatchQueue::global().async([this] { runWorker(); });
}

void ThumbnailCache::runWorker() {
    for (;;) {
        Job job;
        {
            std::scoped_lock guard(jobsLock);
            // The empty check and the count-down share one lock: a new request is either seen here
            // or finds the lower count and starts a worker.
            if (jobs.empty()) {
                --running;
                return;
            }
            job = jobs.back();
            jobs.pop_back();
            job.wanted = pending.value(job.path, job.wanted);
        }
        bool whole = false;
        const QImage image = readScaled(job.path, job.wanted, &whole);
        // The cache may be gone when the main queue runs this block; the pointer is then null and
        // the image is discarded.
        QPointer<ThumbnailCache> self(this);
        DispatchQueue::main().async([self, path = job.path, image, whole] {
            if (self) self->deliver(path, image, whole);
        });
    }
}

void ThumbnailCache::deliver(const QString& path, const QImage& image, bool whole) {
    {
        std::scoped_lock guard(jobsLock);
        // Cleared for failed reads too, so the path can be requested again.
        pending.remove(path);
    }
    // An unreadable file gives no thumbnail: the cell keeps its base colour.
    if (image.isNull()) return;
    const qint64 cost = std::max<qint64>(1, qint64(image.width()) * image.height());
    cache.insert(path, new Entry{image, whole}, cost);
    Q_EMIT ready(path);
}

} // namespace glimra

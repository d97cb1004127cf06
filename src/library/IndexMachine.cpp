/*
 * Finds the files of the library folder that still need indexing and works through them in the
 * background. scan checks the conditions, then scanBody reads the folder, syncs the library with
 * the listing and fills filesQueue. indexQueue starts indexLoop, which takes one path at a time,
 * and finishIndexing resets the run's state on the main queue. The flags scanInProgress and
 * indexInProgress turn away calls that come while work is under way, and queueLock guards the
 * queue.
 */
#include "library/IndexMachine.h"

#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "library/ScreenLib.h"
#include "platform/DispatchQueue.h"
#include "platform/PlainFile.h"
#include "platform/Xattr.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

const QString scanFunction = QStringLiteral("scan(indexToo:onReady:)");

bool isImageName(const QString& lower) {
    return lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")) ||
           lower.endsWith(QLatin1String(".png"));
}

} // namespace

IndexMachine::IndexMachine(ScreenLib& lib) : lib(lib) {
    // Not every file system records a creation time; an invalid one is passed on as nothing and
    // not as a false date.
    creationDate = [](const QString& path) -> std::optional<qint64> {
        const QDateTime birth = QFileInfo(path).birthTime();
        if (!birth.isValid()) return std::nullopt;
        return birth.toSecsSinceEpoch();
    };
    clock = [] { return QDateTime::currentSecsSinceEpoch(); };
}

bool IndexMachine::isScreenshotName(const QString& name) {
    // The entries must be lower case, as they are compared with the lowered name. They are
    // beginnings only: "captur" matches both "Capture 1.png" and "Captura 1.png".
    static const QStringList prefixes = {
        QStringLiteral("scr-"),
        QStringLiteral("screenshot"),
        QStringLiteral("captur"),
        QStringLiteral("bildschirmfoto"),
        QStringLiteral("schermata"),
        QString::fromUtf8("\u0441\u043a\u0440\u0456\u043d\u0448\u043e\u0442"),
        QString::fromUtf8("\u0441\u043d\u0438\u043c\u043e\u043a"),
        QString::fromUtf8("\u0644\u0642\u0637\u0629 "),
    };
    static const QStringList endings = {
        QString::fromUtf8("\u30f3\u30b7\u30e7\u30c3\u30c8"),
        QString::fromUtf8("\u7684\u5c4f\u5e55\u622a\u56fe"),
    };
    const QString lower = name.toLower();
    for (const QString& prefix : prefixes)
        if (lower.startsWith(prefix)) return true;
    // The Japanese and Chinese system names put their word last, before the extension.
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // A name that starts with its only dot, such as ".png", has no extension to cut and is kept
    // whole.
    const QString stem = dot > 0 ? lower.left(dot) : lower;
    for (const QString& ending : endings)
        if (stem.endsWith(ending)) return true;
    return false;
}

void IndexMachine::onMain(std::function<void()> block) {
    // The weak pointer expires together with the indexer, so a block that captured `this` is
    // dropped once the object is gone. The pointer is not held while the block runs, so this
    // relies on the indexer being destroyed on the main thread.
    DispatchQueue::main().async([alive = std::weak_ptr<int>(life), block = std::move(block)] {
        if (alive.lock()) block();
    });
}

void IndexMachine::clearQueue() {
    std::scoped_lock guard(queueLock);
    filesQueue.clear();
    queuedFiles = 0;
}

QStringList IndexMachine::queuedPaths() {
    std::scoped_lock guard(queueLock);
    return filesQueue;
}

void IndexMachine::rememberUnreadable(const QString& path) {
    // Taken before the lock, so that file access does not hold up other threads.
    const QByteArray stamp = PlainFile::stamp(path);
    std::scoped_lock guard(unreadableLock);
    unreadable.insert(QFileInfo(path).fileName(), stamp);
}

void IndexMachine::forgetUnreadable(const QString& path) {
    std::scoped_lock guard(unreadableLock);
    unreadable.remove(QFileInfo(path).fileName());
}

bool IndexMachine::knownUnreadable(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    {
        std::scoped_lock guard(unreadableLock);
        if (!unreadable.contains(name)) return false;
    }
    // Reached only by names that failed before, so other files cost no stamp. A file changed since
    // then has another stamp, gives false here and is queued again.
    const QByteArray stamp = PlainFile::stamp(path);
    std::scoped_lock guard(unreadableLock);
    return unreadable.value(name) == stamp;
}

void IndexMachine::scan(bool indexToo, std::function<void(int, bool)> onReady) {
    // The answer is posted, so onReady does not run inside the call to scan.
    const auto answer = [onReady](int count, bool changed) {
        if (onReady) DispatchQueue::main().async([onReady, count, changed] { onReady(count, changed); });
    };
    if (indexInProgress || scanInProgress) {
        Telemetry::shared().oops(scanFunction,
                                 QStringLiteral("scan() attempt when scanning or indexing is underway!"));
        answer(0, false);
        return;
    }
    if (!lib.settings.getBool(QStringLiteral("libEnabled"), false)) {
        answer(0, false);
        return;
    }
    if (indexToo) indexInitiated = true;
    if (!lib.loaded) {
        Telemetry::shared().oops(scanFunction, QStringLiteral("Scaning before load complete, not cool"));
        return;
    }
    if (!lib.settings.defaultFolderURL()) {
        Telemetry::shared().oops(scanFunction, QStringLiteral("No Valid Folder URL"));
        return;
    }
    DispatchQueue::global().async([this, indexToo, onReady] { scanBody(indexToo, onReady); });
}

void IndexMachine::scanBody(bool indexToo, std::function<void(int, bool)> onReady) {
    // scanInProgress is raised only here, on the background thread, so two scans can both pass the
    // check in scan(). This lock makes their bodies run one after the other.
    std::scoped_lock scanGuard(scanLock);
    scanInProgress = true;
    {
        std::scoped_lock guard(queueLock);
        filesQueue.clear();
    }
    // What another copy of Glimra on this folder indexed is known before the files are looked
    // at, and shows as a change.
    const bool caughtUp = lib.catchUp();
    const auto folder = lib.settings.defaultFolderURL();
    timerStart(QStringLiteral("contentsOfDirectory"));
    QDir dir(folder.value_or(QString()));
    if (!folder || !dir.exists()) {
        Telemetry::shared().oops(
            scanFunction,
            QStringLiteral("Error reading directory ") +
                QStringLiteral("The folder \"%1\" doesn't exist.").arg(folder.value_or(QString())));
        scanInProgress = false;
        return;
    }
    // Hidden entries and other kinds of files are listed too, because lib.sync below gets the
    // whole listing; the loop does the filtering.
    const QStringList listing =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    timerEnd(QStringLiteral("contentsOfDirectory"));
    timerStart(QStringLiteral("search through records"));

    const bool allowOCR = lib.settings.getBool(QStringLiteral("libAllowOCR"), true);
    const bool nonShots = lib.settings.getBool(QStringLiteral("libIndexNonshots"), false);
    QStringList found;
    // Limits the loop alone: of 25000 entries 20000 are examined, while the sync still gets all
    // 25000 names.
    const qsizetype examined = std::min<qsizetype>(listing.size(), maxListing);
    for (qsizetype i = 0; i < examined; ++i) {
        const QString& name = listing[i];
        const QString lower = name.toLower();
        if (!isImageName(lower)) continue;
        {
            // Taken anew for each image name, so other users of the records wait for one lookup
            // and not for the whole folder. A record is complete when it has colours and either
            // has text or needs none because recognition is off. Images without text hold "~" and
            // count as read.
            std::scoped_lock guard(lib.recLock);
            if (const auto record = lib.recordForFilename(name)) {
                const bool needsText = record->text(QStringLiteral("ocr")).isEmpty() && allowOCR;
                if (!needsText && !record->colors().isEmpty()) continue;
            }
        }
        const QString path = dir.filePath(name);
        // The cheap tests come first: the file's attribute is read only when neither its name nor
        // the setting lets it in.
        if (!isScreenshotName(lower) && !nonShots &&
            !Xattr::get(path, QStringLiteral("com.apple.metadata:kMDItemIsScreenCapture")))
            continue;
        // Only image files: a FIFO, a device, a folder or a link to none of them would be
        // offered at every scan and could never be read.
        if (!QFileInfo(path).isFile() || knownUnreadable(path)) continue;
        found.append(path);
    }
    timerEnd(QStringLiteral("search through records"));

    // The sync stands on the left of || so that it runs in any case; the other way round it would
    // be skipped whenever catchUp reported a change.
    const bool changed = lib.sync(QSet<QString>(listing.begin(), listing.end())) || caughtUp;

    // Names in descending order put the newest first among names of one dated pattern, so the cut
    // to the free room below drops the older ones.
    std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).fileName() > QFileInfo(b).fileName();
    });
    const int limit = lib.settings.getInt(QStringLiteral("libLimit"), 10000);
    int present = 0;
    {
        std::scoped_lock guard(lib.recLock);
        for (const auto& record : lib.records)
            if (record->gone() == 0) ++present;
    }
    // With a limit of 10000 and 9990 records present there is room for 10 files. With 12000
    // present the inner minimum gives 10000, and the room is 0.
    const int room = std::max(0, limit - std::min(present, limit));
    if (found.size() > room) found.resize(room);
    {
        std::scoped_lock guard(queueLock);
        filesQueue = found;
    }
    queuedFiles = int(found.size());
    availableFiles = int(listing.size());
    // Has to be lowered before indexQueue is called, which refuses to start while a scan is marked
    // as running.
    scanInProgress = false;

    if (queuedFiles >= 1 || changed)
        Telemetry::shared().eventRep(QStringLiteral("lib:scan"),
                                     {{QStringLiteral("availableFiles"), int(availableFiles)},
                                      {QStringLiteral("queuedFiles"), int(queuedFiles)},
                                      {QStringLiteral("nonShots"), nonShots},
                                      {QStringLiteral("displayChange"), changed}});
    if (indexToo) {
        indexQueue();
    } else if (onReady) {
        onMain([this, onReady, changed] { onReady(queuedFiles, changed); });
    }
}

void IndexMachine::indexQueue() {
    const auto idle = [this] { onMain([this] { statusUpdate(0, 0, QString(), false); }); };
    if (indexInProgress || scanInProgress) {
        indexInitiated = false;
        idle();
        Telemetry::shared().oops(
            QStringLiteral("indexQueue()"),
            QStringLiteral("indexQueue() attempt when scanning or indexing is underway!"));
        return;
    }
    if (!lib.settings.getBool(QStringLiteral("libEnabled"), false)) {
        indexInitiated = false;
        indexInProgress = false;
        idle();
        return;
    }
    // A stop asked for before this run must not end it at its first file.
    pleaseStop = false;
    indexInitiated = true;
    // Raised before the loop is posted, so that a second call is refused even if the loop has not
    // begun.
    indexInProgress = true;
    DispatchQueue::global().async([this] { indexLoop(); });
}

void IndexMachine::indexLoop() {
    timerStart(QStringLiteral("rescan"));
    indexStarted = clock();
    for (;;) {
        // Looked at between files only: a file already begun is finished before the run ends.
        if (pleaseStop) break;
        std::optional<QString> url;
        {
            std::scoped_lock guard(queueLock);
            if (filesQueue.isEmpty()) break;
            url = filesQueue.takeFirst();
        }
        indexFile(*url, {});
        // The count is posted ahead of the report, so that the report includes the file just done.
        onMain([this] { ++processedFiles; });
        onMain([this] { reportProgress(); });
    }
    timerEnd(QStringLiteral("rescan"));
    {
        std::scoped_lock guard(queueLock);
        filesQueue.clear();
    }
    onMain([this] { finishIndexing(); });
    lib.save();
}

// Scales the time spent so far by the files left over the files done. There is no estimate before
// 51 files and more than 1% of the queue are done. With 51 of 100 files done in 60 s, 60 * 49 / 51
// is about 58 s, shown as "1m".
QString IndexMachine::timeLeftText(int processed, int queued, qint64 elapsedSeconds) {
    // A run that never queued anything has no rate to go by.
    if (processed < 51 || queued <= 0) return QString();
    const double done = double(processed) / double(queued);
    if (done <= 0.01) return QString();
    const auto nearest = [](double x) { return std::round(x); };
    const double remaining = double(queued) - double(processed);
    double secs = double(elapsedSeconds) * remaining / double(processed);
    // Long estimates are made coarse so that the text does not jump about: over 10 minutes they go
    // to even minutes, and 1000 s becomes 960 s, "16m".
    if (secs > 600) secs = 2 * nearest(secs / 60 * 0.5) * 60;
    // Over 30 minutes they go to steps of five, starting from the value already rounded: 2500 s
    // becomes 2520 s, then 2400 s, "40m".
    if (secs > 1800) secs = 5 * nearest(secs / 60 / 5) * 60;
    QString text = QString::number(qint64(std::max(1.0, nearest(secs / 60)))) + QLatin1Char('m');
    // Seconds are shown only near the end of a run; 25 s left at half the queue still reads "1m".
    if (secs < 40 && done > 0.7) text = QString::number(qint64(nearest(secs)) % 60) + QLatin1Char('s');
    // Whole hours, halves rounded up: 5400 s gives "2h".
    if (secs > 3600) text = QString::number(qint64(nearest(secs / 3600))) + QLatin1Char('h');
    if (secs <= 0) text.clear();
    return text;
}

void IndexMachine::reportProgress() {
    const int processed = processedFiles;
    const int queued = queuedFiles;
    const QString text = timeLeftText(processed, queued, clock() - indexStarted);
    // clearQueue can set queuedFiles to 0 during a run; the total is then the processed count and
    // never falls below it.
    statusUpdate(processed, std::max(queued, processed), text, pleaseStop);
}

void IndexMachine::finishIndexing() {
    // Both are copied before the reset below, because the closing status call reports them.
    const int processed = processedFiles;
    const bool canceled = pleaseStop;
    {
        std::scoped_lock guard(lib.recLock);
        // filenames maps a name to its position in records, so it has to be rebuilt after the sort
        // and under the same lock.
        std::stable_sort(lib.records.begin(), lib.records.end(),
                         [](const auto& a, const auto& b) { return a->ts() < b->ts(); });
        lib.filenames.clear();
        for (int i = 0; i < int(lib.records.size()); ++i)
            lib.filenames.insert(lib.records[i]->text(QStringLiteral("filename")), i);
    }
    // The counters are reset before indexInProgress falls, as from then on a new scan or run may
    // set them.
    queuedFiles = 0;
    processedFiles = 0;
    pleaseStop = false;
    indexInitiated = false;
    indexInProgress = false;
    statusUpdate(processed, 0, QString(), canceled);
}

} // namespace glimra

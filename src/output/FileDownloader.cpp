#include "output/FileDownloader.h"

#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>

namespace glimra {

namespace {

const QString stopwatch = QStringLiteral("FileDownloader.downloadFile()");
const QString finishFn = QStringLiteral("urlSession(_:downloadTask:didFinishDownloadingTo:)");
const QString stopped = QStringLiteral("Download Stopped: ");
constexpr int maxNumberedNames = 1000;

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

} // namespace

struct FileDownloader::Task {
    quint64 serial = 0;
    // The name is the address's own: a redirect changes where the bytes come from, never what
    // the file is called.
    QString name;
    // Removed with the task unless it was moved into place.
    std::unique_ptr<QTemporaryFile> partial;
    qint64 written = 0;
    qint64 expected = -1;
};

FileDownloader::FileDownloader() = default;

FileDownloader::~FileDownloader() {
    // Its answer must never reach a downloader that is gone.
    if (downloadTask) downloadTask->cancel();
}

QString FileDownloader::destinationFolder() {
    // Never the data folder, where the settings and the upload token live: the user's download
    // folder when there is one, else a folder of its own in the cache.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QFileInfo info(downloads);
    if (!downloads.isEmpty() && info.isDir() && !info.isSymLink() &&
        QDir(downloads) != QDir(QDir::homePath()))
        return downloads;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/downloads");
}

QString FileDownloader::safeFileName(const QUrl& url) {
    // The last part of the address, reduced to one plain file name: anything but letters,
    // digits, ".", "-", "_" and "+" becomes "_", and it never starts with a dot.
    QString name = url.fileName(QUrl::FullyDecoded).left(200);
    for (QChar& c : name) {
        const bool plain = (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('.') ||
                           c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('+');
        if (!plain) c = QLatin1Char('_');
    }
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name;
}

QString FileDownloader::numberedName(const QString& name, int n) {
    if (n <= 1) return name;
    // "glimra-1.2.0.deb" becomes "glimra-1.2.0_2.deb": the number goes before the last extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QLatin1Char('_') + QString::number(n);
    return dot > 0 ? name.left(dot) + suffix + name.mid(dot) : name + suffix;
}

void FileDownloader::downloadFile(const QString& url, Callback cb) {
    const QUrl address(url, QUrl::StrictMode);
    if (url.isEmpty() || !address.isValid() || address.scheme().isEmpty() || address.host().isEmpty()) {
        Telemetry::shared().oops(QStringLiteral("downloadFile(url:callback:)"),
                                 QStringLiteral("Problem creating url"));
        if (cb) cb(0, std::nullopt, QStringLiteral("Unknown error"));
        return;
    }
    endTask();
    callback = std::move(cb);
    percentage = 0;
    auto next = std::make_unique<Task>();
    const quint64 serial = next->serial = ++serials;
    next->name = safeFileName(address);
    // The body goes to disk as it arrives, next to where it will end up.
    const QString folder = destinationFolder();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    next->partial = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/.download-XXXXXX"));
    task = std::move(next);
    timerStart(stopwatch);
    if (folder.isEmpty() || !task->partial->open()) {
        // Nowhere to put it: nothing is asked of the server.
        endTask();
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn, QStringLiteral("Downloading error: can't write the download"));
        return;
    }
    HttpExchange::Request request;
    request.url = address;
    request.maxBodyBytes = maxBytes;
    request.idleTimeoutMs = timeoutMs;
    request.headDeadlineMs = timeoutMs;
    // However long a large package takes: it shows its progress and can be cancelled.
    request.deadlineMs = 0;
    // A redirect may not take the download to another host, scheme or port.
    request.followSameOrigin = true;
    request.headSink = [this, serial](const HttpExchange::Reply& head) { return onHead(serial, head); };
    request.bodySink = [this, serial](const QByteArray& bytes) { return onBody(serial, bytes); };
    QPointer<HttpExchange> exchange = HttpExchange::start(
        std::move(request), [this, serial](const HttpExchange::Reply& reply) { onDone(serial, reply); });
    if (isCurrent(serial)) downloadTask = exchange;
}

void FileDownloader::cancel() {
    if (!task) return;
    endTask();
    reportError(stopped + QStringLiteral("cancelled"));
}

bool FileDownloader::isCurrent(quint64 serial) const {
    return task && task->serial == serial;
}

std::unique_ptr<FileDownloader::Task> FileDownloader::endTask() {
    if (downloadTask) downloadTask->cancel();
    downloadTask = nullptr;
    return std::move(task);
}

bool FileDownloader::onHead(quint64 serial, const HttpExchange::Reply& head) {
    if (!isCurrent(serial)) return false;
    if (head.status != 200) {
        endTask();
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn, QStringLiteral("Download File response code ") +
                                               QString::number(head.status));
        return false;
    }
    bool known = false;
    const qint64 length = head.headers.value("content-length").toLongLong(&known);
    task->expected = known && length >= 0 ? length : -1;
    return true;
}

bool FileDownloader::onBody(quint64 serial, const QByteArray& bytes) {
    if (!isCurrent(serial)) return false;
    if (task->partial->write(bytes) != bytes.size()) {
        // A disk that fills up must not leave a cut-off package that looks whole.
        const QString why = task->partial->errorString();
        endTask();
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn, QStringLiteral("Downloading error: ") + why);
        return false;
    }
    task->written += bytes.size();
    bytesWritten(task->written, task->expected);
    return isCurrent(serial);
}

void FileDownloader::bytesWritten(qint64 written, qint64 expected) {
    if (!callback) return;
    // Without a known size the percentage stays where it was.
    if (expected > 0) {
        percentage = int(float(written) * 100.0f / float(expected));
        size = expected;
    }
    callback(percentage, std::nullopt, std::nullopt);
}

void FileDownloader::onDone(quint64 serial, const HttpExchange::Reply& reply) {
    if (!isCurrent(serial)) return;
    downloadTask = nullptr;
    const std::unique_ptr<Task> done = endTask();
    if (reply.status == 0 || !reply.error.isEmpty()) {
        // A cap passed after the headers came is the file's size; before, the headers' own.
        const QString why = reply.overflowed && reply.status != 0 ? QStringLiteral("The file is too large")
                            : reply.error.isEmpty()               ? QStringLiteral("Unknown Error")
                                                                  : reply.error;
        reportError(stopped + why);
        return;
    }
    QTemporaryFile& partial = *done->partial;
    if (!partial.flush()) {
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn, QStringLiteral("Downloading error: ") + partial.errorString());
        return;
    }
    console(QStringLiteral("didFinishDownloadingTo ") + partial.fileName());
    const QString folder = destinationFolder();
    if (folder.isEmpty() || done->name.isEmpty()) {
        reportFinished(std::nullopt);
        return;
    }
    // Downloads are data: readable, never executable.
    partial.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // An existing file is never replaced: the download takes the next free numbered name.
    // Renaming never overwrites, so a file that appears meanwhile is safe too.
    QString destination;
    for (int n = 1; n <= maxNumberedNames && destination.isEmpty(); ++n) {
        const QString candidate = QDir(folder).filePath(numberedName(done->name, n));
        const QFileInfo existing(candidate);
        if (existing.exists() || existing.isSymLink()) continue;
        if (partial.rename(candidate))
            destination = candidate;
        else if (!QFileInfo(candidate).exists())
            break;
    }
    if (destination.isEmpty()) {
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn, QStringLiteral("Problem moving file ") + partial.errorString());
        return;
    }
    partial.setAutoRemove(false);
    partial.close();
    console(QStringLiteral("Moved to:") + destination);
    reportFinished(destination);
}

void FileDownloader::reportFinished(const std::optional<QString>& location) {
    if (!callback) return;
    if (!location) {
        reportError(QStringLiteral("Unknown Error"));
        return;
    }
    callback(100, *location, std::nullopt);
    timerEnd(stopwatch);
}

void FileDownloader::reportError(const QString& text) {
    if (!callback) return;
    callback(0, std::nullopt, text);
    timerEnd(stopwatch);
}

} // namespace glimra

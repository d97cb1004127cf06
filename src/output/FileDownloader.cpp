#include "output/FileDownloader.h"

#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>

namespace glimra {

namespace {

const QString stopwatch = QStringLiteral("FileDownloader.downloadFile()");
const QString finishFn = QStringLiteral("urlSession(_:downloadTask:didFinishDownloadingTo:)");
constexpr const char* cancelledProperty = "glimraCancelled";
constexpr const char* fileProperty = "glimraFile";
constexpr const char* writtenProperty = "glimraWritten";
constexpr const char* nameProperty = "glimraName";
constexpr const char* tooLargeProperty = "glimraTooLarge";
constexpr int maxNumberedNames = 1000;

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

QTemporaryFile* partialFile(QNetworkReply* task) {
    return task->property(fileProperty).value<QTemporaryFile*>();
}

} // namespace

FileDownloader::FileDownloader() = default;

FileDownloader::~FileDownloader() {
    // Replies belong to the session and go with it; none may report to a downloader that is gone.
    if (!session) return;
    for (QNetworkReply* reply : session->findChildren<QNetworkReply*>())
        reply->disconnect(this);
}

QNetworkAccessManager* FileDownloader::urlSession() {
    if (!session) session = std::make_unique<QNetworkAccessManager>();
    return session.get();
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
    callback = std::move(cb);
    percentage = 0;
    QNetworkRequest request(address);
    request.setTransferTimeout(timeoutMs);
    // A redirect may not take the download to another host, scheme or port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* task = urlSession()->get(request);
    // The name is the address's own: a redirect changes where the bytes come from, never what
    // the file is called.
    task->setProperty(nameProperty, safeFileName(address));
    // The body goes to disk as it arrives, next to where it will end up.
    const QString folder = destinationFolder();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto* partial = new QTemporaryFile(folder + QStringLiteral("/.download-XXXXXX"), task);
    if (partial->open()) task->setProperty(fileProperty, QVariant::fromValue(partial));
    downloadTask = task;
    // Progress is counted here as the bytes reach the file: the reply's own progress signal
    // is held back while data trickles in.
    connect(task, &QNetworkReply::readyRead, this, [this, task] {
        const QByteArray chunk = task->readAll();
        const qint64 written = task->property(writtenProperty).toLongLong() + chunk.size();
        const QVariant length = task->header(QNetworkRequest::ContentLengthHeader);
        if (written > maxBytes || (length.isValid() && length.toLongLong() > maxBytes)) {
            task->setProperty(tooLargeProperty, true);
            task->abort();
            return;
        }
        if (QTemporaryFile* file = partialFile(task)) file->write(chunk);
        task->setProperty(writtenProperty, written);
        bytesWritten(task, written, length.isValid() ? length.toLongLong() : -1);
    });
    connect(task, &QNetworkReply::finished, this, [this, task] { finished(task); });
    timerStart(stopwatch);
}

void FileDownloader::cancel() {
    if (!downloadTask) return;
    downloadTask->setProperty(cancelledProperty, true);
    downloadTask->abort();
}

void FileDownloader::bytesWritten(QNetworkReply* task, qint64 written, qint64 expected) {
    if (!callback || !downloadTask || task != downloadTask) return;
    // Without a known size the percentage stays where it was.
    if (expected > 0) {
        percentage = int(float(written) * 100.0f / float(expected));
        size = expected;
    }
    callback(percentage, std::nullopt, std::nullopt);
}

void FileDownloader::finished(QNetworkReply* task) {
    task->deleteLater();
    if (task != downloadTask) return;
    downloadTask = nullptr;
    const QNetworkReply::NetworkError code = task->error();
    const QVariant status = task->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool httpStatusError =
        code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownServerError &&
        !(code >= QNetworkReply::ProtocolUnknownError && code <= QNetworkReply::ProtocolFailure);
    if (code == QNetworkReply::OperationCanceledError) {
        QString why = QStringLiteral("The request timed out.");
        if (task->property(cancelledProperty).toBool())
            why = QStringLiteral("cancelled");
        else if (task->property(tooLargeProperty).toBool())
            why = QStringLiteral("The file is too large.");
        reportError(QStringLiteral("Download Stopped: ") + why);
        return;
    }
    if (code != QNetworkReply::NoError && !(status.isValid() && httpStatusError)) {
        reportError(QStringLiteral("Download Stopped: ") + task->errorString());
        return;
    }
    if (status.isValid() && status.toInt() != 200) {
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn,
                                 QStringLiteral("Download File response code ") + status.toString());
        return;
    }
    QTemporaryFile* partial = partialFile(task);
    if (!partial) {
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn, QStringLiteral("Downloading error: can't write the download"));
        return;
    }
    const QByteArray rest = task->readAll();
    partial->write(rest);
    partial->flush();
    console(QStringLiteral("didFinishDownloadingTo ") + partial->fileName());
    const QString folder = destinationFolder();
    const QString name = task->property(nameProperty).toString();
    if (folder.isEmpty() || name.isEmpty()) {
        reportFinished(std::nullopt);
        return;
    }
    // Downloads are data: readable, never executable.
    partial->setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // An existing file is never replaced: the download takes the next free numbered name.
    // Renaming never overwrites, so a file that appears meanwhile is safe too.
    QString destination;
    for (int n = 1; n <= maxNumberedNames && destination.isEmpty(); ++n) {
        const QString candidate = QDir(folder).filePath(numberedName(name, n));
        const QFileInfo existing(candidate);
        if (existing.exists() || existing.isSymLink()) continue;
        if (partial->rename(candidate))
            destination = candidate;
        else if (!QFileInfo(candidate).exists())
            break;
    }
    if (destination.isEmpty()) {
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn, QStringLiteral("Problem moving file ") + partial->errorString());
        return;
    }
    partial->setAutoRemove(false);
    partial->close();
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

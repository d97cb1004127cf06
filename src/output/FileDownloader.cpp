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
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString FileDownloader::safeFileName(const QUrl& url) {
    // The name comes from the server (after redirects): it names one plain file and nothing else.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_+-][A-Za-z0-9._+-]{0,199}$"));
    const QString name = url.fileName(QUrl::FullyDecoded);
    return plain.match(name).hasMatch() ? name : QString();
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
    QNetworkReply* task = urlSession()->get(request);
    // The body goes to disk as it arrives, next to where it will end up.
    const QString folder = destinationFolder();
    QDir().mkpath(folder);
    auto* partial = new QTemporaryFile(folder + QStringLiteral("/.download-XXXXXX"), task);
    if (partial->open()) task->setProperty(fileProperty, QVariant::fromValue(partial));
    downloadTask = task;
    // Progress is counted here as the bytes reach the file: the reply's own progress signal
    // is held back while data trickles in.
    connect(task, &QNetworkReply::readyRead, this, [this, task] {
        const QByteArray chunk = task->readAll();
        if (QTemporaryFile* file = partialFile(task)) file->write(chunk);
        const qint64 written = task->property(writtenProperty).toLongLong() + chunk.size();
        task->setProperty(writtenProperty, written);
        const QVariant length = task->header(QNetworkRequest::ContentLengthHeader);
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
        const bool byUser = task->property(cancelledProperty).toBool();
        reportError(QStringLiteral("Download Stopped: ") +
                    (byUser ? QStringLiteral("cancelled") : QStringLiteral("The request timed out.")));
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
    const QString name = safeFileName(task->url());
    if (folder.isEmpty() || name.isEmpty()) {
        reportFinished(std::nullopt);
        return;
    }
    const QString destination = QDir(folder).filePath(name);
    QFileInfo existing(destination);
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(destination)) {
        reportFinished(std::nullopt);
        Telemetry::shared().oops(finishFn, QStringLiteral("Problem moving file ") + destination +
                                               QStringLiteral(" can't be replaced"));
        return;
    }
    // Downloads are data: readable, never executable.
    partial->setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (!partial->rename(destination)) {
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

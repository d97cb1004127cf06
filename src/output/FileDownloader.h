#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QUrl;

namespace glimra {

// Downloads one file into the download folder and reports progress, success or failure to a
// single callback on the main thread. Each new download replaces the current one; an earlier
// download still running is no longer reported.
class FileDownloader : public QObject {
    Q_OBJECT
public:
    // (percentage, path, error): progress (current percentage, none, none), finished (100, the
    // file's path, none) or failed (0, none, the error text).
    using Callback =
        std::function<void(int percentage, std::optional<QString> path, std::optional<QString> error)>;

    FileDownloader();
    ~FileDownloader() override;

    void downloadFile(const QString& url, Callback callback);
    // Cancels the current download; it reports "Download Stopped: cancelled".
    void cancel();

    // Where downloads go: the user's download folder, else "downloads" in Glimra's cache.
    static QString destinationFolder();
    // The name a download is stored under: the last part of the address it was started with,
    // made one plain file name (letters, digits, ".", "-", "_", "+", not starting with ".");
    // "" when nothing is left.
    static QString safeFileName(const QUrl& url);
    // The n-th name tried when earlier ones are taken: "a.deb", "a_2.deb", "a_3.deb", ...
    static QString numberedName(const QString& name, int n);

    QNetworkAccessManager* urlSession();
    QPointer<QNetworkReply> downloadTask;
    Callback callback;
    int percentage = 0;
    qint64 size = 0;

    static constexpr int timeoutMs = 60000;
    // A download past this size stops: a server can't fill the disk.
    qint64 maxBytes = qint64(2) << 30;

private:
    void bytesWritten(QNetworkReply* task, qint64 written, qint64 expected);
    void finished(QNetworkReply* task);
    void reportFinished(const std::optional<QString>& location);
    void reportError(const QString& text);

    std::unique_ptr<QNetworkAccessManager> session;
};

} // namespace glimra

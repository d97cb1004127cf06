#pragma once

#include "platform/HttpExchange.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTemporaryFile;
class QUrl;

namespace glimra {

// Downloads one file into the download folder and reports progress, success or failure to a
// single callback on the main thread. The body goes straight to a hidden file beside its
// destination, on the same bounded client as every other request, so no part of it piles up
// in memory. Each new download replaces the current one; the earlier one's connection is
// closed, since nothing it brought could be reported any more.
class FileDownloader : public QObject {
public:
    // (percentage, path, error): progress (current percentage, none, none), finished (100, the
    // file's path, none) or failed (0, none, the error text).
    using Callback =
        std::function<void(int percentage, std::optional<QString> path, std::optional<QString> error)>;

    FileDownloader();
    ~FileDownloader() override;

    void downloadFile(const QString& url, Callback callback);
    // Cancels the current download and closes its connection; it reports "Download Stopped:
    // cancelled".
    void cancel();

    // Where downloads go: the user's download folder, else "downloads" in Glimra's cache.
    static QString destinationFolder();
    // The name a download is stored under: the last part of the address it was started with,
    // made one plain file name (letters, digits, ".", "-", "_", "+", not starting with ".");
    // "" when nothing is left.
    static QString safeFileName(const QUrl& url);
    // The n-th name tried when earlier ones are taken: "a.deb", "a_2.deb", "a_3.deb", ...
    static QString numberedName(const QString& name, int n);

    // The exchange of the current download; null when none runs.
    QPointer<HttpExchange> downloadTask;
    Callback callback;
    int percentage = 0;
    qint64 size = 0;

    // No byte for this long stops the download; so do headers that take longer to come.
    int timeoutMs = 60000;
    // A download past this size stops: a server can't fill the disk.
    qint64 maxBytes = qint64(2) << 30;

private:
    struct Task;
    bool onHead(quint64 serial, const HttpExchange::Reply& head);
    bool onBody(quint64 serial, const QByteArray& bytes);
    void onDone(quint64 serial, const HttpExchange::Reply& reply);
    bool isCurrent(quint64 serial) const;
    // Ends the current download, its connection closed; its partial file goes with the task.
    std::unique_ptr<Task> endTask();
    void bytesWritten(qint64 written, qint64 expected);
    void reportFinished(const std::optional<QString>& location);
    void reportError(const QString& text);

    std::unique_ptr<Task> task;
    quint64 serials = 0;
};

} // namespace glimra

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QSslCertificate;
class QSslSocket;
class QTimer;

namespace glimra {

// One HTTP/1.1 request and its reply over a connection of its own, bounded in bytes and in time
// whatever the pace of the peer: the header block, the body and the whole exchange each have a
// cap, reads go through a small socket buffer, and an overall deadline ends an exchange that
// keeps trickling. (The platform's network access reads header bytes without any limit, so
// the service requests go through this instead.) Runs on the thread that starts it, which
// must have an event loop; the answer comes there. Certificates named by SSL_CERT_FILE and
// SSL_CERT_DIR are trusted besides the system's.
class HttpExchange : public QObject {
public:
    struct Reply {
        int status = 0; // 0: no answer (see error)
        QByteArray body;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QString error;
        // The reply went past a cap and was cut off: the body is then empty, and the status is
        // kept only when the headers had come whole.
        bool overflowed = false;
    };
    struct Request {
        QByteArray method = "GET";
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        qint64 maxBodyBytes = 1 << 20;
        qint64 maxHeaderBytes = 16 * 1024;
        // No byte for this long ends the exchange; so do the deadlines, bytes or not: one for
        // the answer's headers (0: none of its own) and one for the whole exchange (0: none,
        // for a download the user watches and can cancel).
        int idleTimeoutMs = 60000;
        int headDeadlineMs = 0;
        int deadlineMs = 120000;
        // Redirects are followed only to the same scheme, host and port; with false, a redirect
        // is the answer itself.
        bool followSameOrigin = false;
        // Called once the answer's headers are in, after any redirect followed; false ends the
        // exchange there, its answer untold.
        std::function<bool(const Reply& head)> headSink;
        // With a sink the body goes there as it arrives instead of into the reply, still
        // counted against its cap; false ends the exchange likewise.
        std::function<bool(const QByteArray& bytes)> bodySink;
    };
    static constexpr qint64 readBufferBytes = 64 * 1024;

    // The exchange while it runs, for cancel(); it deletes itself once it has answered.
    static QPointer<HttpExchange> start(Request request, std::function<void(const Reply&)> done);
    // Ends the exchange now and closes its connection; its answer never comes.
    void cancel();
    // The certificates a TLS peer may chain to when SSL_CERT_FILE or SSL_CERT_DIR is set: the
    // system's and the ones they name. Empty when neither is set: the system's are then read
    // as needed.
    static QList<QSslCertificate> trustedWhenNamed();

private:
    HttpExchange(Request request, std::function<void(const Reply&)> done);
    void connectNow();
    void onConnected();
    void onReadable();
    void onClosed();
    void fail(const QString& error, bool overflow = false);
    void finish();
    void redirect();
    // Parses what has arrived; false once the exchange is over.
    bool parse();
    bool parseHead();
    bool parseBody();

    enum class Stage { Head, Length, ChunkSize, ChunkData, Trailers, UntilClose, Done };
    Request request;
    std::function<void(const Reply&)> done;
    Reply reply;
    QSslSocket* socket = nullptr;
    QTimer* idle = nullptr;
    QTimer* deadline = nullptr;
    QTimer* headDeadline = nullptr;
    QByteArray in;
    qint64 rawBytes = 0;
    qint64 bodyBytes = 0;
    qint64 remaining = 0;
    Stage stage = Stage::Head;
    int redirects = 0;
    bool over = false;
};

} // namespace glimra

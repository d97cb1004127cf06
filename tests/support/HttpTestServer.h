#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace glimra::test {

// A small HTTP/1.1 server on 127.0.0.1 that records every request and answers from a handler;
// given a certificate, it speaks HTTPS.
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    // A self-signed certificate for 127.0.0.1 that may sign others, made by openssl in `folder`
    // (cert.pem, key.pem); nothing when openssl is missing or fails.
    struct Certificate {
        QString certFile, keyFile;
        QByteArray cert, key;
    };
    static std::optional<Certificate> makeCertificate(const QString& folder);

    struct Request {
        QByteArray method;
        QByteArray path; // with the query
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response {
        Response() = default;
        Response(int status, QByteArray contentType, QByteArray body,
                 QList<QPair<QByteArray, QByteArray>> headers = {}, qsizetype sendBytes = -1)
            : status(status), contentType(std::move(contentType)), body(std::move(body)),
              headers(std::move(headers)), sendBytes(sendBytes) {}
        int status = 200;
        QByteArray contentType = "text/plain";
        QByteArray body = "OK";
        QList<QPair<QByteArray, QByteArray>> headers; // extra ones ("Location", ...)
        // Sends only this many bytes of the body and keeps the connection open (a slow or
        // stalled download); -1 sends it all.
        qsizetype sendBytes = -1;
        // A reply that never ends, as fast as the client reads: one header line that goes on,
        // header lines without the empty line, a chunked body, or a body that goes on past the
        // 300000 bytes its Content-Length names (byte i is char(i % 251)); or one header byte
        // every 50 ms. The other fields are then unused.
        enum class Endless { No, HeaderLine, HeaderLines, ChunkedBody, PastLength, Trickle };
        static constexpr qsizetype pastLengthBytes = 300000;
        Endless endless = Endless::No;
        // Sent as it stands in place of a built reply, then the connection is closed.
        QByteArray raw;
    };

    HttpTestServer();
    explicit HttpTestServer(const Certificate& tls);
    ~HttpTestServer() override;

    quint16 port() const;
    QString baseUrl() const; // http://127.0.0.1:<port>, or https://
    QList<Request> requests;
    std::function<Response(const Request&)> handler;
    // Stops listening and drops open connections: clients then see "connection refused".
    void close();
    // Bytes sent of endless replies, and how many of them, and of the replies held open by
    // sendBytes, the client cut off.
    qint64 streamed = 0;
    int cutOff = 0;
    // Connections whose TLS handshake the client broke off.
    int refusedHandshakes = 0;

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void stream(QTcpSocket* socket, Response::Endless endless);

    QTcpServer* server;
    bool tls = false;
    QMap<QTcpSocket*, QByteArray> buffers;
};

} // namespace glimra::test

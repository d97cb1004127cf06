/*
 * Serves scripted HTTP replies to a client under test, over plain TCP or TLS. Each new connection
 * gets a buffer in `buffers`; onReadable() fills it until a whole request is there, records the
 * request, asks `handler` for a response and sends it. Ordinary replies close the connection,
 * while endless and held-back ones stay open until it is dropped. The work runs on Qt signals, so
 * the thread that owns the server must keep its event loop turning.
 */
#include "support/HttpTestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace glimra::test {

namespace {

// Hands out connections that start their TLS handshake as the server's side.
class TlsListener : public QTcpServer {
public:
    // The configuration is kept because every accepted socket needs its own copy of the
    // certificate and key settings.
    TlsListener(QSslConfiguration configuration, QObject* parent)
        : QTcpServer(parent), configuration(std::move(configuration)) {}

protected:
    void incomingConnection(qintptr handle) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        // The certificate and key must be in place before the handshake begins. The socket is
        // handed out while the handshake is still under way; readyRead later delivers decrypted
        // bytes, so the HTTP code is the same for both kinds of server.
        socket->setSslConfiguration(configuration);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslConfiguration configuration;
};

} // namespace

std::optional<HttpTestServer::Certificate> HttpTestServer::makeCertificate(const QString& folder) {
    Certificate made{folder + QStringLiteral("/cert.pem"), folder + QStringLiteral("/key.pem"), {}, {}};
    QProcess openssl;
    // -nodes leaves the key without a passphrase, since the key is later loaded without one. The
    // address stands in subjectAltName because clients check an IP address there.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.keyFile, "-out",
                   made.certFile, "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE"});
    // A missing openssl also ends here, as waitForFinished gives false for a process that did not
    // start.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return std::nullopt;
    QFile cert(made.certFile), key(made.keyFile);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return std::nullopt;
    made.cert = cert.readAll();
    made.key = key.readAll();
    return made;
}

HttpTestServer::HttpTestServer() : server(new QTcpServer(this)) {
    connect(server, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
    // Port 0 lets the system pick a free one, so servers in parallel tests don't collide; port()
    // tells which.
    server->listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::HttpTestServer(const Certificate& certificate) : tls(true) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificate.cert, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(certificate.key, QSsl::Rsa, QSsl::Pem));
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server = new TlsListener(configuration, this);
    connect(server, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
    server->listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::~HttpTestServer() = default;

// Gives 0 once the server is closed, so a test that needs the address after close() must take it
// before.
quint16 HttpTestServer::port() const { return server->serverPort(); }

QString HttpTestServer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

void HttpTestServer::close() {
    server->close();
    // abort() emits disconnected at once, and that handler removes the socket from `buffers`;
    // keys() returns a separate list, so the loop is not disturbed.
    for (auto* socket : buffers.keys()) socket->abort();
    buffers.clear();
}

void HttpTestServer::onConnection() {
    // One signal can stand for several waiting connections, or for none when a TLS socket could
    // not be set up.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
            // The client hung up before the handshake was through: it did not trust us.
            connect(secure, &QSslSocket::encrypted, this,
                    [secure] { secure->setProperty("handshaken", true); });
            // A broken handshake can raise both an error and a disconnect; the property on the
            // socket makes the two count as one refusal. A connection that got through its
            // handshake is not counted, however it ends.
            auto refused = [this, secure] {
                if (secure->property("handshaken").toBool() || secure->property("refusalCounted").toBool())
                    return;
                secure->setProperty("refusalCounted", true);
                ++refusedHandshakes;
            };
            connect(secure, &QAbstractSocket::errorOccurred, this, refused);
            connect(secure, &QAbstractSocket::disconnected, this, refused);
        }
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers.remove(socket);
            // Deleted later, because the socket is still emitting the signal that led here.
            socket->deleteLater();
        });
    }
}

void HttpTestServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    // TCP may deliver a request in pieces; what has come stays in the buffer until the next
    // readyRead.
    if (headerEnd < 0) return;
    Request request;
    // Split at the line feed alone; the carriage return left at each end goes with trimmed().
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Lines without a name before the colon are skipped, and a repeated header keeps its last
        // value.
        if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length", "0").toInt();
    // The 4 is the empty line's "\r\n\r\n". With headerEnd at 100 and a Content-Length of 20, the
    // request is whole at 124 bytes.
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    // Recorded before the handler runs, so the handler can count the current request in
    // `requests`.
    requests.append(request);
    const Response response = handler ? handler(request) : Response{};
    // The kinds of reply are tried in order: endless, then raw, then a built one, whole or held
    // back.
    if (response.endless != Response::Endless::No) {
        stream(socket, response.endless);
        return;
    }
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        // Closes only after the bytes already written have gone out.
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    // Names the full size even when sendBytes holds part back: with a body of 1000 and sendBytes
    // 100, the client waits for 900 bytes that don't come.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (response.sendBytes >= 0) {
        socket->write(out + response.body.left(response.sendBytes));
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++cutOff; });
        return;
    }
    out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}

void HttpTestServer::stream(QTcpSocket* socket, Response::Endless endless) {
    using Endless = Response::Endless;
    QByteArray start = "HTTP/1.1 200 OK\r\n";
    // No line end follows, so all the later pieces extend this one header value.
    if (endless == Endless::HeaderLine) start += "X-Long: ";
    if (endless == Endless::ChunkedBody)
        start += "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (endless == Endless::PastLength)
        start += "Content-Type: application/octet-stream\r\nContent-Length: " +
                 QByteArray::number(Response::pastLengthBytes) + "\r\n\r\n";
    socket->write(start);
    connect(socket, &QTcpSocket::disconnected, this, [this] { ++cutOff; });
    if (endless == Endless::Trickle) {
        // Owned by the socket, so the ticking ends when the socket is deleted.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket] {
            socket->write("X");
            ++streamed;
        });
        timer->start(50);
        return;
    }
    QByteArray piece;
    if (endless == Endless::HeaderLine) piece = QByteArray(64 * 1024, 'a');
    if (endless == Endless::HeaderLines) piece = QByteArray("X-More: yes\r\n").repeated(4096);
    // A chunk's size is written in hex: 10000 is 65536, the number of spaces that follow. The
    // closing chunk of size 0 is never sent.
    if (endless == Endless::ChunkedBody) piece = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";
    if (endless == Endless::PastLength) {
        // Whole rounds of the pattern, so that every piece goes on where the last one stopped.
        for (int i = 0; i < 64 * 251; ++i)
            piece += char(i % 251);
    }
    // Tops the send buffer up whenever the client has taken some: the server's own memory stays flat.
    auto topUp = [this, socket, piece] {
        // Stops at four pieces or more waiting, so fewer than five are ever queued. `piece` is
        // captured by value because this outlives the function.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * piece.size()) {
            socket->write(piece);
            streamed += piece.size();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    // Fills the buffer right away; from then on bytesWritten keeps it going.
    topUp();
}

} // namespace glimra::test

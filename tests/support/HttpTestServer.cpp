#include "support/HttpTestServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace glimra::test {

HttpTestServer::HttpTestServer() : server(new QTcpServer(this)) {
    connect(server, &QTcpServer::newConnection, this, &HttpTestServer::onConnection);
    server->listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::~HttpTestServer() = default;

quint16 HttpTestServer::port() const { return server->serverPort(); }

QString HttpTestServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void HttpTestServer::close() {
    server->close();
    for (auto* socket : buffers.keys()) socket->abort();
    buffers.clear();
}

void HttpTestServer::onConnection() {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length", "0").toInt();
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    requests.append(request);
    const Response response = handler ? handler(request) : Response{};
    if (response.endless != Response::Endless::No) {
        stream(socket, response.endless);
        return;
    }
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (response.sendBytes >= 0) {
        socket->write(out + response.body.left(response.sendBytes));
        return;
    }
    out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}

void HttpTestServer::stream(QTcpSocket* socket, Response::Endless endless) {
    using Endless = Response::Endless;
    const QByteArray start = endless == Endless::HeaderLine ? "HTTP/1.1 200 OK\r\nX-Long: "
                             : endless == Endless::ChunkedBody
                                 ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\n";
    socket->write(start);
    connect(socket, &QTcpSocket::disconnected, this, [this] { ++cutOff; });
    if (endless == Endless::Trickle) {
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
    if (endless == Endless::ChunkedBody) piece = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";
    // Tops the send buffer up whenever the client has taken some: the server's own memory stays flat.
    auto topUp = [this, socket, piece] {
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * piece.size()) {
            socket->write(piece);
            streamed += piece.size();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}

} // namespace glimra::test

#include "support/HttpTestServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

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

} // namespace glimra::test

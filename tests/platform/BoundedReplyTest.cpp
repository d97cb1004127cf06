/*
 * Checks that BoundedReply collects a network reply up to a cap and aborts it beyond that. A local
 * server streams a body of unannounced length, and the tests compare what was kept with what was
 * sent. The server has no thread of its own, so it makes progress only while test::waitFor() runs
 * the event loop.
 */
#include "platform/BoundedReply.h"

#include "support/TestUtil.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// An HTTP/1.0 server whose answer has no length: the body ends when it closes the connection,
// so only reading as it arrives can tell how long it is. It sends `total` bytes in pieces.
struct EndlessServer {
    QTcpServer server;
    qint64 total = 0;
    // Bytes handed to the socket, which can be more than the client has received.
    qint64 sent = 0;
    bool dropped = false;

    explicit EndlessServer(qint64 total) : total(total) {
        // No port is given, so the system picks a free one, which url() reads back.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::disconnected, [this] { dropped = true; });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                // A request may arrive in several pieces, and each raises readyRead; the header
                // must go out only once.
                if (socket->property("answered").toBool()) return;
                socket->setProperty("answered", true);
                socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
                more(socket);
            });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
                // Waiting for an empty buffer ties sending to the client's reading, so sent
                // doesn't race ahead to total.
                if (socket->bytesToWrite() == 0) more(socket);
            });
        });
    }
    void more(QTcpSocket* socket) {
        if (sent >= total) {
            socket->disconnectFromHost();
            return;
        }
        // The last piece is shorter: 300 KiB goes out as four pieces of 64 KiB and one of 44.
        const qint64 n = std::min<qint64>(64 * 1024, total - sent);
        sent += n;
        socket->write(QByteArray(n, 'a'));
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())); }
};

} // namespace

TEST(BoundedReply, AReplyWithinTheCapIsReadWhole) {
    EndlessServer server(300 * 1024);
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(server.url()));
    // Attached before the event loop runs, so no data can arrive unobserved.
    BoundedReply* body = BoundedReply::attach(reply, 1 << 20);
    ASSERT_TRUE(test::waitFor([&] { return reply->isFinished(); }));
    EXPECT_FALSE(body->overflowed);
    EXPECT_EQ(body->all(), QByteArray(300 * 1024, 'a'));
    delete reply;
}

TEST(BoundedReply, AnEndlessReplyIsCutOffAtTheCap) {
    EndlessServer server(qint64(1) << 30);
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(server.url()));
    BoundedReply* body = BoundedReply::attach(reply, 1 << 20);
    ASSERT_TRUE(test::waitFor([&] { return reply->isFinished(); }));
    EXPECT_TRUE(body->overflowed);
    // Exactly the cap is kept, however the incoming pieces happen to straddle it.
    EXPECT_EQ(body->all().size(), 1 << 20);
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    // The connection went down long before the server had sent it all.
    EXPECT_TRUE(test::waitFor([&] { return server.dropped; }));
    // Socket buffers take in data beyond the 1 MiB cap, hence the generous bound, still a
    // sixteenth of the full 1 GiB.
    EXPECT_LT(server.sent, qint64(64) << 20);
    delete reply;
}

/*
 * Sends one HTTP/1.1 request over a socket of its own and parses the reply as its bytes come in.
 * Once the connection or TLS handshake is up the request is written; arriving bytes are then
 * collected in a buffer that a stage machine works through, from the head to one of three body
 * framings and on to the end. A redirect that is followed swaps the socket and starts again at the
 * head while the deadlines keep running. Every way out sets the same flag before it aborts the
 * socket or gives the answer, so an exchange ends once, and its deletion is left to the event
 * loop.
 */
#include "platform/HttpExchange.h"

#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <optional>

namespace glimra {

namespace {

// A chunk-size line is a few hex digits and perhaps an extension; anything longer is no HTTP.
constexpr qsizetype maxChunkLine = 1024;
// Counted over the whole exchange: the fifth redirect is still followed, the sixth fails it.
constexpr int maxRedirects = 5;

// The end of the header block: an empty line after CRLF or bare LF line ends.
qsizetype headEnd(const QByteArray& data, qsizetype* endLength) {
    // The blank line that comes first wins, so a body holding the other kind can't move the
    // boundary. In "HTTP/1.1 200 OK\r\n\r\nhi" the CRLF form is found at 15 with length 4, so the
    // body starts at 19. With neither present the result is -1, which parseHead reads as a head
    // still arriving.
    const qsizetype crlf = data.indexOf("\r\n\r\n");
    const qsizetype lf = data.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf <= lf)) {
        *endLength = 4;
        return crlf;
    }
    *endLength = 2;
    return lf;
}

// The headers that describe a request's body; they go when a redirect drops the body.
bool describesBody(const QByteArray& name) {
    for (const char* header : {"content-length", "content-type", "content-encoding", "content-language",
                               "content-location", "transfer-encoding"})
        if (name.compare(header, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// FixedString keeps characters such as * and ? in a path from being read as a pattern. Only PEM is
// read, so a file in another encoding adds no certificates.
QList<QSslCertificate> certificatesIn(const QString& path) {
    return QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
}

// Qt's TLS backend reads only the system's certificate folders. The variables that OpenSSL's
// own programs honour (a corporate proxy's authority, a local service's certificate) count
// too, besides the system's. Read again only when a variable changes.
QSslConfiguration tlsConfiguration() {
    // Exchanges may run on several threads, so the cached configuration and the two values it was
    // built from change only under the lock. The cache goes by the variables' values: a
    // certificate file rewritten under the same path is not noticed.
    static std::mutex lock;
    static std::optional<QSslConfiguration> made;
    static QString madeFile, madeDir;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    const QString dir = qEnvironmentVariable("SSL_CERT_DIR");
    const std::scoped_lock guard(lock);
    if (made && file == madeFile && dir == madeDir) return *made;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!file.isEmpty() || !dir.isEmpty()) {
        // setCaCertificates replaces the whole list, so it has to begin with the system's
        // certificates or public servers would no longer verify.
        QList<QSslCertificate> trusted = QSslConfiguration::systemCaCertificates();
        if (!file.isEmpty()) trusted += certificatesIn(file);
        // A list of folders, as OpenSSL reads it; each file in them may hold certificates.
        for (const QString& folder : dir.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Readable))
                trusted += certificatesIn(entry.filePath());
        configuration.setCaCertificates(trusted);
    }
    made = configuration;
    madeFile = file;
    madeDir = dir;
    return configuration;
}

// A missing port counts as the scheme's default: a host over http without a port matches the same
// host with port 80, but not the host over https.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

// connectNow can fail on the spot, for instance on an unsupported scheme; done has then run before
// this returns, and the caller gets null. The guarded pointer also covers the object being deleted
// while done runs.
QPointer<HttpExchange> HttpExchange::start(Request request, std::function<void(const Reply&)> done) {
    QPointer<HttpExchange> exchange = new HttpExchange(std::move(request), std::move(done));
    exchange->connectNow();
    // One that answered at once is gone already as far as the caller is concerned.
    if (exchange && exchange->over) return nullptr;
    return exchange;
}

QList<QSslCertificate> HttpExchange::trustedWhenNamed() {
    return tlsConfiguration().caCertificates();
}

// Unlike finish and fail, this does not call done. The parser also comes here when a sink returns
// false, so the object may still be in use further up the stack and is deleted later.
void HttpExchange::cancel() {
    if (over) return;
    over = true;
    idle->stop();
    deadline->stop();
    headDeadline->stop();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
    deleteLater();
}

HttpExchange::HttpExchange(Request request, std::function<void(const Reply&)> done)
    : request(std::move(request)), done(std::move(done)) {
    // The two deadlines start here and not in connectNow, so connecting and following redirects
    // use up the same allowance. The idle timer is started by connectNow and again whenever bytes
    // arrive.
    idle = new QTimer(this);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, this, [this] { fail(QStringLiteral("The request timed out")); });
    deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("The request timed out")); });
    // The member is meant: the parameter of the same name has already been moved from.
    if (this->request.deadlineMs > 0) deadline->start(this->request.deadlineMs);
    headDeadline = new QTimer(this);
    headDeadline->setSingleShot(true);
    connect(headDeadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("The request timed out")); });
    if (this->request.headDeadlineMs > 0) headDeadline->start(this->request.headDeadlineMs);
}

void HttpExchange::connectNow() {
    const QUrl& url = request.url;
    const bool tls = url.scheme() == QLatin1String("https");
    if (!url.isValid() || url.host().isEmpty() || (!tls && url.scheme() != QLatin1String("http"))) {
        fail(QStringLiteral("Unsupported URL"));
        return;
    }
    // There is an earlier socket only after a redirect. It is disconnected before the abort so
    // that its closing can't reach onClosed, and deleted later because one of its own signals may
    // still be running.
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    socket = new QSslSocket(this);
    // Bytes wait in the kernel until the parser has room; nothing piles up here.
    socket->setReadBufferSize(readBufferBytes);
    in.clear();
    stage = Stage::Head;
    connect(socket, &QSslSocket::readyRead, this, &HttpExchange::onReadable);
    connect(socket, &QSslSocket::disconnected, this, &HttpExchange::onClosed);
    // The peer closing is the regular end of a reply without a stated length, so onClosed judges
    // it by the stage. The disconnected signal can report the same close again, which the check of
    // over turns away.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        fail(socket->errorString());
    });
    connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), this,
            [this](const QList<QSslError>& errors) {
                fail(errors.isEmpty() ? QStringLiteral("SSL handshake failed")
                                      : errors.first().errorString());
            });
    // Covers the name lookup, the connection and the TLS handshake, until onConnected starts it
    // afresh.
    idle->start(request.idleTimeoutMs);
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    // For TLS the connected signal comes before the handshake, so the request waits for encrypted
    // instead.
    if (tls) {
        socket->setSslConfiguration(tlsConfiguration());
        connect(socket, &QSslSocket::encrypted, this, &HttpExchange::onConnected);
        socket->connectToHostEncrypted(url.host(), port);
    } else {
        connect(socket, &QSslSocket::connected, this, &HttpExchange::onConnected);
        socket->connectToHost(url.host(), port);
    }
}

void HttpExchange::onConnected() {
    const QUrl& url = request.url;
    // For a URL with host h, port 8080, path /a and query b=1, the request line becomes "GET
    // /a?b=1 HTTP/1.1" and the host line "Host: h:8080". Without an explicit port, port() is -1
    // and the host stands alone.
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() > 0) host += ':' + QByteArray::number(url.port());
    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : request.headers) {
        hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    // A length among the caller's headers takes precedence. A POST with an empty body still says
    // "Content-Length: 0"; a GET without a body says nothing.
    if (!hasLength && (!request.body.isEmpty() || request.method != "GET"))
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    // The connection serves a single request, and the server's close can then mark the end of a
    // reply that states no length.
    head += "Connection: close\r\n\r\n";
    socket->write(head + request.body);
    idle->start(request.idleTimeoutMs);
}

// Stops as soon as parse returns false. That also happens after a redirect, when the socket member
// is already a new one and the old one must not be read further.
void HttpExchange::onReadable() {
    while (!over && socket && socket->bytesAvailable() > 0) {
        const QByteArray got = socket->read(readBufferBytes);
        if (got.isEmpty()) break;
        idle->start(request.idleTimeoutMs);
        // Counts everything received on this connection, framing included. With the default caps
        // the limit is 16384 + 2 * 1048576 + 65536 = 2179072 bytes.
        rawBytes += got.size();
        // Framing costs a little on top of the body; far more than that is a peer that never ends.
        if (rawBytes > request.maxHeaderBytes + 2 * request.maxBodyBytes + readBufferBytes) {
            fail(QStringLiteral("The reply is too large"), true);
            return;
        }
        in += got;
        if (!parse()) return;
    }
}

void HttpExchange::onClosed() {
    if (over) return;
    QSslSocket* const closing = socket;
    // Bytes can still sit in the socket's buffer when the close is reported; they must be parsed
    // before the reply is judged complete or cut short.
    if (socket && socket->bytesAvailable() > 0) onReadable();
    // The last bytes may have been a redirect, now followed on a connection of its own.
    if (over || socket != closing) return;
    // With neither a length nor chunks, the close itself is the end of the body.
    if (stage == Stage::UntilClose) {
        stage = Stage::Done;
        finish();
        return;
    }
    fail(stage == Stage::Head && rawBytes == 0 ? QStringLiteral("Connection closed")
                                               : QStringLiteral("The reply ended early"));
}

// One read can hold the head and part of the body, so the body parser runs in the same call once
// the head is done. True means that more bytes are awaited.
bool HttpExchange::parse() {
    if (stage == Stage::Head && !parseHead()) return false;
    if (stage != Stage::Head && !parseBody()) return false;
    if (stage == Stage::Done) {
        finish();
        return false;
    }
    return true;
}

// Returns true both when the head is complete and when more bytes are needed; the stage tells
// which, as it stays at Head until the end of the head is found.
bool HttpExchange::parseHead() {
    for (;;) {
        qsizetype endLength = 0;
        const qsizetype end = headEnd(in, &endLength);
        if (end < 0) {
            // An unfinished head is measured too, or a peer that sends no blank line could keep
            // the buffer growing. The check further down catches a long head that arrives together
            // with its end.
            if (in.size() > request.maxHeaderBytes) {
                fail(QStringLiteral("The reply's headers are too long"), true);
                return false;
            }
            return true;
        }
        if (end > request.maxHeaderBytes) {
            fail(QStringLiteral("The reply's headers are too long"), true);
            return false;
        }
        // Splitting at LF leaves the CR on each line, which the trims below take off.
        const QList<QByteArray> lines = in.left(end).split('\n');
        in.remove(0, end + endLength);
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int code = status.value(1).toInt(&ok);
        if (!status.value(0).startsWith("HTTP/") || !ok || code < 100 || code > 999) {
            fail(QStringLiteral("The reply is not HTTP"));
            return false;
        }
        if (code >= 100 && code < 200) continue; // an interim answer; the real one follows
        reply.status = code;
        reply.headers.clear();
        // A line without a colon, or with nothing before it, is skipped. When a name is repeated,
        // the last value replaces the earlier ones.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            reply.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        break;
    }
    const int code = reply.status;
    const bool redirected = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    // Done before the head deadline is stopped, so that deadline spans the redirects as well. A
    // redirect status without a Location header is treated as an ordinary answer.
    if (request.followSameOrigin && redirected && reply.headers.contains("location")) {
        // The redirect's own body is of no use: the next address is asked at once.
        redirect();
        return false;
    }
    headDeadline->stop();
    if (request.headSink && !request.headSink(reply)) {
        cancel();
        return false;
    }
    // The sink may have called cancel() itself and still returned true.
    if (over) return false;
    const QByteArray encoding = reply.headers.value("transfer-encoding").toLower();
    // The order matters: these replies have no body even if they state a length, and chunked
    // framing takes precedence over a length given beside it.
    if (request.method == "HEAD" || reply.status == 204 || reply.status == 304) {
        stage = Stage::Done;
    } else if (encoding.contains("chunked")) {
        stage = Stage::ChunkSize;
    } else if (reply.headers.contains("content-length")) {
        bool ok = false;
        remaining = reply.headers.value("content-length").toLongLong(&ok);
        if (!ok || remaining < 0) {
            fail(QStringLiteral("The reply is not HTTP"));
            return false;
        }
        // Refused before any of the body is taken; fail still passes on the status, since the
        // headers came whole.
        if (remaining > request.maxBodyBytes) {
            fail(QStringLiteral("The reply is too large"), true);
            return false;
        }
        stage = remaining == 0 ? Stage::Done : Stage::Length;
    } else {
        stage = Stage::UntilClose;
    }
    return true;
}

bool HttpExchange::parseBody() {
    // Moves n bytes from the buffer to the sink or the reply; false means the exchange is over.
    // bodyBytes stays within the cap, so the subtraction can't go negative and no sum can
    // overflow. With n at 0 the sink is not called.
    auto take = [this](qsizetype n) {
        if (n > request.maxBodyBytes - bodyBytes) {
            fail(QStringLiteral("The reply is too large"), true);
            return false;
        }
        if (n == 0) return true;
        bodyBytes += n;
        if (!request.bodySink) {
            reply.body += in.left(n);
            in.remove(0, n);
            return true;
        }
        const QByteArray bytes = in.left(n);
        in.remove(0, n);
        if (!request.bodySink(bytes)) {
            cancel();
            return false;
        }
        return !over;
    };
    for (;;) {
        switch (stage) {
        case Stage::Length: {
            // With 10 bytes remaining and 4 in the buffer, 4 are taken and the next read goes on
            // with 6. Bytes past the stated length are left unused.
            const qsizetype n = qsizetype(std::min<qint64>(remaining, in.size()));
            if (!take(n)) return false;
            remaining -= n;
            if (remaining > 0) return true;
            stage = Stage::Done;
            break;
        }
        case Stage::UntilClose:
            return take(in.size());
        case Stage::ChunkSize: {
            const qsizetype eol = in.indexOf('\n');
            if (eol < 0) {
                if (in.size() > maxChunkLine) {
                    fail(QStringLiteral("The reply is not HTTP"));
                    return false;
                }
                return true;
            }
            // "1a;x=y" is cut to "1a" and read as hexadecimal, giving 26 bytes of data.
            QByteArray line = in.left(eol).trimmed();
            in.remove(0, eol + 1);
            if (const qsizetype semi = line.indexOf(';'); semi >= 0) line.truncate(semi);
            bool ok = false;
            const qint64 size = line.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(QStringLiteral("The reply is not HTTP"));
                return false;
            }
            // Compared so that no sum can overflow, whatever size the peer names.
            if (size > request.maxBodyBytes - bodyBytes) {
                fail(QStringLiteral("The reply is too large"), true);
                return false;
            }
            remaining = size;
            // A chunk of size zero carries no data and ends the body; only trailer lines can
            // follow.
            stage = size == 0 ? Stage::Trailers : Stage::ChunkData;
            break;
        }
        case Stage::ChunkData: {
            // Nothing remaining here means the data was taken on an earlier read and only its line
            // end is awaited. A lone CR in the buffer waits for its LF.
            if (remaining > 0) {
                const qsizetype n = qsizetype(std::min<qint64>(remaining, in.size()));
                if (!take(n)) return false;
                remaining -= n;
                if (remaining > 0) return true;
            }
            // The line end after the chunk's data.
            if (in.size() < 2 && !(in.size() == 1 && in[0] == '\n')) return true;
            if (in.startsWith("\r\n"))
                in.remove(0, 2);
            else if (in.startsWith('\n'))
                in.remove(0, 1);
            else {
                fail(QStringLiteral("The reply is not HTTP"));
                return false;
            }
            stage = Stage::ChunkSize;
            break;
        }
        case Stage::Trailers: {
            // Trailer fields are read and dropped up to an empty line. A body ending in
            // "0\r\n\r\n" has none: the first line here is already empty.
            const qsizetype eol = in.indexOf('\n');
            if (eol < 0) {
                if (in.size() > request.maxHeaderBytes) {
                    fail(QStringLiteral("The reply's headers are too long"), true);
                    return false;
                }
                return true;
            }
            const bool empty = in.left(eol).trimmed().isEmpty();
            in.remove(0, eol + 1);
            if (empty) stage = Stage::Done;
            break;
        }
        case Stage::Done:
        case Stage::Head:
            return true;
        }
    }
}

void HttpExchange::redirect() {
    const int code = reply.status;
    // A relative location is resolved against the current address, which therefore changes only
    // after the origin check.
    const QUrl next = request.url.resolved(QUrl::fromEncoded(reply.headers.value("location")));
    if (!next.isValid() || !sameOrigin(next, request.url)) {
        fail(QStringLiteral("A redirect to another address was refused"));
        return;
    }
    if (++redirects > maxRedirects) {
        fail(QStringLiteral("Too many redirects"));
        return;
    }
    // These cases go on as a GET without a body; 307 and 308 repeat the request with its method
    // and body unchanged.
    if (code == 303 || ((code == 301 || code == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.clear();
        // A length kept from the body would have the server wait for bytes that never come.
        request.headers.removeIf(
            [](const QPair<QByteArray, QByteArray>& h) { return describesBody(h.first); });
    }
    request.url = next;
    reply = Reply{};
    rawBytes = 0;
    bodyBytes = 0;
    connectNow();
}

// The flag goes up before the abort because aborting can emit disconnected, which leads back into
// onClosed.
void HttpExchange::finish() {
    over = true;
    idle->stop();
    deadline->stop();
    headDeadline->stop();
    if (socket) socket->abort();
    if (done) done(reply);
    deleteLater();
}

// The first failure counts and later ones are ignored. The answer is a fresh Reply, so no partial
// body or headers reach the caller.
void HttpExchange::fail(const QString& error, bool overflow) {
    if (over) return;
    over = true;
    idle->stop();
    deadline->stop();
    headDeadline->stop();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
    Reply failed;
    failed.error = error;
    failed.overflowed = overflow;
    // A body past its cap still came with an answer; headers past theirs never made one.
    if (overflow) failed.status = reply.status;
    if (done) done(failed);
    deleteLater();
}

} // namespace glimra

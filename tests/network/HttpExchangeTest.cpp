/*
 * Runs HTTP requests against a server inside the test and checks what comes back: framing, size
 * caps, the deadline, redirects, certificates and a refused connection. The server's handler
 * decides the answer, either built from parts or as raw bytes, and the server records the requests
 * and broken connections, so tests can also check what was sent or held back. exchange() turns the
 * callback interface into a plain call. An exchange that fails before it has a usable answer
 * reports status 0, in most cases with the reason in error.
 */
#include "platform/HttpExchange.h"

#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <optional>

using namespace glimra;
using test::HttpTestServer;

namespace {

// Waits until the callback has delivered a reply and returns it, or returns nothing after waitMs.
// Keep waitMs well above the request's own limits, as with 15000 against a deadline of 1500, so
// that an empty result means no reply came at all and not just a slow one.
std::optional<HttpExchange::Reply> exchange(HttpExchange::Request request, int waitMs = 10000) {
    std::optional<HttpExchange::Reply> answer;
    HttpExchange::start(std::move(request), [&](const HttpExchange::Reply& r) { answer = r; });
    test::waitFor([&] { return answer.has_value(); }, waitMs);
    return answer;
}

// The body cap of 1000 is what the caps test goes past by one byte. Other tests start from this
// request and change what they need.
HttpExchange::Request get(const QString& url) {
    HttpExchange::Request request;
    request.url = QUrl(url);
    request.maxBodyBytes = 1000;
    return request;
}

} // namespace

TEST(HttpExchange, RepliesFramedEachWayComeWhole) {
    HttpTestServer server;
    // The body can end by length, by chunks or by the closing of the connection. In the chunked
    // case "abc" and "de" join to "abcde", while the extension ";x=y" and the trailer stay out of
    // the body. The 100 answer is skipped, so the 404 after it counts, and a 204 is complete
    // without a body.
    const struct {
        const char* label;
        QByteArray raw;
        int status;
        QByteArray body;
    } cases[] = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nX-T: "
         "1\r\n\r\n",
         201, "abcde"},
        {"the end of the connection", "HTTP/1.0 500 Oops\r\n\r\nserver broke", 500, "server broke"},
        {"bare line ends and an interim answer",
         "HTTP/1.1 100 Continue\n\nHTTP/1.1 404 No\nContent-Length: 2\n\nno", 404, "no"},
        {"no body at all", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
    };
    for (const auto& c : cases) {
        server.handler = [&](const HttpTestServer::Request&) {
            HttpTestServer::Response r;
            r.raw = c.raw;
            return r;
        };
        const auto reply = exchange(get(server.baseUrl() + QStringLiteral("/x")));
        ASSERT_TRUE(reply) << c.label;
        EXPECT_EQ(reply->status, c.status) << c.label << " " << reply->error.toStdString();
        EXPECT_EQ(reply->body, c.body) << c.label;
        EXPECT_FALSE(reply->overflowed) << c.label;
    }
    // The request goes out as the server expects it.
    HttpExchange::Request post = get(server.baseUrl() + QStringLiteral("/p?a=1"));
    post.method = "POST";
    post.body = "{\"k\":1}";
    post.headers = {{"Content-Type", "application/json"}};
    ASSERT_TRUE(exchange(post));
    // The path keeps its query string, and the host header names the port because it isn't the
    // default one. Header names are looked up in lower case, as the server stores them.
    const HttpTestServer::Request& seen = server.requests.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/p?a=1");
    EXPECT_EQ(seen.headers.value("content-type"), "application/json");
    EXPECT_EQ(seen.headers.value("host"), QStringLiteral("127.0.0.1:%1").arg(server.port()).toUtf8());
    EXPECT_EQ(seen.body, "{\"k\":1}");
}

TEST(HttpExchange, CapsCutOffWhatGoesPastThem) {
    HttpTestServer server;
    // The first case sends headers only, so the announced 1001 must be enough to stop it. 3e9 is
    // 1001 in hexadecimal. With oversized headers the status stays 0, since they never came whole.
    // The last size is the largest signed 64-bit number: adding it to the 3 bytes before would
    // overflow, so the check must not rely on that sum.
    const struct {
        const char* label;
        QByteArray raw;
        int status; // kept when the headers came whole
    } cases[] = {
        {"an announced length past the cap", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", 200},
        {"chunks past the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + QByteArray(1001, 'c'), 200},
        {"a body to the end past the cap", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1001, 'b'), 200},
        {"headers past their cap", "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(20000, 'h') + "\r\n\r\n", 0},
        // Added to what came before, this size would pass any count there is.
        {"a chunk size past any count",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n7fffffffffffffff\r\n" +
             QByteArray(10, 'x'),
         200},
    };
    for (const auto& c : cases) {
        server.handler = [&](const HttpTestServer::Request&) {
            HttpTestServer::Response r;
            r.raw = c.raw;
            return r;
        };
        const auto reply = exchange(get(server.baseUrl()));
        ASSERT_TRUE(reply) << c.label;
        EXPECT_TRUE(reply->overflowed) << c.label << ": " << reply->error.toStdString();
        EXPECT_EQ(reply->status, c.status) << c.label;
        // What had arrived is dropped as well, even the "abc" of the last case, so a cut-off body
        // can't be taken for a whole one.
        EXPECT_TRUE(reply->body.isEmpty()) << c.label;
    }
}

TEST(HttpExchange, ATrickleThatNeverEndsStopsAtTheDeadline) {
    HttpTestServer server;
    server.handler = [](const HttpTestServer::Request&) {
        HttpTestServer::Response r;
        r.endless = HttpTestServer::Response::Endless::Trickle;
        return r;
    };
    HttpExchange::Request request = get(server.baseUrl());
    request.idleTimeoutMs = 60000; // bytes keep coming: never idle
    request.deadlineMs = 1500;
    QElapsedTimer clock;
    clock.start();
    const auto reply = exchange(request, 15000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0);
    EXPECT_EQ(reply->error, QStringLiteral("The request timed out"));
    // A little under 1500, to leave room for timers that fire slightly early.
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_GT(server.streamed, 5); // it did trickle
    // The client has to close the connection at the deadline, not just report the error; otherwise
    // the server would go on sending.
    EXPECT_TRUE(test::waitFor([&] { return server.cutOff == 1; }));
}

TEST(HttpExchange, RedirectsAreFollowedOnlyToTheSameOrigin) {
    // Two servers on different ports: a different port is enough to make another origin.
    HttpTestServer server, elsewhere;
    elsewhere.handler = [](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "text/plain", "far"};
    };
    server.handler = [&](const HttpTestServer::Request& r) {
        if (r.path == "/near") return HttpTestServer::Response{200, "text/plain", "near"};
        if (r.path == "/loop")
            return HttpTestServer::Response{302, "text/plain", "", {{"Location", "/loop"}}};
        if (r.path == "/far")
            return HttpTestServer::Response{
                302, "text/plain", "", {{"Location", (elsewhere.baseUrl() + "/x").toUtf8()}}};
        // Any other path, such as /start, is sent on to /near. The location is relative, so the
        // client must resolve it against the request's address.
        return HttpTestServer::Response{301, "text/plain", "moved", {{"Location", "/near"}}};
    };
    HttpExchange::Request request = get(server.baseUrl() + QStringLiteral("/start"));
    request.followSameOrigin = true;
    auto reply = exchange(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "near");

    request.url = QUrl(server.baseUrl() + QStringLiteral("/far"));
    reply = exchange(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0);
    EXPECT_FALSE(reply->error.isEmpty());
    // The second server saw nothing, so the redirect was refused before a request went out, not
    // after its answer came.
    EXPECT_TRUE(elsewhere.requests.isEmpty());

    request.url = QUrl(server.baseUrl() + QStringLiteral("/loop"));
    reply = exchange(request);
    ASSERT_TRUE(reply);
    // A redirect that leads back to itself has to end in an error instead of going round for ever.
    EXPECT_EQ(reply->status, 0);

    // Not following: the redirect is the answer.
    request.url = QUrl(server.baseUrl() + QStringLiteral("/start"));
    request.followSameOrigin = false;
    reply = exchange(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 301);
    EXPECT_EQ(reply->body, "moved");
}

TEST(HttpExchange, ARedirectThatDropsTheBodyDropsItsHeadersToo) {
    HttpTestServer server;
    // The handler reads code by reference, so each case below picks the redirect the server sends.
    int code = 0;
    server.handler = [&](const HttpTestServer::Request& r) {
        if (r.path == "/next") return HttpTestServer::Response{200, "text/plain", "next"};
        return HttpTestServer::Response{code, "text/plain", "", {{"Location", "/next"}}};
    };
    // 301, 302 and 303 turn the POST into a GET without a body, while 307 repeats it unchanged. A
    // Content-Length of 7 left on the GET would make the server wait for the 7 bytes of "a=1&b=2",
    // which never come.
    const struct {
        int code;
        const char* method; // of the request that follows
        bool keepsBody;
    } cases[] = {{303, "GET", false}, {302, "GET", false}, {301, "GET", false}, {307, "POST", true}};
    for (const auto& c : cases) {
        code = c.code;
        server.requests.clear();
        HttpExchange::Request post = get(server.baseUrl() + QStringLiteral("/form"));
        post.method = "POST";
        post.body = "a=1&b=2";
        post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "7"}};
        post.followSameOrigin = true;
        post.idleTimeoutMs = 3000; // a server left waiting for a body shows here, not after a minute
        const auto reply = exchange(post);
        ASSERT_TRUE(reply) << c.code;
        EXPECT_EQ(reply->status, 200) << c.code << " " << reply->error.toStdString();
        EXPECT_EQ(reply->body, "next") << c.code;
        // Stops here if the redirect wasn't followed, since the next line needs a second request.
        ASSERT_EQ(server.requests.size(), 2) << c.code;
        const HttpTestServer::Request& followed = server.requests[1];
        EXPECT_EQ(followed.method, c.method) << c.code;
        EXPECT_EQ(followed.body, c.keepsBody ? "a=1&b=2" : "") << c.code;
        EXPECT_EQ(followed.headers.contains("content-length"), c.keepsBody) << c.code;
        EXPECT_EQ(followed.headers.contains("content-type"), c.keepsBody) << c.code;
    }
}

namespace {

// Makes two unrelated self-signed certificates, one in each folder, and a folder without any.
// "trusted" is accepted only where a test names it in the environment. If openssl fails, the
// assertion in SetUp keeps the test body from running, so tests may dereference both without
// checking.
struct HttpExchangeTls : ::testing::Test {
    std::optional<HttpTestServer::Certificate> trusted, other;
    void SetUp() override {
        QDir().mkpath(test::sandbox() + QStringLiteral("/tls/a"));
        QDir().mkpath(test::sandbox() + QStringLiteral("/tls/b"));
        QDir().mkpath(test::sandbox() + QStringLiteral("/tls/empty"));
        trusted = HttpTestServer::makeCertificate(test::sandbox() + QStringLiteral("/tls/a"));
        other = HttpTestServer::makeCertificate(test::sandbox() + QStringLiteral("/tls/b"));
        ASSERT_TRUE(trusted && other) << "openssl could not make the test certificates";
    }
};

} // namespace

TEST_F(HttpExchangeTls, CertificatesNamedByTheEnvironmentAreTrustedAndNoOthers) {
    HttpTestServer server(*trusted);
    server.handler = [](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "text/plain", "secure"};
    };
    const QByteArray folderA = (test::sandbox() + QStringLiteral("/tls/a")).toUtf8();
    const QByteArray folderB = (test::sandbox() + QStringLiteral("/tls/b")).toUtf8();
    const QByteArray empty = (test::sandbox() + QStringLiteral("/tls/empty")).toUtf8();
    // SSL_CERT_DIR may hold several folders separated by colons. The empty one comes first in its
    // case, so a lookup that stops at the first folder would fail.
    const struct {
        const char* label;
        QByteArray file, dir; // null: unset
        bool accepted;
    } cases[] = {
        {"neither set: the system's alone", {}, {}, false},
        {"the certificate's file", trusted->certFile.toUtf8(), {}, true},
        {"a folder that holds it", {}, folderA, true},
        {"the second of two folders", {}, empty + ':' + folderA, true},
        {"another certificate's file", other->certFile.toUtf8(), {}, false},
        {"a folder without it", {}, folderB, false},
        {"a file that is not there", "/nonexistent/cert.pem", {}, false},
    };
    for (const auto& c : cases) {
        // Both variables are set anew for each case and put back at the end of the round. The
        // client must therefore read them for each exchange: values kept from the first case would
        // make the later ones fail.
        test::ScopedEnv file("SSL_CERT_FILE", c.file);
        test::ScopedEnv dir("SSL_CERT_DIR", c.dir);
        // The server is shared by all cases, so its counters are compared with their values before
        // this exchange.
        const qsizetype before = server.requests.size();
        const int refusedBefore = server.refusedHandshakes;
        const auto reply = exchange(get(server.baseUrl() + QStringLiteral("/x")));
        ASSERT_TRUE(reply) << c.label;
        if (c.accepted) {
            EXPECT_EQ(reply->status, 200) << c.label << ": " << reply->error.toStdString();
            EXPECT_EQ(reply->body, "secure") << c.label;
            EXPECT_EQ(server.requests.size(), before + 1) << c.label;
            EXPECT_EQ(server.refusedHandshakes, refusedBefore) << c.label;
        } else {
            EXPECT_EQ(reply->status, 0) << c.label;
            EXPECT_TRUE(reply->error.contains(QStringLiteral("self-signed"), Qt::CaseInsensitive))
                << c.label << ": " << reply->error.toStdString();
            // The refusal has to come during the handshake, before any part of the request reaches
            // a server that isn't trusted.
            EXPECT_EQ(server.requests.size(), before) << c.label << ": the request went out";
            // The server notices the broken handshake on its own side, perhaps after the client
            // has its reply, so the counter is awaited.
            EXPECT_TRUE(test::waitFor([&] { return server.refusedHandshakes == refusedBefore + 1; }))
                << c.label;
        }
    }
}

TEST_F(HttpExchangeTls, NamedCertificatesAreTrustedBesideTheSystemsNotInsteadOfThem) {
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    if (system.isEmpty()) GTEST_SKIP() << "no system certificates to keep";
    {
        // With neither variable set the list is empty although the system has certificates: it is
        // filled only when the environment names something. The block ends here so that both
        // variables are restored before the next part.
        test::ScopedEnv file("SSL_CERT_FILE", {});
        test::ScopedEnv dir("SSL_CERT_DIR", {});
        EXPECT_TRUE(HttpExchange::trustedWhenNamed().isEmpty());
    }
    test::ScopedEnv file("SSL_CERT_FILE", trusted->certFile.toUtf8());
    const QList<QSslCertificate> trust = HttpExchange::trustedWhenNamed();
    EXPECT_TRUE(trust.contains(QSslCertificate(trusted->cert)));
    EXPECT_FALSE(trust.contains(QSslCertificate(other->cert)));
    // Naming a certificate must add to the system's list. If it replaced the list, ordinary
    // servers would be refused as soon as the variable was set. The assertion stops at the first
    // one missing.
    for (const QSslCertificate& c : system)
        ASSERT_TRUE(trust.contains(c)) << c.subjectDisplayName().toStdString() << " was dropped";
}

TEST(HttpExchange, NoServerIsAnErrorWithoutAnAnswer) {
    HttpTestServer server;
    // The address is read while the server is still listening. After close() nothing answers on
    // that port, so the connection is refused at once and the error must say so.
    const QString url = server.baseUrl();
    server.close();
    const auto reply = exchange(get(url));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0);
    EXPECT_TRUE(reply->error.contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << reply->error.toStdString();
}

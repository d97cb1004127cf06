/*
 * Runs the HTTP client against a small local server and compares what goes over the wire and what
 * comes back through the callback. Multipart and JSON posts share the same contract: a reply
 * arrives as data whatever its status, and an error text appears only when there was no usable
 * reply. The two word their errors differently, so they are checked side by side. The remaining
 * tests cover the JSON path lookup with its log entries, and the limits that stop an oversized or
 * endless reply.
 */
#include "output/Networker.h"

#include "core/Telemetry.h"

#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace glimra;
using test::HttpTestServer;

namespace {

// Collects one callback. The done flag is separate from the two values, so a test can wait for the
// call itself and then check which value was set.
struct Answer {
    bool done = false;
    std::optional<QByteArray> data;
    std::optional<QString> error;
    // The callback holds a pointer to this object, so the Answer must stay in place and outlive
    // the request. The tests wait for done before it leaves scope.
    Networker::Callback callback() {
        return [this](std::optional<QByteArray> d, std::optional<QString> e) {
            done = true;
            data = std::move(d);
            error = std::move(e);
        };
    }
};

// The final delimiter has two dashes on both sides, unlike the one that opens a part. It is
// expected from postMultipart, not from the part builders.
QByteArray closing() {
    return "--" + Networker::boundary().toUtf8() + "--\r\n";
}

QString lastOops() {
    return test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString();
}

} // namespace

TEST(Networker, BoundaryIsOneFixedTextPerRun) {
    const QString& b = Networker::boundary();
    // The prefix has 26 characters and the hex digits are 16.
    EXPECT_EQ(b.size(), 42);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^----iOSURLSessionBoundary\\.[0-9a-f]{16}$")).match(b).hasMatch())
        << b.toStdString();
    // Compares addresses, not text: callers get the same object each time. Parts are built before
    // the post, so a boundary that changed in between would no longer match the header.
    EXPECT_EQ(&Networker::boundary(), &b);
}

TEST(Networker, MultipartBodyGoesOutByteForByte) {
    HttpTestServer server;
    const QByteArray line = "--" + Networker::boundary().toUtf8() + "\r\n";
    // The body column is what a caller passes in, the expected column what the server must
    // receive. With no parts, only the closing delimiter goes out.
    const struct {
        const char* label;
        QByteArray body;
        QByteArray expected;
    } cases[] = {
        {"one field", Networker::appendFieldPart(QStringLiteral("vc"), QStringLiteral("100")),
         line + "Content-Disposition: form-data; name=\"vc\"\r\n\r\n100\r\n" + closing()},
        {"no parts", QByteArray(), closing()},
        {"file and field",
         Networker::appendFilePart(QStringLiteral("file"), QStringLiteral("SCR-1.png"),
                                   QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\0x", 8)) +
             Networker::appendFieldPart(QStringLiteral("token"), QStringLiteral("tök")),
         line +
             "Content-Disposition: form-data; name=\"file\"; filename=\"SCR-1.png\"\r\nContent-Type: "
             "image/png\r\n\r\n" +
             QByteArray("\x89PNG\r\n\0x", 8) + "\r\n" + line +
             "Content-Disposition: form-data; name=\"token\"\r\n\r\nt\xc3\xb6k\r\n" + closing()},
        // A quote or a line break in a name can't end the header and start a new one.
        {"names kept inside their quotes",
         Networker::appendFieldPart(QStringLiteral("a\"\r\nX-Evil: 1"), QStringLiteral("v")),
         line + "Content-Disposition: form-data; name=\"aX-Evil: 1\"\r\n\r\nv\r\n" + closing()},
    };
    // Counts the requests so far, which shows that each post sends exactly one and that last()
    // below belongs to the current case.
    int sent = 0;
    for (const auto& c : cases) {
        Answer answer;
        Networker::postMultipart(server.baseUrl() + QStringLiteral("/api/upload.php"), c.body,
                                 answer.callback());
        ASSERT_TRUE(test::waitFor([&] { return answer.done; })) << c.label;
        ASSERT_EQ(server.requests.size(), ++sent) << c.label;
        const auto& request = server.requests.last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/api/upload.php");
        EXPECT_EQ(request.body, c.expected) << c.label;
        // The length is in bytes: the ö in the token takes two in UTF-8, and the file content
        // includes a zero byte that must not end the body early.
        EXPECT_EQ(request.headers.value("content-length"), QByteArray::number(c.expected.size())) << c.label;
        EXPECT_EQ(request.headers.value("content-type"),
                  "multipart/form-data; boundary=" + Networker::boundary().toUtf8());
        EXPECT_EQ(answer.data.value_or("missing"), "OK") << c.label;
        EXPECT_FALSE(answer.error) << c.label;
    }
}

TEST(Networker, AnyAnswerIsAReplyWhateverItsStatus) {
    HttpTestServer server;
    // An empty body with status 200 must still arrive as data. The fallback "missing" below tells
    // an empty reply from no reply.
    const struct {
        int status;
        QByteArray body;
    } cases[] = {{500, "ERR: server down"}, {404, "nope"}, {302, "moved"}, {200, ""}};
    for (const auto& c : cases) {
        server.handler = [&](const HttpTestServer::Request&) {
            HttpTestServer::Response r;
            r.status = c.status;
            r.body = c.body;
            // Points at another port, so a client that followed it would not come back with the
            // body "moved".
            if (c.status == 302) r.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
            return r;
        };
        Answer multipart;
        Networker::postMultipart(server.baseUrl(), {}, multipart.callback());
        Answer jsonPost;
        Networker::postJSON(server.baseUrl(), {{QStringLiteral("a"), QStringLiteral("1")}},
                            jsonPost.callback());
        ASSERT_TRUE(test::waitFor([&] { return multipart.done && jsonPost.done; })) << c.status;
        EXPECT_EQ(multipart.data.value_or("missing"), c.body) << c.status;
        EXPECT_FALSE(multipart.error) << c.status;
        EXPECT_EQ(jsonPost.data.value_or("missing"), c.body) << c.status;
        EXPECT_FALSE(jsonPost.error) << c.status;
    }
    // A redirect is not followed: the body may hold a token.
    EXPECT_EQ(server.requests.size(), 8);
}

TEST(Networker, UnusableAddressesAnswerAtOnceAndSendNothing) {
    HttpTestServer server;
    for (const QString& address :
         {QString(), QStringLiteral("not a url"), QStringLiteral("ftp://127.0.0.1/x"),
          // Plain http leaves this machine only encrypted.
          QStringLiteral("http://example.com/api/upload.php")}) {
        Answer multipart;
        Networker::postMultipart(address, {}, multipart.callback());
        // Checked without waiting, so the callback has to run before postMultipart returns. A
        // caller must be ready for its callback during the call itself.
        EXPECT_TRUE(multipart.done) << address.toStdString();
        EXPECT_FALSE(multipart.data);
        EXPECT_EQ(multipart.error.value_or(QString()), QStringLiteral("Can't parse URL"));
        Answer jsonPost;
        Networker::postJSON(address, {}, jsonPost.callback());
        EXPECT_TRUE(jsonPost.done);
        EXPECT_FALSE(jsonPost.data);
        EXPECT_EQ(jsonPost.error.value_or(QString()), QStringLiteral("Problem creating url"));
    }
    // Gives a request that was sent by mistake time to arrive before the list is checked.
    test::spin(100);
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST(Networker, NoAnswerIsAnError) {
    QString address;
    {
        // The server lives only in this block. Its address is valid but nobody listens there
        // afterwards, so the connection is refused.
        HttpTestServer gone;
        address = gone.baseUrl();
    }
    Answer multipart;
    Networker::postMultipart(address, {}, multipart.callback());
    Answer jsonPost;
    Networker::postJSON(address, {}, jsonPost.callback());
    ASSERT_TRUE(test::waitFor([&] { return multipart.done && jsonPost.done; }));
    EXPECT_FALSE(multipart.data);
    // The multipart post passes the network error text on as it is, while the JSON post puts
    // "Network Error: " in front.
    EXPECT_TRUE(multipart.error && multipart.error->contains(QLatin1String("refused"), Qt::CaseInsensitive))
        << multipart.error.value_or(QString()).toStdString();
    EXPECT_FALSE(jsonPost.data);
    EXPECT_TRUE(jsonPost.error && jsonPost.error->startsWith(QLatin1String("Network Error: ")));
}

TEST(Networker, JsonPostIsCompactWithSortedKeys) {
    HttpTestServer server;
    server.handler = [](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/json", "{\"success\":1}"};
    };
    Answer answer;
    // Keys are given as score, name, b and must go out as b, name, score, with no spaces and the
    // inner quotes escaped.
    Networker::postJSON(server.baseUrl() + QStringLiteral("/leaderboard.php"),
                        {{QStringLiteral("score"), QStringLiteral("12")},
                         {QStringLiteral("name"), QStringLiteral("A \"b\"")},
                         {QStringLiteral("b"), QStringLiteral("x")}},
                        answer.callback());
    ASSERT_TRUE(test::waitFor([&] { return answer.done; }));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].body, "{\"b\":\"x\",\"name\":\"A \\\"b\\\"\",\"score\":\"12\"}");
    EXPECT_EQ(server.requests[0].headers.value("content-type"), "application/json");
    EXPECT_EQ(server.requests[0].headers.value("accept"), "application/json");
    // The server sent the number 1, and the lookup returns it as text.
    EXPECT_EQ(Networker::jsonPath(*answer.data, QStringLiteral("success")), QStringLiteral("1"));
}

TEST(Networker, JsonPathTable) {
    // Numbers become text without a needless fraction, so 1.0 reads "1" and 2.5 stays "2.5". The
    // large value is 2^53 + 1, which a double would round to ...992, so it has to be kept as an
    // integer. Empty path steps are skipped: "a..b." works like "a.b", while "" and ".." leave no
    // step at all and give nothing, without a log entry. A boolean is not accepted as text.
    const struct {
        const char* json;
        const char* path;
        std::optional<QString> result;
        const char* logged; // the start of the log entry, "" for none
    } cases[] = {
        {R"({"success":"1"})", "success", QStringLiteral("1"), ""},
        {R"({"success":1})", "success", QStringLiteral("1"), ""},
        {R"({"success":1.0})", "success", QStringLiteral("1"), ""},
        {R"({"success":2.5})", "success", QStringLiteral("2.5"), ""},
        {R"({"big":9007199254740993})", "big", QStringLiteral("9007199254740993"), ""},
        {R"({"success":null})", "success", std::nullopt,
         "Error parsing JSON, can't represent 'success' as String in: "},
        {R"({"other":1})", "success", std::nullopt,
         "Error parsing JSON, can't represent 'success' as String in: "},
        {R"({"success":true})", "success", std::nullopt,
         "Error parsing JSON, can't represent 'success' as String"},
        {R"({"a":{"b":"x"}})", "a.b", QStringLiteral("x"), ""},
        {R"({"a":{"b":"x"}})", "a..b.", QStringLiteral("x"), ""},
        {R"({"a":"x"})", "a.b", std::nullopt, "Error parsing JSON, can't represent 'a' as [String:Any] in: "},
        {R"([1,2])", "a", std::nullopt, "Error parsing JSON, can't represent this part as [String:Any]: "},
        {"<html>500</html>", "a", std::nullopt, "Error parsing JSON, can't serialize: <html>500</html>"},
        {"42", "a", std::nullopt, "Error parsing JSON, can't serialize: 42"},
        {R"({"a":1})", "", std::nullopt, ""},
        {R"({"a":1})", "..", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Puts a known event last, so the check below can tell a fresh log entry from one left by
        // an earlier case.
        Telemetry::shared().event(QStringLiteral("marker"));
        const auto result = Networker::jsonPath(QByteArray(c.json), QLatin1String(c.path));
        EXPECT_EQ(result, c.result) << c.json << " " << c.path;
        const QVariantMap last = Telemetry::shared().events().last().toMap();
        // An empty text starts with its terminating zero, which marks the cases that must not log.
        if (*c.logged) {
            EXPECT_EQ(last.value(QStringLiteral("type")).toString(), QStringLiteral("oops")) << c.json;
            EXPECT_TRUE(lastOops().startsWith(QLatin1String(c.logged)))
                << c.json << " logged " << lastOops().toStdString();
            EXPECT_EQ(last.value(QStringLiteral("function")).toString(),
                      QStringLiteral("jsonPath(data:path:)"));
        } else {
            EXPECT_EQ(last.value(QStringLiteral("type")).toString(), QStringLiteral("marker")) << c.json;
        }
    }
}

TEST(Networker, AReplyPastTheCapIsAnErrorNotData) {
    HttpTestServer server;
    // One byte over the cap, the smallest reply that must be refused.
    const QByteArray huge(Networker::maxReplyBytes + 1, 'E');
    server.handler = [&](const HttpTestServer::Request& r) {
        return HttpTestServer::Response{200, "text/plain", r.path == "/small" ? QByteArray("SUCCESS") : huge};
    };
    Answer multipart;
    Networker::postMultipart(server.baseUrl() + QStringLiteral("/big"), {}, multipart.callback());
    Answer jsonPost;
    Networker::postJSON(server.baseUrl() + QStringLiteral("/big"), {}, jsonPost.callback());
    // Sent while the two large replies are under way, to show that cutting those off does not
    // disturb another request.
    Answer small;
    Networker::postJSON(server.baseUrl() + QStringLiteral("/small"), {}, small.callback());
    ASSERT_TRUE(test::waitFor([&] { return multipart.done && jsonPost.done && small.done; }));
    EXPECT_FALSE(multipart.data);
    EXPECT_EQ(multipart.error.value_or(QString()), QStringLiteral("The reply is too large"));
    EXPECT_FALSE(jsonPost.data);
    // The JSON post adds its usual prefix to the same reason.
    EXPECT_EQ(jsonPost.error.value_or(QString()), QStringLiteral("Network Error: The reply is too large"));
    EXPECT_EQ(small.data.value_or("missing"), "SUCCESS");
}

TEST(Networker, AnUploadReplyThatNeverEndsIsCutOffAndTheMemoryStaysFlat) {
    using Endless = HttpTestServer::Response::Endless;
    // Headers have a limit of their own. Neither endless header case ever reaches a body, so the
    // body cap alone would not stop it.
    const struct {
        const char* label;
        Endless endless;
        const char* error;
    } cases[] = {{"a header line that never ends", Endless::HeaderLine, "The reply's headers are too long"},
                 {"header lines that never end", Endless::HeaderLines, "The reply's headers are too long"},
                 {"an endless chunked body", Endless::ChunkedBody, "The reply is too large"}};
    // Measured once before the first case, so growth adds up over all three and a leak in an early
    // case still counts.
    const qint64 before = test::residentKb();
    for (const auto& c : cases) {
        // A new server for each case, so its count of cut connections starts afresh.
        HttpTestServer server;
        server.handler = [&](const HttpTestServer::Request&) {
            HttpTestServer::Response r;
            r.endless = c.endless;
            return r;
        };
        Answer upload;
        Networker::postMultipart(server.baseUrl() + QStringLiteral("/upload"),
                                 Networker::appendFieldPart(QStringLiteral("token"), QStringLiteral("t")),
                                 upload.callback());
        ASSERT_TRUE(test::waitFor([&] { return upload.done; }, 20000))
            << c.label << ": still reading after " << server.streamed << " bytes";
        EXPECT_FALSE(upload.data) << c.label;
        EXPECT_EQ(upload.error.value_or(QString()), QLatin1String(c.error)) << c.label;
        // Waits again because the server may notice the closed connection only after the client
        // has reported its error.
        EXPECT_TRUE(test::waitFor([&] { return server.cutOff == 1; })) << c.label;
        // Values are in kilobytes, so the allowance is 50 MB. A client that kept everything it was
        // sent could pass the error checks and still fail here.
        EXPECT_LT(test::residentKb() - before, 50 * 1024) << c.label;
    }
}

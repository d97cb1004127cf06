/*
 * Drives uploads from uploadImage() to what the user ends up seeing, against a local HTTP server,
 * and checks the link to the page of past uploads. The Upload fixture builds an OutputRoad on a
 * TestHub: the hub supplies the screenshot and records alerts, copied texts and opened links, the
 * server records requests, and uploadFinished tells when a run is over. Settings, UserDefaults and
 * GLIMRA_SERVICE_URL are shared by the whole process, so SetUp() has to put them in a known state
 * before an upload starts. The UploadsPage tests work without the fixture and call UploadRoad's
 * static functions directly.
 */
#include "output/UploadRoad.h"
#include "output/TestHub.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/OutputRoad.h"
#include "platform/UserDefaults.h"
#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace glimra;
using test::HttpTestServer;
using test::TestHub;

namespace {

struct Upload : ::testing::Test {
    HttpTestServer server;
    TestHub hub;
    // Has to stay below hub: members are constructed in the order of declaration, and road is
    // built from hub.
    OutputRoad road{hub};
    // The handler reads this when a request arrives, so a test can change it between two uploads.
    QByteArray replyBody = "SUCCESS: https://img.example/u/SCR-1.png";
    // Counts failed uploads as well as successful ones. It is never reset, as upload() only
    // compares it with its earlier value.
    int finished = 0;
    QString address, error;

    // With no stored endpoint and a token in place, an upload goes to the service URL and asks
    // nothing. Tests that need another start change this afterwards.
    void SetUp() override {
        qputenv("GLIMRA_SERVICE_URL", server.baseUrl().toUtf8());
        UserDefaults::standard().remove(QStringLiteral("uploadEndpoint"));
        Settings::shared().setUploadMode(QStringLiteral("cloud"));
        Settings::shared().setToken(QStringLiteral("abcdefghijk"));
        // The status is 200 even when the body stands for an error, so the reply cases turn on the
        // text alone.
        server.handler = [this](const HttpTestServer::Request&) {
            return HttpTestServer::Response{200, "text/plain", replyBody};
        };
        road.uploads().uploadFinished = [this](const QString& a, const QString& e) {
            ++finished;
            address = a;
            error = e;
        };
    }
    // The token lives in the shared settings and would otherwise leak into tests that expect none.
    void TearDown() override { Settings::shared().setToken(QString()); }
    // Runs one upload and waits until uploadFinished has been called, returning false if that
    // doesn't happen in time. The count is taken before the start, so a finish reported from
    // inside uploadImage() is noticed too.
    bool upload() {
        const int before = finished;
        road.uploads().uploadImage();
        return test::waitFor([&] { return finished > before; });
    }
    // The parts of the last request as (name, filename, content) in order.
    struct Part {
        QString name, fileName;
        QByteArray type, content;
    };
    // Splits the multipart body at its boundary lines. At least one request must have arrived,
    // since last() needs a non-empty list.
    QList<Part> parts() const {
        const QByteArray body = server.requests.last().body;
        // Whatever stands between the first and second "=" of the header is taken as the boundary,
        // so it must be unquoted and contain no "=" itself.
        const QByteArray line =
            "--" + server.requests.last().headers.value("content-type").split('=').value(1);
        QList<Part> out;
        qsizetype at = body.indexOf(line);
        while (at >= 0) {
            const qsizetype start = at + line.size();
            // A boundary followed by two more dashes closes the body; no part comes after it.
            if (body.mid(start, 2) == "--") break;
            const qsizetype next = body.indexOf(line, start);
            // With start at 10 and next at 50 this takes 36 bytes from offset 12, leaving out the
            // line break after the boundary and the one before the next.
            const QByteArray piece = body.mid(start + 2, next - start - 2 - 2); // CR LF on both sides
            const qsizetype headersEnd = piece.indexOf("\r\n\r\n");
            const QString headers = QString::fromUtf8(piece.left(headersEnd));
            Part p;
            // This pattern would also match inside "filename=", so it relies on name standing
            // first in the header.
            p.name = QRegularExpression(QStringLiteral("name=\"([^\"]*)\"")).match(headers).captured(1);
            p.fileName =
                QRegularExpression(QStringLiteral("filename=\"([^\"]*)\"")).match(headers).captured(1);
            p.type =
                QRegularExpression(QStringLiteral("Content-Type: (.*)")).match(headers).captured(1).toUtf8();
            // Skips the four bytes of the blank line; the rest is kept as raw bytes because the
            // file part is binary.
            p.content = piece.mid(headersEnd + 4);
            out << p;
            at = next;
        }
        return out;
    }
};

QStringList names(const QList<Upload::Part>& parts) {
    QStringList out;
    for (const auto& p : parts)
        out << p.name;
    return out;
}

} // namespace

TEST_F(Upload, TheAddressThatComesBackLandsOnTheClipboard) {
    ASSERT_TRUE(upload());
    EXPECT_EQ(error, QString());
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].path, "/api/upload.php");
    const QList<Part> sent = parts();
    ASSERT_EQ(names(sent), (QStringList{"file", "token", "uid", "vc"}));
    // The date is fixed and only the three characters before the extension may vary, so they are
    // matched by a pattern.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^SCR-20240107-[0-9a-z]{3}\\.png$"))
                    .match(sent[0].fileName)
                    .hasMatch())
        << sent[0].fileName.toStdString();
    EXPECT_EQ(sent[0].type, "image/png");
    // Decoding the sent bytes proves that the part holds a real PNG of the full 200 by 120 pixels,
    // which the type header alone would not.
    QImage image;
    ASSERT_TRUE(image.loadFromData(sent[0].content, "png"));
    EXPECT_EQ(image.size(), QSize(200, 120));
    EXPECT_EQ(image.pixel(25, 25), qRgb(255, 0, 0)); // with its annotation
    EXPECT_EQ(sent[1].content, "abcdefghijk");
    // The last two parts are compared with the live Telemetry values, since this test doesn't set
    // them.
    EXPECT_EQ(QString::fromUtf8(sent[2].content), Telemetry::shared().uid());
    EXPECT_EQ(sent[3].content, QByteArray::number(Telemetry::shared().vc));

    EXPECT_EQ(hub.copiedTexts, QStringList{QStringLiteral("https://img.example/u/SCR-1.png")});
    EXPECT_EQ(hub.hides, 1);
    ASSERT_EQ(hub.notices.size(), 1);
    EXPECT_EQ(hub.notices[0].title, QStringLiteral("URL copied to the clipboard"));
    EXPECT_EQ(hub.notices[0].message, QStringLiteral("https://img.example/u/SCR-1.png"));
    EXPECT_EQ(hub.notices[0].button, QStringLiteral("Manage"));
    const QVariantMap event = test::lastEvent(QStringLiteral("uploadImage"));
    EXPECT_EQ(event.value(QStringLiteral("objectsCount")).toInt(), 1);
    EXPECT_EQ(event.value(QStringLiteral("objects")).toString(), QStringLiteral("R"));
    EXPECT_FALSE(event.value(QStringLiteral("timer")).toString().isEmpty());

    // "Manage" opens the page of past uploads.
    hub.notices[0].action();
    ASSERT_EQ(hub.openedURLs.size(), 1);
    EXPECT_EQ(hub.openedURLs[0].path(), QStringLiteral("/gallery.html"));
    // The code has three parts joined by dots: a number for the time, the tag from galleryTag()
    // and a SHA-256 digest, which is 64 hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9a-f]{64}$"))
                    .match(QUrlQuery(hub.openedURLs[0]).queryItemValue(QStringLiteral("code")))
                    .hasMatch());
}

// Each reply has to end in exactly one outcome: an address on the clipboard and no alert, or one
// alert and nothing copied. Text after "ERR:" is shown trimmed, so "ERR:  Quota exceeded \n" gives
// "Quota exceeded".
TEST_F(Upload, RepliesAndFailuresTellTheUser) {
    const struct {
        const char* label;
        QByteArray reply; // "" with closeServer: no answer at all
        bool closeServer;
        const char* alert; // "" for success
        const char* clipboard;
        // False only for the refused token, which must be forgotten so that the next upload asks
        // for a new one.
        bool tokenKept;
    } cases[] = {
        // Only the address reaches the clipboard, never the lines around it.
        {"address and more lines", "SUCCESS: https://i.example/a.jpg\nextra", false, "",
         "https://i.example/a.jpg", true},
        {"greedy to the last extension", "ok SUCCESS: https://i.example/a.png?b.jpeg", false, "",
         "https://i.example/a.png?b.jpeg", true},
        {"an address without an image name", "<p>\nSUCCESS: https://i.example/v/7\n</p>", false, "",
         "https://i.example/v/7", true},
        {"success without an address", "SUCCESS\n" + QByteArray(1000000, 'x'), false,
         "Screenshot upload failed", "", true},
        {"success with words, not an address", "SUCCESS: see the page", false, "Screenshot upload failed", "",
         true},
        {"an address line past any sensible length",
         "SUCCESS: https://i.example/" + QByteArray(100000, 'y') + ".png", false, "Screenshot upload failed",
         "", true},
        {"server message", "ERR:  Quota exceeded \n", false, "Quota exceeded", "", true},
        {"token refused", "ERR: bad token", false, "Invalid Token", "", false},
        {"empty body", "", false, "Screenshot upload failed", "", true},
        {"html page", "<html>502</html>", false, "Screenshot upload failed", "", true},
        {"no answer", "", true, "Upload Failed", "", true},
    };
    for (const auto& c : cases) {
        // The refused-token case clears the token, and without a new one the following case would
        // stop at the prompt.
        Settings::shared().setToken(QStringLiteral("abcdefghijk"));
        // The checks below compare whole lists, so entries left from the previous case would fail
        // them.
        hub.alerts.clear();
        hub.alertMessages.clear();
        hub.copiedTexts.clear();
        hub.uploadsItem.clear();
        replyBody = c.reply;
        std::unique_ptr<HttpTestServer> gone;
        if (c.closeServer) {
            // Starting a second server and closing it yields an address where nothing listens any
            // more, while the fixture's own server stays usable.
            gone = std::make_unique<HttpTestServer>();
            qputenv("GLIMRA_SERVICE_URL", gone->baseUrl().toUtf8());
            gone->close();
        }
        ASSERT_TRUE(upload()) << c.label;
        // Restored only after the upload has finished, so the changed address holds for the whole
        // run.
        qputenv("GLIMRA_SERVICE_URL", server.baseUrl().toUtf8());
        if (*c.alert) {
            EXPECT_EQ(hub.alerts, QStringList{QStringLiteral("Upload Failed")}) << c.label;
            EXPECT_EQ(hub.alertMessages, QStringList{QLatin1String(c.alert)}) << c.label;
            EXPECT_TRUE(hub.copiedTexts.isEmpty()) << c.label;
        } else {
            EXPECT_TRUE(hub.alerts.isEmpty()) << c.label;
            EXPECT_EQ(hub.copiedTexts, QStringList{QString::fromUtf8(c.clipboard)}) << c.label;
        }
        EXPECT_EQ(Settings::shared().token().isEmpty(), !c.tokenKept) << c.label;
        if (!c.tokenKept) {
            // A single false is recorded when the token is dropped; storing a token records true,
            // as the prompt test shows.
            EXPECT_EQ(hub.uploadsItem, QList<bool>{false}) << c.label;
        }
    }
}

TEST_F(Upload, ACustomEndpointGetsOnlyTheFileAndTheToken) {
    UserDefaults::standard().setString(QStringLiteral("uploadEndpoint"),
                                       server.baseUrl() + QStringLiteral("/mine"));
    ASSERT_TRUE(upload());
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].path, "/mine");
    // The uid and vc parts that the default endpoint receives must be absent here.
    EXPECT_EQ(names(parts()), (QStringList{"file", "token"}));

    // An empty one is used as it is: nothing is sent.
    UserDefaults::standard().setString(QStringLiteral("uploadEndpoint"), QString());
    // uploadFinished is called even though no request goes out, so upload() still returns true,
    // and the request count stays at the one from above.
    ASSERT_TRUE(upload());
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(hub.alertMessages.value(0), QStringLiteral("Upload Failed"));
    EXPECT_EQ(test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("File upload error: Can't parse URL"));
    // The stored value would outlive this test, including for tests that don't use the fixture.
    UserDefaults::standard().remove(QStringLiteral("uploadEndpoint"));
}

TEST_F(Upload, AtOnePixelPerPointTheNameSaysSo) {
    hub.ratio = 1.0;
    ASSERT_TRUE(upload());
    // With the ratio at 1.0 a "p" stands right before the extension.
    EXPECT_TRUE(parts().value(0).fileName.endsWith(QLatin1String("p.png")))
        << parts().value(0).fileName.toStdString();
}

TEST_F(Upload, ImagesThatStayTooLargeAreNotSent) {
    hub.ratio = 1.0;
    hub.screenshot = QImage(2600, 1800, QImage::Format_RGB32);
    // A fixed seed gives the same noise on each run. Noise hardly compresses: 2600 x 1800 pixels
    // at three colour bytes each stay near 14 MB as a PNG.
    quint32 state = 7;
    for (int y = 0; y < hub.screenshot.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(hub.screenshot.scanLine(y));
        // Unsigned arithmetic wraps at 32 bits, which is well defined. The first pixel is 7 *
        // 1664525 + 1013904223 = 1025555898.
        for (int x = 0; x < hub.screenshot.width(); ++x)
            row[x] = (state = state * 1664525u + 1013904223u);
    }
    ASSERT_TRUE(upload());
    EXPECT_EQ(error, QStringLiteral("Image is too large"));
    EXPECT_EQ(hub.alertMessages, QStringList{QStringLiteral("Image is too large")});
    EXPECT_TRUE(server.requests.isEmpty());
}

// The answer to the prompt is trimmed before use: "  tok12345678 \n" is stored and sent as
// "tok12345678", while blanks alone count as no answer and lead to a warning.
TEST_F(Upload, TheTokenIsAskedForWhenMissing) {
    const struct {
        const char* answer;
        const char* stored;
        bool sent;
    } cases[] = {{"  tok12345678 \n", "tok12345678", true}, {"   ", "", false}, {"", "", false}};
    for (const auto& c : cases) {
        Settings::shared().setToken(QString());
        hub.prompts.clear();
        hub.warnings.clear();
        hub.uploadsItem.clear();
        hub.promptAnswer = QLatin1String(c.answer);
        // The server keeps its requests across the cases, so only growth beyond this count shows
        // that something was sent.
        const int requests = server.requests.size();
        road.uploads().uploadImage();
        if (c.sent) {
            ASSERT_TRUE(test::waitFor([&] { return server.requests.size() > requests; })) << c.answer;
        }
        // A request that must not come can't be waited for, so the event loop gets some time in
        // which a stray one would show up.
        test::spin(50);
        ASSERT_EQ(hub.prompts.size(), 1);
        EXPECT_TRUE(hub.prompts[0].startsWith(QLatin1String("Provide a Token: You need a token")));
        EXPECT_TRUE(hub.prompts[0].contains(server.baseUrl() + QStringLiteral("/kb/upload")));
        EXPECT_EQ(Settings::shared().token(), QLatin1String(c.stored)) << c.answer;
        EXPECT_EQ(server.requests.size() > requests, c.sent) << c.answer;
        if (c.sent) {
            EXPECT_EQ(parts().value(1).content, QByteArray(c.stored));
            EXPECT_EQ(hub.uploadsItem, QList<bool>{true});
        } else {
            EXPECT_EQ(hub.warnings,
                      QStringList{QStringLiteral("Upload Failed: Can't upload file without a token")});
        }
    }
}

TEST_F(Upload, WithTheCompanionConnectedNothingGoesOverHttp) {
    // Without a token the HTTP way would open the prompt, so the empty prompt list below shows
    // that it was not taken.
    Settings::shared().setToken(QString());
    Settings::shared().setUploadMode(QStringLiteral("dorv"));
    hub.sharedFolder = test::sandbox() + QStringLiteral("/upload-companion");
    QDir().mkpath(*hub.sharedFolder);
    road.uploads().uploadImage();
    test::spin(100);
    EXPECT_TRUE(hub.prompts.isEmpty());
    EXPECT_TRUE(server.requests.isEmpty());
    ASSERT_EQ(hub.companionURLs.size(), 1);
    EXPECT_TRUE(hub.companionURLs[0].startsWith(QLatin1String("dorv://upload=")));
    // The count of one holds only if the folder had no files before, because mkpath() leaves
    // existing ones in place.
    EXPECT_EQ(QDir(*hub.sharedFolder).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(hub.hides, 1);
    Settings::shared().setUploadMode(QStringLiteral("cloud"));
}

TEST_F(Upload, NothingHappensWithoutAScreenshot) {
    hub.screenshot = QImage();
    road.uploads().uploadImage();
    test::spin(50);
    EXPECT_TRUE(hub.prompts.isEmpty());
    // A completed upload hides once, so zero shows that the run stopped before that point.
    EXPECT_EQ(hub.hides, 0);
    EXPECT_TRUE(server.requests.isEmpty());
}

// The expected tags equal the random number written as a base-36 digit in front of the token's
// first five characters, read as one base-36 number. For 1 and "abc" that is "1abc": 46656 + 12960
// + 396 + 12 = 60024. If those characters don't form such a number, the tag is "0".
TEST(UploadsPage, TheCodeIdentifiesTheTokenWithoutShowingIt) {
    const struct {
        int random;
        const char* token;
        const char* tag;
    } cases[] = {
        {1, "abc", "60024"},              // shorter than five: all of it
        {34, "ABCDEFGHIJ", "2073175394"}, // the first five, letters of either case
        {5, "ab-cdefg", "0"},             // not a base-36 number
        {5, "ab cd", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UploadRoad::galleryTag(c.random, QLatin1String(c.token)), QLatin1String(c.tag)) << c.token;
        const QString code = UploadRoad::galleryCode(QLatin1String(c.token), 1700000000, c.random);
        // The digest covers the time, the entire token and the salt, in this order, whereas the
        // tag draws on five characters of the token at most.
        const QByteArray digest = QCryptographicHash::hash(QByteArray("1700000000") + c.token +
                                                               Settings::shared().gallerySalt().toUtf8(),
                                                           QCryptographicHash::Sha256);
        EXPECT_EQ(code, QStringLiteral("1700000000.") + QLatin1String(c.tag) + QLatin1Char('.') +
                            QString::fromLatin1(digest.toHex()))
            << c.token;
    }
}

TEST(UploadsPage, NeedsAToken) {
    HttpTestServer server;
    qputenv("GLIMRA_SERVICE_URL", server.baseUrl().toUtf8());
    QList<QUrl> opened;
    const auto open = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    Settings::shared().setToken(QString());
    EXPECT_FALSE(UploadRoad::gotoUploads(QStringLiteral("menu"), open));
    EXPECT_EQ(test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("User without token executed goToUploads()"));
    Settings::shared().setToken(QStringLiteral("abcdefghijk"));
    EXPECT_TRUE(UploadRoad::gotoUploads(QStringLiteral("menu"), open));
    // One address after two calls also proves that the refused call opened nothing.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].toString().startsWith(server.baseUrl() + QStringLiteral("/gallery.html?code=")));
    EXPECT_EQ(test::lastEvent(QStringLiteral("goto:uploads")).value(QStringLiteral("method")).toString(),
              QStringLiteral("menu"));
    Settings::shared().setToken(QString());
}

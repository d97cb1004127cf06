// A running glimra talking to a service over HTTPS, driven as a person would: the screenshot
// handed to it, Ctrl+U, the token typed into its prompt; what the server got and what landed on
// the clipboard read from outside.
#include "support/EditorProcess.h"
#include "support/HttpTestServer.h"
#include "support/ProcessWindows.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

// A local service's own certificate, named by SSL_CERT_FILE as for any OpenSSL program.
TEST(NetworkProcess, AnUploadTrustsTheCertificateThatSslCertFileNames) {
    const QString folder = sandbox() + QStringLiteral("/tls");
    QDir().mkpath(folder);
    const auto certificate = HttpTestServer::makeCertificate(folder);
    ASSERT_TRUE(certificate) << "openssl could not make the test certificate";
    HttpTestServer secure(*certificate);
    secure.handler = [](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "text/plain", "SUCCESS: https://img.example/secure.png"};
    };
    ScopedEnv service("GLIMRA_SERVICE_URL", secure.baseUrl().toUtf8());
    ScopedEnv trusted("SSL_CERT_FILE", certificate->certFile.toUtf8());
    ScopedEnv noFolder("SSL_CERT_DIR", {});

    EditorProcess app(true);
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 60, 30));
    const QString opened = sandbox() + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(opened));
    app.hand(opened);
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 300x200"), 1)) << app.glimra->log.toStdString();
    QImage shown;
    ASSERT_TRUE(waitFor([&] { return app.settle(shown); }));

    app.type(QStringLiteral("ctrl+u"));
    QString prompt;
    ASSERT_TRUE(waitFor([&] { return !(prompt = dialogWindow(*app.glimra)).isEmpty(); }, 8000))
        << "no token prompt; windows:" << app.windowList().toStdString();
    xdo({"windowactivate", "--sync", prompt});
    xdo({"type", "--delay", "30", "t0k3nOverTls"});
    xdo({"key", "Return"});

    ASSERT_TRUE(waitFor([&] { return secure.requests.size() == 1; }, 15000))
        << "nothing reached the server; " << secure.refusedHandshakes << " handshakes refused\n"
        << app.glimra->log.toStdString();
    EXPECT_EQ(secure.refusedHandshakes, 0);
    EXPECT_EQ(secure.requests[0].path, "/api/upload.php");
    EXPECT_TRUE(secure.requests[0].body.contains("name=\"token\"\r\n\r\nt0k3nOverTls\r\n"));
    QByteArray clipboard;
    EXPECT_TRUE(waitFor(
        [&] {
            run(QStringLiteral("xclip"), {"-selection", "clipboard", "-o"}, &clipboard, 3000);
            return clipboard == "https://img.example/secure.png";
        },
        8000))
        << "the clipboard holds \"" << clipboard.toStdString() << "\"\n"
        << app.glimra->log.toStdString();
}

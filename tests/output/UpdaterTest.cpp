/*
 * Checks the updater from the version request to the downloaded package, using local HTTP servers
 * and a clock that the tests move by hand. A check asks the service for a small JSON reply, which
 * updates the stored version, link and package address and may raise the new version and
 * announcement hooks. A confirmed update then downloads the stored package, provided that it lies
 * on the service's own site. The fixture's hooks turn outcomes into lists and counters. Settings
 * and telemetry belong to the whole process, so several cases reset a value or count events
 * beforehand.
 */
#include "output/Updater.h"

#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"
#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

using namespace glimra;
using test::HttpTestServer;
using test::lastEvent;

namespace {

// Connects an updater to a local server and records what its hooks report. The hooks and the
// handler refer to this object's fields, so a case can change a reply or an answer after SetUp.
struct Update : ::testing::Test {
    HttpTestServer server;
    Updater updater;
    // Seconds, read through updater.clock. Cases add to it to step over the waiting period without
    // real time passing.
    double now = 1700000000;
    QStringList found, alerts, confirms;
    QList<QMap<QString, QString>> announcements;
    QStringList ready;
    int hides = 0;
    bool confirmAnswer = true;
    QByteArray versionReply;
    QByteArray package = QByteArray(200000, 'p');
    int packageStatus = 200;
    // -1 sends the whole package; a smaller count makes the server stop part way, which holds a
    // download open.
    qsizetype packageSendBytes = -1;

    void SetUp() override {
        // The updater was built before this line runs, and a later case changes the variable
        // again, so the address has to be read when a check runs.
        qputenv("GLIMRA_SERVICE_URL", server.baseUrl().toUtf8());
        updater.clock = [this] { return now; };
        updater.runningVersion = QStringLiteral("1.8.9");
        updater.hooks.newVersionFound = [this](const QString& v) { found << v; };
        updater.hooks.loadAnnouncement = [this](const QMap<QString, QString>& r) { announcements << r; };
        updater.hooks.hideMainWindow = [this] { ++hides; };
        updater.hooks.alert = [this](const QString& t, const QString& m) {
            alerts << t + QStringLiteral(": ") + m;
        };
        // Answers inside the call, so the effects of a confirmation can be checked right after
        // suggestAutoupdate.
        updater.hooks.confirm = [this](const QString& t, const QString&, std::function<void(bool)> answer) {
            confirms << t;
            answer(confirmAnswer);
        };
        updater.hooks.packageReady = [this](const QString& path) { ready << path; };
        server.handler = [this](const HttpTestServer::Request& r) {
            // Any other path gets the package reply, so a case that changes packageStatus affects
            // those requests and not the version check.
            if (r.path.startsWith("/api/version.json"))
                return HttpTestServer::Response{200, "application/json", versionReply};
            HttpTestServer::Response response{packageStatus, "application/octet-stream", package};
            response.sendBytes = packageSendBytes;
            return response;
        };
    }
    // The closing slash matters: package addresses must start with this text including it.
    QString site() const { return server.baseUrl() + QLatin1Char('/'); }
    // The default code 10900 is version 1.9.0, newer than the fixture's running 1.8.9, which is
    // 10809.
    void storePackage(const QString& url, int code = 10900) {
        Settings::shared().setLatestVersionPackageUrl(url);
        Settings::shared().setLatestVersionCode(code);
    }
};

} // namespace

// The code is major * 10000 + minor * 100 + patch, so 1.2.3 gives 10203. Missing minor and patch
// parts count as 0 and a fourth part is ignored. A first part without a number counts as 1, which
// gives 10000 for the empty text and 10100 for beta.1.0. Parts are not limited to two digits:
// 1.999.0 gives 10000 + 99900 = 109900, the same as 10.99.0. Results beyond the range of int stop
// at its limits.
TEST(UpdaterVersion, CodesOrderVersionTexts) {
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"1.2.3", 10203},
        {"2.0.0-beta", 20000},
        {"beta.1.0", 10100},
        {"1.9.0", 10900},
        {"1.8.9", 10809},
        {"+3.1.4", 30104},
        {"", 10000},
        {"7", 70000},
        {"1.2", 10200},
        {"1.2.3.4", 10203},
        // Huge numbers stay ordered instead of wrapping around.
        {"99999999999.0.0", 2147483647},
        {"-99999999999.0.0", -2147483647 - 1},
        {"1.999.0", 109900},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Updater::versionCode(QLatin1String(c.text)), c.code) << c.text;
}

// One mb is 1,048,576 bytes. 1,000,000 bytes are 0.95 mb and show as 0.9. The pair at 99% sits on
// both sides of 12.3 mb, which is 12,897,484.8 bytes, so one byte decides between 12.3 and 12.2.
TEST(UpdaterVersion, ProgressText) {
    const struct {
        qint64 bytes;
        int percentage;
        const char* text;
    } cases[] = {
        {5242880, 40, "Total size: 5.0mb, progress: 40%"},
        {1000000, 3, "Total size: 0.9mb, progress: 3%"}, // tenths cut, not rounded
        {12897485, 99, "Total size: 12.3mb, progress: 99%"},
        {12897484, 99, "Total size: 12.2mb, progress: 99%"},
        {0, 0, "Total size: 0.0mb, progress: 0%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Updater::progressText(c.bytes, c.percentage), QLatin1String(c.text));
}

TEST_F(Update, RepliesSetTheThreeSettingsAndPassTheAnnouncementOn) {
    const QString pkg = site() + QStringLiteral("d/glimra-1.9.0.deb");
    // The rows run in order on the same settings. From the fifth row on, replies store nothing
    // new, so they expect the 20000 and the package address left by the fourth; moving a row
    // changes what the later ones must expect.
    const struct {
        const char* label;
        QString reply;
        int code;        // stored afterwards
        QString package; // stored afterwards
        // Needs both a version newer than the running one and a package on the service's site. The
        // fourth row is newer, but its package is elsewhere: the address is stored and no version
        // is announced as found.
        bool found;
        // True for a reply that is a JSON object, even when its version or link is unusable. The
        // HTML page and the list are not objects.
        bool announcement;
        const char* running;
    } cases[] = {
        {"newer with a package",
         QStringLiteral(R"({"latestVersion":"1.9.0","link":"https://x/new","package":"%1","psa_code":"abc"})")
             .arg(pkg),
         10900, pkg, true, true, "1.8.9"},
        {"the same version",
         QStringLiteral(R"({"latestVersion":"1.9.0","link":"https://x/new","package":"%1"})").arg(pkg), 10900,
         pkg, false, true, "1.9.0"},
        {"no package clears it", QStringLiteral(R"({"latestVersion":"1.9.0","link":"https://x/new"})"), 10900,
         "", false, true, "1.8.9"},
        {"a package elsewhere",
         QStringLiteral(R"({"latestVersion":"2.0.0","link":"l","package":"https://evil.example/g.deb"})"),
         20000, "https://evil.example/g.deb", false, true, "1.8.9"},
        {"only an announcement", QStringLiteral(R"({"psa_code":"xyz"})"), 20000, "https://evil.example/g.deb",
         false, true, "1.8.9"},
        {"a number is no version text", QStringLiteral(R"({"latestVersion":3,"link":"l"})"), 20000,
         "https://evil.example/g.deb", false, true, "1.8.9"},
        {"an HTML error page", QStringLiteral("<html>503</html>"), 20000, "https://evil.example/g.deb", false,
         false, "1.8.9"},
        {"a list", QStringLiteral("[1,2]"), 20000, "https://evil.example/g.deb", false, false, "1.8.9"},
        {"a link too long to keep",
         QStringLiteral(R"({"latestVersion":"3.0.0","link":"https://x/%1"})")
             .arg(QString(5000, QLatin1Char('l'))),
         20000, "https://evil.example/g.deb", false, true, "1.8.9"},
    };
    for (const auto& c : cases) {
        found.clear();
        announcements.clear();
        // Puts a known event last, so an "oops" left by an earlier row cannot be taken for one
        // from this reply.
        Telemetry::shared().event(QStringLiteral("marker"));
        updater.runningVersion = QLatin1String(c.running);
        // Hands the reply over directly, so neither the network nor the waiting period plays a
        // part.
        updater.handleReply(c.reply.toUtf8());
        EXPECT_EQ(Settings::shared().latestVersionCode(), c.code) << c.label;
        EXPECT_EQ(Settings::shared().latestVersionPackageUrl(), c.package) << c.label;
        EXPECT_EQ(found, c.found ? QStringList{QStringLiteral("1.9.0")} : QStringList()) << c.label;
        EXPECT_EQ(announcements.size(), c.announcement ? 1 : 0) << c.label;
        const QString last =
            Telemetry::shared().events().last().toMap().value(QStringLiteral("type")).toString();
        // An error is logged exactly for the rows whose reply does not reach the announcement
        // hook.
        EXPECT_EQ(last == QLatin1String("oops"), !c.announcement) << c.label;
    }
    // The 5000-character link was dropped together with its version 3.0.0, so the earlier short
    // link is still stored.
    EXPECT_EQ(Settings::shared().latestVersionURL(), QStringLiteral("l"));
}

TEST_F(Update, OneRequestPerPeriod) {
    versionReply = R"({"latestVersion":"1.9.0","link":"https://x/new"})";
    updater.checkVersion();
    // The announcement hook runs for this reply even without a psa_code, which makes it a good
    // sign that the reply was handled.
    ASSERT_TRUE(test::waitFor([&] { return !announcements.isEmpty(); }));
    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_TRUE(request.path.startsWith("/api/version.json?anticache="));
    const QString buster =
        QUrlQuery(QUrl(QString::fromUtf8(request.path))).queryItemValue(QStringLiteral("anticache"));
    // The address carries the uid with its dashes turned into B, so the pattern is built from the
    // uid in the same way.
    QString uid = Settings::shared().uid();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]+U") +
                                   uid.replace(QLatin1Char('-'), QLatin1Char('B')) +
                                   QStringLiteral("L[0-9]+$"))
                    .match(buster)
                    .hasMatch())
        << buster.toStdString();
    EXPECT_TRUE(request.headers.value("user-agent")
                    .startsWith("Glimra " + QByteArray::number(Telemetry::shared().vc) + " Linux "))
        << request.headers.value("user-agent").toStdString();

    // Within the period nothing is sent, not even from the editor's showings.
    now += 259199;
    // Shortens the delay of scheduled checks so that the 200 ms spins below are long enough to see
    // them fire.
    updater.scheduleDelayMs = 10;
    updater.checkVersion();
    updater.scheduleVersionCheck();
    test::spin(200);
    // The period is 259200 seconds, three days. The clock stands at 259199, one second short, and
    // the 2 added next bring it to 259201.
    EXPECT_EQ(server.requests.size(), 1);
    // After it, two showings schedule two checks but one request goes out.
    now += 2;
    updater.scheduleVersionCheck();
    updater.scheduleVersionCheck();
    ASSERT_TRUE(test::waitFor([&] { return server.requests.size() == 2; }));
    // Leaves time for the second scheduled check, which must find the period already restarted by
    // the first.
    test::spin(200);
    EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(Update, FailedRequestsWaitForTheNextPeriodToo) {
    // With the server closed the request cannot succeed, so the check ends without a reply.
    server.close();
    updater.checkVersion();
    test::spin(200);
    // The period starts when the request is made, not when it succeeds, so an unreachable service
    // is not asked again at each showing.
    EXPECT_DOUBLE_EQ(updater.lastVersionCheck, now);
    EXPECT_TRUE(announcements.isEmpty());
}

TEST_F(Update, TheVersionReplyComesOnlyFromTheServiceAndStaysSmall) {
    // Offers a higher version, so following the redirect would show in the stored code as well as
    // in this server's request list.
    HttpTestServer elsewhere;
    elsewhere.handler = [](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/json",
                                        R"({"latestVersion":"9.0.0","link":"https://evil/","psa_code":"x"})"};
    };
    const QByteArray good = R"({"latestVersion":"1.9.0","link":"https://x/new"})";
    // 3 << 20 is 3,145,728 characters of link. The JSON is valid, so its size is the sole reason
    // to refuse it.
    const QByteArray huge = R"({"latestVersion":"1.9.0","link":")" + QByteArray(3 << 20, 'l') + R"("})";
    const struct {
        const char* label;
        std::function<HttpTestServer::Response()> answer;
        bool read;
    } cases[] = {
        {"a redirect on the same host is followed",
         [] {
             return HttpTestServer::Response{302, "text/plain", "", {{"Location", "/v2/version.json"}}};
         },
         true},
        {"a redirect to another host is refused",
         [&] {
             return HttpTestServer::Response{
                 302, "text/plain", "", {{"Location", (elsewhere.baseUrl() + "/api/version.json").toUtf8()}}};
         },
         false},
        {"a reply past the cap is not read",
         [&] {
             return HttpTestServer::Response{200, "application/json", huge};
         },
         false},
    };
    for (const auto& c : cases) {
        // Paths under /v2/ are the target of the first row's redirect; any other path gets the
        // row's own answer.
        server.handler = [&](const HttpTestServer::Request& r) {
            if (r.path.startsWith("/v2/")) return HttpTestServer::Response{200, "application/json", good};
            return c.answer();
        };
        announcements.clear();
        // Cleared so that a 10900 found afterwards can only come from this row.
        Settings::shared().setLatestVersionCode(0);
        // A million seconds is well past the period of 259200, so the next check does send a
        // request.
        now += 1e6;
        const qsizetype before = server.requests.size();
        updater.checkVersion();
        ASSERT_TRUE(test::waitFor([&] { return server.requests.size() > before; })) << c.label;
        // The wait above ends at the first request. A followed redirect or a large body needs more
        // time, and a refusal gives no signal to wait for.
        test::spin(300);
        EXPECT_EQ(announcements.size(), c.read ? 1 : 0) << c.label;
        EXPECT_EQ(Settings::shared().latestVersionCode(), c.read ? 10900 : 0) << c.label;
    }
    EXPECT_TRUE(elsewhere.requests.isEmpty());
    // The oversized reply is the last row, so its message must be in the latest error event.
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Version data too large"));
}

TEST_F(Update, AVersionReplyThatNeverEndsIsCutOffAndTheMemoryStaysFlat) {
    using Endless = HttpTestServer::Response::Endless;
    // Counts the events with this message by adding 1 for each match.
    auto logged = [](const char* message) {
        int n = 0;
        for (const QVariant& e : Telemetry::shared().events())
            n += e.toMap().value(QStringLiteral("message")) == QLatin1String(message);
        return n;
    };
    const struct {
        const char* label;
        Endless endless;
        const char* logged;
    } cases[] = {{"a header line that never ends", Endless::HeaderLine, "The reply's headers are too long"},
                 {"header lines that never end", Endless::HeaderLines, "The reply's headers are too long"},
                 {"an endless chunked body", Endless::ChunkedBody, "Version data too large"}};
    // Taken once before the loop, so the limit of 50 * 1024 KB, or 50 MB, covers the growth of the
    // three rows together.
    const qint64 before = test::residentKb();
    for (const auto& c : cases) {
        // A new server per row starts with its cutOff count at zero. The service address has to be
        // pointed at it again each time.
        HttpTestServer endless;
        qputenv("GLIMRA_SERVICE_URL", endless.baseUrl().toUtf8());
        endless.handler = [&](const HttpTestServer::Request&) {
            HttpTestServer::Response r;
            r.endless = c.endless;
            return r;
        };
        now += 1e6;
        // Two rows log the same message, so the test looks for one more than before and not for
        // its mere presence.
        const int told = logged(c.logged);
        updater.checkVersion();
        // The server would go on sending for ever, so this can only end when the updater drops the
        // connection.
        ASSERT_TRUE(test::waitFor([&] { return endless.cutOff == 1; }, 20000))
            << c.label << ": still reading after " << endless.streamed << " bytes";
        EXPECT_TRUE(test::waitFor([&] { return logged(c.logged) == told + 1; })) << c.label;
        EXPECT_TRUE(announcements.isEmpty()) << c.label;
        EXPECT_LT(test::residentKb() - before, 50 * 1024) << c.label;
    }
}

TEST_F(Update, OverTlsTheVersionCheckTrustsACertificateTheEnvironmentNames) {
    const QString folder = test::sandbox() + QStringLiteral("/tls");
    QDir().mkpath(folder);
    // Made on the spot, so no certificate store on the machine knows it.
    const auto certificate = HttpTestServer::makeCertificate(folder);
    ASSERT_TRUE(certificate) << "openssl could not make the test certificate";
    HttpTestServer secure(*certificate);
    secure.handler = [](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/json",
                                        R"({"latestVersion":"1.9.0","link":"https://x/n"})"};
    };
    test::ScopedEnv service("GLIMRA_SERVICE_URL", secure.baseUrl().toUtf8());
    // The same updater is first refused and then succeeds, which shows that SSL_CERT_FILE is
    // looked at for each check and not once at the start.
    for (const bool named : {false, true}) {
        test::ScopedEnv file("SSL_CERT_FILE", named ? certificate->certFile.toUtf8() : QByteArray());
        Settings::shared().setLatestVersionCode(0);
        now += 1e6;
        updater.checkVersion();
        if (named) {
            ASSERT_TRUE(test::waitFor([&] { return announcements.size() == 1; }));
            EXPECT_EQ(Settings::shared().latestVersionCode(), 10900);
            EXPECT_EQ(secure.requests.size(), 1);
        } else {
            // The connection ends in the handshake, before any HTTP request, so the server's
            // request list stays empty.
            ASSERT_TRUE(test::waitFor([&] { return secure.refusedHandshakes == 1; }));
            test::spin(200);
            EXPECT_TRUE(announcements.isEmpty());
            EXPECT_TRUE(secure.requests.isEmpty());
        }
    }
}

// The address must begin with the site including its slash. Without the slash, a longer host name
// or one more digit on the port would match too, as two of the rows try. The last row holds the
// site's address, but not at the start.
TEST_F(Update, PackagesComeOnlyFromTheProductSite) {
    const struct {
        QString package;
        bool allowed;
    } cases[] = {
        {site() + QStringLiteral("d/glimra.deb"), true},
        {site(), true},
        {QString(), false},
        {QStringLiteral("https://x/"), false},
        {server.baseUrl() + QStringLiteral(".evil.example/g.deb"), false},
        {server.baseUrl() + QStringLiteral("0/g.deb"), false},
        {QStringLiteral("https://evil.example/") + site(), false},
    };
    for (const auto& c : cases) {
        // Uses the default code for a newer version, so in these rows the package address alone
        // decides whether an update is available.
        storePackage(c.package);
        EXPECT_EQ(updater.canAutoupdate(), c.allowed) << c.package.toStdString();
        EXPECT_EQ(updater.isUpdateAvailable(), c.allowed) << c.package.toStdString();
    }
    storePackage(site() + QStringLiteral("d/glimra.deb"), 10809);
    EXPECT_FALSE(updater.isUpdateAvailable()); // equal codes are no update
}

TEST_F(Update, AskingWithoutAPackageExplains) {
    storePackage(QStringLiteral("https://evil.example/g.deb"));
    // An unusable package address skips the question and goes straight to the explanation, with
    // the address logged for diagnosis.
    updater.suggestAutoupdate(QStringLiteral("menu"));
    EXPECT_TRUE(confirms.isEmpty());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Problem Occurred: Try again later, or go to ") + site() +
                                  QStringLiteral(" and install the new version manually.")});
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral(".canAutoupdate() = false, package url = https://evil.example/g.deb"));
    // autoupdate makes the same check itself, so calling it directly does not start a download
    // either.
    EXPECT_FALSE(updater.autoupdate());
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(Update, ConfirmedUpdatesDownloadAndShowThePackage) {
    storePackage(site() + QStringLiteral("d/glimra-1.9.0.deb"));
    // Refusing comes first, to show that the question alone downloads nothing and leaves the
    // package stored for the second try.
    confirmAnswer = false;
    updater.suggestAutoupdate(QStringLiteral("menu"));
    EXPECT_EQ(lastEvent(QStringLiteral("autoupdate:rejected")).value(QStringLiteral("method")).toString(),
              QStringLiteral("menu"));
    test::spin(100);
    // Nothing asked for the package (event batches may go to the same server).
    for (const auto& r : server.requests)
        EXPECT_EQ(r.path, "/telemetry.php");

    confirmAnswer = true;
    updater.suggestAutoupdate(QStringLiteral("toolbar"));
    const QVariantMap confirmed = lastEvent(QStringLiteral("autoupdate:confirmed"));
    EXPECT_EQ(confirmed.value(QStringLiteral("method")).toString(), QStringLiteral("toolbar"));
    // The event carries the numeric code, 10900, and not the text 1.9.0.
    EXPECT_EQ(confirmed.value(QStringLiteral("latestVersion")).toInt(), 10900);
    // Counts both questions, so the refused one did not hide the window.
    EXPECT_EQ(hides, 1);
    ASSERT_TRUE(test::waitFor([&] { return !ready.isEmpty(); }));
    EXPECT_EQ(QFileInfo(ready[0]).fileName(), QStringLiteral("glimra-1.9.0.deb"));
    // The full 200,000 bytes must be on disk when packageReady is called.
    EXPECT_EQ(QFileInfo(ready[0]).size(), package.size());
    EXPECT_EQ(
        lastEvent(QStringLiteral("autoupdate:downloaded")).value(QStringLiteral("latestVersion")).toInt(),
        10900);
    // The queue is kept on disk before anything else happens.
    const auto stored = UserDefaults::standard().array(QStringLiteral("GATelemetry"));
    // Reads the stored queue, not the one in memory; the array may be absent, hence the assertion
    // before it is used.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->last().toMap().value(QStringLiteral("type")).toString(),
              QStringLiteral("autoupdate:downloaded"));
    EXPECT_EQ(Notifier::shared().state, QStringLiteral("hidden"));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(Update, AFailedDownloadSaysWhy) {
    storePackage(site() + QStringLiteral("d/glimra-1.9.0.deb"));
    // The server still sends the package body with this status, so the download has to be judged
    // by the status and not by whether data arrived.
    packageStatus = 404;
    // True means that the download started; its failure arrives later through the alert.
    ASSERT_TRUE(updater.autoupdate());
    ASSERT_TRUE(test::waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(
        alerts,
        QStringList{QStringLiteral(
            "Unable to update Glimra: Unknown Error. Try again, or download and update the app manually")});
    const QVariantMap failed = lastEvent(QStringLiteral("autoupdate:failed"));
    EXPECT_EQ(failed.value(QStringLiteral("error")).toString(), QStringLiteral("Unknown Error"));
    // The body that came with the 404 must not be handed on as a package.
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_EQ(Notifier::shared().state, QStringLiteral("hidden"));
}

TEST_F(Update, CancellingFromTheNoticeIsQuiet) {
    storePackage(site() + QStringLiteral("d/glimra-1.9.0.deb"));
    // A quarter of the 200,000 bytes, which keeps the download unfinished at 25% while the test
    // cancels it.
    packageSendBytes = 50000;
    // Earlier cases in the same process may have logged failures, so the count is compared with
    // its value before the download.
    const auto failures = [] {
        int n = 0;
        for (const auto& e : Telemetry::shared().events())
            n += e.toMap().value(QStringLiteral("type")).toString() == QLatin1String("autoupdate:failed");
        return n;
    };
    const int failedBefore = failures();
    ASSERT_TRUE(updater.autoupdate());
    // Cancelling waits for the first progress, so the event below has a percentage to report.
    ASSERT_TRUE(test::waitFor([&] { return updater.downloader->percentage > 0; }));
    Notifier::shared().dismissAndRunAction(); // the notice's "Cancel"
    ASSERT_TRUE(test::waitFor([&] { return !lastEvent(QStringLiteral("autoupdate:canceled")).isEmpty(); }));
    EXPECT_EQ(lastEvent(QStringLiteral("autoupdate:canceled")).value(QStringLiteral("progress")).toInt(), 25);
    // Gives a late failure report time to arrive, since a cancelled download must not also count
    // as a failed one.
    test::spin(100);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(failures(), failedBefore);
    EXPECT_TRUE(ready.isEmpty());
}

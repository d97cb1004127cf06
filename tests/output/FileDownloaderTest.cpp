/*
 * Runs the downloader against small HTTP servers started by the tests and checks what reaches the
 * callback, the destination folder and the connection. Typically a test sets the server's handler,
 * starts a download whose callback appends to the fixture's list of calls, waits until that list
 * holds an ending, and then compares the ending with the files on disk. A test that downloads more
 * than once empties the list in between, since an old ending would satisfy the next wait at once.
 * Two plain tests at the side check the choice of folder and the file name taken from an address.
 */
#include "output/FileDownloader.h"

#include "core/Telemetry.h"
#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

using namespace glimra;
using test::HttpTestServer;

namespace {

// One report from the downloader. A progress report has neither path nor error; an ending has a
// path after success or an error after failure, and that is how the helpers below tell them apart.
struct Call {
    int percentage;
    std::optional<QString> path, error;
};

// GoogleTest builds a new fixture for each test, so limits set on the downloader, such as maxBytes
// or timeoutMs, last for one test.
struct Download : ::testing::Test {
    HttpTestServer server;
    FileDownloader downloader;
    QList<Call> calls;
    QByteArray package = [] {
        QByteArray b(300000, '\0');
        // The term i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern as
        // it goes on, so a lost, doubled or misplaced block does not easily pass the comparison
        // with the saved file.
        for (int i = 0; i < b.size(); ++i)
            b[i] = char(i * 7 + i / 251);
        return b;
    }();

    // The callback holds the fixture's address, not a copy of the list, so the fixture must
    // outlive every download started with it.
    FileDownloader::Callback record() {
        return [this](int p, std::optional<QString> path, std::optional<QString> error) {
            calls << Call{p, path, error};
        };
    }
    bool ended() const {
        for (const auto& c : calls)
            if (c.path || c.error) return true;
        return false;
    }
    // Returns all endings and not just the first, so that a test can show that a download reported
    // its end once.
    QList<Call> endings() const {
        QList<Call> out;
        for (const auto& c : calls)
            if (c.path || c.error) out << c;
        return out;
    }
    // The folder is asked for anew on each call, because the answer depends on whether the
    // Download folder exists at that moment.
    static QString destination(const QString& name) {
        return FileDownloader::destinationFolder() + QLatin1Char('/') + name;
    }
    // Unfinished downloads are recognised by their name, which starts with a dot. Without
    // QDir::Hidden such files would not be listed and the checks for an empty list would prove
    // nothing.
    static QStringList partialFiles() {
        return QDir(FileDownloader::destinationFolder())
            .entryList({QStringLiteral(".download-*")}, QDir::Files | QDir::Hidden);
    }
};

} // namespace

TEST_F(Download, ThePackageKeepsItsOwnNameAndNeverReplacesAFile) {
    // A package address that redirects to the name of a file that matters must not reach it.
    server.handler = [this](const HttpTestServer::Request& r) {
        // The Location has no host, so the redirect stays on this server and is followed. The
        // saved name must still come from the address first asked for, not from secrets.json.
        if (r.path == "/pkg/glimra-1.2.0.deb")
            return HttpTestServer::Response{302, "text/plain", "", {{"Location", "/dl/secrets.json"}}};
        return HttpTestServer::Response{200, "application/octet-stream", package};
    };
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataFolder);
    QFile token(dataFolder + QStringLiteral("/secrets.json"));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("{\"token\":\"abc\"}");
    token.close();
    ASSERT_TRUE(token.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    // If both were the same folder, a download could land beside the token file.
    EXPECT_NE(QDir(FileDownloader::destinationFolder()), QDir(dataFolder));
    QDir().mkpath(FileDownloader::destinationFolder());
    // Takes the plain name, and the link below takes the name with _2. The download must pass over
    // both and end as glimra-1.2.0_3.deb.
    QFile old(destination(QStringLiteral("glimra-1.2.0.deb")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old package");
    old.close();
    // A link in the way is not followed either.
    ASSERT_TRUE(QFile::link(token.fileName(), destination(QStringLiteral("glimra-1.2.0_2.deb"))));

    downloader.downloadFile(server.baseUrl() + QStringLiteral("/pkg/glimra-1.2.0.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    const QList<Call> end = endings();
    ASSERT_EQ(end.size(), 1);
    ASSERT_FALSE(end[0].error) << end[0].error->toStdString();
    EXPECT_EQ(end[0].percentage, 100);
    EXPECT_EQ(end[0].path, destination(QStringLiteral("glimra-1.2.0_3.deb")));
    QFile file(*end[0].path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
    // A downloaded package must not become executable for anyone, whatever the process's default
    // mode allows.
    EXPECT_FALSE(QFileInfo(file).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    // The earlier files and the token are as they were.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old package");
    ASSERT_TRUE(token.open(QIODevice::ReadOnly));
    EXPECT_EQ(token.readAll(), "{\"token\":\"abc\"}");
    // The token was made readable by its owner alone; a write through the link could have changed
    // its mode as well as its content.
    EXPECT_EQ(token.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("secrets.json"))));
    // Progress came first, rising, and ended at the whole size.
    ASSERT_GE(calls.size(), 2);
    // The last call is the ending, so the one before it is the last progress report. The loop
    // below also leaves the ending out: with four calls it compares 1 with 0 and 2 with 1.
    EXPECT_EQ(calls[calls.size() - 2].percentage, 100);
    for (int i = 1; i + 1 < calls.size(); ++i)
        EXPECT_GE(calls[i].percentage, calls[i - 1].percentage);
    EXPECT_EQ(downloader.size, package.size());
    // No partial file is left behind.
    EXPECT_EQ(
        QDir(FileDownloader::destinationFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
        3);
}

// The other server would answer with a complete package, so an error here can come only from the
// refusal. Its empty request list shows that the redirect was not even tried, rather than fetched
// and then thrown away.
TEST_F(Download, ARedirectToAnotherHostIsRefused) {
    HttpTestServer elsewhere;
    elsewhere.handler = [this](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/octet-stream", package};
    };
    server.handler = [&](const HttpTestServer::Request&) {
        return HttpTestServer::Response{
            302, "text/plain", "", {{"Location", (elsewhere.baseUrl() + QStringLiteral("/x.deb")).toUtf8()}}};
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/pkg/away.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    ASSERT_EQ(endings().size(), 1);
    EXPECT_TRUE(endings()[0].error);
    EXPECT_TRUE(elsewhere.requests.isEmpty());
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("away.deb"))));
}

// The answer must change between two calls as the folder appears, so it may not be remembered from
// the first. Both removals delete the Download folder with all it holds, so the standard paths
// must point to a place made for tests.
TEST(DownloadFolder, TheDownloadFolderWhenThereIsOneElseTheCache) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QDir(downloads).removeRecursively();
    EXPECT_EQ(FileDownloader::destinationFolder(), cache + QStringLiteral("/downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    EXPECT_EQ(FileDownloader::destinationFolder(), downloads);
    QDir(downloads).removeRecursively();
}

TEST_F(Download, AnErrorStatusIsOneUnknownError) {
    server.handler = [](const HttpTestServer::Request&) {
        return HttpTestServer::Response{404, "text/html", "<html>not here</html>"};
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/missing.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    // Waits on after the first ending, so that a second report arriving late would be counted too.
    test::spin(100);
    ASSERT_EQ(endings().size(), 1);
    // The callback gets only this general text; the status code goes to the telemetry event
    // checked below. The capital E matters, as an invalid address is answered with "Unknown error"
    // instead.
    EXPECT_EQ(endings()[0].error, QStringLiteral("Unknown Error"));
    EXPECT_EQ(endings()[0].percentage, 0);
    EXPECT_EQ(test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Download File response code 404"));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("missing.deb"))));
}

TEST_F(Download, CancellingStopsWithOneReport) {
    server.handler = [this](const HttpTestServer::Request&) {
        HttpTestServer::Response r{200, "application/octet-stream", package};
        // The reply stops after 100000 of the 300000 bytes, which keeps the download open until
        // the test cancels it.
        r.sendBytes = 100000;
        return r;
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/slow.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return !calls.isEmpty(); }));
    EXPECT_LT(calls[0].percentage, 34); // at most 100000 of 300000
    // The size is the whole length, known from the first report on, although at most a third has
    // arrived. Percentages are therefore measured against 300000: 100000 received gives 33.
    EXPECT_EQ(downloader.size, package.size());
    downloader.cancel();
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    test::spin(100);
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].error, QStringLiteral("Download Stopped: cancelled"));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("slow.deb"))));
    // An ending in the callback alone is not enough: the server must also see its connection
    // closed.
    EXPECT_TRUE(test::waitFor([&] { return server.cutOff == 1; })) << "the connection stayed open";
    EXPECT_TRUE(partialFiles().isEmpty());
}

TEST_F(Download, CancellingWhileTheHeadersComeClosesTheConnection) {
    // Header bytes that keep coming, slowly enough that no cap ends them first.
    server.handler = [](const HttpTestServer::Request&) {
        HttpTestServer::Response r;
        r.endless = HttpTestServer::Response::Endless::Trickle;
        return r;
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/pkg.deb"), record());
    // Cancelling only after some bytes were streamed makes sure that the reply has begun and its
    // headers are still incomplete.
    ASSERT_TRUE(test::waitFor([&] { return server.streamed > 3; }));
    downloader.cancel();
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].error, QStringLiteral("Download Stopped: cancelled"));
    ASSERT_TRUE(test::waitFor([&] { return server.cutOff == 1; })) << "the connection stayed open";
    // Nothing more is sent once the server has seen the close.
    const qint64 sent = server.streamed;
    // At the pace of a trickle, a connection still open would send more bytes within this time and
    // change the count.
    test::spin(300);
    EXPECT_EQ(server.streamed, sent);
    EXPECT_TRUE(partialFiles().isEmpty());
}

// Each case sends without end, and the downloader has to stop reading by itself. Three cases end
// in an error; in the fourth the length is already reached, so the file is complete and the
// surplus is ignored.
TEST_F(Download, AServerThatNeverStopsIsCutOffAndTheMemoryStaysFlat) {
    using Endless = HttpTestServer::Response::Endless;
    // This is 4194304 bytes. It bounds the chunked body, which names no length that could be
    // checked beforehand.
    downloader.maxBytes = 4 << 20;
    // The bytes expected in the saved file when the body runs past its length; they must equal
    // what the server writes first.
    QByteArray pattern;
    for (qsizetype i = 0; i < HttpTestServer::Response::pastLengthBytes; ++i)
        pattern += char(i % 251);
    // The order matters: the successful case leaves glimra-2.0.deb in the folder, and the error
    // cases check that this file does not exist. It therefore has to stay last.
    const struct {
        const char* label;
        Endless endless;
        const char* error; // none: the file is the first bytes the length names
    } cases[] = {
        {"header lines that never end", Endless::HeaderLines,
         "Download Stopped: The reply's headers are too long"},
        {"a header line that never ends", Endless::HeaderLine,
         "Download Stopped: The reply's headers are too long"},
        {"a chunked body that never ends", Endless::ChunkedBody, "Download Stopped: The file is too large"},
        {"a body that goes on past its length", Endless::PastLength, nullptr},
    };
    // Measured once before the loop, so the 50 MiB allowed below cover the growth over all four
    // cases together.
    const qint64 before = test::residentKb();
    for (const auto& c : cases) {
        // A new server for each case starts with its own counters, so cutOff must reach 1 again
        // each time.
        HttpTestServer endless;
        endless.handler = [&](const HttpTestServer::Request&) {
            HttpTestServer::Response r;
            r.endless = c.endless;
            return r;
        };
        calls.clear();
        downloader.downloadFile(endless.baseUrl() + QStringLiteral("/glimra-2.0.deb"), record());
        ASSERT_TRUE(test::waitFor([&] { return ended(); }, 20000))
            << c.label << ": still reading after " << endless.streamed << " bytes";
        const QList<Call> end = endings();
        ASSERT_EQ(end.size(), 1) << c.label;
        EXPECT_TRUE(test::waitFor([&] { return endless.cutOff == 1; }))
            << c.label << ": the connection stayed open";
        EXPECT_LT(test::residentKb() - before, 50 * 1024) << c.label;
        EXPECT_TRUE(partialFiles().isEmpty()) << c.label;
        if (c.error) {
            EXPECT_EQ(end[0].error.value_or(QString()), QLatin1String(c.error)) << c.label;
            EXPECT_FALSE(QFile::exists(destination(QStringLiteral("glimra-2.0.deb")))) << c.label;
            continue;
        }
        ASSERT_TRUE(end[0].path) << c.label << ": " << end[0].error.value_or(QString()).toStdString();
        QFile file(*end[0].path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.label;
        EXPECT_EQ(file.readAll(), pattern) << c.label;
        // The size is the length the reply named, not the number of bytes the server went on to
        // send.
        EXPECT_EQ(downloader.size, pattern.size()) << c.label;
    }
}

// The trickle case shows that arriving bytes do not put the time-out off. A limit on silence alone
// would start again with every header byte and the download would not end.
TEST_F(Download, AStallStopsAtTheTimeOut) {
    const struct {
        const char* label;
        bool trickle; // header bytes keep coming, one at a time; else a body that stops
    } cases[] = {{"a body that stops coming", false}, {"headers that trickle", true}};
    // Far below the 10000 given to waitFor, so a download that misses its own limit fails the test
    // instead of hanging it.
    downloader.timeoutMs = 700;
    for (const auto& c : cases) {
        HttpTestServer stalled;
        stalled.handler = [&](const HttpTestServer::Request&) {
            HttpTestServer::Response r{200, "application/octet-stream", package};
            // Only 1000 of the 300000 bytes are sent, then the body falls silent with the
            // connection open.
            r.sendBytes = 1000;
            if (c.trickle) r.endless = HttpTestServer::Response::Endless::Trickle;
            return r;
        };
        calls.clear();
        downloader.downloadFile(stalled.baseUrl() + QStringLiteral("/stalled.deb"), record());
        ASSERT_TRUE(test::waitFor([&] { return ended(); }, 10000)) << c.label;
        ASSERT_EQ(endings().size(), 1) << c.label;
        EXPECT_EQ(endings()[0].error, QStringLiteral("Download Stopped: The request timed out")) << c.label;
        EXPECT_TRUE(test::waitFor([&] { return stalled.cutOff == 1; }))
            << c.label << ": the connection stayed open";
        EXPECT_TRUE(partialFiles().isEmpty()) << c.label;
        EXPECT_FALSE(QFile::exists(destination(QStringLiteral("stalled.deb")))) << c.label;
    }
}

// The same downloader fails first and succeeds afterwards, with only SSL_CERT_FILE changed. The
// variable must therefore be read after the downloader was made; reading it once in the
// constructor would break the second half.
TEST_F(Download, OverTlsTheNamedCertificateIsTrustedAndNoOther) {
    const QString folder = test::sandbox() + QStringLiteral("/tls");
    QDir().mkpath(folder);
    const auto certificate = HttpTestServer::makeCertificate(folder);
    ASSERT_TRUE(certificate) << "openssl could not make the test certificate";
    HttpTestServer secure(*certificate);
    secure.handler = [this](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/octet-stream", package};
    };
    {
        // Bound to this block, so the variable is without a value only for the first download.
        test::ScopedEnv unset("SSL_CERT_FILE", {});
        downloader.downloadFile(secure.baseUrl() + QStringLiteral("/untrusted.deb"), record());
        ASSERT_TRUE(test::waitFor([&] { return ended(); }));
        ASSERT_EQ(endings().size(), 1);
        EXPECT_TRUE(endings()[0].error.value_or(QString()).startsWith(QStringLiteral("Download Stopped: ")));
        // The certificate is refused during the handshake, before any request is sent, so the
        // server's handler is not reached.
        EXPECT_TRUE(secure.requests.isEmpty());
    }
    test::ScopedEnv named("SSL_CERT_FILE", certificate->certFile.toUtf8());
    calls.clear();
    downloader.downloadFile(secure.baseUrl() + QStringLiteral("/trusted.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    ASSERT_EQ(endings().size(), 1);
    ASSERT_TRUE(endings()[0].path) << endings()[0].error.value_or(QString()).toStdString();
    QFile file(*endings()[0].path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), package);
}

TEST_F(Download, ADownloadPastTheLimitStops) {
    // A third of the package, so the limit is passed although the server names the length and
    // behaves correctly.
    downloader.maxBytes = 100000;
    server.handler = [&](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/octet-stream", package};
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/huge.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].error, QStringLiteral("Download Stopped: The file is too large"));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("huge.deb"))));
    // Nor is a partial file left behind.
    EXPECT_TRUE(test::waitFor([] { return partialFiles().isEmpty(); }));
}

// Makes writing fail partway by limiting the size of files. The limit holds for the whole process,
// so it is in force only from just before the download until just after the wait.
TEST_F(Download, AFileThatCannotBeWrittenWholeIsAFailureNotAPackage) {
    server.handler = [this](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/octet-stream", package};
    };
    // Files of this process may not grow past 100 kB while it runs, as on a full disk.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going past the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with an error that the downloader can report. This has to happen before the
    // limit is lowered.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/glimra-full.deb"), record());
    // The result is kept and asserted later, because an ASSERT here would return from the test
    // with the limit still in force.
    const bool done = test::waitFor([&] { return ended(); });
    // The limit goes back first and the signal handler second; in the other order a large write in
    // between could end the process.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(done);
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].error, QStringLiteral("Unknown Error"));
    EXPECT_TRUE(test::lastEvent(QStringLiteral("oops"))
                    .value(QStringLiteral("message"))
                    .toString()
                    .startsWith(QStringLiteral("Downloading error: ")));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("glimra-full.deb"))));
    EXPECT_TRUE(partialFiles().isEmpty());
}

// Starting a second download replaces the first without a report for it, not even one that says
// cancelled. Only the second may end, and only its file may exist.
TEST_F(Download, ALaterDownloadTakesOver) {
    server.handler = [this](const HttpTestServer::Request& r) {
        HttpTestServer::Response response{200, "application/octet-stream", package};
        // The first reply stops early, so that download is surely still running when the second
        // one starts.
        if (r.path == "/first.deb") response.sendBytes = 1000;
        return response;
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/first.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return server.requests.size() == 1; }));
    test::spin(50);
    // Drops any progress of the first download, so the list covers what arrives from the second
    // start on.
    calls.clear();
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/second.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    // Nothing the first one brought could be reported any more: its connection is closed.
    EXPECT_TRUE(test::waitFor([&] { return server.cutOff == 1; }));
    server.close();
    test::spin(200);
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].path, destination(QStringLiteral("second.deb")));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("first.deb"))));
    EXPECT_TRUE(partialFiles().isEmpty());
}

// There is no wait here: the callback must have run before downloadFile returns. The addresses are
// an empty one, one without a scheme and one without a host, and none of them may leave a task
// behind.
TEST_F(Download, AnInvalidAddressAnswersAtOnce) {
    for (const QString& address : {QString(), QStringLiteral("no address"), QStringLiteral("https://")}) {
        calls.clear();
        downloader.downloadFile(address, record());
        ASSERT_EQ(calls.size(), 1) << address.toStdString();
        EXPECT_EQ(calls[0].error, QStringLiteral("Unknown error"));
        EXPECT_FALSE(downloader.downloadTask);
    }
}

// The path is decoded before its last part is taken, so a%2F..%2Fb becomes a/../b and gives b.
// Leading dots are dropped, which leaves nothing of "..", and the query is ignored. Other
// characters outside the plain set turn into one underscore each: ö and ß give two, although they
// take four bytes in the address. An empty result means that the address holds no usable name.
TEST(DownloadName, OnePlainFileNameFromTheAddress) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://glimra.example/d/glimra_1.2.0_amd64.deb", "glimra_1.2.0_amd64.deb"},
        {"https://glimra.example/d/Glimra-2.0.tar.gz?x=1", "Glimra-2.0.tar.gz"},
        {"https://glimra.example/d/", ""},
        {"https://glimra.example/d/.bashrc", "bashrc"},
        {"https://glimra.example/d/..", ""},
        {"https://glimra.example/d/a%2F..%2Fb", "b"},
        {"https://glimra.example/d/run%20me.sh", "run_me.sh"},
        {"https://glimra.example/d/%0Aevil", "_evil"},
        {"https://glimra.example/d/gr%C3%B6%C3%9Fe.deb", "gr__e.deb"},
        {"https://glimra.example/d/a%5Cb%3A*.deb", "a_b__.deb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileDownloader::safeFileName(QUrl(QLatin1String(c.url))), QLatin1String(c.name)) << c.url;
}

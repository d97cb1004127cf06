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

using namespace glimra;
using test::HttpTestServer;

namespace {

struct Call {
    int percentage;
    std::optional<QString> path, error;
};

struct Download : ::testing::Test {
    HttpTestServer server;
    FileDownloader downloader;
    QList<Call> calls;
    QByteArray package = [] {
        QByteArray b(300000, '\0');
        for (int i = 0; i < b.size(); ++i)
            b[i] = char(i * 7 + i / 251);
        return b;
    }();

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
    QList<Call> endings() const {
        QList<Call> out;
        for (const auto& c : calls)
            if (c.path || c.error) out << c;
        return out;
    }
    static QString destination(const QString& name) {
        return FileDownloader::destinationFolder() + QLatin1Char('/') + name;
    }
};

} // namespace

TEST_F(Download, ThePackageKeepsItsOwnNameAndNeverReplacesAFile) {
    // A package address that redirects to the name of a file that matters must not reach it.
    server.handler = [this](const HttpTestServer::Request& r) {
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
    EXPECT_NE(QDir(FileDownloader::destinationFolder()), QDir(dataFolder));
    QDir().mkpath(FileDownloader::destinationFolder());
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
    EXPECT_FALSE(QFileInfo(file).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    // The earlier files and the token are as they were.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old package");
    ASSERT_TRUE(token.open(QIODevice::ReadOnly));
    EXPECT_EQ(token.readAll(), "{\"token\":\"abc\"}");
    EXPECT_EQ(token.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("secrets.json"))));
    // Progress came first, rising, and ended at the whole size.
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls[calls.size() - 2].percentage, 100);
    for (int i = 1; i + 1 < calls.size(); ++i)
        EXPECT_GE(calls[i].percentage, calls[i - 1].percentage);
    EXPECT_EQ(downloader.size, package.size());
    // No partial file is left behind.
    EXPECT_EQ(
        QDir(FileDownloader::destinationFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
        3);
}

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
    test::spin(100);
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].error, QStringLiteral("Unknown Error"));
    EXPECT_EQ(endings()[0].percentage, 0);
    EXPECT_EQ(test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Download File response code 404"));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("missing.deb"))));
}

TEST_F(Download, CancellingStopsWithOneReport) {
    server.handler = [this](const HttpTestServer::Request&) {
        HttpTestServer::Response r{200, "application/octet-stream", package};
        r.sendBytes = 100000;
        return r;
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/slow.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return !calls.isEmpty(); }));
    EXPECT_LT(calls[0].percentage, 34); // at most 100000 of 300000
    EXPECT_EQ(downloader.size, package.size());
    downloader.cancel();
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    test::spin(100);
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].error, QStringLiteral("Download Stopped: cancelled"));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("slow.deb"))));
}

TEST_F(Download, ADownloadPastTheLimitStops) {
    downloader.maxBytes = 100000;
    server.handler = [&](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "application/octet-stream", package};
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/huge.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].error, QStringLiteral("Download Stopped: The file is too large."));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("huge.deb"))));
    // Nor is a partial file left behind.
    EXPECT_TRUE(test::waitFor([] {
        return QDir(FileDownloader::destinationFolder())
            .entryList({QStringLiteral(".download-*")}, QDir::Files | QDir::Hidden)
            .isEmpty();
    }));
}

TEST_F(Download, ALaterDownloadTakesOver) {
    server.handler = [this](const HttpTestServer::Request& r) {
        HttpTestServer::Response response{200, "application/octet-stream", package};
        if (r.path == "/first.deb") response.sendBytes = 1000;
        return response;
    };
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/first.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return server.requests.size() == 1; }));
    test::spin(50);
    calls.clear();
    downloader.downloadFile(server.baseUrl() + QStringLiteral("/second.deb"), record());
    ASSERT_TRUE(test::waitFor([&] { return ended(); }));
    server.close(); // the first one breaks off now, unreported
    test::spin(200);
    ASSERT_EQ(endings().size(), 1);
    EXPECT_EQ(endings()[0].path, destination(QStringLiteral("second.deb")));
    EXPECT_FALSE(QFile::exists(destination(QStringLiteral("first.deb"))));
}

TEST_F(Download, AnInvalidAddressAnswersAtOnce) {
    for (const QString& address : {QString(), QStringLiteral("no address"), QStringLiteral("https://")}) {
        calls.clear();
        downloader.downloadFile(address, record());
        ASSERT_EQ(calls.size(), 1) << address.toStdString();
        EXPECT_EQ(calls[0].error, QStringLiteral("Unknown error"));
        EXPECT_FALSE(downloader.downloadTask);
    }
}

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
